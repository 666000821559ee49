import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// A step's title and subtitle on the account forms.
ColumnLayout {
    id: heading

    property string title
    property string subtitle

    spacing: 6

    AppText {
        Layout.fillWidth: true
        text: heading.title
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
    }
    AppText {
        Layout.fillWidth: true
        Layout.bottomMargin: 18
        text: heading.subtitle
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
    }
}
