import QtQuick
import Zorv.Studio

// A small label with curved corners: neutral, outlined, or tinted with a colour.
Rectangle {
    id: chip
    property alias text: label.text
    property bool outlined: false
    property color tint: "transparent"
    readonly property bool tinted: tint.a > 0

    radius: 4
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    color: outlined ? "transparent" : tinted ? Qt.rgba(tint.r, tint.g, tint.b, 0.14) : AppColors.outlineStrong
    border.width: outlined ? 1 : 0
    border.color: AppColors.controlBorderActive

    AppText {
        id: label
        anchors.centerIn: parent
        textStyle: chip.tinted ? AppTypography.text11SemiBold : AppTypography.text11Medium
        color: chip.outlined ? AppColors.textSecondary : chip.tinted ? chip.tint : AppColors.textPrimary
    }
}
