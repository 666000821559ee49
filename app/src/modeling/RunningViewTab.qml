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
    color: selected ? AppColors.control : AppColors.surface
    border.color: selected ? AppColors.controlBorderActive : AppColors.outline
    Accessible.role: Accessible.PageTab
    Accessible.name: text

    AppText {
        id: label

        anchors.centerIn: parent
        text: tab.text
        textStyle: AppTypography.text13Medium.withColor(tab.selected ? AppColors.textPrimary : AppColors.textTertiary)
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tab.tapped()
    }
}
