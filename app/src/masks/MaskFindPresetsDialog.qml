import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The find presets of the mask editor: the chips in order with move, edit and delete; a panel to
// add or edit one; the two built-in presets back on request. Closes with "close".
DialogFrame {
    id: dialog

    required property MaskFindPresetsDialogController controller

    objectName: "maskFindPresetsDialog"
    width: Math.min(460, parent ? parent.width - 32 : 460)

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AppText {
                Layout.fillWidth: true
                text: I18n.t("mask_preset_title")
                textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            AppText {
                objectName: "maskPresetCount"
                text: I18n.t("mask_preset_count", { count: dialog.controller.count, max: String(dialog.controller.maxCount) })
                textStyle: AppTypography.text12Regular.withColor(dialog.controller.count >= dialog.controller.maxCount
                                                                 ? AppColors.error : AppColors.textTertiary)
            }
        }

        AppText {
            Layout.fillWidth: true
            text: I18n.t("mask_preset_help")
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
            wrapMode: Text.Wrap
        }

        AppText {
            objectName: "maskPresetEmpty"
            Layout.fillWidth: true
            visible: dialog.controller.count === 0
            text: I18n.t("mask_preset_empty")
            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }

        ListView {
            id: list

            objectName: "maskPresetList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 260)
            visible: dialog.controller.count > 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.controller.rows
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: row

                required property var modelData
                required property int index
                readonly property bool locked: dialog.controller.panelOpen

                objectName: "maskPresetRow_" + index
                width: ListView.view.width
                height: Math.max(48, texts.implicitHeight + 12)
                radius: 4
                color: dialog.controller.editingIndex === index ? "#1F6CCB8F" : "transparent"

                ColumnLayout {
                    id: texts

                    anchors.left: parent.left
                    anchors.right: buttons.left
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 0

                    AppText {
                        Layout.fillWidth: true
                        text: row.modelData.label
                        textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    AppText {
                        Layout.fillWidth: true
                        visible: row.modelData.showText
                        text: row.modelData.text
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }

                Row {
                    id: buttons

                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    opacity: row.locked ? 0.4 : 1

                    RowButton {
                        objectName: "maskPresetUp_" + row.index
                        glyph: "↑"
                        tip: "mask_preset_move_up"
                        enabled: !row.locked && row.index > 0
                        onClicked: dialog.controller.moveUp(row.index)
                    }
                    RowButton {
                        objectName: "maskPresetDown_" + row.index
                        glyph: "↓"
                        tip: "mask_preset_move_down"
                        enabled: !row.locked && row.index < dialog.controller.count - 1
                        onClicked: dialog.controller.moveDown(row.index)
                    }
                    RowButton {
                        objectName: "maskPresetEdit_" + row.index
                        glyph: "✎"
                        tip: "mask_preset_edit"
                        enabled: !row.locked
                        onClicked: dialog.controller.startEdit(row.index)
                    }
                    RowButton {
                        objectName: "maskPresetDelete_" + row.index
                        glyph: "✕"
                        tip: "mask_preset_delete"
                        enabled: !row.locked
                        onClicked: dialog.controller.remove(row.index)
                    }
                }
            }
        }

        // The add / edit panel.
        Rectangle {
            objectName: "maskPresetPanel"
            Layout.fillWidth: true
            visible: dialog.controller.panelOpen
            implicitHeight: panel.implicitHeight + 24
            radius: 6
            color: AppColors.veilFaint

            ColumnLayout {
                id: panel

                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                AppText {
                    text: I18n.t("mask_preset_find_text")
                    textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                }
                TextField {
                    id: findField

                    objectName: "maskPresetFindField"
                    Layout.fillWidth: true
                    placeholderText: I18n.t("mask_editor_find_placeholder")
                    text: dialog.controller.findField
                    font: AppTypography.text14Regular.font
                    selectByMouse: true
                    onTextEdited: dialog.controller.findField = text
                    onAccepted: dialog.controller.submit()
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                AppText {
                    text: I18n.t("mask_preset_label")
                    textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                }
                TextField {
                    objectName: "maskPresetLabelField"
                    Layout.fillWidth: true
                    placeholderText: I18n.t("mask_preset_label_placeholder")
                    text: dialog.controller.labelField
                    font: AppTypography.text14Regular.font
                    selectByMouse: true
                    onTextEdited: dialog.controller.labelField = text
                    onAccepted: dialog.controller.submit()
                }
                AppText {
                    objectName: "maskPresetPanelError"
                    Layout.fillWidth: true
                    visible: dialog.controller.errorText !== ""
                    text: dialog.controller.errorText
                    textStyle: AppTypography.text12Regular.withColor(AppColors.error)
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Item { Layout.fillWidth: true }
                    AppButton {
                        objectName: "maskPresetCancel"
                        text: "cancel"
                        onClicked: dialog.controller.cancelEdit()
                    }
                    AppButton {
                        objectName: "maskPresetSave"
                        filled: true
                        text: "mask_preset_save"
                        onClicked: dialog.controller.submit()
                    }
                }
            }
        }

        AppText {
            objectName: "maskPresetError"
            Layout.fillWidth: true
            visible: !dialog.controller.panelOpen && dialog.controller.errorText !== ""
            text: dialog.controller.errorText
            textStyle: AppTypography.text12Regular.withColor(AppColors.error)
            wrapMode: Text.Wrap
        }

        Flow {
            Layout.fillWidth: true
            layoutDirection: Qt.RightToLeft
            spacing: 8

            AppButton {
                objectName: "maskPresetClose"
                filled: true
                text: "close"
                onClicked: dialog.finish("close")
            }
            AppButton {
                objectName: "maskPresetAdd"
                text: "mask_preset_add"
                enabled: dialog.controller.canAdd
                onClicked: dialog.controller.startAdd()
            }
            AppButton {
                objectName: "maskPresetRestore"
                text: "mask_preset_restore_defaults"
                enabled: dialog.controller.canRestore
                onClicked: dialog.controller.restoreDefaults()
            }
        }
    }

    component RowButton: ToolButton {
        property string glyph
        property string tip

        width: 32
        height: 32
        text: glyph
        font.pixelSize: 15
        Accessible.name: I18n.t(tip)
        ToolTip.visible: hovered
        ToolTip.text: I18n.t(tip)
    }
}
