import QtQuick
import Zorv.Studio

// A side panel of a set width with its drag handle on the left edge: dragging left widens it.
// The panel keeps its width while it exists; the owner stores it through `resized`, and a new
// `panelWidth` from the owner replaces the panel's own.
Item {
    id: panel

    default property alias content: body.data
    property real panelWidth: 300
    property real minimumWidth: 280
    property real maximumWidth: 500
    property color hoverColor: Qt.rgba(0x10 / 255, 0xB4 / 255, 0x7E / 255, 0.6)
    property color activeColor: AppColors.lightAccent
    property real currentWidth: panelWidth

    signal resized(real width)

    onPanelWidthChanged: currentWidth = panelWidth

    function handleResize(dx) {
        currentWidth = Math.max(minimumWidth, Math.min(maximumWidth, currentWidth - dx));
        resized(currentWidth);
    }

    implicitWidth: handle.implicitWidth + currentWidth

    HorizontalResizer {
        id: handle
        objectName: "infoPanelHandle"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        hoverColor: panel.hoverColor
        activeColor: panel.activeColor
        onDragged: distance => panel.handleResize(distance)
    }

    Item {
        id: body
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: handle.right
        width: panel.currentWidth
        clip: true
    }
}
