import QtQuick
import Zorv.Studio

// The canvas with the editor's inputs bound to it: its gestures become the editor's point, box,
// rectangle and polygon handlers, and the editor's keyboard reaches its polygon draft.
MaskCanvas {
    id: canvas

    required property MaskEditorController controller

    objectName: "maskEditorCanvas"
    imagePath: canvas.controller.framePath
    imageSize: Qt.size(canvas.controller.imageSize.width, canvas.controller.imageSize.height)
    orientation: canvas.controller.orientation
    tool: canvas.controller.tool
    overlays: canvas.controller.canvasOverlays
    existingMask: canvas.controller.workingMaskBytes
    showExisting: canvas.controller.showWorkingMask
    prompt: canvas.controller.currentPrompt
    color: canvas.controller.selectedColor
    rects: canvas.controller.fixedRects
    polygons: canvas.controller.fixedPolygons
    enabled: canvas.controller.canvasEnabled

    onPoint: (point, positive) => canvas.controller.addPoint(point, positive)
    onBox: (rect) => canvas.controller.drawBox(rect)
    onRect: (rect) => canvas.controller.drawRect(rect)
    onPolygon: (points) => canvas.controller.drawPolygon(points)

    Connections {
        target: canvas.canvasState
        function onDraftChanged() { canvas.controller.setPolygonDraftVertices(canvas.canvasState.draftSize); }
    }
    Connections {
        target: canvas.controller
        function onPolygonDraftCancelRequested() { canvas.cancelDraft(); }
        function onPolygonDraftCloseRequested() { canvas.closeDraft(); }
        function onPolygonDraftUndoRequested() { canvas.undoVertex(); }
    }
}
