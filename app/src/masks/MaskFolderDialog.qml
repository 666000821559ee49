import QtQuick
import Zorv.Studio

// The folder picker of the mask editor's import, opening where masks were last imported from (else
// the Pictures folder). Answers like the studio's other dialogs: `closed` once, with the chosen
// folder's URL as `action`, or "" when the pick was cancelled.
StudioFolderDialog {
    id: picker

    property string action: ""

    signal closed()

    objectName: "maskFolderDialog"
    folderKind: "masks"
    onAccepted: {
        action = selectedFolder.toString();
        closed();
    }
    onRejected: closed()
}
