import QtQuick
import Zorv.Studio

// A selectable tile of the project dialogs: an icon over a label in a rounded, bordered box; the
// selected tile has a tinted background, an accent border and icon, and a bright label.
RoundedInkButton {
    id: tile

    property string icon
    property string label
    property bool selected: false

    implicitWidth: 150
    implicitHeight: 84
    radius: 8
    color: selected ? Qt.rgba(AppColors.accent.r, AppColors.accent.g, AppColors.accent.b, 0.16) : AppColors.background
    borderWidth: selected ? 2 : 1
    borderColor: selected ? AppColors.lightAccent : AppColors.inactive
    Accessible.role: Accessible.RadioButton
    Accessible.name: tile.label
    Accessible.checkable: true
    Accessible.checked: tile.selected
    Accessible.onPressAction: tile.tapped()

    Column {
        spacing: 6

        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.icon
            textStyle: AppTypography.text20Medium.withColor(tile.selected ? AppColors.lightAccent : AppColors.textTertiary)
        }

        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.label
            textStyle: AppTypography.text14Medium.withColor(tile.selected ? AppColors.textPrimary : AppColors.textSecondary)
        }
    }
}
