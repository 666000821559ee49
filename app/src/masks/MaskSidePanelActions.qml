import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The action area at the foot of the mask editor's side panel: the generate buttons while idle,
// the progress, the status and "cancel" while a generation runs, then the hints, the saved banner
// and the status line of the last run. The editor passes its state; the operations act.
ColumnLayout {
    id: actions

    required property MaskEditorOperations operations
    // The editor's generation feedback and state.
    required property bool running
    required property string status      // "" when none
    required property bool failed
    required property real progress      // < 0 while indeterminate
    required property int savedCount     // < 0 hides the saved banner
    required property int maskCount
    required property bool hasReviewFlags
    required property string otherModeling // "" when no other project's job runs
    required property bool multipleSequences
    property bool usedForPreprocessing: false
    property bool usedForModeling: true

    objectName: "maskSidePanelActions"
    spacing: 8

    // ---- running
    ProgressBar {
        objectName: "maskGenProgress"
        visible: actions.running
        Layout.fillWidth: true
        indeterminate: actions.progress < 0
        value: Math.max(0, actions.progress)
    }
    AppButton {
        objectName: "maskGenCancel"
        visible: actions.running
        text: "cancel"
        onClicked: actions.operations.cancel()
    }

    // ---- idle
    AppButton {
        objectName: "maskGenPlan"
        visible: !actions.running
        Layout.fillWidth: true
        filled: true
        text: actions.operations.planCaption
        enabled: actions.operations.planEnabled
        onClicked: actions.operations.generatePlan()
        ToolTip.visible: hovered
        ToolTip.text: actions.operations.planTooltip
    }
    AppButton {
        objectName: "maskGenRecreateAll"
        visible: !actions.running && actions.operations.showRecreateAll
        Layout.alignment: Qt.AlignLeft
        text: "mask_editor_recreate_all"
        enabled: actions.operations.canGenerate
        onClicked: actions.operations.recreateAll()
    }
    AppButton {
        objectName: "maskGenUpdateAll"
        visible: !actions.running && actions.multipleSequences && actions.operations.staleCount > 1
        Layout.fillWidth: true
        text: I18n.t("mask_editor_update_all_folders", { count: actions.operations.staleCount })
        onClicked: actions.operations.updateAllFolders()
    }
    AppText {
        visible: !actions.running && !actions.operations.canGenerate
        Layout.fillWidth: true
        text: I18n.t(actions.maskCount < 1 ? "mask_editor_mark_first" : "mask_editor_nothing_marked_folder")
        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        wrapMode: Text.Wrap
    }
    AppText {
        visible: !actions.running && actions.hasReviewFlags && actions.operations.upToDate
        Layout.fillWidth: true
        text: I18n.t("mask_editor_drift_hint")
        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        wrapMode: Text.Wrap
    }
    AppText {
        objectName: "maskOtherModelingNote"
        visible: !actions.running && actions.otherModeling.length > 0
        Layout.fillWidth: true
        text: I18n.t("mask_editor_other_modeling_note", { name: actions.otherModeling })
        textStyle: AppTypography.text12Regular.withColor(AppColors.warning)
        wrapMode: Text.Wrap
    }

    // ---- the saved banner
    Rectangle {
        id: banner

        readonly property bool used: actions.usedForPreprocessing || actions.usedForModeling

        objectName: "maskSavedBanner"
        visible: !actions.running && actions.savedCount >= 0
        Layout.fillWidth: true
        implicitHeight: bannerText.implicitHeight + 16
        radius: 4
        color: used ? "#1F2E7D32" : "#1FF9A825"
        border.color: used ? "#2E7D32" : AppColors.warning

        ColumnLayout {
            id: bannerText

            anchors.fill: parent
            anchors.margins: 8
            spacing: 2

            AppText {
                Layout.fillWidth: true
                text: (banner.used ? "\u2713 " : "\u24D8 ") + I18n.t("mask_editor_saved_banner", { count: actions.savedCount })
                textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t(actions.usedForPreprocessing && actions.usedForModeling ? "mask_editor_saved_used_both"
                             : actions.usedForPreprocessing ? "mask_editor_saved_used_preprocessing"
                             : actions.usedForModeling ? "mask_editor_saved_used_modeling"
                             : "mask_editor_saved_not_used")
                textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
            }
        }
    }

    // ---- the status of the run in progress or of the last one
    AppText {
        objectName: "maskGenStatus"
        visible: actions.status.length > 0
        Layout.fillWidth: true
        text: actions.status
        textStyle: AppTypography.text12Regular.withColor(actions.failed ? AppColors.error : AppColors.textTertiary)
        wrapMode: Text.Wrap
    }
}
