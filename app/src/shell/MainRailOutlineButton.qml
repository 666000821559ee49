import QtQuick
import Zorv.Studio

// The cloud card's full-width button: a thin green outline on a light green tint; the outline
// lightens while the pointer is over it.
Rectangle {
    id: button

    required property string label
    readonly property bool hovered: mouse.containsMouse

    signal clicked()

    implicitHeight: 36
    radius: 8
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()
    color: AppColors.accentTint
    border.width: 1
    border.color: hovered ? AppColors.accentBright : AppColors.lightAccent

    Behavior on border.color {
        ColorAnimation { duration: 120 }
    }

    AppText {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        text: button.label
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textStyle: AppTypography.text13SemiBold.withColor(AppColors.accentBright)
        lineHeight: 1
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
