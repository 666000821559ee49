import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The studio's look on one page: palette, text styles, buttons and shared controls.
Pane {
    id: page

    padding: 32
    font.family: "Pretendard"

    background: Rectangle {
        color: AppColors.background
    }

    RowLayout {
        anchors.fill: parent
        spacing: 40

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 420
            spacing: 2

            AppText { text: "Text styles"; textStyle: AppTypography.text24SemiBold; Layout.bottomMargin: 8 }
            Repeater {
                model: ["text11Regular", "text12Medium", "text13SemiBold", "text14Regular", "text14Medium",
                        "text15Regular", "text16Medium", "text16SemiBold", "text18Medium", "text20Regular",
                        "text20SemiBold", "text24SemiBold", "text28SemiBold"]

                AppText {
                    required property string modelData

                    text: modelData + "  \uD55C\uAE00 \u65E5\u672C\u8A9E 3D splat"
                    textStyle: AppTypography.style(modelData)
                }
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 16

            AppText { text: "Palette"; textStyle: AppTypography.text24SemiBold }
            Flow {
                Layout.fillWidth: true
                spacing: 8

                Repeater {
                    model: [AppColors.accent, AppColors.lightAccent, AppColors.darkAccent, AppColors.background,
                            AppColors.surface, AppColors.divider, AppColors.inactive, AppColors.textPrimary,
                            AppColors.textSecondary, AppColors.textTertiary, AppColors.error, AppColors.warning]

                    Rectangle {
                        required property color modelData

                        width: 44
                        height: 44
                        radius: 8
                        color: modelData
                        border.color: AppColors.divider
                    }
                }
            }

            AppText { text: "Buttons"; textStyle: AppTypography.text24SemiBold; Layout.topMargin: 8 }
            RowLayout {
                spacing: 8

                AppButton { text: "cancel" }
                AppButton { text: "confirm"; filled: true }
                AppButton { text: "dialog_yes"; filled: true; fillColor: AppColors.error }
                Button { text: "Universal"; highlighted: true }
            }
            RowLayout {
                spacing: 12

                RoundedInkButton {
                    Layout.preferredWidth: 150
                    Layout.preferredHeight: 44
                    color: AppColors.surface
                    AppText { text: "Ink button"; textStyle: AppTypography.text14Medium }
                }
                RoundedInkButton {
                    inset: 12
                    borderWidth: 1
                    borderColor: AppColors.accent
                    AppText { text: "Bordered"; textStyle: AppTypography.text14Medium.withColor(AppColors.lightAccent) }
                }
                RoundedInkButton {
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    color: AppColors.darkAccent
                    StatusIcon { kind: "alert"; color: AppColors.warning }
                }
                RoundedInkButton {
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    color: AppColors.inactive
                    StatusIcon { kind: "error"; color: AppColors.error }
                }
            }

            AppText { text: "Controls"; textStyle: AppTypography.text24SemiBold; Layout.topMargin: 8 }
            RowLayout {
                spacing: 16

                CheckBox { text: "Live preview"; checked: true }
                Switch { text: "360 media"; checked: true }
                BusyIndicator { running: true; implicitWidth: 32; implicitHeight: 32 }
            }
            Slider { Layout.preferredWidth: 300; value: 0.6 }
            ProgressBar { Layout.preferredWidth: 300; value: 0.4 }
            TextField { Layout.preferredWidth: 300; placeholderText: "Project name" }
            AppText {
                text: RelativeDate.format(new Date(2024, 0, 5), new Date(), "en_US", "Today", "Yesterday")
                textStyle: AppTypography.text13SemiBold
            }
        }
    }
}
