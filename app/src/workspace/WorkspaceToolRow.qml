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

    component Tile: RoundedInkButton {
        id: tile
        property string glyph
        property color tint: "#FDFDFD"
        property string label
        property alias badge: badgeDot.visible
        property string badgeTip
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.fillHeight: true
        alignment: Qt.AlignHCenter | Qt.AlignTop
        radius: 8
        color: hovered ? "#1D1D1D" : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: tile.label
        Accessible.onPressAction: tile.tapped()

        Column {
            topPadding: 14
            spacing: 4
            width: tile.width - 8
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 24
                height: 24
                ToolGlyph { anchors.fill: parent; kind: tile.glyph; color: tile.tint }
                Rectangle {
                    id: badgeDot
                    objectName: "maskCountDot"
                    visible: false
                    x: parent.width - 5
                    y: -2
                    width: 8
                    height: 8
                    radius: 4
                    color: "#10B47E"
                    ToolTip.visible: badgeArea.containsMouse
                    ToolTip.text: tile.badgeTip
                    MouseArea { id: badgeArea; anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.NoButton }
                }
            }
            AppText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                text: tile.label
                textStyle: AppTypography.text13Medium.withColor(tile.tint)
            }
        }
    }

    Tile {
        id: preset
        objectName: "presetTile"
        glyph: ["quick", "middle", "detail", "detail", "custom"][row.controller.presetFace]
        tint: row.controller.presetColor
        label: row.controller.presetLabel !== "" ? row.controller.presetLabel : row.controller.presetTitle
        onTapped: row.controller.pressPreset()
        ToolTip.visible: hovered && row.controller.presetLabel !== ""
        ToolTip.text: row.controller.presetLabel
    }
    Tile {
        id: mask
        objectName: "maskTile"
        glyph: "mask"
        label: I18n.t("project_mask")
        badge: row.controller.maskCount > 0
        badgeTip: I18n.t("project_mask_count", {count: row.controller.maskCount})
        onTapped: row.controller.pressMask(mask)
    }
    Tile {
        objectName: "alignTile"
        glyph: "align"
        label: I18n.t("project_align")
        onTapped: row.controller.pressAlign()
    }
    Tile {
        objectName: "modelTile"
        glyph: "align"
        label: I18n.t("model")
        onTapped: row.controller.pressModel()
    }
}
