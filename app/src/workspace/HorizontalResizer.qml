import QtQuick
import Zorv.Studio

// The handle on a side panel's edge: an 8-pixel strip that reports each horizontal drag step
// (right is positive).
Item {
    id: handle

    signal dragged(real distance)

    property color hoverColor: Qt.rgba(0x10 / 255, 0xB4 / 255, 0x7E / 255, 0.6)
    property color activeColor: AppColors.lightAccent
    readonly property bool hovered: area.containsMouse
    readonly property bool dragging: area.pressed

    implicitWidth: 8

    Rectangle {
        objectName: "horizontalResizerGrip"
        anchors.centerIn: parent
        width: handle.hovered || handle.dragging ? 4 : 2
        height: Math.min(40, parent.height)
        radius: 2
        color: handle.dragging ? handle.activeColor : handle.hovered ? handle.hoverColor
                                                                     : Qt.rgba(0x32 / 255, 0x31 / 255, 0x30 / 255, 0.3)
        Behavior on width { NumberAnimation { duration: 100 } }
        Behavior on color { ColorAnimation { duration: 100 } }
    }

    MouseArea {
        id: area

        property real lastX: 0

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.SizeHorCursor
        preventStealing: true
        onPressed: mouse => lastX = mapToItem(null, mouse.x, mouse.y).x
        onPositionChanged: mouse => {
            if (!pressed)
                return;
            const x = mapToItem(null, mouse.x, mouse.y).x;
            const step = x - lastX;
            lastX = x;
            if (step !== 0)
                handle.dragged(step);
        }
    }
}
