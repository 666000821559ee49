import QtQuick
import Zorv.Studio

// The folder picker of "import project", opening where a project was last imported from (else the
// Documents folder). Answers like the studio's other dialogs: `closed` once, with the chosen
// folder's URL as `action`, or "" when the pick was cancelled.
StudioFolderDialog {
    id: picker

    property string action: ""

    signal closed()

    objectName: "projectFolderDialog"
    folderKind: "projects"
    title: I18n.t("select_project_folder")
    onAccepted: {
        action = selectedFolder.toString();
        closed();
    }
    onRejected: closed()
}
