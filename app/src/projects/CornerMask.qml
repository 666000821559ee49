import QtQuick
import QtQuick.Shapes

// Paints the outside of rounded corners in `color`, so that a picture under it looks cut to
// the corner `radius` (an item's clip is always square). `bottomCorners` false leaves the lower
// two corners square.
Shape {
    id: mask

    property color color: "black"
    property real radius: 10
    property bool bottomCorners: true

    anchors.fill: parent

    ShapePath {
        strokeWidth: -1
        fillColor: mask.color
        startX: 0; startY: 0
        PathLine { x: mask.radius; y: 0 }
        PathArc { x: 0; y: mask.radius; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
        PathLine { x: 0; y: 0 }
    }
    ShapePath {
        strokeWidth: -1
        fillColor: mask.color
        startX: mask.width; startY: 0
        PathLine { x: mask.width; y: mask.radius }
        PathArc { x: mask.width - mask.radius; y: 0; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
        PathLine { x: mask.width; y: 0 }
    }
    ShapePath {
        strokeWidth: -1
        fillColor: mask.bottomCorners ? mask.color : "transparent"
        startX: 0; startY: mask.height
        PathLine { x: 0; y: mask.height - mask.radius }
        PathArc { x: mask.radius; y: mask.height; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
        PathLine { x: 0; y: mask.height }
    }
    ShapePath {
        strokeWidth: -1
        fillColor: mask.bottomCorners ? mask.color : "transparent"
        startX: mask.width; startY: mask.height
        PathLine { x: mask.width - mask.radius; y: mask.height }
        PathArc { x: mask.width; y: mask.height - mask.radius; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
        PathLine { x: mask.width; y: mask.height }
    }
}
