import QtQuick
import QtQuick.Controls
import Zorv.Studio

// One tile of the work screen's tool row: an icon with an optional badge dot over a label of at
// most two lines, at the tile's top centre.
RoundedInkButton {
    id: tile

    property string glyph
    property color tint: AppColors.textPrimary
    property string label
    property alias badge: badgeDot.visible
    property string badgeTip

    alignment: Qt.AlignHCenter | Qt.AlignTop
    radius: 8
    color: hovered ? AppColors.surface : "transparent"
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
                color: AppColors.lightAccent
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
