import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The stand-alone frame extractor: one video from a web address into JPEG frames in a folder of
// the user's choice. Texts are the page's own; decisions and the work are the controller's.
Page {
    id: page

    required property VideoFrameExtractorController controller

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    Component.onCompleted: page.controller.pageOpened()

    background: Rectangle {
        color: AppColors.background
    }

    StudioFolderDialog {
        id: folderPicker

        folderKind: "frames"
        title: I18n.t("video_frames_folder_title")
        onAccepted: page.controller.folderPicked(selectedFolder)
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(720, parent.width - 48)
            x: (parent.width - width) / 2
            spacing: 16

            Item { implicitHeight: 8 }

            PageTitleBar {
                Layout.fillWidth: true
                title: "영상 프레임 추출기"
                onBack: App.navigator.pop()
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                AppText {
                    text: "영상 URL"
                    textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                }
                TextField {
                    objectName: "extractorAddress"
                    Layout.fillWidth: true
                    placeholderText: "YouTube URL 또는 직접 영상 URL을 입력하세요"
                    text: page.controller.address
                    onTextEdited: page.controller.address = text
                }
            }

            Frame {
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 6

                    AppText {
                        text: "프레임 추출 설정"
                        textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                    }
                    AppText {
                        text: "초당 프레임 수 (FPS): " + page.controller.frameRate.toFixed(1)
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                    Slider {
                        objectName: "extractorFps"
                        Layout.fillWidth: true
                        from: 0.1
                        to: 30
                        stepSize: 0.1
                        snapMode: Slider.SnapAlways
                        value: page.controller.frameRate
                        onMoved: page.controller.frameRate = value
                    }
                    AppText {
                        text: "이미지 품질: " + Math.round(page.controller.quality)
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                    Slider {
                        objectName: "extractorQuality"
                        Layout.fillWidth: true
                        from: 1
                        to: 31
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: page.controller.quality
                        onMoved: page.controller.quality = value
                    }
                    AppText {
                        text: "낮은 값 = 높은 품질 (1: 최고, 31: 최저)"
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                    }
                    CheckBox {
                        objectName: "extractorLimit"
                        text: "최대 프레임 수 제한"
                        checked: page.controller.limitFrames
                        onToggled: page.controller.limitFrames = checked
                    }
                    AppText {
                        visible: page.controller.limitFrames
                        text: "최대 프레임 수: " + Math.round(page.controller.maxFrames)
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                    Slider {
                        visible: page.controller.limitFrames
                        Layout.fillWidth: true
                        from: 1
                        to: 1000
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: page.controller.maxFrames
                        onMoved: page.controller.maxFrames = value
                    }
                }
            }

            Frame {
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 6

                    AppText {
                        text: "출력 폴더 설정"
                        textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                    }
                    AppText {
                        Layout.fillWidth: true
                        wrapMode: Text.WrapAnywhere
                        text: "선택된 폴더: " + (page.controller.outputFolder !== "" ? page.controller.outputFolder
                                                                                  : "기본 폴더 사용 (앱 문서 디렉토리)")
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textPrimary)
                    }
                    RowLayout {
                        spacing: 8

                        Button {
                            text: "폴더 선택"
                            onClicked: folderPicker.openForKind()
                        }
                        Button {
                            text: "기본값"
                            enabled: page.controller.outputFolder !== ""
                            onClicked: page.controller.useDefaultFolder()
                        }
                    }
                    AppText {
                        text: "폴더를 선택하지 않으면 기본 폴더에 저장됩니다."
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                    }
                }
            }

            Button {
                objectName: "extractorStart"
                Layout.fillWidth: true
                text: "프레임 추출하기"
                enabled: !page.controller.running
                highlighted: true
                onClicked: page.controller.start()
            }

            AppText {
                objectName: "extractorStatus"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.controller.status
                textStyle: AppTypography.text13SemiBold.withColor(AppColors.textPrimary)
            }

            AppText {
                visible: page.controller.frames.length === 0
                text: "추출된 프레임이 없습니다."
                textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
            }

            GridLayout {
                Layout.fillWidth: true
                columns: 3
                columnSpacing: 6
                rowSpacing: 6

                Repeater {
                    model: page.controller.frames

                    delegate: Image {
                        required property string modelData

                        Layout.fillWidth: true
                        Layout.preferredHeight: width
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        sourceSize.width: 256
                        source: "file://" + modelData
                    }
                }
            }

            Item { implicitHeight: 16 }
        }
    }
}
