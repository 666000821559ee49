import QtQuick
import QtQuick.Shapes
import Zorv.Studio

// Small line glyphs of page chrome, drawn in `color`: "back" (a chevron pointing left),
// "refresh" (an open circle with an arrow head), "document" (a page with a folded corner and
// lines), "sort" (arrows up and down), "view" (an eye).
Item {
    id: icon

    property string kind: "back"
    property color color: AppColors.textSecondary
    property real size: 18

    readonly property real w: width
    readonly property real h: height

    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        visible: icon.kind === "back"

        ShapePath {
            strokeWidth: 1.8
            strokeColor: icon.color
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: icon.w * 0.64; startY: icon.h * 0.16
            PathLine { x: icon.w * 0.3; y: icon.h * 0.5 }
            PathLine { x: icon.w * 0.64; y: icon.h * 0.84 }
        }
    }

    Shape {
        anchors.fill: parent
        visible: icon.kind === "refresh"

        ShapePath {
            strokeWidth: 1.6
            strokeColor: icon.color
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: icon.w / 2; centerY: icon.h / 2
                radiusX: icon.w * 0.34; radiusY: icon.h * 0.34
                startAngle: -60; sweepAngle: 300
            }
        }
        ShapePath {
            strokeWidth: 1.6
            strokeColor: icon.color
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: icon.w * 0.56; startY: icon.h * 0.12
            PathLine { x: icon.w * 0.7; y: icon.h * 0.22 }
            PathLine { x: icon.w * 0.58; y: icon.h * 0.36 }
        }
    }

    Shape {
        anchors.fill: parent
        visible: icon.kind === "document"

        ShapePath {
            strokeWidth: 1.5
            strokeColor: icon.color
            fillColor: "transparent"
            joinStyle: ShapePath.RoundJoin
            startX: icon.w * 0.22; startY: icon.h * 0.08
            PathLine { x: icon.w * 0.6; y: icon.h * 0.08 }
            PathLine { x: icon.w * 0.8; y: icon.h * 0.28 }
            PathLine { x: icon.w * 0.8; y: icon.h * 0.92 }
            PathLine { x: icon.w * 0.22; y: icon.h * 0.92 }
            PathLine { x: icon.w * 0.22; y: icon.h * 0.08 }
        }
        ShapePath {
            strokeWidth: 1.3
            strokeColor: icon.color
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            startX: icon.w * 0.36; startY: icon.h * 0.48
            PathLine { x: icon.w * 0.66; y: icon.h * 0.48 }
            PathMove { x: icon.w * 0.36; y: icon.h * 0.62 }
            PathLine { x: icon.w * 0.66; y: icon.h * 0.62 }
            PathMove { x: icon.w * 0.36; y: icon.h * 0.76 }
            PathLine { x: icon.w * 0.56; y: icon.h * 0.76 }
        }
    }

    Shape {
        anchors.fill: parent
        visible: icon.kind === "sort"

        ShapePath {
            strokeWidth: 1.5
            strokeColor: icon.color
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: icon.w * 0.32; startY: icon.h * 0.84
            PathLine { x: icon.w * 0.32; y: icon.h * 0.16 }
            PathMove { x: icon.w * 0.14; y: icon.h * 0.34 }
            PathLine { x: icon.w * 0.32; y: icon.h * 0.16 }
            PathLine { x: icon.w * 0.5; y: icon.h * 0.34 }
            PathMove { x: icon.w * 0.68; y: icon.h * 0.16 }
            PathLine { x: icon.w * 0.68; y: icon.h * 0.84 }
            PathMove { x: icon.w * 0.5; y: icon.h * 0.66 }
            PathLine { x: icon.w * 0.68; y: icon.h * 0.84 }
            PathLine { x: icon.w * 0.86; y: icon.h * 0.66 }
        }
    }

    Shape {
        anchors.fill: parent
        visible: icon.kind === "view"

        ShapePath {
            strokeWidth: 1.5
            strokeColor: icon.color
            fillColor: "transparent"
            joinStyle: ShapePath.RoundJoin
            startX: icon.w * 0.06; startY: icon.h * 0.5
            PathQuad { x: icon.w * 0.94; y: icon.h * 0.5; controlX: icon.w * 0.5; controlY: icon.h * 0.0 }
            PathQuad { x: icon.w * 0.06; y: icon.h * 0.5; controlX: icon.w * 0.5; controlY: icon.h * 1.0 }
        }
        ShapePath {
            strokeWidth: 1.5
            strokeColor: icon.color
            fillColor: "transparent"
            PathAngleArc {
                centerX: icon.w / 2; centerY: icon.h / 2
                radiusX: icon.w * 0.14; radiusY: icon.h * 0.14
                startAngle: 0; sweepAngle: 360
            }
        }
    }
}
