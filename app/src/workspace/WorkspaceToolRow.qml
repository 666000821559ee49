import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The tool row: the preset, mask, align and model tiles, a quarter of the row each.
RowLayout {
    id: row

    required property WorkScreenController controller

    implicitHeight: 84
    spacing: 0

    RenderingOptionButton {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.fillHeight: true
        controller: row.controller
    }
    WorkspaceToolTile {
        id: mask
        objectName: "maskTile"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.fillHeight: true
        glyph: "mask"
        label: I18n.t("project_mask")
        badge: row.controller.maskCount > 0
        badgeTip: I18n.t("project_mask_count", {count: row.controller.maskCount})
        onTapped: row.controller.pressMask(mask)
    }
    WorkspaceToolTile {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.fillHeight: true
        objectName: "alignTile"
        glyph: "align"
        label: I18n.t("project_align")
        onTapped: row.controller.pressAlign()
    }
    WorkspaceToolTile {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.fillHeight: true
        objectName: "modelTile"
        glyph: "align"
        label: I18n.t("model")
        onTapped: row.controller.pressModel()
    }
}
