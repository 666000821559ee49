import QtQuick
import Zorv.Studio

// A pill label 22 high: grey border and light grey label, or, when `tinted`, accent border,
// accent label and a light accent tint. An optional glyph stands before the label in the accent.
Rectangle {
    id: chip

    property string text
    property string icon
    property bool tinted: false

    implicitHeight: 22
    implicitWidth: row.implicitWidth + 18
    radius: 11
    color: tinted ? Qt.rgba(AppColors.accent.r, AppColors.accent.g, AppColors.accent.b, 0.14) : "transparent"
    border.width: 1
    border.color: tinted ? AppColors.lightAccent : AppColors.controlBorder

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 4

        AppText {
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.icon.length > 0
            text: chip.icon
            textStyle: AppTypography.text12Medium.withColor(AppColors.lightAccent)
            lineHeight: 1
        }

        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text
            textStyle: AppTypography.text11Medium.withColor(chip.tinted ? AppColors.lightAccent : AppColors.textSecondary)
            lineHeight: 1
        }
    }
}
