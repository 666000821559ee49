import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// What a running job of the open project is doing: elapsed time and machine load on the top card,
// the six-step bar and the training step count on the bottom card. Everything it shows comes from
// the job's step controller and timer and from the system statistics.
ColumnLayout {
    id: root

    // The running job's ProcessingStepController and TaskTimerController (its ModelingSession's).
    required property ProcessingStepController steps
    required property TaskTimerController timer
    // The system statistics; the application's service unless a test gives its own.
    property var stats: SystemStats

    readonly property color mutedText: AppColors.textTertiary
    readonly property color brightText: AppColors.textPrimary

    objectName: "processingStatusPanel"
    spacing: 8

    ProcessingFigures {
        id: figures

        stats: root.stats
    }

    // A muted label, then its value in bright text.
    component Figure: RowLayout {
        required property string label
        required property string value

        spacing: 6

        AppText {
            text: parent.label
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
            maximumLineCount: 1
        }
        AppText {
            objectName: "figureValue"
            Layout.fillWidth: true
            text: parent.value
            textStyle: AppTypography.text12Medium.withColor(AppColors.textPrimary)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    // One row of figures: each takes the same share of the width.
    component FigureRow: RowLayout {
        required property var figures

        spacing: 12

        Repeater {
            model: parent.figures

            Figure {
                required property var modelData

                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: modelData.label
                value: modelData.value
            }
        }
    }

    Rectangle {
        objectName: "processingTopCard"
        Layout.fillWidth: true
        implicitHeight: topColumn.implicitHeight + 24
        radius: 8
        color: AppColors.surface
        border.color: AppColors.outline

        ColumnLayout {
            id: topColumn

            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            RowLayout {
                spacing: 8

                Image {
                    source: "qrc:/assets/images/ic_24_linear_timer.png"
                    sourceSize.width: 40
                    sourceSize.height: 40
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                }
                AppText {
                    objectName: "processingElapsed"
                    text: root.timer ? root.timer.formattedTime : "00:00:00"
                    textStyle: AppTypography.text16SemiBold.withColor(root.brightText)
                }
                ProgressRing {
                    objectName: "processingTimerRing"
                    visible: root.timer !== null && root.timer.running
                    implicitWidth: 14
                    implicitHeight: 14
                    strokeWidth: 2
                    color: AppColors.accent
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 16

                ColumnLayout {
                    objectName: "processingMachineColumn"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 6

                    Repeater {
                        model: figures.machineRows

                        FigureRow {
                            required property var modelData

                            Layout.fillWidth: true
                            figures: modelData
                        }
                    }
                }
                ColumnLayout {
                    objectName: "processingGpuColumn"
                    visible: figures.hasGpu
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 6

                    FigureRow {
                        Layout.fillWidth: true
                        figures: [{ label: I18n.t("processing_graphics"), value: figures.gpuNames }]
                    }
                    Repeater {
                        model: figures.gpuRows

                        FigureRow {
                            required property var modelData

                            Layout.fillWidth: true
                            figures: modelData
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "processingBottomCard"
        Layout.fillWidth: true
        implicitHeight: bottomColumn.implicitHeight + 24
        radius: 8
        color: AppColors.surface
        border.color: AppColors.outline

        ColumnLayout {
            id: bottomColumn

            anchors.fill: parent
            anchors.margins: 12
            spacing: 4

            ProgressBarPainter {
                objectName: "processingStepBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 60
                steps: root.steps
            }
            AppText {
                objectName: "processingTrainingSteps"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.alignment: Qt.AlignRight
                visible: root.steps !== null && root.steps.step === ProcessingSteps.Modeling && root.steps.modelingSteps > 0
                text: visible ? I18n.t("processing_training_steps", { current: String(root.steps.modelingStep),
                                                                      total: String(root.steps.modelingSteps) }) : ""
                textStyle: AppTypography.text12Regular.withColor(root.mutedText)
            }
        }
    }
}
