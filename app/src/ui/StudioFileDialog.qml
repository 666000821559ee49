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

    // Save mode: the name the dialog saves under, proposed by the caller, then typed or picked by
    // the user. Qt's own dialog empties its name field at every change of folder and hands back
    // what its list highlights (often a folder), so the name is kept here and the answer is
    // composed from it (answer()).
    property string typedName: ""
    // The extension a saved name gets unless it ends in it: the default suffix, else the one the
    // filter asks for.
    readonly property string requiredSuffix: defaultSuffix !== "" ? defaultSuffix : SaveTarget.filterSuffix(nameFilters)
    // Qt's name field and the watcher of its list's clicks while its own dialog is shown; null for
    // a native dialog.
    property QtObject nameField: null
    property QtObject pickWatcher: null
    // Set while Qt settles a new folder: its list's selection then is no pick of the user's.
    property bool folderSettling: false
    // Whether Qt's own dialog (with its name field) was shown for the latest opening; a native
    // dialog's answer is its selection alone.
    property bool ownDialogShown: false
    // The folder Qt's own dialog showed before its latest change of folder.
    property url folderShown

    // Opens in `folder` (a file URL) when it is an existing folder, else in the kind's folder; a
    // save dialog proposes `fileName` there.
    function openFor(fileName, folder) {
        dialog.currentFolder = DialogFolders.openingFolder(folder !== undefined ? folder : "", dialog.folderKind);
        // Qt reopens where its last selection lies (the name typed or the file picked last time,
        // read by Qt as a name in the folder then shown), before the folder set here: the opening
        // starts without one. Not through selectedFile: Qt refuses a file that is not there yet,
        // and an empty one moves the dialog to the working folder.
        dialog.currentFiles = [];
        dialog.typedName = fileName ? fileName : "";
        dialog.ownDialogShown = false;
        dialog.open();
    }

    // The file a save dialog was accepted for: the name in its field inside the folder it shows
    // (a full path stands for itself), with the required extension (SaveTarget::compose); the
    // folder itself when no name was given. The kept name, not the field: Qt's dialog is hidden,
    // its field gone, by the time `accepted` is handled, and on the way Qt has rewritten its
    // selection from the field as a name inside the folder shown, which a full path is not.
    function answer() {
        const typed = dialog.ownDialogShown ? dialog.typedName : "";
        return SaveTarget.compose(dialog.selectedFile, dialog.currentFolder, typed, dialog.requiredSuffix);
    }

    title: defaultTitle
    // Qt's own dialog says "Open" in every mode and English in every language.
    acceptLabel: fileMode === FileDialog.SaveFile ? I18n.t("file_dialog_save") : I18n.t("file_dialog_open")
    rejectLabel: I18n.t("file_dialog_cancel")

    Component.onCompleted: {
        if (dialog.folderKind !== "")
            dialog.currentFolder = DialogFolders.folderFor(dialog.folderKind);
    }
    // A save keeps the folder it saved into, where a typed path may have taken it; any other
    // dialog keeps the folder it showed.
    onAccepted: {
        if (dialog.folderKind === "")
            return;
        if (dialog.fileMode === FileDialog.SaveFile)
            DialogFolders.rememberSave(dialog.folderKind, dialog.answer(), dialog.currentFolder);
        else
            DialogFolders.remember(dialog.folderKind, dialog.currentFolder, dialog.selectedFile);
    }
    // Qt's list selects in the accent, too light under a folder's dimmed date line; it matches the
    // filter's patterns in their case alone ("*.mp4" would leave "CLIP.MP4" out), and its filter
    // box is narrow.
    onVisibleChanged: {
        if (dialog.visible) {
            dialog.folderShown = dialog.currentFolder;
            AppTheme.shadeDialogSelection(dialog);
            AppTheme.fitDialogFilter(dialog);
            if (dialog.fileMode === FileDialog.SaveFile) {
                dialog.nameField = SaveTarget.nameFieldOf(dialog);
                dialog.pickWatcher = SaveTarget.watchPicks(dialog);
                dialog.ownDialogShown = dialog.nameField !== null;
                if (dialog.nameField !== null) {
                    dialog.nameField.Accessible.name = I18n.t("file_dialog_file_name");
                    // Qt binds the field to the last part of its selection, which it rewrites
                    // as the user types: a full path would be cut to its last part mid-typing.
                    // Assigned, the field is the user's (and ours) alone.
                    dialog.nameField.text = dialog.typedName;
                }
                SaveTarget.showName(dialog, dialog.typedName, /*showText=*/true);
            }
        } else {
            dialog.nameField = null;
            dialog.pickWatcher = null;
        }
    }
    onCurrentFolderChanged: {
        if (!dialog.visible || dialog.nameField === null)
            return;
        // A typed name that named a folder has taken the dialog there (Save or Return on it, or
        // the same folder entered in the list): it is used up.
        const left = dialog.folderShown;
        dialog.folderShown = dialog.currentFolder;
        if (dialog.typedName !== ""
                && SaveTarget.compose("", left, dialog.typedName, "").toString() === dialog.currentFolder.toString())
            dialog.typedName = "";
        // After Qt has emptied the field for the new folder.
        dialog.folderSettling = true;
        Qt.callLater(() => {
            dialog.folderSettling = false;
            if (dialog.visible && dialog.nameField !== null)
                SaveTarget.showName(dialog, dialog.typedName, /*showText=*/true);
        });
    }
    // Qt selects entries of its own (a folder, the first file of a folder it enters) and writes
    // them into the name field; none is an answer, and the kept name comes back.
    onSelectedFileChanged: {
        if (!dialog.visible || dialog.nameField === null || dialog.folderSettling)
            return;
        if (SaveTarget.pickedName(dialog.selectedFile, dialog.currentFolder) === dialog.typedName)
            return;
        Qt.callLater(() => {
            if (dialog.visible && dialog.nameField !== null && !dialog.folderSettling)
                SaveTarget.showName(dialog, dialog.typedName, /*showText=*/true);
        });
    }

    // A file the user clicks in the list gives its name (to replace it).
    Connections {
        target: dialog.pickWatcher
        ignoreUnknownSignals: true

        function onPicked(name) {
            dialog.typedName = name;
            SaveTarget.showName(dialog, name, /*showText=*/true);
        }
    }

    Connections {
        target: dialog.nameField
        ignoreUnknownSignals: true

        function onTextEdited() {
            dialog.typedName = dialog.nameField.text;
            SaveTarget.showName(dialog, dialog.typedName, /*showText=*/false);
        }
        // Return saves, as the accept button does, on the kept name's file (Qt has rewritten its
        // selection from the field by now).
        function onAccepted() {
            SaveTarget.showName(dialog, dialog.typedName, /*showText=*/false);
            SaveTarget.pressAccept(dialog);
        }
        // Qt rewrites its selection from the field when editing ends (Return, or a click on the
        // accept button), as a name inside the folder shown: the kept name's file comes back
        // before the click is handled.
        function onEditingFinished() {
            if (dialog.visible && dialog.nameField !== null)
                SaveTarget.showName(dialog, dialog.typedName, /*showText=*/false);
        }
    }
}
