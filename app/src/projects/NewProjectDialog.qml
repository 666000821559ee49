import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Creates a local project: a name and a type (standard, or 360 on the v2 or the legacy v1
// pipeline). The controller makes the folder, registers it and opens it; errors are shown over
// this dialog, which stays open with its input.
DialogFrame {
    id: dialog

    required property MainMyProjectController controller
    property bool is360: false
    property bool useLegacyPipeline: false
    property bool showPipelineInfo: false

    function reset() {
        nameField.text = "";
        is360 = false;
        useLegacyPipeline = false;
        showPipelineInfo = false;
    }

    objectName: "newProjectDialog"
    accessibleName: I18n.t("new_project")
    onAboutToShow: nameField.forceActiveFocus()

    Connections {
        target: dialog.controller

        function onNewProjectCreated() {
            dialog.close();
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        AppText {
            Layout.fillWidth: true
            text: I18n.t("new_project")
            textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }

        TextField {
            id: nameField

            objectName: "newProjectName"
            Accessible.name: I18n.t("project_name")
            Layout.fillWidth: true
            placeholderText: I18n.t("enter_project_name")
            font: AppTypography.text14Regular.font
            placeholderTextColor: AppColors.textTertiary
            onAccepted: createButton.clicked()
        }

        AppText {
            text: I18n.t("project_type")
            textStyle: AppTypography.text14Medium.withColor(AppColors.textSecondary)
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            ProjectTypeTile {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                objectName: "tileStandard"
                icon: "\u25A3"
                label: I18n.t("standard")
                selected: !dialog.is360
                onTapped: dialog.is360 = false
            }

            ProjectTypeTile {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                objectName: "tile360"
                icon: "\u25CE"
                label: dialog.useLegacyPipeline ? I18n.t("360_panorama_v1") : I18n.t("360_panorama_v2")
                selected: dialog.is360
                onTapped: dialog.is360 = true
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: dialog.is360
            spacing: 6

            CheckBox {
                id: legacyBox

                objectName: "legacyPipeline"
                Accessible.name: I18n.t("360_use_legacy_pipeline")
                checked: dialog.useLegacyPipeline
                onToggled: dialog.useLegacyPipeline = checkState === Qt.Checked
            }

            AppText {
                Layout.fillWidth: true
                text: I18n.t("360_use_legacy_pipeline")
                textStyle: AppTypography.text14Regular.withColor(AppColors.textPrimary)
                lineHeight: 1.2
                wrapMode: Text.Wrap

                TapHandler {
                    onTapped: dialog.useLegacyPipeline = !dialog.useLegacyPipeline
                }
            }

            RoundedInkButton {
                objectName: "pipelineInfoBadge"
                Accessible.role: Accessible.Button
                Accessible.name: I18n.t("360_pipeline_info")
                Accessible.onPressAction: dialog.showPipelineInfo = !dialog.showPipelineInfo
                Layout.preferredWidth: 26
                Layout.preferredHeight: 26
                radius: 13
                color: dialog.showPipelineInfo ? AppColors.accent : "transparent"
                borderWidth: 1
                borderColor: dialog.showPipelineInfo ? AppColors.lightAccent : AppColors.textTertiary
                onTapped: dialog.showPipelineInfo = !dialog.showPipelineInfo

                AppText {
                    text: "?"
                    textStyle: AppTypography.text13SemiBold.withColor(AppColors.textPrimary)
                    lineHeight: 1
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            visible: dialog.is360 && dialog.showPipelineInfo
            implicitHeight: info.implicitHeight + 24
            radius: 8
            color: AppColors.background
            border.width: 1
            border.color: AppColors.inactive

            ColumnLayout {
                id: info

                anchors.fill: parent
                anchors.margins: 12
                spacing: 4

                AppText {
                    Layout.fillWidth: true
                    text: I18n.t("360_panorama_v2")
                    textStyle: AppTypography.text14SemiBold.withColor(AppColors.lightAccent)
                }
                AppText {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    text: I18n.t("360_pipeline_info_v2_desc")
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    wrapMode: Text.Wrap
                }
                AppText {
                    Layout.fillWidth: true
                    text: I18n.t("360_panorama_v1")
                    textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                }
                AppText {
                    Layout.fillWidth: true
                    text: I18n.t("360_pipeline_info_v1_desc")
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    wrapMode: Text.Wrap
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 8

            AppButton {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "cancel"
                onClicked: dialog.close()
            }

            AppButton {
                id: createButton

                objectName: "newProjectCreate"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "create"
                filled: true
                // A second press while a creation runs would make a second project.
                enabled: !dialog.controller.createJob.running
                onClicked: dialog.controller.createProject(nameField.text, dialog.is360, dialog.useLegacyPipeline)
            }
        }
    }
}
