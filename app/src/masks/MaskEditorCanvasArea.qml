import QtQuick
import Zorv.Studio

// The frame fitted into the area with the working mask and the object previews over it; clicks
// and drags become the editor's point, box, rectangle and polygon handlers in raw image pixels.
Item {
    id: canvas

    required property MaskEditorController controller
    // Vertices of the polygon being drawn, in raw pixels.
    property var polygonDraft: []
    property point dragStart
    property point dragNow
    property bool dragging: false

    objectName: "maskEditorCanvas"

    // A half-drawn polygon never carries over to another frame.
    readonly property string shownPath: controller.framePath
    onShownPathChanged: setDraft([])

    function resetZoom() {
        // The frame always fits; there is no zoom to undo.
    }
    function toRaw(x, y) {
        const scale = frame.paintedWidth > 0 ? frame.sourceSize.width / frame.paintedWidth : 1;
        const left = (width - frame.paintedWidth) / 2;
        const top = (height - frame.paintedHeight) / 2;
        return Qt.point(Math.max(0, Math.min(frame.sourceSize.width, (x - left) * scale)),
                        Math.max(0, Math.min(frame.sourceSize.height, (y - top) * scale)));
    }
    function toView(p) {
        const scale = frame.sourceSize.width > 0 ? frame.paintedWidth / frame.sourceSize.width : 1;
        return Qt.point((width - frame.paintedWidth) / 2 + p.x * scale, (height - frame.paintedHeight) / 2 + p.y * scale);
    }
    function setDraft(points) {
        polygonDraft = points;
        controller.setPolygonDraftVertices(points.length);
    }
    function closeDraft() {
        if (polygonDraft.length < 3)
            return false;
        const points = polygonDraft;
        setDraft([]);
        controller.drawPolygon(points);
        return true;
    }

    Connections {
        target: canvas.controller
        function onPolygonDraftCancelRequested() { canvas.setDraft([]); }
        function onPolygonDraftCloseRequested() { canvas.closeDraft(); }
        function onPolygonDraftUndoRequested() { canvas.setDraft(canvas.polygonDraft.slice(0, -1)); }
    }

    Image {
        id: frame

        objectName: "maskEditorFrameImage"
        anchors.fill: parent
        anchors.margins: 8
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        // Decoded at the shown size, never the whole frame.
        sourceSize.width: canvas.controller.imageSize.width
        sourceSize.height: canvas.controller.imageSize.height
        source: canvas.controller.framePath !== "" ? "file://" + canvas.controller.framePath : ""
    }
    Image {
        anchors.fill: frame
        fillMode: Image.PreserveAspectFit
        visible: canvas.controller.hasWorkingMask && canvas.controller.showWorkingMask
        source: canvas.controller.workingMaskSource
        opacity: 0.35
    }
    Repeater {
        model: canvas.controller.overlays

        Image {
            required property var modelData

            anchors.fill: frame
            fillMode: Image.PreserveAspectFit
            source: modelData.source
            opacity: 0.45
        }
    }
    Rectangle {
        visible: canvas.dragging
        x: Math.min(canvas.dragStart.x, canvas.dragNow.x)
        y: Math.min(canvas.dragStart.y, canvas.dragNow.y)
        width: Math.abs(canvas.dragNow.x - canvas.dragStart.x)
        height: Math.abs(canvas.dragNow.y - canvas.dragStart.y)
        color: "transparent"
        border.width: 2
        border.color: canvas.controller.selectedColor
    }
    Repeater {
        model: canvas.polygonDraft

        Rectangle {
            required property var modelData

            readonly property point at: canvas.toView(modelData)
            x: at.x - 4
            y: at.y - 4
            width: 8
            height: 8
            radius: 4
            color: canvas.controller.selectedColor
        }
    }

    MouseArea {
        objectName: "maskEditorCanvasMouse"
        anchors.fill: parent
        enabled: canvas.controller.canvasEnabled
        acceptedButtons: Qt.LeftButton | Qt.RightButton

        readonly property int tool: canvas.controller.tool
        readonly property bool drags: tool === MaskEditorController.Box || tool === MaskEditorController.Rect
        readonly property bool polygons: tool === MaskEditorController.Polygon || tool === MaskEditorController.FixedPolygon

        onPressed: (mouse) => {
            if (drags && mouse.button === Qt.LeftButton) {
                canvas.dragStart = Qt.point(mouse.x, mouse.y);
                canvas.dragNow = canvas.dragStart;
                canvas.dragging = true;
            }
        }
        onPositionChanged: (mouse) => {
            if (canvas.dragging)
                canvas.dragNow = Qt.point(mouse.x, mouse.y);
        }
        onReleased: (mouse) => {
            if (!canvas.dragging)
                return;
            canvas.dragging = false;
            const a = canvas.toRaw(canvas.dragStart.x, canvas.dragStart.y);
            const b = canvas.toRaw(mouse.x, mouse.y);
            const rect = Qt.rect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
            if (rect.width < 4 || rect.height < 4)
                return;
            if (tool === MaskEditorController.Box)
                canvas.controller.drawBox(rect);
            else
                canvas.controller.drawRect(rect);
        }
        onClicked: (mouse) => {
            const p = canvas.toRaw(mouse.x, mouse.y);
            if (tool === MaskEditorController.Points) {
                const negative = mouse.button === Qt.RightButton || (mouse.modifiers & Qt.AltModifier);
                canvas.controller.addPoint(p, !negative);
            } else if (polygons) {
                if (mouse.button === Qt.RightButton) {
                    canvas.closeDraft();
                    return;
                }
                const next = canvas.polygonDraft.slice();
                next.push(p);
                canvas.setDraft(next);
            }
        }
        onDoubleClicked: {
            if (polygons)
                canvas.closeDraft();
        }
    }
}
