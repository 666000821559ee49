import QtQuick
import Zorv.Studio

// One tab of the running views: a rounded, bordered label; the selected one lighter and bright.
Rectangle {
    id: tab

    required property string text
    required property bool selected

    signal tapped()

    implicitWidth: label.implicitWidth + 28
    implicitHeight: 30
    radius: 6
    color: selected ? "#3A3A3A" : "#1C1C1C"
    border.color: selected ? "#5A5A5A" : "#2E2E2E"
    Accessible.role: Accessible.PageTab
    Accessible.name: text

    AppText {
        id: label

        anchors.centerIn: parent
        text: tab.text
        textStyle: AppTypography.text13Medium.withColor(tab.selected ? "#FDFDFD" : "#848484")
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tab.tapped()
    }
}
