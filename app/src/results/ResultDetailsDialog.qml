import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Everything known about one result file, as read when the dialog opened: the sections one below
// the other in a scrolling body, a copy button that leaves the dialog open, and close.
DialogFrame {
    id: dialog

    required property ResultDetailsDialogController controller

    objectName: "resultDetailsDialog"
    width: Math.min(560 + leftPadding + rightPadding, parent ? parent.width - 32 : 560)
    height: Math.min(implicitHeight, 640 + 140, parent ? parent.height - 32 : 640)

    contentItem: ColumnLayout {
        spacing: 16

        AppText {
            Layout.fillWidth: true
            text: I18n.t("result_details_title")
            textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }

        ScrollView {
            id: scroller

            objectName: "resultDetailsBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(sectionsColumn.implicitHeight, 640)
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: sectionsColumn

                width: scroller.availableWidth
                spacing: 18

                Repeater {
                    model: dialog.controller.sections

                    delegate: ResultDetailSectionView {
                        required property var modelData
                        required property int index

                        objectName: "resultDetailSection_" + index
                        Layout.fillWidth: true
                        section: modelData
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "resultDetailsCopy"
                text: "copy"
                onClicked: dialog.controller.copy()
            }
            AppButton {
                objectName: "resultDetailsClose"
                filled: true
                text: "close"
                onClicked: dialog.finish("close")
            }
        }
    }
}
