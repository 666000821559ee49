import QtQuick
import QtQuick.Dialogs
import Zorv.Studio

// The studio's folder dialog: a title, translated buttons, and the folder it opens in chosen by
// DialogFolders for its kind. Its look is the control style's own (see
// AppTheme::installStyleFiles), with a darker selection in its list.
FolderDialog {
    id: dialog

    // The kind of folder (DialogFolders): the dialog opens where the last one of the kind was
    // accepted, else in the kind's home folder.
    property string folderKind: ""

    // Opens in the kind's folder.
    function openForKind() {
        if (dialog.folderKind !== "")
            dialog.currentFolder = DialogFolders.folderFor(dialog.folderKind);
        dialog.open();
    }

    title: I18n.t("file_dialog_folder_title")
    acceptLabel: I18n.t("file_dialog_select_folder")
    rejectLabel: I18n.t("file_dialog_cancel")

    Component.onCompleted: {
        if (dialog.folderKind !== "")
            dialog.currentFolder = DialogFolders.folderFor(dialog.folderKind);
    }
    onAccepted: {
        if (dialog.folderKind !== "")
            DialogFolders.remember(dialog.folderKind, dialog.currentFolder, dialog.selectedFolder);
    }
    // Qt's list selects in the accent, too light under a folder's dimmed date line.
    onVisibleChanged: {
        if (dialog.visible)
            AppTheme.shadeDialogSelection(dialog);
    }
}
