import QtQuick
import Zorv.Studio

// A circular 32-pixel button with a chevron; it reacts only while `active`.
Rectangle {
    id: button

    property bool pointsLeft: true
    property bool active: true
    signal clicked()

    width: 32
    height: 32
    radius: 16
    color: active ? (area.containsMouse ? "#3A3A3A" : "#2A2A2A") : "#1E1E1E"
    border.width: 1
    border.color: "#3C3C3C"

    LineIcon {
        anchors.centerIn: parent
        kind: "back"
        size: 17.6
        rotation: button.pointsLeft ? 0 : 180
        color: button.active ? "#FFFFFF" : "#55FFFFFF"
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        enabled: button.active
        cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
