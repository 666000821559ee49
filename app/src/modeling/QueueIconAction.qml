import QtQuick
import QtQuick.Controls
import Zorv.Studio

// An 18-pixel glyph button with its tooltip (already translated), dim while disabled.
AbstractButton {
    id: action

    property string glyph
    property string tooltip

    implicitWidth: 26
    implicitHeight: 26
    hoverEnabled: true
    Accessible.name: action.tooltip
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    ToolTip.delay: 400

    contentItem: Text {
        text: action.glyph
        color: AppColors.textSecondary
        font.pixelSize: 15
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: action.enabled ? 1 : 0.3
    }

    background: Rectangle {
        radius: 13
        color: action.hovered && action.enabled ? AppColors.veilHover : "transparent"
    }
}
