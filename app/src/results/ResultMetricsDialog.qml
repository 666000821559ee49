import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The quality of one result: stored figures, or a measurement by the training engine. Closing
// while it measures stops the engine (the controller does that when the dialog has closed).
DialogFrame {
    id: dialog

    required property ResultMetricsDialogController controller
    readonly property int stage: controller.stage

    objectName: "resultMetricsDialog"
    width: Math.min(480, parent ? parent.width - 32 : 480)

    contentItem: ColumnLayout {
        spacing: 16

        AppText {
            Layout.fillWidth: true
            text: I18n.t("result_metrics_title")
            textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }

        ProgressRing {
            objectName: "resultMetricsChecking"
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.stage === ResultMetricsDialogController.Checking
        }

        RowLayout {
            objectName: "resultMetricsRunning"
            Layout.fillWidth: true
            visible: dialog.stage === ResultMetricsDialogController.Running
            spacing: 10

            ProgressRing {
                implicitWidth: 18
                implicitHeight: 18
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t("result_metrics_evaluating_checkpoint")
                textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
            }
        }

        ResultDetailSectionView {
            objectName: "resultMetricsQuality"
            Layout.fillWidth: true
            visible: dialog.stage === ResultMetricsDialogController.Done
            showTitle: false
            section: dialog.controller.quality.rows ? dialog.controller.quality : ({ title: "", rows: [], note: "" })
        }

        AppText {
            objectName: "resultMetricsMessage"
            Layout.fillWidth: true
            visible: dialog.stage === ResultMetricsDialogController.Unavailable
                     || dialog.stage === ResultMetricsDialogController.Failed
            text: dialog.controller.message
            textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "resultMetricsAgain"
                visible: dialog.stage === ResultMetricsDialogController.Done
                         || dialog.stage === ResultMetricsDialogController.Failed
                text: dialog.stage === ResultMetricsDialogController.Done ? "result_metrics_evaluate_again"
                                                                           : "result_metrics_try_again"
                onClicked: dialog.controller.evaluate()
            }
            AppButton {
                objectName: "resultMetricsCancel"
                visible: dialog.stage === ResultMetricsDialogController.Running
                text: "cancel"
                onClicked: dialog.finish("cancel")
            }
            AppButton {
                objectName: "resultMetricsClose"
                visible: dialog.stage !== ResultMetricsDialogController.Running
                filled: true
                text: "close"
                onClicked: dialog.finish("close")
            }
        }
    }
}
