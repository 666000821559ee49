import QtQuick
import QtQuick.Dialogs
import Zorv.Studio

// The file picker for videos, opening where videos were last picked (else the Videos folder).
// Answers the picked files' URLs as its action, one per line ("" when dismissed).
StudioFileDialog {
    id: picker

    property string action: ""
    signal closed()

    objectName: "videoPicker"
    folderKind: "videos"
    title: I18n.t("video_picker_title")
    fileMode: FileDialog.OpenFiles
    // The patterns match in any case (StudioFileDialog): each extension is listed once, so the
    // filter reads whole in the dialog's filter box.
    nameFilters: [I18n.t("video_picker_filter") + " (*.mp4 *.mov *.avi *.mkv *.m4v *.webm)"]
    onAccepted: {
        picker.action = picker.selectedFiles.map(file => file.toString()).join("\n");
        picker.closed();
    }
    onRejected: picker.closed()
}
