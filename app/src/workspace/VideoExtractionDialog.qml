import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// One video into frames of the open project: the rate, the size where it applies, and the run.
// Answers "true" when the controller made the source and closed it, "false" otherwise. All
// decisions are the controller's.
DialogFrame {
    id: dialog

    required property VideoExtractionController controller
    readonly property bool is360: controller.mode !== "standard"

    objectName: "videoExtractionDialog"
    width: Math.min(420, parent ? parent.width - 32 : 420)
    header: null
    closePolicy: Popup.NoAutoClose

    Component.onCompleted: controller.setViewContext(dialog.contentItem)

    Connections {
        target: dialog.controller
        function onCloseRequested(result) {
            dialog.finish(result ? "true" : "false")
        }
    }

    contentItem: ColumnLayout {
        spacing: 18

        Rectangle {
            objectName: "videoInfoBox"
            Layout.fillWidth: true
            implicitHeight: infoColumn.implicitHeight + 24
            radius: 6
            color: AppColors.background
            border.width: 1
            border.color: dialog.is360 ? AppColors.accent : AppColors.outline

            ColumnLayout {
                id: infoColumn

                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                Rectangle {
                    visible: dialog.is360
                    implicitWidth: badgeText.implicitWidth + 12
                    implicitHeight: badgeText.implicitHeight + 4
                    radius: 3
                    color: AppColors.darkAccent

                    AppText {
                        id: badgeText
                        objectName: "video360Badge"
                        anchors.centerIn: parent
                        text: I18n.t("360_video_extraction")
                        textStyle: AppTypography.text11SemiBold.withColor(AppColors.textPrimary)
                    }
                }

                AppText {
                    objectName: "videoFileName"
                    Layout.fillWidth: true
                    text: dialog.controller.fileName
                    textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                    elide: Text.ElideMiddle
                }

                AppText {
                    objectName: "videoSize"
                    Layout.fillWidth: true
                    text: dialog.controller.videoWidth + " × " + dialog.controller.videoHeight
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                }

                AppText {
                    objectName: "video360Note"
                    visible: dialog.is360
                    Layout.fillWidth: true
                    text: I18n.t(dialog.controller.mode === "360_equirect" ? "360_v2_video_extraction_info"
                                                                          : "360_video_extraction_info")
                    textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                    wrapMode: Text.Wrap
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            AppText {
                Layout.fillWidth: true
                text: I18n.t("video_fps_label")
                textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Slider {
                    objectName: "fpsSlider"
                    Layout.fillWidth: true
                    from: 1
                    to: 5
                    stepSize: 1
                    snapMode: Slider.SnapAlways
                    enabled: !dialog.controller.running
                    value: dialog.controller.fps
                    onMoved: dialog.controller.fps = value
                }

                AppText {
                    objectName: "fpsValue"
                    Layout.minimumWidth: 36
                    horizontalAlignment: Text.AlignRight
                    text: Math.round(dialog.controller.fps)
                    textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                }
            }
        }

        ColumnLayout {
            objectName: "sizeSection"
            visible: dialog.controller.mode !== "360_equirect"
            Layout.fillWidth: true
            spacing: 4

            AppText {
                Layout.fillWidth: true
                text: I18n.t("resolution_ratio")
                textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }

            AppText {
                objectName: "targetSize"
                Layout.fillWidth: true
                text: I18n.t("video_frame_size", {"width": dialog.controller.targetWidth,
                                                  "height": dialog.controller.targetHeight})
                textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Slider {
                    objectName: "sizeSlider"
                    Layout.fillWidth: true
                    from: 1
                    to: 100
                    stepSize: 1
                    snapMode: Slider.SnapAlways
                    enabled: !dialog.controller.running
                    value: dialog.controller.scalePercent
                    onMoved: dialog.controller.scalePercent = value
                }

                AppText {
                    objectName: "sizeValue"
                    Layout.minimumWidth: 48
                    horizontalAlignment: Text.AlignRight
                    text: Math.round(dialog.controller.scalePercent) + "%"
                    textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                }
            }
        }

        AppText {
            objectName: "extractionProgress"
            visible: dialog.controller.running
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.controller.progressText
            textStyle: AppTypography.text13Medium.withColor(AppColors.accent)
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            AppButton {
                objectName: "videoExtractionCancel"
                text: "cancel"
                onClicked: dialog.controller.cancel()
            }

            AppButton {
                id: extractButton

                objectName: "videoExtractionStart"
                filled: true
                enabled: !dialog.controller.running
                text: dialog.controller.running ? "video_extracting" : "extract_video_frames"
                leftPadding: dialog.controller.running ? 36 : 16
                onClicked: dialog.controller.extractFrames()

                ProgressRing {
                    visible: dialog.controller.running
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    strokeWidth: 2
                }
            }
        }
    }
}
