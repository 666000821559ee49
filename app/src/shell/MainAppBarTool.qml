import QtQuick
import Zorv.Studio

// A project tool of the app bar: an icon and a label on a quiet outlined button.
RoundedInkButton {
    id: tool

    required property string icon
    required property string label

    implicitHeight: 36
    radius: 8
    borderWidth: 1
    borderColor: AppColors.outline
    color: hovered ? AppColors.divider : AppColors.surface
    opacity: enabled ? 1 : 0.4

    Accessible.role: Accessible.Button
    Accessible.name: tool.label
    Accessible.onPressAction: if (tool.enabled) tool.tapped()

    Row {
        leftPadding: 12
        rightPadding: 12
        spacing: 8

        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            sourceSize: Qt.size(36, 36)
            source: tool.icon
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: tool.label
            textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
            lineHeight: 1
        }
    }
}
