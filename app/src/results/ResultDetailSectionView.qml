import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// One section of result facts ({title, rows: [{label, value}], note}): the title, the rows as a
// muted label beside a selectable value (five parts to four of the width), then the note. A
// section without rows shows only its note, or the defaults text when it has none.
ColumnLayout {
    id: view

    required property var section
    property bool showTitle: true

    spacing: 6

    AppText {
        Layout.fillWidth: true
        visible: view.showTitle
        text: view.section.title
        textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
        wrapMode: Text.Wrap
    }

    Repeater {
        model: view.section.rows

        delegate: RowLayout {
            id: row

            required property var modelData

            Layout.fillWidth: true
            spacing: 12

            AppText {
                Layout.fillWidth: true
                Layout.preferredWidth: 5
                Layout.alignment: Qt.AlignTop
                text: row.modelData.label
                textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
                wrapMode: Text.Wrap
            }
            TextEdit {
                Layout.fillWidth: true
                Layout.preferredWidth: 4
                Layout.alignment: Qt.AlignTop
                readOnly: true
                selectByMouse: true
                text: row.modelData.value
                color: AppColors.textPrimary
                font: AppTypography.text13Regular.font
                wrapMode: TextEdit.Wrap
            }
        }
    }

    AppText {
        Layout.fillWidth: true
        visible: view.section.rows.length === 0 || view.section.note !== ""
        text: view.section.note !== "" ? view.section.note
                                       : (view.section.rows.length === 0 ? I18n.t("result_details_defaults") : "")
        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        wrapMode: Text.Wrap
    }
}
