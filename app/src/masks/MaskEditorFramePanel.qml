import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The editor's left column: the sequence choice, the marked count, the frames to check and the
// frame list (rows exactly 44 high: scrolling a frame into view relies on it).
Item {
    id: panel

    required property MaskEditorController controller

    objectName: "maskEditorFramePanel"

    Connections {
        target: panel.controller.frameList
        function onScrollToFrameRequested(index) {
            if (!frameList.visible)
                return;
            const maxOffset = Math.max(0, frameList.contentHeight - frameList.height);
            frameList.contentY = panel.controller.frameList.frameListOffset(index, frameList.contentY, frameList.height, maxOffset);
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 10
        spacing: 8

        ComboBox {
            objectName: "maskEditorSequences"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            visible: panel.controller.frameList.sequenceItems.length > 1
            enabled: !panel.controller.generationJob.running
            model: panel.controller.frameList.sequenceItems
            currentIndex: panel.controller.frameList.seqIndex
            onActivated: (index) => panel.controller.frameList.goToSequence(index)
        }

        AppText {
            objectName: "maskEditorFramesMarked"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            text: I18n.t("mask_editor_frames_marked", { frames: panel.controller.frameList.frameCount,
                                                          marked: panel.controller.frameList.markedFrames })
            textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
            elide: Text.ElideRight
        }

        RowLayout {
            objectName: "maskEditorToCheck"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 8
            visible: panel.controller.frameList.checkFrames.length > 0
            spacing: 4

            AppText {
                text: "\u26A0"
                textStyle: AppTypography.text12Regular.withColor(AppColors.warning)
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t("mask_editor_to_check", { count: panel.controller.frameList.checkFrames.length })
                textStyle: AppTypography.text12Regular.withColor(AppColors.warning)
                elide: Text.ElideRight
                ToolTip.visible: checkHover.hovered
                ToolTip.text: I18n.t("mask_editor_to_check_tooltip")
                HoverHandler { id: checkHover }
            }
            ToolButton {
                objectName: "maskEditorPrevCheck"
                implicitWidth: 28
                implicitHeight: 28
                text: "\u2191"
                enabled: !panel.controller.generationJob.running
                ToolTip.visible: hovered
                ToolTip.text: I18n.t("mask_editor_prev_check")
                Accessible.name: I18n.t("mask_editor_prev_check")
                onClicked: panel.controller.frameList.goToCheckFrame(-1)
            }
            ToolButton {
                objectName: "maskEditorNextCheck"
                implicitWidth: 28
                implicitHeight: 28
                text: "\u2193"
                enabled: !panel.controller.generationJob.running
                ToolTip.visible: hovered
                ToolTip.text: I18n.t("mask_editor_next_check")
                Accessible.name: I18n.t("mask_editor_next_check")
                onClicked: panel.controller.frameList.goToCheckFrame(1)
            }
        }

        ListView {
            id: frameList

            objectName: "maskEditorFrameList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.controller.frameList.frameRows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // The rows change in place (a reset only for another sequence), so the list keeps its
            // scroll position when a frame already in view becomes current.
            delegate: Rectangle {
                id: row

                required property int index
                required property int number
                required property string name
                required property bool check
                required property bool current
                required property bool hasCoverage
                required property real coverageFill
                required property string coverageTip
                required property int marked
                required property string markTip

                objectName: "maskEditorFrameRow" + row.index
                width: ListView.view.width
                height: 44
                color: row.current ? "#263D8BFF" : (rowHover.hovered ? AppColors.veilFaint : "transparent")

                HoverHandler { id: rowHover }
                TapHandler {
                    enabled: !panel.controller.generationJob.running
                    onTapped: panel.controller.frameList.goToFrame(row.index)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.rightMargin: 8
                    spacing: 4

                    AppText {
                        Layout.preferredWidth: 36
                        horizontalAlignment: Text.AlignHCenter
                        text: row.number
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: row.name
                        elide: Text.ElideRight
                        textStyle: AppTypography.text13Regular.withColor(row.current ? AppColors.textPrimary
                                                                                     : AppColors.textSecondary)
                    }
                    Rectangle {
                        visible: row.hasCoverage
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 4
                        radius: 2
                        color: AppColors.veilStrong
                        ToolTip.visible: coverageHover.hovered
                        ToolTip.text: row.coverageTip
                        HoverHandler { id: coverageHover }

                        Rectangle {
                            width: parent.width * row.coverageFill
                            height: parent.height
                            radius: 2
                            color: row.check ? AppColors.warning : AppColors.lightAccent
                        }
                    }
                    AppText {
                        visible: row.check
                        text: "\u26A0"
                        textStyle: AppTypography.text12Regular.withColor(AppColors.warning)
                    }
                    Rectangle {
                        objectName: "maskEditorFrameMarker" + row.index
                        visible: row.marked > 0
                        Layout.preferredWidth: 8
                        Layout.preferredHeight: 8
                        radius: 4
                        color: AppColors.lightAccent
                        ToolTip.visible: markHover.hovered
                        ToolTip.text: row.markTip
                        HoverHandler { id: markHover }
                    }
                }
            }
        }
    }
}
