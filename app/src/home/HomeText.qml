import QtQuick
import Zorv.Studio

// Text of the home screens: the studio's font at a given size and weight.
Text {
    property int size: 14
    property int weight: Font.Normal

    font.family: AppTypography.text14Regular.font.family
    font.pixelSize: size
    font.weight: weight
    color: AppColors.textPrimary
    textFormat: Text.PlainText
}
