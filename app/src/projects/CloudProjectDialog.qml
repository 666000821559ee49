import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Creates a project on the studio's cloud service and registers it locally. Errors are shown
// over this dialog, which stays open with its input.
DialogFrame {
    id: dialog

    required property MainMyProjectController controller
    property bool is360: false

    objectName: "cloudProjectDialog"
    onAboutToShow: {
        nameField.text = "";
        is360 = false;
        nameField.forceActiveFocus();
    }

    Connections {
        target: dialog.controller

        function onCloudProjectCreated() {
            dialog.close();
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        AppText {
            Layout.fillWidth: true
            text: I18n.t("create_cloud_project_beta")
            textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }

        AppText {
            Layout.fillWidth: true
            text: I18n.t("cloud_project_description")
            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }

        TextField {
            id: nameField

            objectName: "cloudProjectName"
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
                icon: "\u25A3"
                label: I18n.t("standard")
                selected: !dialog.is360
                onTapped: dialog.is360 = false
            }

            ProjectTypeTile {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                icon: "\u25CE"
                label: I18n.t("360_panorama")
                selected: dialog.is360
                onTapped: dialog.is360 = true
            }
        }

        AppText {
            Layout.fillWidth: true
            visible: dialog.is360
            text: I18n.t("cloud_360_video_only_hint")
            textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
            wrapMode: Text.Wrap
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

                objectName: "cloudProjectCreate"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                filled: true
                // While a creation runs the button shows a ring and takes no press.
                enabled: !dialog.controller.cloudCreateJob.running
                text: dialog.controller.cloudCreateJob.running ? "" : "create"
                onClicked: dialog.controller.createCloudProject(nameField.text, dialog.is360)

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    running: dialog.controller.cloudCreateJob.running
                    visible: running
                }
            }
        }
    }
}
