import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import Zorv.Studio

// A dialog or page button: standard (neutral) or filled in `fillColor` (the light accent unless a
// caller asks otherwise). The label passes through translation.
Button {
    id: button

    property bool filled: false
    property color fillColor: AppColors.lightAccent

    implicitHeight: 36
    leftPadding: 16
    rightPadding: 16
    highlighted: filled
    Universal.accent: fillColor
    // Screen readers (and anything else on the accessibility bus) read the words shown, not the key.
    Accessible.name: I18n.t(button.text)

    contentItem: AppText {
        text: I18n.t(button.text)
        textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        opacity: button.enabled ? 1 : 0.4
    }

    background: Rectangle {
        implicitWidth: 96
        implicitHeight: 36
        radius: 4
        color: {
            if (button.filled)
                return button.down ? Qt.darker(button.fillColor, 1.25)
                     : button.hovered ? Qt.lighter(button.fillColor, 1.08) : button.fillColor;
            return button.down ? AppColors.veilPressed : button.hovered ? AppColors.veilHover : AppColors.veilFaint;
        }
        border.width: 1
        border.color: button.filled ? AppColors.veilSubtle : AppColors.veilHover
        opacity: button.enabled ? 1 : 0.5
    }
}
