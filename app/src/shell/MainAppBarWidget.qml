import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// The bar above the main screen's tabs and the project workspace: the profile button on the left;
// in the workspace the project tools on the right.
Rectangle {
    id: bar

    required property MainAppBarController controller

    implicitHeight: 84
    color: AppColors.background

    Component.onCompleted: controller.loadUserProfileData()

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        spacing: 10

        RoundedInkButton {
            objectName: "appBarProfile"
            Accessible.role: Accessible.Button
            Accessible.name: I18n.t("app_bar_account")
            Accessible.description: bar.controller.nickname
            Accessible.onPressAction: if (enabled) bar.controller.profileTapped()
            Layout.maximumWidth: 320
            implicitHeight: 40
            radius: 20
            color: hovered && bar.controller.profileTappable ? AppColors.surface : "transparent"
            enabled: bar.controller.profileTappable
            onTapped: bar.controller.profileTapped()

            Row {
                leftPadding: 6
                rightPadding: 12
                spacing: 10

                ProfileAvatarWidget {
                    anchors.verticalCenter: parent.verticalCenter
                    photoUrl: bar.controller.photoUrl
                    loading: bar.controller.loading
                }
                AppText {
                    objectName: "appBarNickname"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 260)
                    text: bar.controller.nickname
                    elide: Text.ElideRight
                    textStyle: AppTypography.text15Medium.withColor(AppColors.textPrimary)
                    lineHeight: 1
                }
            }
        }

        Item { Layout.fillWidth: true }

        QueueIndicatorChip {
            Layout.alignment: Qt.AlignVCenter
        }

        MainAppBarTool {
            objectName: "appBarKeyboardToggle"
            visible: bar.controller.showKeyboardToggle
            enabled: bar.controller.toolAvailable("keyboard")
            icon: bar.controller.keyboardGuideShown ? "qrc:/assets/images/ic_18_filled_keyboard.svg"
                                                    : "qrc:/assets/images/ic_18_linear_keyboard.svg"
            label: I18n.t("app_bar_controls")
            onTapped: bar.controller.toggleKeyboardGuide()
        }
        MainAppBarTool {
            objectName: "appBarCheckAlignment"
            visible: bar.controller.isProjectScreen
            enabled: bar.controller.toolAvailable("alignment")
            icon: "qrc:/assets/images/ic_18_linear_check_alignment.svg"
            label: bar.controller.checkAlignmentLabel
            onTapped: bar.controller.checkAlignment()
        }
        MainAppBarTool {
            objectName: "appBarTutorial"
            visible: bar.controller.isProjectScreen
            enabled: bar.controller.toolAvailable("tutorial")
            icon: "qrc:/assets/images/ic_18_linear_info.svg"
            label: I18n.t("tutorial")
            onTapped: bar.controller.openTutorial()
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        implicitHeight: 1
        color: AppColors.surfaceRaised
    }
}
