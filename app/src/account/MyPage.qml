import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The signed-in user's profile: the picture, nickname and e-mail the session stored, and the
// sign-out. Loads once, when first shown.
Page {
    id: page

    required property MyPageController controller

    objectName: "myPage"
    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent
    background: Rectangle { color: AppColors.background }

    Component.onCompleted: controller.loadUserProfile()

    header: Rectangle {
        implicitHeight: 56
        color: AppColors.surface
        ToolButton {
            objectName: "myPageBack"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: "\u2039"
            font.pixelSize: 26
            onClicked: page.controller.back()
        }
        AppText {
            anchors.centerIn: parent
            text: I18n.t("mypage_title")
            textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
        }
    }

    Flickable {
        id: scroller

        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column

            width: Math.min(600, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 40
            spacing: 32

            RowLayout {
                objectName: "profileHeader"
                Layout.fillWidth: true
                spacing: 24

                // The avatar: radius 50 inside a thin gradient ring.
                Rectangle {
                    Layout.preferredWidth: 108
                    Layout.preferredHeight: 108
                    radius: 54
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        // The avatar ring's own three-colour sweep, seen nowhere else.
                        GradientStop { position: 0.0; color: "#13AD7A" }
                        GradientStop { position: 0.5; color: "#326EC5" }
                        GradientStop { position: 1.0; color: "#AD12CC" }
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 100
                        height: 100
                        radius: 50
                        color: AppColors.divider
                        clip: true
                        Image {
                            objectName: "myPagePersonIcon"
                            anchors.centerIn: parent
                            width: 50
                            height: 50
                            sourceSize: Qt.size(100, 100)
                            source: "qrc:/assets/images/ic_18_linear_person.svg"
                            visible: photo.status !== Image.Ready
                        }
                        Image {
                            id: photo

                            objectName: "myPagePhoto"
                            anchors.fill: parent
                            source: page.controller.photoUrl
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            visible: status === Image.Ready
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    AppText {
                        objectName: "myPageNickname"
                        Layout.fillWidth: true
                        text: page.controller.nickname
                        elide: Text.ElideRight
                        textStyle: AppTypography.text28SemiBold.withColor(AppColors.textPrimary)
                    }
                    AppText {
                        objectName: "myPageEmail"
                        Layout.fillWidth: true
                        text: page.controller.email !== "" ? page.controller.email : I18n.t("mypage_no_email")
                        elide: Text.ElideRight
                        textStyle: AppTypography.text15Regular.withColor(AppColors.textSecondary)
                    }
                    Rectangle {
                        objectName: "verifiedBadge"
                        Layout.topMargin: 4
                        implicitWidth: badgeRow.implicitWidth + 20
                        implicitHeight: badgeRow.implicitHeight + 10
                        radius: height / 2
                        color: AppColors.accentTint
                        border.color: AppColors.accent
                        RowLayout {
                            id: badgeRow
                            anchors.centerIn: parent
                            spacing: 6
                            AppText {
                                text: "\u2714"
                                lineHeight: 1
                                textStyle: AppTypography.text12SemiBold.withColor(AppColors.lightAccent)
                            }
                            AppText {
                                text: I18n.t("mypage_verified_account")
                                lineHeight: 1
                                textStyle: AppTypography.text12Medium.withColor(AppColors.lightAccent)
                            }
                        }
                    }
                }
            }

            LoginLinkButton {
                objectName: "myPageSignOut"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                enabled: !page.controller.signOutJob.running
                label: "\u238B  " + I18n.t("mypage_sign_out")
                onClicked: page.controller.signOut()
            }
        }
    }
}
