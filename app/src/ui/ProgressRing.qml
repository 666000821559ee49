import QtQuick
import QtQuick.Shapes
import Zorv.Studio

// An indeterminate progress ring: a three-quarter arc turning once every two seconds, in quarter
// turns on the studio's indicator beat (IndicatorClock: every ring on screen moves in the same
// frame, twice a second, so rings cost two window redraws a second rather than one every vsync).
// It holds still while nobody can see it (hidden, or its window minimised or hidden). Size it with
// width/height; `strokeWidth` is in logical pixels.
Item {
    id: ring

    property color color: AppColors.lightAccent
    property real strokeWidth: 3
    property bool running: visible
    // Turning now: running and in sight.
    readonly property bool turning: running && visible && Window.window !== null
                                    && Window.visibility !== Window.Minimized && Window.visibility !== Window.Hidden

    implicitWidth: 24
    implicitHeight: 24

    Shape {
        id: arc

        objectName: "progressRingArc"
        anchors.fill: parent
        rotation: (phase.step % phase.stepsPerTurn) * 360 / phase.stepsPerTurn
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
    }

    IndicatorPhase {
        id: phase

        active: ring.turning
    }
}
