import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// One tab of the rail: an icon and its label; the selected tab is highlighted and drawn in white.
Rectangle {
    id: item

    required property string label
    required property string icon
    required property string selectedIcon
    required property bool selected

    signal clicked()

    implicitHeight: 42
    radius: 8
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: selected
    Accessible.onPressAction: item.clicked()
    color: selected ? AppColors.divider : mouse.containsMouse ? AppColors.veilSubtle : "transparent"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 10

        Image {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            sourceSize: Qt.size(36, 36)
            source: item.selected ? item.selectedIcon : item.icon
        }
        AppText {
            Layout.fillWidth: true
            text: item.label
            elide: Text.ElideRight
            textStyle: AppTypography.text14Medium.withColor(item.selected ? AppColors.textBright : AppColors.textSecondary)
            lineHeight: 1
        }
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: item.clicked()
    }
}
