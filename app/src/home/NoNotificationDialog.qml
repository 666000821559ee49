import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The File menu's announcement item when there is none to show. Closes with "close", or "" by a
// click outside or Escape.
DialogFrame {
    id: dialog

    objectName: "noNotificationDialog"
    width: Math.min(360, parent ? parent.width - 32 : 360)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    contentItem: ColumnLayout {
        spacing: 16

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 56
            implicitHeight: 56
            radius: 28
            color: AppColors.divider

            AppText {
                anchors.centerIn: parent
                text: "\uD83D\uDD15"
                textStyle: AppTypography.text20Regular.withColor(AppColors.textTertiary)
            }
        }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: I18n.t("no_notification")
            textStyle: AppTypography.text15Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }
        AppButton {
            objectName: "noNotificationClose"
            Layout.fillWidth: true
            implicitHeight: 48
            text: "close"
            onClicked: dialog.finish("close")
        }
    }
}
