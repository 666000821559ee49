import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// What a transfer file holds, before anything is stored.
Item {
    id: root

    required property PresetImportPreviewController preview

    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        color: AppColors.scrim
        MouseArea { anchors.fill: parent }
    }

    Rectangle {
        objectName: "presetImportPreview"
        anchors.centerIn: parent
        width: Math.min(580, root.width - 32)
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
                text: I18n.t("preset_import_title")
                textStyle: AppTypography.text18SemiBold
                color: AppColors.textPrimary
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }
            AppText {
                objectName: "presetImportSource"
                text: root.preview?.sourceLine ?? ""
                textStyle: AppTypography.text12Regular
                color: AppColors.textSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ListView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 360)
                clip: true
                spacing: 8
                model: root.preview?.items ?? []
                delegate: Rectangle {
                    required property var modelData
                    objectName: "presetImportItem_" + modelData.index
                    width: ListView.view.width
                    implicitHeight: itemColumn.implicitHeight + 16
                    radius: 10
                    color: "transparent"
                    border.width: 1
                    border.color: modelData.refused ? AppColors.error : AppColors.control
                    ColumnLayout {
                        id: itemColumn
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            AppText {
                                text: modelData.name
                                color: AppColors.textPrimary
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            PresetChip { text: modelData.modelLabel }
                            PresetChip {
                                visible: modelData.refused
                                text: I18n.t("preset_import_refused")
                                tint: AppColors.error
                            }
                            Button {
                                objectName: "keepBoth_" + modelData.index
                                visible: modelData.segments
                                text: I18n.t("preset_keep_both")
                                highlighted: modelData.choice === "keepBoth"
                                onClicked: root.preview.setChoice(modelData.index, "keepBoth")
                            }
                            Button {
                                objectName: "replace_" + modelData.index
                                visible: modelData.segments
                                text: I18n.t("preset_replace")
                                highlighted: modelData.choice === "replace"
                                onClicked: root.preview.setChoice(modelData.index, "replace")
                            }
                        }
                        AppText {
                            visible: modelData.nameLine !== ""
                            text: modelData.nameLine
                            textStyle: AppTypography.text12Regular
                            color: AppColors.textSecondary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Repeater {
                            model: modelData.refusals.concat(modelData.notes)
                            delegate: AppText {
                                required property string modelData
                                text: "⚠ " + modelData
                                textStyle: AppTypography.text12Regular
                                color: AppColors.warning
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    objectName: "presetImportCancel"
                    text: I18n.t("cancel")
                    flat: true
                    onClicked: root.preview.cancel()
                }
                Button {
                    objectName: "presetImportConfirm"
                    text: root.preview?.importLabel ?? ""
                    highlighted: true
                    enabled: root.preview?.canImport ?? false
                    onClicked: root.preview.importAll()
                }
            }
        }
    }
}
