import QtQuick
import QtQuick.Controls
import Zorv.Studio

// A 40 by 40 link at the foot of the rail: a grey icon and a tooltip.
RoundedInkButton {
    id: link

    required property string icon
    required property string tooltip

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: link.tapped()
    implicitWidth: 40
    implicitHeight: 40
    radius: 8
    color: hovered ? AppColors.divider : "transparent"

    ToolTip.visible: hovered
    ToolTip.delay: 400
    ToolTip.text: tooltip

    Image {
        width: 18
        height: 18
        sourceSize: Qt.size(36, 36)
        source: link.icon
    }
}
