import QtQuick
import Zorv.Studio

// The canvas with the editor's inputs bound to it: its gestures become the editor's point, box,
// rectangle and polygon handlers, and the editor's keyboard reaches its polygon draft.
MaskCanvas {
    id: canvas

    required property MaskEditorController controller

    objectName: "maskEditorCanvas"
    imagePath: canvas.controller.frameList.framePath
    imageSize: Qt.size(canvas.controller.frame.imageSize.width, canvas.controller.frame.imageSize.height)
    orientation: canvas.controller.frame.orientation
    tool: canvas.controller.prompts.tool
    overlays: canvas.controller.frame.canvasOverlays
    existingMask: canvas.controller.frame.workingMaskBytes
    showExisting: canvas.controller.frame.showWorkingMask
    prompt: canvas.controller.prompts.currentPrompt
    color: canvas.controller.prompts.selectedColor
    rects: canvas.controller.prompts.fixedRects
    polygons: canvas.controller.prompts.fixedPolygons
    enabled: canvas.controller.prompts.canvasEnabled

    onPoint: (point, positive) => canvas.controller.prompts.addPoint(point, positive)
    onBox: (rect) => canvas.controller.prompts.drawBox(rect)
    onRect: (rect) => canvas.controller.prompts.drawRect(rect)
    onPolygon: (points) => canvas.controller.prompts.drawPolygon(points)

    Connections {
        target: canvas.canvasState
        function onDraftChanged() { canvas.controller.prompts.setPolygonDraftVertices(canvas.canvasState.draftSize); }
    }
    Connections {
        target: canvas.controller.prompts
        function onPolygonDraftCancelRequested() { canvas.cancelDraft(); }
        function onPolygonDraftCloseRequested() { canvas.closeDraft(); }
        function onPolygonDraftUndoRequested() { canvas.undoVertex(); }
    }
}
