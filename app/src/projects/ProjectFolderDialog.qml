import QtQuick
import QtQuick.Dialogs
import Zorv.Studio

// The folder picker of "import project". Answers like the studio's other dialogs: `closed` once,
// with the chosen folder's URL as `action`, or "" when the pick was cancelled.
FolderDialog {
    id: picker

    property string action: ""

    signal closed()

    objectName: "projectFolderDialog"
    title: I18n.t("select_project_folder")
    onAccepted: {
        action = selectedFolder.toString();
        closed();
    }
    onRejected: closed()
}
