import QtQuick
import QtQuick.Controls
import Zorv.Studio

// A request button of the account forms: filled in the accent colour, or outlined; while its
// request runs it is disabled and, when `showsProgress`, shows a 24-pixel ring instead of its label.
Button {
    id: button

    property string label
    property bool busy: false
    property bool outlined: false
    property bool showsProgress: true

    // Drawn by the content item below; also the button's name for assistive technology.
    text: label
    implicitHeight: 48
    enabled: !busy

    contentItem: Item {
        implicitWidth: caption.implicitWidth
        implicitHeight: caption.implicitHeight
        AppText {
            id: caption

            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            visible: !(button.busy && button.showsProgress)
            text: button.label
            lineHeight: 1
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            textStyle: AppTypography.text16SemiBold.withColor(button.outlined ? AppColors.lightAccent : AppColors.textPrimary)
        }
        ProgressRing {
            objectName: button.objectName + "Progress"
            anchors.centerIn: parent
            width: 24
            height: 24
            visible: button.busy && button.showsProgress
            color: AppColors.textPrimary
        }
    }
    background: Rectangle {
        radius: 6
        color: button.outlined ? "transparent"
             : button.down ? Qt.darker(AppColors.accent, 1.2) : button.hovered ? AppColors.lightAccent : AppColors.accent
        border.width: button.outlined ? 1 : 0
        border.color: AppColors.lightAccent
        opacity: button.enabled || (button.busy && button.showsProgress) ? 1 : 0.5
    }
}
