import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// A new name for a result file: the base name in a text box with the fixed extension after it,
// the reason a name is refused under the box. Enter acts as the rename button. Closes with the
// action "rename" once the controller accepted the name.
DialogFrame {
    id: dialog

    required property RenameResultDialogController controller

    objectName: "renameResultDialog"
    width: Math.min(440, parent ? parent.width - 32 : 440)

    function attempt() {
        if (dialog.controller.submit(nameField.text))
            dialog.finish("rename")
    }

    contentItem: ColumnLayout {
        spacing: 14

        AppText {
            Layout.fillWidth: true
            text: I18n.t("result_rename")
            textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            TextField {
                id: nameField

                objectName: "renameResultField"
                Layout.fillWidth: true
                text: dialog.controller.baseName
                focus: true
                selectByMouse: true
                font: AppTypography.text14Regular.font
                Component.onCompleted: selectAll()
                onAccepted: dialog.attempt()
            }
            AppText {
                objectName: "renameResultExtension"
                text: dialog.controller.extension
                textStyle: AppTypography.text14Regular.withColor(AppColors.textTertiary)
            }
        }

        AppText {
            objectName: "renameResultError"
            Layout.fillWidth: true
            visible: dialog.controller.errorText !== ""
            text: dialog.controller.errorText
            textStyle: AppTypography.text12Regular.withColor(AppColors.error)
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "renameResultCancel"
                text: "cancel"
                onClicked: dialog.finish("")
            }
            AppButton {
                objectName: "renameResultConfirm"
                filled: true
                text: "result_rename"
                onClicked: dialog.attempt()
            }
        }
    }
}
