import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Creates an e-mail account in three steps: the address and its code request, the mailed code,
// then the name and password. Every decision is the controller's; it closes itself on success and
// the login screen shows the message.
AccountFormFrame {
    id: screen

    required property SignUpController controller

    objectName: "signUpScreen"
    step: controller.step
    onBackRequested: controller.back()
    Component.onCompleted: controller.screenShown()

    // Step 0: the e-mail.
    ColumnLayout {
        spacing: 0
        AccountStepHeading {
            Layout.fillWidth: true
            title: I18n.t("signup_email_title")
            subtitle: I18n.t("signup_email_subtitle")
        }
        LoginField {
            objectName: "signUpEmail"
            Layout.fillWidth: true
            text: screen.controller.email
            hint: I18n.t("email_hint")
            icon: "qrc:/assets/icon/login_mail.svg"
            errorKey: screen.controller.emailError
            onEdited: (value) => screen.controller.email = value
            onAccepted: screen.controller.sendCode()
        }
        AccountFormButton {
            objectName: "sendCodeButton"
            Layout.fillWidth: true
            Layout.topMargin: 16
            label: I18n.t("send_verification_code")
            busy: screen.controller.sendJob.running
            onClicked: screen.controller.sendCode()
        }
    }

    // Step 1: the code.
    ColumnLayout {
        spacing: 0
        AccountStepHeading {
            Layout.fillWidth: true
            title: I18n.t("verification_title")
            subtitle: I18n.t("verification_subtitle")
        }
        AppText {
            objectName: "signUpShownEmail"
            Layout.fillWidth: true
            Layout.topMargin: -10
            Layout.bottomMargin: 16
            horizontalAlignment: Text.AlignHCenter
            text: screen.controller.shownEmail
            elide: Text.ElideMiddle
            textStyle: AppTypography.text14Medium.withColor(AppColors.lightAccent)
        }
        LoginField {
            objectName: "signUpCode"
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
                objectName: "resendCodeButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                outlined: true
                showsProgress: false
                label: I18n.t("resend_code")
                busy: screen.controller.sendJob.running
                onClicked: screen.controller.sendCode()
            }
            AccountFormButton {
                objectName: "verifyButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: I18n.t("verify")
                busy: screen.controller.verifyJob.running
                onClicked: screen.controller.verifyCode()
            }
        }
    }

    // Step 2: the name and password.
    ColumnLayout {
        spacing: 0
        AccountStepHeading {
            Layout.fillWidth: true
            title: I18n.t("signup_info_title")
            subtitle: I18n.t("signup_info_subtitle")
        }
        LoginField {
            objectName: "firstNameField"
            Layout.fillWidth: true
            text: screen.controller.firstName
            hint: I18n.t("first_name_hint")
            icon: "qrc:/assets/images/ic_18_linear_person.svg"
            errorKey: screen.controller.firstNameError
            onEdited: (value) => screen.controller.firstName = value
        }
        LoginField {
            objectName: "lastNameField"
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: screen.controller.lastName
            hint: I18n.t("last_name_hint")
            icon: "qrc:/assets/images/ic_18_linear_person.svg"
            errorKey: screen.controller.lastNameError
            onEdited: (value) => screen.controller.lastName = value
        }
        LoginField {
            objectName: "signUpPassword"
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: screen.controller.password
            hint: I18n.t("password_hint")
            icon: "qrc:/assets/icon/login_lock.svg"
            input.maximumLength: 12
            echoMode: screen.controller.passwordHidden ? TextInput.Password : TextInput.Normal
            errorKey: screen.controller.passwordError
            trailingName: "signUpPasswordEye"
            trailingIcon: screen.controller.passwordHidden ? "qrc:/assets/icon/login_eye_off.svg" : "qrc:/assets/icon/login_eye.svg"
            onEdited: (value) => screen.controller.password = value
            onTrailingClicked: screen.controller.passwordHidden = !screen.controller.passwordHidden
        }
        AppText {
            objectName: "passwordRule"
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: I18n.t("password_rule")
            wrapMode: Text.WordWrap
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        }
        LoginField {
            objectName: "signUpConfirmation"
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: screen.controller.confirmation
            hint: I18n.t("confirm_password_hint")
            icon: "qrc:/assets/icon/login_lock.svg"
            input.maximumLength: 12
            echoMode: screen.controller.confirmationHidden ? TextInput.Password : TextInput.Normal
            errorKey: screen.controller.confirmationError
            trailingName: "signUpConfirmationEye"
            trailingIcon: screen.controller.confirmationHidden ? "qrc:/assets/icon/login_eye_off.svg" : "qrc:/assets/icon/login_eye.svg"
            onEdited: (value) => screen.controller.confirmation = value
            onAccepted: screen.controller.submit()
            onTrailingClicked: screen.controller.confirmationHidden = !screen.controller.confirmationHidden
        }
        AccountFormButton {
            objectName: "createAccountButton"
            Layout.fillWidth: true
            Layout.topMargin: 16
            label: I18n.t("create_account")
            busy: screen.controller.submitJob.running
            onClicked: screen.controller.submit()
        }
    }

    bottomContent: RowLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 2
        AppText {
            Layout.alignment: Qt.AlignVCenter
            text: I18n.t("already_have_account")
            lineHeight: 1
            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
        }
        LoginLinkButton {
            objectName: "signUpSignInLink"
            Layout.alignment: Qt.AlignVCenter
            label: I18n.t("sign_in")
            onClicked: screen.controller.close()
        }
    }
}
