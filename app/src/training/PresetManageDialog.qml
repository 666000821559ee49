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
        color: "#80000000"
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
        border.color: "#363636"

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
                    onClicked: openDialog.open()
                }
                Button {
                    objectName: "presetExport"
                    text: I18n.t("preset_export_selected")
                    flat: true
                    Layout.rightMargin: 4
                    onClicked: if (root.manager.prepareExport()) saveDialog.open()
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
                delegate: RowLayout {
                    required property var modelData
                    width: ListView.view.width
                    objectName: "presetRow_" + modelData.id
                    spacing: 0
                    Item {
                        Layout.preferredWidth: 32
                        implicitHeight: 36
                        CheckBox {
                            objectName: "presetCheck_" + modelData.id
                            anchors.centerIn: parent
                            visible: !modelData.builtIn
                            checked: modelData.checked
                            onToggled: root.manager.setChecked(modelData.id, checked)
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        AppText {
                            text: modelData.name
                            color: AppColors.textPrimary
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                            Layout.maximumWidth: implicitWidth
                        }
                        PresetChip { visible: modelData.builtIn; text: I18n.t("preset_built_in"); outlined: true }
                        Item { Layout.fillWidth: true }
                    }
                    Item {
                        Layout.preferredWidth: 90
                        implicitHeight: 24
                        PresetChip { anchors.verticalCenter: parent.verticalCenter; text: modelData.modelLabel }
                    }
                    AppText {
                        text: modelData.updated
                        color: AppColors.textSecondary
                        Layout.preferredWidth: 110
                    }
                    RowLayout {
                        Layout.preferredWidth: 120
                        spacing: 0
                        Item { Layout.fillWidth: true }
                        ToolButton {
                            visible: !modelData.builtIn
                            text: "✎"
                            ToolTip.visible: hovered
                            ToolTip.text: I18n.t("preset_rename")
                            onClicked: root.manager.rename(modelData.id)
                        }
                        ToolButton {
                            text: "⧉"
                            ToolTip.visible: hovered
                            ToolTip.text: I18n.t("preset_duplicate")
                            onClicked: root.manager.duplicate(modelData.id)
                        }
                        ToolButton {
                            visible: !modelData.builtIn
                            text: "🗑"
                            ToolTip.visible: hovered
                            ToolTip.text: I18n.t("delete")
                            onClicked: root.manager.remove(modelData.id)
                        }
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

    FileDialog {
        id: saveDialog
        title: I18n.t("preset_export_title")
        fileMode: FileDialog.SaveFile
        selectedFile: "training_presets.zorvpreset"
        nameFilters: ["*.zorvpreset"]
        onAccepted: root.manager.exportTo(decodeURIComponent(selectedFile.toString().replace(/^file:\/\//, "")))
    }
    FileDialog {
        id: openDialog
        title: I18n.t("preset_import_title")
        fileMode: FileDialog.OpenFile
        nameFilters: ["*.zorvpreset *.json"]
        onAccepted: root.manager.importFrom(decodeURIComponent(selectedFile.toString().replace(/^file:\/\//, "")))
    }

    Loader {
        anchors.fill: parent
        active: root.manager.preview !== null
        sourceComponent: PresetImportPreview { preview: root.manager.preview }
    }

    PresetCards { prompt: root.manager.prompt }
}
