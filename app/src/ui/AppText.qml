import QtQuick
import Zorv.Studio

// Text in one of the studio's text styles (AppTypography). Change one property by passing a copy:
// `textStyle: AppTypography.text15Regular.withColor(AppColors.textPrimary)`.
Text {
    property textStyle textStyle: AppTypography.text14Regular

    font: textStyle.font
    color: textStyle.color
    lineHeightMode: Text.ProportionalHeight
    lineHeight: textStyle.lineHeight
    textFormat: Text.PlainText
}
