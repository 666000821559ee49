import QtQuick
import Zorv.Studio

// The handle between the image preview and the frame strip: an 8-pixel strip that reports each
// vertical drag step (down is positive). The owner decides what a distance means.
Item {
    id: handle

    // One drag step, in logical pixels.
    signal dragged(real distance)

    property color hoverColor: Qt.rgba(0x10 / 255, 0xB4 / 255, 0x7E / 255, 0.6)
    property color activeColor: AppColors.lightAccent
    readonly property bool hovered: area.containsMouse
    readonly property bool dragging: area.pressed

    implicitHeight: 8

    Rectangle {
        objectName: "verticalResizerGrip"
        anchors.centerIn: parent
        width: Math.min(400, parent.width)
        height: handle.hovered || handle.dragging ? 4 : 2
        radius: 2
        color: handle.dragging ? handle.activeColor : handle.hovered ? handle.hoverColor : AppColors.inactive
        Behavior on height { NumberAnimation { duration: 100 } }
        Behavior on color { ColorAnimation { duration: 100 } }
    }

    MouseArea {
        id: area

        property real lastY: 0

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.SizeVerCursor
        preventStealing: true
        onPressed: mouse => lastY = mapToItem(null, mouse.x, mouse.y).y
        onPositionChanged: mouse => {
            if (!pressed)
                return;
            // Steps are measured in window coordinates: the handle itself moves as the owner
            // resizes the panes around it.
            const y = mapToItem(null, mouse.x, mouse.y).y;
            const step = y - lastY;
            lastY = y;
            if (step !== 0)
                handle.dragged(step);
        }
    }
}
