import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The queue chip of the main app bar: mark, label and the count of waiting jobs. A zero-size box
// while the studio has no queue; a click opens the queue panel.
AbstractButton {
    id: chip

    readonly property bool running: ModelingQueueIndicator.mode === "running"
    readonly property color runningColor: AppColors.lightAccent

    objectName: "queueIndicator"
    visible: ModelingQueueIndicator.present
    implicitWidth: visible ? chipRow.implicitWidth + 24 : 0
    implicitHeight: visible ? 34 : 0
    hoverEnabled: true
    Accessible.name: ModelingQueueIndicator.label
    // The label follows the running job ("Aligning"); this says what the button opens.
    Accessible.description: I18n.t("queue_panel_title")
    ToolTip.visible: hovered
    ToolTip.text: ModelingQueueIndicator.tooltip
    ToolTip.delay: 400
    onClicked: ModelingQueueIndicator.openPanel(chip)

    background: Rectangle {
        radius: 17
        // The running chip's own accent shades (fill, hovered fill, outline).
        color: chip.running ? (chip.hovered ? "#3310B47E" : "#2210B47E") : (chip.hovered ? AppColors.outline : AppColors.surfaceRaised)
        border.width: 1
        border.color: chip.running ? "#5510B47E" : AppColors.outlineStrong
    }

    contentItem: Item {
        Row {
            id: chipRow

            anchors.centerIn: parent
            spacing: 8

            Item {
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter

                ProgressRing {
                    anchors.fill: parent
                    visible: chip.running
                    color: chip.runningColor
                    strokeWidth: 2
                }
                Text {
                    anchors.centerIn: parent
                    visible: !chip.running
                    text: ModelingQueueIndicator.mode === "held" ? "◷" : "☰"
                    color: ModelingQueueIndicator.mode === "held" ? AppColors.warning : AppColors.textTertiary
                    font.pixelSize: 14
                }
            }
            AppText {
                objectName: "queueIndicatorLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: ModelingQueueIndicator.label
                textStyle: AppTypography.text13Medium.withColor(chip.running ? AppColors.textPrimary : AppColors.textSecondary)
            }
            Rectangle {
                objectName: "queueCountBadge"
                visible: ModelingQueueIndicator.count > 0
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(18, countText.implicitWidth + 10)
                height: 18
                radius: 9
                color: chip.runningColor

                AppText {
                    id: countText

                    anchors.centerIn: parent
                    text: ModelingQueueIndicator.count
                    textStyle: AppTypography.text11SemiBold.withColor(AppColors.textBright)
                }
            }
        }
    }
}
