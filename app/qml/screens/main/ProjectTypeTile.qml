import QtQuick
import QtQuick.Controls

// A selectable tile of the project dialogs: an icon over a label, highlighted when selected.
Rectangle {
    id: tile

    property string icon
    property string label
    property bool selected: false

    signal tapped()

    implicitWidth: 150
    implicitHeight: 84
    radius: 8
    color: selected ? "#1f0F8F65" : "#1f1f1f"
    border.color: selected ? "#0F8F65" : "#3a3a3a"
    border.width: selected ? 2 : 1

    Column {
        anchors.centerIn: parent
        spacing: 6

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.icon
            font.pixelSize: 22
            color: tile.selected ? "#17b583" : "#9a9a9a"
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.label
            color: tile.selected ? "white" : "#b0b0b0"
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }
}
