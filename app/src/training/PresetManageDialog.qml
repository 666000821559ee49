import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zorv.Studio

// Preset management: every preset, built-ins first; duplicate, rename, delete, export, import.
Item {
    id: root

    required property PresetManagerController manager

    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        color: AppColors.scrim
        MouseArea { anchors.fill: parent }
    }

    Rectangle {
        objectName: "presetManageDialog"
        anchors.centerIn: parent
        width: Math.min(760, root.width - 32)
        height: Math.min(implicitHeight, root.height - 32)
        implicitHeight: column.implicitHeight + 40
        color: AppColors.surface
        radius: 14
        border.width: 1
        border.color: AppColors.inactive

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 20
            spacing: 8

            AppText {
                text: I18n.t("preset_manage_title")
                textStyle: AppTypography.text18SemiBold
                color: AppColors.textPrimary
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "presetImport"
                    text: I18n.t("preset_import_button")
                    flat: true
                    onClicked: {
                        openDialog.currentFolder = root.manager.transferFolder();
                        openDialog.open();
                    }
                }
                Button {
                    objectName: "presetExport"
                    text: I18n.t("preset_export_selected")
                    flat: true
                    Layout.rightMargin: 4
                    onClicked: {
                        if (!root.manager.prepareExport())
                            return;
                        saveDialog.openFor(I18n.t("preset_export_file_name") + ".zorvpreset", root.manager.transferFolder());
                    }
                }
                AppText {
                    text: I18n.t("preset_stored_locally", { ext: "zorvpreset" })
                    color: AppColors.textTertiary
                    textStyle: AppTypography.text12Regular
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Item { Layout.preferredWidth: 32 }
                ColumnTitle { text: I18n.t("preset_column_name"); Layout.fillWidth: true }
                ColumnTitle { text: I18n.t("preset_column_model"); Layout.preferredWidth: 90 }
                ColumnTitle { text: I18n.t("preset_column_updated"); Layout.preferredWidth: 110 }
                Item { Layout.preferredWidth: 120 }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }
            ListView {
                id: list
                objectName: "presetList"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 380)
                clip: true
                model: root.manager.rows
                delegate: Item {
                    id: presetRow
                    required property var modelData
                    readonly property real nameWidth: width - 32 - 90 - 110 - 120
                    width: ListView.view.width
                    height: 44
                    objectName: "presetRow_" + modelData.id
                    CheckBox {
                        objectName: "presetCheck_" + presetRow.modelData.id
                        x: 0
                        width: 32
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !presetRow.modelData.builtIn
                        checked: presetRow.modelData.checked
                        onToggled: root.manager.setChecked(presetRow.modelData.id, checked)
                    }
                    Row {
                        x: 32
                        width: presetRow.nameWidth
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, presetRow.nameWidth - (builtInChip.visible ? builtInChip.width + 6 : 0))
                            text: presetRow.modelData.name
                            color: AppColors.textPrimary
                            elide: Text.ElideRight
                        }
                        PresetChip {
                            id: builtInChip
                            anchors.verticalCenter: parent.verticalCenter
                            visible: presetRow.modelData.builtIn
                            text: I18n.t("preset_built_in")
                            outlined: true
                        }
                    }
                    PresetChip {
                        x: 32 + presetRow.nameWidth
                        anchors.verticalCenter: parent.verticalCenter
                        text: presetRow.modelData.modelLabel
                    }
                    AppText {
                        x: 32 + presetRow.nameWidth + 90
                        width: 110
                        anchors.verticalCenter: parent.verticalCenter
                        text: presetRow.modelData.updated
                        color: AppColors.textSecondary
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        ToolButton {
                            width: 36; height: 36
                            visible: !presetRow.modelData.builtIn
                            text: "✎"
                            ToolTip.visible: hovered
                            ToolTip.text: I18n.t("preset_rename")
                            onClicked: root.manager.rename(presetRow.modelData.id)
                        }
                        ToolButton {
                            width: 36; height: 36
                            // Two overlapping pages.
                            contentItem: Item {
                                Rectangle { x: 10; y: 8; width: 12; height: 14; radius: 2; color: "transparent"; border.width: 1.5; border.color: AppColors.textSecondary }
                                Rectangle { x: 14; y: 13; width: 12; height: 14; radius: 2; color: AppColors.surface; border.width: 1.5; border.color: AppColors.textSecondary }
                            }
                            ToolTip.visible: hovered
                            ToolTip.text: I18n.t("preset_duplicate")
                            onClicked: root.manager.duplicate(presetRow.modelData.id)
                        }
                        ToolButton {
                            width: 36; height: 36
                            visible: !presetRow.modelData.builtIn
                            text: "🗑"
                            ToolTip.visible: hovered
                            ToolTip.text: I18n.t("delete")
                            onClicked: root.manager.remove(presetRow.modelData.id)
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: AppColors.outline
                    }
                }
            }
            AppText {
                objectName: "presetStatus"
                Layout.fillWidth: true
                Layout.preferredHeight: 20
                text: root.manager.status
                color: AppColors.textSecondary
                textStyle: AppTypography.text12Regular
                elide: Text.ElideRight
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }
            Button {
                objectName: "presetDone"
                Layout.alignment: Qt.AlignRight
                text: I18n.t("preset_done")
                highlighted: true
                onClicked: root.manager.done()
            }
        }
    }

    component ColumnTitle: AppText {
        textStyle: AppTypography.text11SemiBold
        font.letterSpacing: 0.9
        color: AppColors.textTertiary
        elide: Text.ElideRight
    }

    // Both open in the folder of the last transfer, else the documents folder. The save dialog
    // offers a file name of its own and answers the name in its field, in the folder it shows.
    StudioFileDialog {
        id: saveDialog
        title: I18n.t("preset_export_title")
        fileMode: FileDialog.SaveFile
        acceptLabel: I18n.t("preset_export_save")
        defaultSuffix: "zorvpreset"
        nameFilters: [I18n.t("preset_file_type") + " (*.zorvpreset)"]
        onAccepted: root.manager.exportTo(answer())
    }
    StudioFileDialog {
        id: openDialog
        title: I18n.t("preset_import_title")
        fileMode: FileDialog.OpenFile
        acceptLabel: I18n.t("preset_import_open")
        nameFilters: [I18n.t("preset_file_type") + " (*.zorvpreset *.json)"]
        onAccepted: root.manager.importFrom(decodeURIComponent(selectedFile.toString().replace(/^file:\/\//, "")))
    }

    Loader {
        anchors.fill: parent
        active: root.manager.preview !== null
        sourceComponent: PresetImportPreview { preview: root.manager.preview }
    }

    PresetCards { prompt: root.manager.prompt }
}
