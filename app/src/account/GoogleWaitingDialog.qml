import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Shown while the browser step of a Google sign-in waits. Neither a click outside nor Escape closes
// it; its one button asks the sign-in to stop, and the dialog closes when the attempt has ended.
Dialog {
    id: dialog

    signal cancelRequested()

    objectName: "googleWaitingDialog"
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, parent ? parent.width - 48 : 420)
    padding: 24
    topPadding: 20

    background: Rectangle {
        color: AppColors.surface
        radius: 8
        border.color: AppColors.divider
    }
    Overlay.modal: Rectangle { color: AppColors.dimmed100WithOpacity }

    header: RowLayout {
        spacing: 12

        Item { implicitWidth: 12 }
        ProgressRing {
            Layout.topMargin: 20
            implicitWidth: 22
            implicitHeight: 22
            running: dialog.visible
        }
        AppText {
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: I18n.t("sign_in_with_google")
            textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
            elide: Text.ElideRight
        }
        Item { implicitWidth: 12 }
    }

    contentItem: ColumnLayout {
        spacing: 10

        AppText {
            Layout.fillWidth: true
            text: I18n.t("google_login_please_wait")
            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.WordWrap
        }
        AppText {
            Layout.fillWidth: true
            text: I18n.t("google_login_wrong_account_hint")
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
            wrapMode: Text.WordWrap
        }
    }

    // A plain row: a button box would close the dialog by the button's role.
    footer: Item {
        implicitHeight: cancelButton.implicitHeight + 36

        AppButton {
            id: cancelButton

            objectName: "googleCancelButton"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            anchors.topMargin: 4
            text: "google_login_cancel"
            onClicked: dialog.cancelRequested()
        }
    }
}
