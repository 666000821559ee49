import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Whether to write a plain PLY beside a scrambled result, and whether to remove the scrambled
// file then. Closes with "unlock", "unlock_remove" or "" (cancel, Escape).
DialogFrame {
    id: dialog

    required property string fileName

    objectName: "unlockResultDialog"
    width: Math.min(440, parent ? parent.width - 32 : 440)

    contentItem: ColumnLayout {
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AppText {
                text: "\uD83D\uDD13"
                textStyle: AppTypography.text18Medium.withColor(AppColors.textPrimary)
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t("result_unlock_to_ply")
                textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
        }
        AppText {
            Layout.fillWidth: true
            text: I18n.t("result_unlock_message")
            textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }
        AppText {
            Layout.fillWidth: true
            text: I18n.t("result_unlock_file", { fileName: dialog.fileName })
            textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
            wrapMode: Text.WrapAnywhere
        }
        CheckBox {
            id: removeOriginal

            objectName: "unlockRemoveOriginal"
            Layout.fillWidth: true
            checked: false
            Accessible.name: I18n.t("result_unlock_remove_original")

            contentItem: AppText {
                leftPadding: removeOriginal.indicator.width + removeOriginal.spacing
                text: I18n.t("result_unlock_remove_original")
                textStyle: AppTypography.text13Regular.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "unlockCancel"
                text: "cancel"
                onClicked: dialog.finish("")
            }
            AppButton {
                objectName: "unlockConfirm"
                filled: true
                text: "result_unlock"
                onClicked: dialog.finish(removeOriginal.checked ? "unlock_remove" : "unlock")
            }
        }
    }
}
