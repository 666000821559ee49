import QtQuick
import QtQuick.Controls
import Zorv.Studio

// A text link of the login card in the accent colour. `quiet` links (licence,
// privacy) are grey and smaller.
AbstractButton {
    id: link

    property string label
    property bool quiet: false

    // The label is also the button's name for assistive technology.
    text: label
    implicitWidth: labelText.implicitWidth + 12
    implicitHeight: Math.max(28, labelText.implicitHeight + 8)
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    HoverHandler { cursorShape: Qt.PointingHandCursor }

    contentItem: AppText {
        id: labelText

        text: link.label
        lineHeight: 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textStyle: link.quiet ? AppTypography.text13Regular.withColor(link.hovered ? AppColors.textSecondary : AppColors.textTertiary)
                              : AppTypography.text14Medium.withColor(link.down ? AppColors.accent : AppColors.lightAccent)
    }
}
