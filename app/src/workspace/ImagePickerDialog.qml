import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The picker for adding images: several images and folders in one pick (Ctrl+click, Shift+click,
// select all); a folder stands for the images in it. `picked` carries absolute paths, once per
// accepted pick; `cancelled` when the user leaves without one.
Dialog {
    id: dialog

    signal picked(var paths)
    signal cancelled

    property bool answered: false

    function openPicker() {
        answered = false;
        // The folder of the last pick (another panel's picker may have moved it), else pictures.
        entries.setFolder(entries.startFolder());
        pathField.text = entries.folder;
        open();
    }
    function accept_() {
        // The count, not the list's length: Qt 6.4's compiled bindings crash reading the length of
        // a string list a C++ call returned.
        if (entries.pickedImageCount === 0)
            return;
        answered = true;
        close();
        picked(entries.takePicked());
    }

    objectName: "imagePickerDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(760, parent ? parent.width - 64 : 760)
    height: Math.min(560, parent ? parent.height - 64 : 560)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 16
    title: I18n.t("image_picker_title")
    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    onClosed: {
        if (!answered)
            cancelled();
    }

    background: Rectangle { color: AppColors.surface; radius: 8; border.color: AppColors.inactive }
    Overlay.modal: Rectangle { color: AppColors.dimmed100WithOpacity }

    header: AppText {
        text: dialog.title
        leftPadding: 16
        topPadding: 16
        textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
    }

    ImagePickerModel {
        id: entries
    }

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AppButton {
                objectName: "imagePickerUp"
                text: "image_picker_up"
                onClicked: entries.up()
            }
            // The folder shown, light on dark like every field of the studio; Return goes there.
            // It follows the model's folder however that moves (a row, Up, Return), so no row has
            // to reach it: a row opening a folder is gone with the list's reset before its handler
            // could write here.
            TextField {
                id: pathField

                objectName: "imagePickerPath"
                Layout.fillWidth: true
                text: entries.folder
                color: AppColors.textPrimary
                selectedTextColor: AppColors.textBright
                selectionColor: AppColors.accent
                placeholderTextColor: AppColors.textSecondary
                font.pixelSize: 14
                Accessible.name: I18n.t("image_picker_folder")
                background: Rectangle {
                    implicitHeight: 36
                    radius: 4
                    color: AppColors.divider
                    border.color: pathField.activeFocus ? AppColors.accent : AppColors.control
                }
                // A folder that is not there leaves the shown one; either way the box then names
                // the folder as the model holds it ("~" and a trailing "/" written out).
                onAccepted: {
                    entries.setFolder(text);
                    text = entries.folder;
                }

                Connections {
                    target: entries
                    function onFolderChanged() {
                        pathField.text = entries.folder;
                    }
                }
            }
            AppButton {
                objectName: "imagePickerSelectAll"
                text: "image_picker_select_all"
                onClicked: entries.selectAll()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: AppColors.background
            radius: 4
            border.color: AppColors.divider

            ListView {
                id: list

                objectName: "imagePickerList"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: entries
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row

                    required property int index
                    required property string name
                    required property bool isFolder
                    required property bool selected

                    width: list.width
                    height: 32
                    text: name
                    checkable: false
                    highlighted: selected
                    Accessible.name: name
                    Accessible.role: Accessible.ListItem
                    Accessible.selected: selected

                    contentItem: Row {
                        spacing: 10
                        ExplorerIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: row.isFolder ? "folder-open" : "image"
                            size: 16
                            color: row.isFolder ? "#E8C46A" : AppColors.textSecondary
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.name
                            width: row.width - 60
                            elide: Text.ElideMiddle
                            textStyle: AppTypography.text14Regular.withColor(AppColors.textPrimary)
                        }
                    }
                    background: Rectangle {
                        color: row.selected ? "#1F4D3C" : row.hovered ? AppColors.surfaceRaised : "transparent"
                    }

                    // The modifiers of the click itself, which ItemDelegate's clicked() leaves out.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mouse => entries.select(row.index, mouse.modifiers)
                        onDoubleClicked: {
                            // Opening a folder resets the list, which takes this row with it:
                            // nothing may follow the call.
                            if (row.isFolder) {
                                entries.open(row.index);
                            } else {
                                entries.select(row.index, 0);
                                dialog.accept_();
                            }
                        }
                    }
                }
            }

            AppText {
                anchors.centerIn: parent
                visible: list.count === 0
                text: I18n.t("image_picker_empty")
                textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
            }
        }

        AppText {
            objectName: "imagePickerHint"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: I18n.t("image_picker_hint")
            textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
        }
    }

    footer: RowLayout {
        spacing: 8

        AppText {
            objectName: "imagePickerCount"
            Layout.leftMargin: 16
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: I18n.t("image_picker_count", { "count": entries.pickedImageCount })
            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
        }
        AppButton {
            objectName: "imagePickerCancel"
            Layout.bottomMargin: 16
            text: "cancel"
            onClicked: dialog.close()
        }
        AppButton {
            objectName: "imagePickerAdd"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            filled: true
            enabled: entries.pickedImageCount > 0
            text: "image_picker_add"
            onClicked: dialog.accept_()
        }
    }
}
