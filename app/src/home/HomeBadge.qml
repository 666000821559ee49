import QtQuick
import Zorv.Studio

// A small label with curved corners: the text in `color` on `background` (or `color` at low alpha).
Rectangle {
    id: badge

    property string text
    property color textColor: AppColors.lightAccent
    property color background: Qt.rgba(textColor.r, textColor.g, textColor.b, 56 / 255)

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: 5
    color: background

    HomeText {
        id: label

        anchors.centerIn: parent
        text: badge.text
        size: 11
        weight: Font.Bold
        font.letterSpacing: 0.8
        color: badge.textColor
    }
}
