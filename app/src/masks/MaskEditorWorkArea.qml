import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The editor's centre column: the tool bar, the canvas with the draft bar over it, and the status
// line.
Item {
    id: area

    required property MaskEditorController controller

    objectName: "maskEditorWorkArea"

    component ToolToggle: Button {
        id: toggle

        required property int tool
        required property string label
        required property string tip

        checkable: true
        checked: area.controller.prompts.tool === toggle.tool
        text: I18n.t(toggle.label)
        Accessible.name: toggle.text
        ToolTip.visible: hovered
        ToolTip.text: I18n.t(toggle.tip)
        onClicked: area.controller.prompts.tool = toggle.tool
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flickable {
            objectName: "maskEditorToolBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            contentWidth: toolRow.implicitWidth + 16
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            RowLayout {
                id: toolRow

                x: 8
                height: parent.height
                spacing: 4

                ToolToggle {
                    objectName: "maskEditorToolPoints"
                    tool: MaskPromptsController.Points
                    label: "mask_editor_tool_click"
                    tip: "mask_editor_tool_click_tip"
                }
                ToolToggle {
                    objectName: "maskEditorToolBox"
                    tool: MaskPromptsController.Box
                    label: "mask_editor_tool_box"
                    tip: "mask_editor_tool_box_tip"
                }
                ToolToggle {
                    objectName: "maskEditorToolPolygon"
                    tool: MaskPromptsController.Polygon
                    label: "mask_editor_tool_polygon"
                    tip: "mask_editor_tool_polygon_tip"
                }
                Item { Layout.preferredWidth: 10 }
                ToolToggle {
                    objectName: "maskEditorToolRect"
                    tool: MaskPromptsController.Rect
                    label: "mask_editor_tool_fixed_area"
                    tip: "mask_editor_tool_fixed_area_tip"
                }
                ToolToggle {
                    objectName: "maskEditorToolFixedPolygon"
                    tool: MaskPromptsController.FixedPolygon
                    label: "mask_editor_tool_fixed_polygon"
                    tip: "mask_editor_tool_fixed_polygon_tip"
                }
                Item { Layout.preferredWidth: 10 }
                ToolButton {
                    objectName: "maskEditorUndo"
                    implicitWidth: 36
                    implicitHeight: 36
                    text: "\u21B6"
                    enabled: !area.controller.generationJob.running
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t("mask_editor_undo")
                    Accessible.name: I18n.t("mask_editor_undo")
                    onClicked: area.controller.prompts.undo()
                }
                ToolButton {
                    objectName: "maskEditorClearFrame"
                    implicitWidth: 36
                    implicitHeight: 36
                    text: "\u2715"
                    enabled: !area.controller.generationJob.running
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t("mask_editor_clear_frame")
                    Accessible.name: I18n.t("mask_editor_clear_frame")
                    onClicked: area.controller.prompts.clearFrame()
                }
                ToolButton {
                    objectName: "maskEditorFitWindow"
                    implicitWidth: 36
                    implicitHeight: 36
                    text: "\u26F6"
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t("mask_editor_fit_window")
                    Accessible.name: I18n.t("mask_editor_fit_window")
                    onClicked: canvas.resetZoom()
                }
                Item { Layout.preferredWidth: 10 }
                AppText {
                    visible: area.controller.frame.hasWorkingMask
                    text: I18n.t("mask_editor_created_mask")
                    textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                    ToolTip.visible: createdHover.hovered
                    ToolTip.text: I18n.t("mask_editor_created_mask_tooltip")
                    HoverHandler { id: createdHover }
                }
                Switch {
                    objectName: "maskEditorShowWorkingMask"
                    visible: area.controller.frame.hasWorkingMask
                    checked: area.controller.frame.showWorkingMask
                    onToggled: area.controller.frame.showWorkingMask = checked
                }
            }
        }

        MaskFindBar {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            // The bar never draws over the side panel, whatever its row asks for.
            clip: true
            controller: area.controller.findBar
        }

        Item {
            objectName: "maskEditorCanvasArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            AppText {
                objectName: "maskEditorCannotRead"
                anchors.centerIn: parent
                visible: !area.controller.frame.imageReadable
                text: I18n.t("mask_editor_cannot_read_image")
                textStyle: AppTypography.text14Regular.withColor(AppColors.error)
            }

            MaskEditorCanvasArea {
                id: canvas

                anchors.fill: parent
                visible: area.controller.frame.imageReadable
                controller: area.controller
            }

            Rectangle {
                id: draftBar

                objectName: "maskEditorDraftBar"
                visible: area.controller.prompts.hasDraft && !area.controller.generationJob.running
                anchors.top: parent.top
                anchors.topMargin: 10
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(draftRow.implicitWidth + 24, parent.width - 24)
                height: 44
                radius: 6
                color: "#E0202020"
                border.width: 1
                border.color: area.controller.prompts.draftColor || "transparent"

                RowLayout {
                    id: draftRow

                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 8
                    spacing: 8

                    Rectangle {
                        Layout.preferredWidth: 8
                        Layout.preferredHeight: 8
                        radius: 4
                        color: area.controller.prompts.draftColor || "transparent"
                    }
                    AppText {
                        objectName: "maskEditorDraftTitle"
                        text: area.controller.prompts.draftTitle
                        textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                    }
                    AppText {
                        objectName: "maskEditorDraftHint"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        visible: !area.controller.prompts.editingExisting
                        text: I18n.t("mask_editor_draft_hint")
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    AppButton {
                        objectName: "maskEditorDraftAdd"
                        implicitHeight: 30
                        filled: true
                        text: area.controller.prompts.editingExisting ? "mask_editor_done_enter" : "mask_editor_add_enter"
                        onClicked: area.controller.prompts.add()
                    }
                    AppButton {
                        objectName: "maskEditorDraftCancel"
                        implicitHeight: 30
                        visible: !area.controller.prompts.editingExisting
                        text: "mask_editor_cancel_esc"
                        onClicked: area.controller.prompts.cancelDraft()
                    }
                }
            }
        }

        AppText {
            objectName: "maskEditorStatusLine"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            verticalAlignment: Text.AlignVCenter
            text: area.controller.statusText
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
