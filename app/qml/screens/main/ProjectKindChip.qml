import QtQuick
import QtQuick.Controls

// A pill label of a project's kind; tinted in the accent green for cloud projects.
Rectangle {
    id: chip

    property string text
    property string icon
    property bool tinted: false

    height: 22
    width: row.implicitWidth + 16
    radius: 11
    color: tinted ? "#1a0F8F65" : "transparent"
    border.color: tinted ? "#0F8F65" : "#555555"
    border.width: 1

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 4

        Label {
            visible: chip.icon.length > 0
            text: chip.icon
            font.pixelSize: 12
            color: "#0F8F65"
        }

        Label {
            text: chip.text
            font.pixelSize: 11
            color: chip.tinted ? "#17b583" : "#c8c8c8"
        }
    }
}
