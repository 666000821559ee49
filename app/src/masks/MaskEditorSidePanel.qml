import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The editor's right column: how the masks are used, the objects, the fixed areas and the edge
// expansion in a scrolling list; the action area below it.
Item {
    id: panel

    required property MaskEditorController controller

    objectName: "maskEditorSidePanel"

    component SectionTitle: AppText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
    }
    component Hint: AppText {
        Layout.fillWidth: true
        Layout.topMargin: 2
        wrapMode: Text.Wrap
        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroll

            objectName: "maskEditorSideScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 6

                Item { Layout.preferredHeight: 8 }

                // How the masks are used.
                ColumnLayout {
                    objectName: "maskEditorSettingsSection"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    spacing: 4

                    SectionTitle { text: I18n.t("mask_editor_purpose") }
                    MaskEditorChoiceRow {
                        objectName: "maskEditorPurposeRemove"
                        radio: true
                        checked: !panel.controller.usage.keepPurpose
                        enabled: !panel.controller.generationJob.running
                        title: I18n.t("mask_editor_purpose_remove")
                        hint: I18n.t("mask_editor_purpose_remove_hint")
                        onActivated: panel.controller.usage.changePurpose(false)
                    }
                    MaskEditorChoiceRow {
                        objectName: "maskEditorPurposeKeep"
                        radio: true
                        checked: panel.controller.usage.keepPurpose
                        enabled: !panel.controller.generationJob.running
                        title: I18n.t("mask_editor_purpose_keep")
                        hint: I18n.t("mask_editor_purpose_keep_hint")
                        onActivated: panel.controller.usage.changePurpose(true)
                    }
                    SectionTitle {
                        Layout.topMargin: 8
                        text: I18n.t("mask_editor_use_masks_for")
                    }
                    MaskEditorChoiceRow {
                        objectName: "maskEditorScopePreprocessing"
                        checked: panel.controller.usage.preprocessing
                        enabled: panel.controller.usage.preprocessingAllowed && !panel.controller.generationJob.running
                        title: I18n.t("mask_editor_scope_preprocessing")
                        hint: I18n.t(panel.controller.usage.preprocessingAllowed ? "mask_editor_scope_preprocessing_hint"
                                                                           : "mask_editor_scope_preprocessing_360v1")
                        onActivated: panel.controller.usage.setPreprocessing(!checked)
                    }
                    Hint {
                        visible: panel.controller.usage.keepPurpose && panel.controller.usage.preprocessing
                        text: I18n.t("mask_editor_keep_align_warning")
                        textStyle: AppTypography.text12Regular.withColor(AppColors.warning)
                    }
                    MaskEditorChoiceRow {
                        objectName: "maskEditorScopeModeling"
                        checked: panel.controller.usage.modeling
                        enabled: !panel.controller.generationJob.running
                        title: I18n.t("mask_editor_scope_modeling")
                        hint: I18n.t(panel.controller.usage.keepPurpose ? "mask_editor_scope_modeling_keep"
                                                                  : "mask_editor_scope_modeling_remove")
                        onActivated: panel.controller.usage.setModeling(!checked)
                    }
                    AppText {
                        objectName: "maskEditorMaskCount"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        wrapMode: Text.Wrap
                        text: panel.controller.usage.maskCount === 0 ? I18n.t("mask_editor_no_masks_yet")
                            : I18n.t(panel.controller.usage.maskCount === 1 ? "mask_editor_mask_count_one"
                                                                      : "mask_editor_mask_count_many",
                                     { count: panel.controller.usage.maskCount })
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6

                        AppButton {
                            objectName: "maskEditorImportFolder"
                            implicitHeight: 30
                            leftPadding: 10
                            rightPadding: 10
                            text: "mask_editor_import_folder"
                            enabled: !panel.controller.generationJob.running
                            onClicked: panel.controller.operations.importFolder()
                        }
                        AppButton {
                            objectName: "maskEditorRemoveAll"
                            implicitHeight: 30
                            leftPadding: 10
                            rightPadding: 10
                            visible: panel.controller.usage.maskCount > 0
                            text: "mask_editor_remove_all"
                            enabled: !panel.controller.generationJob.running
                            onClicked: panel.controller.operations.removeAllMasks()
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    color: AppColors.divider
                }

                // Objects.
                ColumnLayout {
                    objectName: "maskEditorObjectsSection"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    spacing: 6

                    SectionTitle {
                        text: I18n.t(panel.controller.usage.keepPurpose ? "mask_editor_subject_to_keep"
                                                                  : "mask_editor_objects_to_leave_out")
                    }
                    Repeater {
                        model: panel.controller.prompts.objectRows

                        Rectangle {
                            id: tile

                            required property var modelData

                            objectName: "maskEditorObject" + tile.modelData.id
                            Layout.fillWidth: true
                            Layout.preferredHeight: 40
                            radius: 6
                            color: tile.modelData.selected ? AppColors.veilPressed : AppColors.veilFaint
                            border.width: 1
                            border.color: tile.modelData.selected ? tile.modelData.color : AppColors.veilPressed
                            opacity: panel.controller.generationJob.running ? 0.5 : 1

                            TapHandler {
                                enabled: !panel.controller.generationJob.running
                                onTapped: panel.controller.prompts.pickObject(tile.modelData.id)
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 4
                                spacing: 8

                                Rectangle {
                                    Layout.preferredWidth: 12
                                    Layout.preferredHeight: 12
                                    radius: 6
                                    color: tile.modelData.color
                                }
                                AppText {
                                    Layout.fillWidth: true
                                    text: tile.modelData.name
                                    font.strikeout: tile.modelData.hidden
                                    elide: Text.ElideRight
                                    textStyle: AppTypography.text13Regular.withColor(tile.modelData.hidden ? AppColors.textTertiary
                                                                                                           : AppColors.textPrimary)
                                    ToolTip.visible: nameHover.hovered && tile.modelData.tooltip !== ""
                                    ToolTip.text: tile.modelData.tooltip
                                    HoverHandler { id: nameHover }
                                }
                                Rectangle {
                                    visible: tile.modelData.isDraft
                                    Layout.preferredWidth: chipText.implicitWidth + 12
                                    Layout.preferredHeight: 20
                                    radius: 10
                                    color: Qt.alpha(tile.modelData.color, 0.25)

                                    AppText {
                                        id: chipText

                                        anchors.centerIn: parent
                                        text: tile.modelData.chip
                                        textStyle: AppTypography.text11Medium.withColor(AppColors.textPrimary)
                                    }
                                }
                                AppText {
                                    visible: !tile.modelData.isDraft
                                    text: tile.modelData.chip
                                    textStyle: AppTypography.text11Regular.withColor(AppColors.textTertiary)
                                }
                                ToolButton {
                                    objectName: "maskEditorObjectButton" + tile.modelData.id
                                    implicitWidth: 28
                                    implicitHeight: 28
                                    enabled: tile.modelData.buttonEnabled
                                    text: tile.modelData.button === "hide" ? "\u25CC"
                                        : tile.modelData.button === "show" ? "\u25C9"
                                        : tile.modelData.button === "clear" ? "\u232B" : "\u2716"
                                    ToolTip.visible: hovered
                                    ToolTip.text: I18n.t(tile.modelData.button === "hide" ? "mask_editor_hide_from_masks"
                                                       : tile.modelData.button === "show" ? "mask_editor_show_in_masks"
                                                       : tile.modelData.button === "clear" ? "mask_editor_clear_object"
                                                       : "mask_editor_remove_object")
                                    onClicked: {
                                        if (tile.modelData.auto)
                                            panel.controller.prompts.toggleHidden(tile.modelData.id);
                                        else
                                            panel.controller.prompts.removeObject(tile.modelData.id);
                                    }
                                }
                            }
                        }
                    }
                    Hint {
                        text: panel.controller.prompts.editingExisting
                              ? I18n.t("mask_editor_editing_hint", { name: panel.controller.prompts.draftName })
                              : I18n.t("mask_editor_objects_hint")
                    }
                }

                // Fixed areas of the current sequence.
                ColumnLayout {
                    objectName: "maskEditorFixedAreas"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.topMargin: 8
                    spacing: 4

                    SectionTitle {
                        text: I18n.t("mask_editor_fixed_areas", { count: panel.controller.prompts.fixedAreaRows.length })
                    }
                    Hint {
                        visible: panel.controller.prompts.fixedAreaRows.length === 0
                        text: I18n.t("mask_editor_fixed_areas_hint")
                    }
                    Repeater {
                        model: panel.controller.prompts.fixedAreaRows

                        RowLayout {
                            id: areaRow

                            required property var modelData

                            Layout.fillWidth: true
                            spacing: 4

                            AppText {
                                Layout.fillWidth: true
                                text: areaRow.modelData.text
                                elide: Text.ElideRight
                                textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                            }
                            ToolButton {
                                objectName: "maskEditorRemoveArea" + areaRow.modelData.kind + areaRow.modelData.index
                                implicitWidth: 24
                                implicitHeight: 24
                                text: "\u2715"
                                enabled: !panel.controller.generationJob.running
                                ToolTip.visible: hovered
                                ToolTip.text: I18n.t("mask_editor_remove")
                                onClicked: {
                                    if (areaRow.modelData.kind === "rect")
                                        panel.controller.prompts.removeFixedRect(areaRow.modelData.index);
                                    else
                                        panel.controller.prompts.removeFixedPolygon(areaRow.modelData.index);
                                }
                            }
                        }
                    }
                }

                // Edge expansion.
                ColumnLayout {
                    objectName: "maskEditorExpandEdges"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.topMargin: 8
                    Layout.bottomMargin: 12
                    spacing: 4

                    SectionTitle { text: I18n.t("mask_editor_expand_edges") }
                    RowLayout {
                        spacing: 6

                        SpinBox {
                            objectName: "maskEditorDilate"
                            Layout.preferredWidth: 110
                            from: 0
                            to: 200
                            stepSize: 1
                            editable: true
                            enabled: !panel.controller.generationJob.running
                            value: panel.controller.prompts.dilate
                            onValueModified: panel.controller.prompts.dilate = value
                            Keys.onPressed: (event) => {
                                if (event.key === Qt.Key_PageUp) {
                                    value = Math.min(to, value + 10);
                                    valueModified();
                                    event.accepted = true;
                                } else if (event.key === Qt.Key_PageDown) {
                                    value = Math.max(from, value - 10);
                                    valueModified();
                                    event.accepted = true;
                                }
                            }
                        }
                        AppText {
                            text: "px"
                            textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                        }
                    }
                    Hint {
                        text: I18n.t(panel.controller.usage.keepPurpose ? "mask_editor_expand_hint_keep"
                                                                  : "mask_editor_expand_hint_remove")
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: AppColors.divider
        }

        MaskSidePanelActions {
            Layout.fillWidth: true
            Layout.margins: 14
            operations: panel.controller.operations
            running: panel.controller.generationJob.running
            status: panel.controller.generationStatus
            failed: panel.controller.generationFailed
            progress: panel.controller.generationJob.progress
            savedCount: panel.controller.savedCount
            maskCount: panel.controller.usage.maskCount
            hasReviewFlags: panel.controller.frameList.checkFrames.length > 0
            otherModeling: panel.controller.otherModelingName
            multipleSequences: panel.controller.frameList.sequenceItems.length > 1
            usedForPreprocessing: panel.controller.usage.preprocessing
            usedForModeling: panel.controller.usage.modeling
        }
    }
}
