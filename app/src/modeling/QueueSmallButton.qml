import QtQuick
import QtQuick.Controls
import Zorv.Studio

// An outlined 28-pixel button of the queue panel; `destructive` draws it in red. The label is
// already translated.
Button {
    id: button

    property bool destructive: false
    readonly property color tint: destructive ? AppColors.error : AppColors.textPrimary

    implicitHeight: 28
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    Accessible.name: button.text

    contentItem: AppText {
        text: button.text
        textStyle: AppTypography.text12Medium.withColor(button.tint)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: button.enabled ? 1 : 0.4
    }

    background: Rectangle {
        implicitHeight: 28
        radius: 4
        color: button.hovered ? AppColors.veilSubtle : "transparent"
        border.width: 1
        border.color: button.destructive ? AppColors.error : AppColors.controlBorder
        opacity: button.enabled ? 1 : 0.4
    }
}
