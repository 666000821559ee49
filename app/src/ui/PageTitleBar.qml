import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The title bar of a page that was pushed over another: the back control, the title, and
// whatever the page puts at the right end (the bar's default children).
Rectangle {
    id: bar

    property string title
    // Emitted by the back control; pages usually pop the navigator.
    signal back()

    default property alias trailing: trailingRow.data

    implicitHeight: 56
    color: AppColors.background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 16
        spacing: 8

        ToolButton {
            objectName: "backButton"
            Accessible.name: I18n.t("back")
            implicitWidth: 36
            implicitHeight: 36
            onClicked: bar.back()

            contentItem: LineIcon {
                kind: "back"
                size: 18
                color: AppColors.textPrimary
            }
            ToolTip.visible: hovered
            ToolTip.text: I18n.t("back")
        }
        AppText {
            objectName: "pageTitle"
            Layout.fillWidth: true
            text: bar.title
            textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        RowLayout {
            id: trailingRow

            spacing: 8
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: AppColors.divider
    }
}
