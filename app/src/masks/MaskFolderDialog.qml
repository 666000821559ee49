import QtQuick
import QtQuick.Dialogs
import Zorv.Studio

// The folder picker of the mask editor's import. Answers like the studio's other dialogs: `closed`
// once, with the chosen folder's URL as `action`, or "" when the pick was cancelled.
FolderDialog {
    id: picker

    property string action: ""

    signal closed()

    objectName: "maskFolderDialog"
    onAccepted: {
        action = selectedFolder.toString();
        closed();
    }
    onRejected: closed()
}
