import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The mask editor: header, then the body of the current phase; in the ready phase the frame
// panel, the work area and the side panel. Closes with "done" once the controller has saved.
Dialog {
    id: dialog

    required property MaskEditorController controller
    property string action: ""

    objectName: "maskEditorDialog"
    anchors.centerIn: parent
    width: parent ? parent.width - 48 : 1200
    height: parent ? parent.height - 48 : 700
    modal: true
    dim: true
    focus: true
    // Escape belongs to the editor's keyboard map.
    closePolicy: Popup.NoAutoClose
    padding: 0

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    background: Rectangle {
        objectName: dialog.objectName
        color: AppColors.surface
        radius: 8
        border.width: 1
        border.color: AppColors.inactive
    }

    Overlay.modal: Rectangle {
        color: AppColors.scrim
    }

    Connections {
        target: dialog.controller
        function onCloseRequested(changed) {
            dialog.action = "done";
            dialog.close();
        }
    }

    contentItem: FocusScope {
        id: scope

        focus: true
        Component.onCompleted: scope.forceActiveFocus()

        Keys.onPressed: (event) => {
            event.accepted = dialog.controller.handleKey(event.key, event.modifiers, event.isAutoRepeat);
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header.
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                Layout.leftMargin: 20
                Layout.rightMargin: 16
                spacing: 12

                AppText {
                    objectName: "maskEditorTitle"
                    text: I18n.t("mask_editor_title")
                    textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
                }
                AppText {
                    objectName: "maskEditorPurposeLine"
                    Layout.fillWidth: true
                    text: dialog.controller.usage.purposeLine
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppText {
                    objectName: "maskEditorGpuLabel"
                    visible: dialog.controller.server.gpuLabel !== ""
                    text: dialog.controller.server.gpuLabel
                    textStyle: AppTypography.text12Regular.withColor(dialog.controller.server.gpuWarning ? AppColors.warning
                                                                                                   : AppColors.textTertiary)
                }
                AppButton {
                    id: doneButton

                    objectName: "maskEditorDone"
                    text: "mask_editor_done"
                    filled: true
                    enabled: !dialog.controller.generationJob.running
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t(dialog.controller.generationJob.running ? "mask_editor_done_busy_tooltip" : "mask_editor_done_tooltip")
                    onClicked: dialog.controller.done()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: AppColors.divider
            }

            // Body by phase.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    objectName: "maskEditorBusyBody"
                    anchors.centerIn: parent
                    spacing: 12
                    visible: dialog.controller.server.phase === MaskServerController.Checking
                             || dialog.controller.server.phase === MaskServerController.Starting

                    ProgressRing {
                        Layout.alignment: Qt.AlignHCenter
                        width: 28
                        height: 28
                    }
                    AppText {
                        objectName: "maskEditorPhaseText"
                        Layout.alignment: Qt.AlignHCenter
                        text: I18n.t(dialog.controller.server.phase === MaskServerController.Starting ? "mask_editor_starting_engine"
                                                                                              : "mask_editor_checking")
                        textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                    }
                }

                ColumnLayout {
                    objectName: "maskEditorNeedInstall"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 480)
                    spacing: 12
                    visible: dialog.controller.server.phase === MaskServerController.NeedInstall

                    AppText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: I18n.t("mask_editor_needs_download")
                        textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
                    }
                    AppText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: I18n.t("mask_editor_download_size_windows")
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                    AppButton {
                        objectName: "maskEditorDownload"
                        Layout.alignment: Qt.AlignHCenter
                        text: "mask_editor_download"
                        filled: true
                        onClicked: dialog.controller.server.download()
                    }
                }

                ColumnLayout {
                    objectName: "maskEditorInstalling"
                    anchors.centerIn: parent
                    spacing: 12
                    visible: dialog.controller.server.phase === MaskServerController.Installing

                    AppText {
                        objectName: "maskEditorInstallStatus"
                        Layout.alignment: Qt.AlignHCenter
                        text: dialog.controller.server.installStatus
                        textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                    }
                    ProgressBar {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 360
                        from: 0
                        to: 1
                        value: Math.max(0, dialog.controller.server.installJob.progress)
                        indeterminate: dialog.controller.server.installJob.progress < 0
                    }
                    AppButton {
                        objectName: "maskEditorInstallCancel"
                        Layout.alignment: Qt.AlignHCenter
                        visible: dialog.controller.server.installCancellable
                        text: "cancel"
                        onClicked: dialog.controller.server.cancelInstall()
                    }
                }

                ColumnLayout {
                    objectName: "maskEditorFailed"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 560)
                    spacing: 12
                    visible: dialog.controller.server.phase === MaskServerController.Failed

                    AppText {
                        objectName: "maskEditorError"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: dialog.controller.server.errorText !== "" ? dialog.controller.server.errorText
                                                                 : I18n.t("mask_editor_something_wrong")
                        textStyle: AppTypography.text14Regular.withColor(AppColors.error)
                    }
                    AppButton {
                        objectName: "maskEditorTryAgain"
                        Layout.alignment: Qt.AlignHCenter
                        text: "mask_editor_try_again"
                        onClicked: dialog.controller.server.tryAgain()
                    }
                }

                RowLayout {
                    objectName: "maskEditorWorkspace"
                    anchors.fill: parent
                    spacing: 0
                    visible: dialog.controller.server.phase === MaskServerController.Ready

                    MaskEditorFramePanel {
                        Layout.preferredWidth: 230
                        Layout.fillHeight: true
                        controller: dialog.controller
                    }
                    Rectangle {
                        Layout.preferredWidth: 1
                        Layout.fillHeight: true
                        color: AppColors.divider
                    }
                    MaskEditorWorkArea {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        controller: dialog.controller
                    }
                    Rectangle {
                        Layout.preferredWidth: 1
                        Layout.fillHeight: true
                        color: AppColors.divider
                    }
                    MaskEditorSidePanel {
                        Layout.preferredWidth: 280
                        Layout.fillHeight: true
                        controller: dialog.controller
                    }
                }
            }
        }
    }
}
