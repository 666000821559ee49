import QtQuick
import QtQuick.Controls

// An arrow over one end of the sample strip, fading into the page colour.
Item {
    id: arrow

    property bool pointsLeft: true

    signal clicked()

    width: 56

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: arrow.pointsLeft ? "#161616" : "#00161616" }
            GradientStop { position: 1.0; color: arrow.pointsLeft ? "#00161616" : "#161616" }
        }
    }

    RoundButton {
        anchors.centerIn: parent
        text: arrow.pointsLeft ? "\u2039" : "\u203A"
        font.pixelSize: 22
        onClicked: arrow.clicked()
    }
}
