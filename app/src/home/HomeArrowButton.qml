import QtQuick
import Zorv.Studio

// A circular 32-pixel button with a chevron; it reacts only while `active`.
Rectangle {
    id: button

    property bool pointsLeft: true
    property bool active: true
    signal clicked()

    Accessible.role: Accessible.Button
    Accessible.name: I18n.t(pointsLeft ? "home_previous" : "home_next")
    Accessible.onPressAction: if (active) button.clicked()
    width: 32
    height: 32
    radius: 16
    color: active ? (area.containsMouse ? AppColors.control : AppColors.outline) : AppColors.surface
    border.width: 1
    border.color: AppColors.control

    LineIcon {
        anchors.centerIn: parent
        kind: "back"
        size: 17.6
        rotation: button.pointsLeft ? 0 : 180
        color: button.active ? AppColors.textBright : AppColors.veilGlyph
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        enabled: button.active
        cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
