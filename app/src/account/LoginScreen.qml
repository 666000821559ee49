import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// Sign-in by e-mail or Google. The form's state, its errors and the hand-over live in the
// controller; the sign-up and password-reset pages are pushed above the form, which keeps its
// fields while they show.
Page {
    id: screen

    required property LoginController controller
    // Made ahead beneath the splash screen and not shown yet: quiet (no screen view, no claim on
    // the dialogs' place, not named as the login screen) until its route takes it.
    property bool preview: false

    function showAsScreen() {
        // Dialogs the sign-in raises (a failed Google sign-in's error) open over this screen,
        // also when the screen that offered its view before has left.
        DialogHost.overlayContext = screen;
        controller.screenShown();
    }

    objectName: preview ? "nextScreenPreviewPage" : "loginScreen"
    Accessible.name: I18n.t("sign_in")
    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    background: Rectangle { color: AppColors.background }

    Component.onCompleted: {
        if (!preview)
            showAsScreen();
    }
    onPreviewChanged: {
        if (preview)
            return;
        showAsScreen();
        // The address field asked for the focus while the page could not take it.
        if (pages.depth === 1)
            pages.currentItem.focusAddress();
    }

    Connections {
        target: screen.controller

        function onLicenseRequested() {
            licenseDialog.open();
        }
    }

    StackView {
        id: pages

        objectName: "loginPages"
        anchors.fill: parent
        initialItem: form
    }

    Component {
        id: form

        Flickable {
            id: scroller

            function focusAddress() {
                emailField.input.forceActiveFocus();
            }

            objectName: "loginForm"
            // The first thing a person types is the address, also back from another page.
            StackView.onActivated: focusAddress()
            Component.onCompleted: focusAddress()
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, card.implicitHeight + 64)
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Rectangle {
                id: card

                objectName: "loginCard"
                width: Math.min(600, scroller.width - 48)
                implicitHeight: content.implicitHeight + 64
                height: implicitHeight
                x: (scroller.width - width) / 2
                y: Math.max(32, (scroller.height - height) / 2)
                radius: 12
                color: AppColors.surface
                border.color: AppColors.divider

                ColumnLayout {
                    id: content

                    anchors.fill: parent
                    anchors.margins: 32
                    spacing: 0

                    Image {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 220
                        Layout.preferredHeight: 220 * 80 / 340
                        source: "qrc:/assets/icon/davarezuva_logo.png"
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        mipmap: true
                    }
                    AppText {
                        objectName: "loginHeading"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 14
                        Layout.bottomMargin: 22
                        text: I18n.t("lets_get_started")
                        textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
                    }

                    LoginField {
                        id: emailField
                        objectName: "emailField"
                        Layout.fillWidth: true
                        text: screen.controller.email
                        hint: I18n.t("email_hint")
                        icon: "qrc:/assets/icon/login_mail.svg"
                        errorKey: screen.controller.emailError
                        onEdited: (value) => screen.controller.email = value
                        onAccepted: screen.controller.signInWithEmail()
                    }

                    LoginField {
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        text: screen.controller.password
                        hint: I18n.t("password_hint")
                        icon: "qrc:/assets/icon/login_lock.svg"
                        echoMode: screen.controller.passwordHidden ? TextInput.Password : TextInput.Normal
                        errorKey: screen.controller.passwordError
                        trailingName: "passwordVisibilityButton"
                        trailingLabel: I18n.t(screen.controller.passwordHidden ? "login_show_password" : "login_hide_password")
                        trailingIcon: screen.controller.passwordHidden ? "qrc:/assets/icon/login_eye_off.svg"
                                                                       : "qrc:/assets/icon/login_eye.svg"
                        onEdited: (value) => screen.controller.password = value
                        onAccepted: screen.controller.signInWithEmail()
                        onTrailingClicked: screen.controller.togglePasswordHidden()
                    }

                    LoginLinkButton {
                        objectName: "forgotPasswordButton"
                        Layout.alignment: Qt.AlignRight
                        Layout.topMargin: 4
                        label: I18n.t("forgot_password")
                        onClicked: screen.openAccountForm(false)
                    }

                    Button {
                        id: signInButton

                        objectName: "signInButton"
                        Accessible.name: I18n.t("sign_in")
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        implicitHeight: 48
                        enabled: !screen.controller.job.running
                        onClicked: screen.controller.signInWithEmail()

                        contentItem: Item {
                            AppText {
                                anchors.centerIn: parent
                                visible: !screen.controller.job.running
                                text: I18n.t("sign_in")
                                lineHeight: 1
                                textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
                            }
                            ProgressRing {
                                objectName: "signInProgress"
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                visible: screen.controller.job.running
                                color: AppColors.textPrimary
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: signInButton.down ? Qt.darker(AppColors.accent, 1.2)
                                 : signInButton.hovered ? AppColors.lightAccent : AppColors.accent
                            opacity: signInButton.enabled || screen.controller.job.running ? 1 : 0.5
                        }
                    }

                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 10
                        spacing: 2

                        AppText {
                            Layout.alignment: Qt.AlignVCenter
                            text: I18n.t("no_account")
                            lineHeight: 1
                            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                        }
                        LoginLinkButton {
                            objectName: "signUpButton"
                            Layout.alignment: Qt.AlignVCenter
                            label: I18n.t("sign_up")
                            onClicked: screen.openAccountForm(true)
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        Layout.bottomMargin: 12
                        spacing: 12

                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: AppColors.inactive }
                        AppText {
                            text: I18n.t("or")
                            textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: AppColors.inactive }
                    }

                    Button {
                        id: googleButton

                        objectName: "googleSignInButton"
                        Accessible.name: I18n.t("sign_in_with_google")
                        Layout.alignment: Qt.AlignHCenter
                        implicitHeight: 44
                        leftPadding: 16
                        rightPadding: 20
                        onClicked: screen.controller.signInWithGoogle()

                        contentItem: RowLayout {
                            spacing: 12
                            Rectangle {
                                implicitWidth: 28
                                implicitHeight: 28
                                radius: 14
                                color: AppColors.textBright
                                Image {
                                    anchors.centerIn: parent
                                    source: "qrc:/assets/icon/google_g.svg"
                                    sourceSize: Qt.size(18, 18)
                                }
                            }
                            AppText {
                                text: I18n.t("sign_in_with_google")
                                lineHeight: 1
                                textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                            }
                        }
                        background: Rectangle {
                            radius: height / 2
                            // The Google sign-in button keeps Google's own dark fill and outline.
                            color: googleButton.down ? AppColors.outline : googleButton.hovered ? AppColors.divider : "#131314"
                            border.color: "#8E918F"
                        }
                    }

                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 16
                        spacing: 8

                        LoginLinkButton {
                            objectName: "licenseLink"
                            label: I18n.t("show_app_license")
                            quiet: true
                            onClicked: screen.controller.showLicense()
                        }
                        Rectangle {
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 3
                            implicitHeight: 3
                            radius: 1.5
                            color: AppColors.textTertiary
                        }
                        LoginLinkButton {
                            objectName: "privacyLink"
                            label: I18n.t("privacy_policy")
                            quiet: true
                            onClicked: screen.controller.openPrivacyPolicy()
                        }
                    }
                }
            }
        }
    }

    // A sign-up or password-reset form above the login form. The page owns its form's state, so
    // the state goes with the page; the login form keeps its own fields meanwhile.
    Component {
        id: accountForm

        Loader {
            id: formPage

            required property bool signUp
            readonly property QtObject form: signUp ? screen.controller.newSignUpController(formPage)
                                                    : screen.controller.newForgotPasswordController(formPage)

            objectName: signUp ? "signUpPage" : "forgotPasswordPage"
            Component.onCompleted: setSource(signUp ? screen.controller.signUpPage : screen.controller.forgotPasswordPage,
                                             { "controller": form })

            Connections {
                target: formPage.form

                function onCloseRequested() {
                    Qt.callLater(screen.closeAccountForm)
                }
                function onSucceeded(messageKey, detailKey, milliseconds) {
                    screen.showSuccess(I18n.t(messageKey), detailKey === "" ? "" : I18n.t(detailKey), milliseconds)
                    Qt.callLater(screen.closeAccountForm)
                }
            }
        }
    }

    function openAccountForm(signUp) {
        pages.push(accountForm, { "signUp": signUp }, StackView.Immediate);
    }

    function closeAccountForm() {
        if (pages.depth > 1)
            pages.pop(StackView.Immediate);
    }

    function showSuccess(message, detail, milliseconds) {
        toastMessage.text = message;
        toastDetail.text = detail;
        toastTimer.interval = milliseconds;
        toast.visible = true;
        toastTimer.restart();
    }

    // The transient message a finished form leaves on the login screen.
    Rectangle {
        id: toast

        objectName: "loginToast"
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        width: Math.min(parent.width - 48, toastColumn.implicitWidth + 40)
        height: toastColumn.implicitHeight + 24
        radius: 8
        color: AppColors.accent

        ColumnLayout {
            id: toastColumn

            anchors.centerIn: parent
            width: parent.width - 40
            spacing: 2
            AppText {
                id: toastMessage
                objectName: "loginToastMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
            }
            AppText {
                id: toastDetail
                objectName: "loginToastDetail"
                Layout.fillWidth: true
                visible: text !== ""
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                textStyle: AppTypography.text12Regular.withColor(AppColors.textPrimary)
            }
        }
        Timer {
            id: toastTimer
            onTriggered: toast.visible = false
        }
    }

    GoogleWaitingDialog {
        id: googleDialog

        visible: screen.controller.googleDialogOpen
        onCancelRequested: screen.controller.cancelGoogleSignIn()
    }

    LicenseDialog {
        id: licenseDialog

        objectName: "loginLicenseDialog"
    }
}
