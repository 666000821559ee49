import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Sets a new password in three steps: the address and its reset code, the mailed code, then the
// new password. Closes itself on success; the login screen shows the two-line message.
AccountFormFrame {
    id: screen

    required property ForgotPasswordController controller

    objectName: "forgotPasswordScreen"
    step: controller.step
    onBackRequested: controller.back()
    Component.onCompleted: controller.screenShown()

    ColumnLayout {
        spacing: 0
        AccountStepHeading {
            Layout.fillWidth: true
            title: I18n.t("forgot_password_title")
            subtitle: I18n.t("forgot_password_subtitle")
        }
        LoginField {
            objectName: "resetEmail"
            Layout.fillWidth: true
            text: screen.controller.email
            hint: I18n.t("email_hint")
            icon: "qrc:/assets/icon/login_mail.svg"
            errorKey: screen.controller.emailError
            onEdited: (value) => screen.controller.email = value
            onAccepted: screen.controller.sendCode()
        }
        AccountFormButton {
            objectName: "sendResetCodeButton"
            Layout.fillWidth: true
            Layout.topMargin: 16
            label: I18n.t("send_reset_code")
            busy: screen.controller.sendJob.running
            onClicked: screen.controller.sendCode()
        }
    }

    ColumnLayout {
        spacing: 0
        AccountStepHeading {
            Layout.fillWidth: true
            title: I18n.t("verification_title")
            subtitle: I18n.t("verification_subtitle")
        }
        AppText {
            objectName: "resetShownEmail"
            Layout.fillWidth: true
            Layout.topMargin: -10
            Layout.bottomMargin: 16
            horizontalAlignment: Text.AlignHCenter
            text: screen.controller.shownEmail
            elide: Text.ElideMiddle
            textStyle: AppTypography.text14Medium.withColor(AppColors.lightAccent)
        }
        LoginField {
            objectName: "resetCode"
            Layout.fillWidth: true
            text: screen.controller.code
            hint: I18n.t("verification_code_hint")
            icon: "qrc:/assets/icon/login_lock.svg"
            errorKey: screen.controller.codeError
            input.maximumLength: 6
            input.inputMethodHints: Qt.ImhDigitsOnly
            onEdited: (value) => screen.controller.code = value
            onAccepted: screen.controller.verifyCode()
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 12
            AccountFormButton {
                objectName: "resetResendButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                outlined: true
                showsProgress: false
                label: I18n.t("resend_code")
                busy: screen.controller.sendJob.running
                onClicked: screen.controller.sendCode()
            }
            AccountFormButton {
                objectName: "resetVerifyButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: I18n.t("verify")
                busy: screen.controller.verifyJob.running
                onClicked: screen.controller.verifyCode()
            }
        }
    }

    ColumnLayout {
        spacing: 0
        AccountStepHeading {
            Layout.fillWidth: true
            title: I18n.t("new_password_title")
            subtitle: I18n.t("new_password_subtitle")
        }
        LoginField {
            objectName: "newPassword"
            Layout.fillWidth: true
            text: screen.controller.newPassword
            hint: I18n.t("new_password_hint")
            icon: "qrc:/assets/icon/login_lock.svg"
            echoMode: screen.controller.passwordHidden ? TextInput.Password : TextInput.Normal
            errorKey: screen.controller.newPasswordError
            trailingName: "newPasswordEye"
            trailingIcon: screen.controller.passwordHidden ? "qrc:/assets/icon/login_eye_off.svg" : "qrc:/assets/icon/login_eye.svg"
            onEdited: (value) => screen.controller.newPassword = value
            onTrailingClicked: screen.controller.passwordHidden = !screen.controller.passwordHidden
        }
        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: I18n.t("password_rule")
            wrapMode: Text.WordWrap
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        }
        LoginField {
            objectName: "resetConfirmation"
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: screen.controller.confirmation
            hint: I18n.t("confirm_password_hint")
            icon: "qrc:/assets/icon/login_lock.svg"
            echoMode: screen.controller.confirmationHidden ? TextInput.Password : TextInput.Normal
            errorKey: screen.controller.confirmationError
            trailingName: "resetConfirmationEye"
            trailingIcon: screen.controller.confirmationHidden ? "qrc:/assets/icon/login_eye_off.svg" : "qrc:/assets/icon/login_eye.svg"
            onEdited: (value) => screen.controller.confirmation = value
            onAccepted: screen.controller.submit()
            onTrailingClicked: screen.controller.confirmationHidden = !screen.controller.confirmationHidden
        }
        AccountFormButton {
            objectName: "resetPasswordButton"
            Layout.fillWidth: true
            Layout.topMargin: 16
            label: I18n.t("reset_password")
            busy: screen.controller.resetJob.running
            onClicked: screen.controller.submit()
        }
    }

    bottomContent: LoginLinkButton {
        objectName: "backToLoginLink"
        anchors.horizontalCenter: parent.horizontalCenter
        label: I18n.t("back_to_login")
        onClicked: screen.controller.close()
    }
}
