import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Several videos into sources of the open project, one after another, at one rate and size. The
// list shows each video's state; a click outside never closes it. All decisions are the
// controller's.
DialogFrame {
    id: dialog

    required property VideoQueueController controller

    objectName: "videoQueueDialog"
    width: Math.min(480, parent ? parent.width - 32 : 480)
    header: null
    closePolicy: Popup.NoAutoClose

    Connections {
        target: dialog.controller
        function onCloseRequested() {
            dialog.finish("closed")
        }
    }

    contentItem: ColumnLayout {
        spacing: 16

        RowLayout {
            spacing: 8

            AppText {
                text: "🎞"
                textStyle: AppTypography.text15SemiBold.withColor(AppColors.textPrimary)
            }
            AppText {
                objectName: "videoQueueTitle"
                Layout.fillWidth: true
                text: I18n.t("video_queue_title")
                textStyle: AppTypography.text15SemiBold.withColor(AppColors.textPrimary)
            }
        }

        Rectangle {
            objectName: "videoQueueSettings"
            visible: !dialog.controller.running
            Layout.fillWidth: true
            implicitHeight: settingsColumn.implicitHeight + 24
            radius: 6
            color: AppColors.background
            border.width: 1
            border.color: AppColors.outline

            ColumnLayout {
                id: settingsColumn

                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                AppText {
                    text: I18n.t("video_queue_settings")
                    textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                }
                RowLayout {
                    Layout.fillWidth: true

                    AppText {
                        Layout.preferredWidth: 120
                        text: I18n.t("video_fps_label")
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                    Slider {
                        objectName: "queueFpsSlider"
                        Layout.fillWidth: true
                        from: 1
                        to: 5
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: dialog.controller.fps
                        onMoved: dialog.controller.fps = value
                    }
                    AppText {
                        Layout.minimumWidth: 40
                        horizontalAlignment: Text.AlignRight
                        text: Math.round(dialog.controller.fps)
                        textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                    }
                }
                RowLayout {
                    objectName: "queueSizeRow"
                    visible: dialog.controller.mode !== "360_equirect"
                    Layout.fillWidth: true

                    AppText {
                        Layout.preferredWidth: 120
                        text: I18n.t("resolution_ratio")
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                    Slider {
                        objectName: "queueSizeSlider"
                        Layout.fillWidth: true
                        from: 1
                        to: 100
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: dialog.controller.sizePercent
                        onMoved: dialog.controller.sizePercent = value
                    }
                    AppText {
                        Layout.minimumWidth: 40
                        horizontalAlignment: Text.AlignRight
                        text: Math.round(dialog.controller.sizePercent) + "%"
                        textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "videoQueueProgress"
            visible: dialog.controller.running
            Layout.fillWidth: true
            spacing: 6

            RowLayout {
                Layout.fillWidth: true

                AppText {
                    Layout.fillWidth: true
                    text: I18n.t("video_queue_progress")
                    textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                }
                AppText {
                    objectName: "videoQueueCount"
                    text: dialog.controller.completedCount + " / " + dialog.controller.count
                    textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                }
            }
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: 100
                value: dialog.controller.count > 0 ? dialog.controller.completedCount * 100 / dialog.controller.count : 0
            }
        }

        ListView {
            objectName: "videoQueueList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 280)
            clip: true
            spacing: 4
            model: dialog.controller.items
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: row

                required property string name
                required property string state

                width: ListView.view.width
                implicitHeight: rowLayout.implicitHeight + 12
                radius: 4
                color: row.state === "processing" ? Qt.rgba(0.06, 0.56, 0.4, 0.18) : "transparent"

                RowLayout {
                    id: rowLayout

                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 10

                    Item {
                        implicitWidth: 18
                        implicitHeight: 18

                        ProgressRing {
                            anchors.fill: parent
                            visible: row.state === "processing"
                            strokeWidth: 2
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            visible: row.state !== "processing"
                            width: 12
                            height: 12
                            radius: 6
                            color: row.state === "completed" ? "#3A8DFF"
                                 : row.state === "failed" ? AppColors.failed : AppColors.textDisabled
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        AppText {
                            Layout.fillWidth: true
                            text: row.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                        }
                        AppText {
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: {
                                if (row.state === "processing" && dialog.controller.mode !== "standard"
                                        && dialog.controller.progressText !== "")
                                    return dialog.controller.progressText
                                switch (row.state) {
                                case "pending": return I18n.t("video_queue_pending")
                                case "processing": return I18n.t("video_queue_processing")
                                case "completed": return I18n.t("video_queue_completed")
                                case "failed": return I18n.t("video_queue_failed")
                                }
                                return I18n.t("unknown")
                            }
                            textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            AppButton {
                objectName: "videoQueueCancel"
                text: dialog.controller.cancelling ? "video_queue_cancelling" : "cancel"
                enabled: !dialog.controller.cancelling
                leftPadding: dialog.controller.cancelling ? 36 : 16
                onClicked: dialog.controller.running ? dialog.controller.requestStop() : dialog.controller.dismiss()

                ProgressRing {
                    visible: dialog.controller.cancelling
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    strokeWidth: 2
                }
            }
            AppButton {
                objectName: "videoQueueStart"
                visible: !dialog.controller.running
                filled: true
                text: "start"
                onClicked: dialog.controller.start()
            }
        }
    }
}
