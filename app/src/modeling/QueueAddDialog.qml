import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Queuing another job of a project that already has open jobs: what differs from the last job,
// where the new one stands and which alignment it uses. Answers the chosen option's index as its
// action ("" when cancelled). Texts come translated from QueueAddDialog::properties.
DialogFrame {
    id: dialog

    property string heading
    property var rows: []
    property string alignLabel
    property var options: []
    property string duplicateNote
    property int selected: 0

    objectName: "queueAddDialog"
    width: Math.min(480, parent ? parent.width - 32 : 480)
    header: null

    contentItem: ColumnLayout {
        spacing: 14

        AppText {
            objectName: "queueAddTitle"
            Layout.fillWidth: true
            text: dialog.heading
            textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rowsColumn.implicitHeight + 24
            radius: 6
            color: AppColors.background
            border.width: 1
            border.color: AppColors.outline

            Column {
                id: rowsColumn

                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                Repeater {
                    model: dialog.rows

                    delegate: Row {
                        id: summaryRow

                        required property var modelData
                        required property int index

                        width: rowsColumn.width
                        spacing: 8

                        AppText {
                            objectName: "queueAddRowLabel_" + summaryRow.index
                            width: 64
                            text: summaryRow.modelData.label
                            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                            wrapMode: Text.Wrap
                        }
                        AppText {
                            objectName: "queueAddRowValue_" + summaryRow.index
                            width: parent.width - 72
                            text: summaryRow.modelData.value
                            textStyle: AppTypography.text13Regular.withColor(AppColors.textPrimary)
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }

        AppText {
            Layout.fillWidth: true
            text: dialog.alignLabel
            textStyle: AppTypography.text13Medium.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Repeater {
                model: dialog.options

                delegate: RadioButton {
                    id: option

                    required property var modelData
                    required property int index

                    objectName: "queueAddOption_" + index
                    Layout.fillWidth: true
                    checked: dialog.selected === index
                    onClicked: dialog.selected = index
                    Accessible.name: modelData.label

                    contentItem: AppText {
                        leftPadding: option.indicator.width + option.spacing
                        text: option.modelData.label
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textPrimary)
                        wrapMode: Text.Wrap
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }

        AppText {
            objectName: "queueAddDuplicate"
            Layout.fillWidth: true
            visible: dialog.duplicateNote.length > 0
            text: dialog.duplicateNote
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "queueAddCancel"
                text: "cancel"
                onClicked: dialog.finish("")
            }
            AppButton {
                objectName: "queueAddConfirm"
                filled: true
                text: "queue_add.add"
                onClicked: dialog.finish(String(dialog.selected))
            }
        }
    }
}
