import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The foot of the side panel: while a generation runs its progress, status and cancel; otherwise
// the generate button, the saved banner and the last generation's status.
ColumnLayout {
    id: area

    required property MaskEditorController controller

    objectName: "maskEditorActionArea"
    spacing: 6

    ProgressBar {
        objectName: "maskEditorGenerationProgress"
        Layout.fillWidth: true
        visible: area.controller.busy
        from: 0
        to: 1
        value: Math.max(0, area.controller.progress)
        indeterminate: area.controller.progress < 0
    }
    AppButton {
        objectName: "maskEditorGenerationCancel"
        Layout.fillWidth: true
        visible: area.controller.busy
        text: "cancel"
        onClicked: area.controller.cancelGeneration()
    }
    AppButton {
        objectName: "maskEditorGenerate"
        Layout.fillWidth: true
        visible: !area.controller.busy
        filled: true
        text: "mask_editor_generate"
        onClicked: area.controller.generate()
    }
    Rectangle {
        objectName: "maskEditorSavedBanner"
        Layout.fillWidth: true
        Layout.preferredHeight: bannerText.implicitHeight + 16
        visible: area.controller.savedCount >= 0 && !area.controller.busy
        radius: 6
        readonly property bool used: area.controller.preprocessing || area.controller.modeling
        color: used ? "#1F10B47E" : "#1FFFCC00"
        border.width: 1
        border.color: used ? AppColors.lightAccent : AppColors.warning

        AppText {
            id: bannerText

            anchors.fill: parent
            anchors.margins: 8
            wrapMode: Text.Wrap
            text: I18n.t("mask_editor_saved_banner", { count: area.controller.savedCount }) + "\n"
                  + I18n.t(area.controller.preprocessing && area.controller.modeling ? "mask_editor_saved_used_both"
                         : area.controller.preprocessing ? "mask_editor_saved_used_preprocessing"
                         : area.controller.modeling ? "mask_editor_saved_used_modeling" : "mask_editor_saved_not_used")
            textStyle: AppTypography.text12Regular.withColor(AppColors.textPrimary)
        }
    }
    AppText {
        objectName: "maskEditorGenerationStatus"
        Layout.fillWidth: true
        visible: area.controller.generationStatus !== ""
        wrapMode: Text.Wrap
        text: area.controller.generationStatus
        textStyle: AppTypography.text12Regular.withColor(area.controller.generationFailed ? AppColors.error
                                                                                          : AppColors.textTertiary)
    }
}
