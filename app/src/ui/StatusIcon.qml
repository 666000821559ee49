import QtQuick
import Zorv.Studio
import QtQuick.Shapes

// The dialogs' status glyphs: "alert" (a warning triangle with an exclamation mark) or "error"
// (a round sign with a cross), drawn in `color`.
Item {
    id: icon

    property string kind: "alert"
    property color color: AppColors.warning
    property real size: 20

    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        visible: icon.kind === "alert"

        ShapePath {
            strokeWidth: 1.6
            strokeColor: icon.color
            fillColor: "transparent"
            joinStyle: ShapePath.RoundJoin
            startX: icon.width / 2; startY: icon.height * 0.08
            PathLine { x: icon.width * 0.96; y: icon.height * 0.9 }
            PathLine { x: icon.width * 0.04; y: icon.height * 0.9 }
            PathLine { x: icon.width / 2; y: icon.height * 0.08 }
        }
        ShapePath {
            strokeWidth: 1.8
            strokeColor: icon.color
            capStyle: ShapePath.RoundCap
            startX: icon.width / 2; startY: icon.height * 0.38
            PathLine { x: icon.width / 2; y: icon.height * 0.62 }
        }
        ShapePath {
            strokeWidth: 2.2
            strokeColor: icon.color
            capStyle: ShapePath.RoundCap
            startX: icon.width / 2; startY: icon.height * 0.75
            PathLine { x: icon.width / 2 + 0.01; y: icon.height * 0.75 }
        }
    }

    Shape {
        anchors.fill: parent
        visible: icon.kind === "error"

        ShapePath {
            strokeWidth: 1.6
            strokeColor: icon.color
            fillColor: "transparent"
            PathAngleArc {
                centerX: icon.width / 2; centerY: icon.height / 2
                radiusX: icon.width / 2 - 1; radiusY: icon.height / 2 - 1
                startAngle: 0; sweepAngle: 360
            }
        }
        ShapePath {
            strokeWidth: 1.8
            strokeColor: icon.color
            capStyle: ShapePath.RoundCap
            startX: icon.width * 0.35; startY: icon.height * 0.35
            PathLine { x: icon.width * 0.65; y: icon.height * 0.65 }
            PathMove { x: icon.width * 0.65; y: icon.height * 0.35 }
            PathLine { x: icon.width * 0.35; y: icon.height * 0.65 }
        }
    }
}
