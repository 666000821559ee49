import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The progress dialog: no title and no buttons, a ring and the message while long work runs.
DialogFrame {
    id: dialog

    property string message

    objectName: "progressDialog"

    contentItem: RowLayout {
        spacing: 16

        BusyIndicator {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            running: dialog.visible
        }
        AppText {
            objectName: "progressMessage"
            Layout.fillWidth: true
            text: I18n.t(dialog.message)
            textStyle: AppTypography.text15Regular.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }
    }
}
