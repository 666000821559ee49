import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// Creates a local project: a name and a type (standard, or 360 on the v2 or the legacy v1
// pipeline). The controller makes the folder, registers it and opens it; errors come back
// through `showError` while the dialog stays open with its input.
Dialog {
    id: dialog

    Universal.theme: Universal.Dark
    Universal.accent: "#0F8F65"

    required property MainMyProjectController controller
    property bool is360: false
    property bool useLegacyPipeline: false
    property bool showPipelineInfo: false

    signal errorRaised(string message)

    function reset() {
        nameField.text = "";
        is360 = false;
        useLegacyPipeline = false;
        showPipelineInfo = false;
    }

    title: I18n.t("new_project")
    modal: true
    width: 440
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
    onAboutToShow: nameField.forceActiveFocus()

    Connections {
        target: dialog.controller

        function onNewProjectCreated() {
            dialog.close();
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        TextField {
            id: nameField

            objectName: "newProjectName"
            Layout.fillWidth: true
            placeholderText: I18n.t("enter_project_name")
            onAccepted: createButton.clicked()
        }

        Label {
            text: I18n.t("project_type")
            color: "#b0b0b0"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            ProjectTypeTile {
                Layout.fillWidth: true
                icon: "\u25A3"
                label: I18n.t("standard")
                selected: !dialog.is360
                onTapped: dialog.is360 = false
            }

            ProjectTypeTile {
                Layout.fillWidth: true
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

            CheckBox {
                objectName: "legacyPipeline"
                checked: dialog.useLegacyPipeline
                text: I18n.t("360_use_legacy_pipeline")
                onToggled: dialog.useLegacyPipeline = checked
            }

            Item {
                Layout.fillWidth: true
            }

            RoundButton {
                text: "?"
                implicitWidth: 28
                implicitHeight: 28
                highlighted: dialog.showPipelineInfo
                onClicked: dialog.showPipelineInfo = !dialog.showPipelineInfo
            }
        }

        Rectangle {
            Layout.fillWidth: true
            visible: dialog.is360 && dialog.showPipelineInfo
            implicitHeight: info.implicitHeight + 20
            radius: 8
            color: "#202020"
            border.color: "#3a3a3a"

            ColumnLayout {
                id: info

                anchors.fill: parent
                anchors.margins: 10
                spacing: 8

                Label {
                    text: I18n.t("360_panorama_v2")
                    color: "#17b583"
                    font.weight: Font.DemiBold
                }
                Label {
                    Layout.fillWidth: true
                    text: I18n.t("360_pipeline_info_v2_desc")
                    wrapMode: Text.WordWrap
                    color: "#c0c0c0"
                    font.pixelSize: 12
                }
                Label {
                    text: I18n.t("360_panorama_v1")
                    color: "#e0e0e0"
                    font.weight: Font.DemiBold
                }
                Label {
                    Layout.fillWidth: true
                    text: I18n.t("360_pipeline_info_v1_desc")
                    wrapMode: Text.WordWrap
                    color: "#c0c0c0"
                    font.pixelSize: 12
                }
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            text: I18n.t("cancel")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }

        Button {
            id: createButton

            objectName: "newProjectCreate"
            text: I18n.t("create")
            highlighted: true
            // A second press while a creation runs would make a second project.
            enabled: !dialog.controller.creating
            onClicked: dialog.controller.createProject(nameField.text, dialog.is360, dialog.useLegacyPipeline)
        }
    }
}
