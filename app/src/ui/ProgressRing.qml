import QtQuick
import QtQuick.Shapes
import Zorv.Studio

// An indeterminate progress ring: a three-quarter arc turning once a second. Size it with
// width/height; `strokeWidth` is in logical pixels.
Item {
    id: ring

    property color color: AppColors.lightAccent
    property real strokeWidth: 3
    property bool running: visible

    implicitWidth: 24
    implicitHeight: 24

    Shape {
        id: arc

        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: Math.max(0, (ring.width - ring.strokeWidth) / 2)
                radiusY: Math.max(0, (ring.height - ring.strokeWidth) / 2)
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.running
        }
    }
}
