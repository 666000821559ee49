import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The preset tile of the tool row: the face of the session's start option (icon and colour) and
// its title, or the applied settings' own label, which a tap cycles through the built-in presets.
WorkspaceToolTile {
    id: button

    required property WorkScreenController controller

    objectName: "presetTile"
    glyph: ["quick", "middle", "detail", "detail", "custom"][button.controller.presetFace]
    tint: button.controller.presetColor
    label: button.controller.presetLabel !== "" ? button.controller.presetLabel : button.controller.presetTitle
    onTapped: button.controller.pressPreset()
    ToolTip.visible: hovered && button.controller.presetLabel !== ""
    ToolTip.text: button.controller.presetLabel
}
