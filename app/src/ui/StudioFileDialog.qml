import QtQuick
import QtQuick.Dialogs
import Zorv.Studio

// The studio's file dialog: a title in every mode, translated buttons, and the folder it opens in
// chosen by DialogFolders for its kind of file. Its look is the control style's own (see
// AppTheme::installStyleFiles), with a darker selection in its list; its filter matches names in
// any case and reads whole.
FileDialog {
    id: dialog

    // The kind of file (DialogFolders): the dialog opens in the folder last used for it, else the
    // kind's home folder, and keeps the folder it was accepted in. Empty: the caller sets
    // currentFolder before every opening.
    property string folderKind: ""

    // The title of the mode, for callers whose own title may be empty.
    readonly property string defaultTitle: fileMode === FileDialog.SaveFile ? I18n.t("file_dialog_save_title")
        : fileMode === FileDialog.OpenFiles ? I18n.t("file_dialog_open_files_title")
        : I18n.t("file_dialog_open_title")

    // Opens in the kind's folder; a save dialog proposes `fileName` there.
    function openFor(fileName) {
        if (dialog.folderKind !== "")
            dialog.currentFolder = DialogFolders.folderFor(dialog.folderKind);
        dialog.selectedFile = fileName ? dialog.currentFolder + "/" + encodeURIComponent(fileName) : "";
        dialog.open();
    }

    title: defaultTitle
    // Qt's own dialog says "Open" in every mode and English in every language.
    acceptLabel: fileMode === FileDialog.SaveFile ? I18n.t("file_dialog_save") : I18n.t("file_dialog_open")
    rejectLabel: I18n.t("file_dialog_cancel")

    Component.onCompleted: {
        if (dialog.folderKind !== "")
            dialog.currentFolder = DialogFolders.folderFor(dialog.folderKind);
    }
    onAccepted: {
        if (dialog.folderKind !== "")
            DialogFolders.remember(dialog.folderKind, dialog.currentFolder, dialog.selectedFile);
    }
    // Qt's list selects in the accent, too light under a folder's dimmed date line; it matches the
    // filter's patterns in their case alone ("*.mp4" would leave "CLIP.MP4" out), and its filter
    // box is narrow.
    onVisibleChanged: {
        if (dialog.visible) {
            AppTheme.shadeDialogSelection(dialog);
            AppTheme.fitDialogFilter(dialog);
        }
    }
}
