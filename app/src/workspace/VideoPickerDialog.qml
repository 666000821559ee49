import QtQuick
import QtQuick.Dialogs

// The system's file picker for videos. Answers the picked files' URLs as its action, one per
// line ("" when dismissed).
FileDialog {
    id: picker

    property string action: ""
    signal closed()

    objectName: "videoPicker"
    fileMode: FileDialog.OpenFiles
    nameFilters: ["Videos (*.mp4 *.mov *.avi *.mkv *.m4v *.webm *.MP4 *.MOV *.AVI *.MKV *.M4V *.WEBM)"]
    onAccepted: {
        picker.action = picker.selectedFiles.map(file => file.toString()).join("\n");
        picker.closed();
    }
    onRejected: picker.closed()
}
