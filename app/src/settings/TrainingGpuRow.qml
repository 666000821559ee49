import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The training-GPU choice. Nothing shows without an NVIDIA GPU; one GPU shows in a disabled
// drop-down; two or more offer "auto" and each GPU, with a note under the drop-down.
RowLayout {
    id: row

    objectName: "trainingGpuRow"
    spacing: 24
    // Nothing to show until GPUs are listed, and none at all without one.
    readonly property bool hidesRow: !(gpu.listed && gpu.gpuCount > 0)
    readonly property bool listed: gpu.listed
    // Where the choice is read and stored (the settings page's).
    property QtObject settings: null

    TrainingGpuSetting {
        id: gpu
        settings: row.settings
    }

    Component.onCompleted: gpu.start()

    AppText {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 6
        text: I18n.t("training_gpu")
        textStyle: AppTypography.text15Medium.withColor(AppColors.textPrimary)
        wrapMode: Text.Wrap
    }
    // GPU entries are cut at 360 logical pixels of text; the box adds its paddings and arrow.
    ColumnLayout {
        Layout.preferredWidth: 360 + 20 + 40
        Layout.maximumWidth: 360 + 20 + 40
        spacing: 6

        ComboBox {
            id: combo

            objectName: "trainingGpuDropdown"
            Accessible.name: I18n.t("training_gpu")
            Layout.fillWidth: true
            enabled: gpu.gpuCount > 1
            model: gpu.entries.map(entry => entry.value === "auto" && entry.label === "" ? I18n.t("training_gpu_auto") : entry.label)
            currentIndex: gpu.currentIndex
            onActivated: index => gpu.choose(index)

            contentItem: Text {
                leftPadding: 12
                rightPadding: combo.indicator.width + 8
                text: combo.displayText
                font: combo.font
                color: combo.enabled ? AppColors.textPrimary : AppColors.textTertiary
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
        AppText {
            objectName: "trainingGpuDesc"
            Layout.fillWidth: true
            visible: gpu.gpuCount > 1
            text: I18n.t("training_gpu_desc")
            textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
            wrapMode: Text.Wrap
        }
    }
}
