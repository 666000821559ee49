import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// A job's project name, with the preset chip and the align line when given (already translated).
ColumnLayout {
    id: jobTitle

    property string title
    property string preset
    property string meta
    property bool compact: false

    spacing: 3

    RowLayout {
        Layout.fillWidth: true
        spacing: 6

        AppText {
            objectName: "queueJobTitle"
            Layout.fillWidth: true
            text: jobTitle.title
            textStyle: (jobTitle.compact ? AppTypography.text13SemiBold : AppTypography.text15SemiBold).withColor(AppColors.textPrimary)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Rectangle {
            visible: jobTitle.preset.length > 0
            Layout.maximumWidth: 150
            implicitWidth: presetText.implicitWidth + 12
            implicitHeight: 18
            radius: 9
            color: AppColors.outline

            AppText {
                id: presetText

                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 12)
                text: jobTitle.preset
                textStyle: AppTypography.text11Medium.withColor(AppColors.textSecondary)
                elide: Text.ElideRight
            }
        }
    }
    AppText {
        Layout.fillWidth: true
        visible: jobTitle.meta.length > 0
        text: jobTitle.meta
        textStyle: AppTypography.text11Regular.withColor(AppColors.textTertiary)
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
