import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// Creates a project on the studio's cloud service and registers it locally.
Dialog {
    id: dialog

    Universal.theme: Universal.Dark
    Universal.accent: "#0F8F65"

    required property MainMyProjectController controller
    property bool is360: false

    title: I18n.t("create_cloud_project_beta")
    modal: true
    width: 440
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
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

        Label {
            Layout.fillWidth: true
            text: I18n.t("cloud_project_description")
            wrapMode: Text.WordWrap
            color: "#b0b0b0"
        }

        TextField {
            id: nameField

            Layout.fillWidth: true
            placeholderText: I18n.t("enter_project_name")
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
                icon: "\u25CE"
                label: I18n.t("360_panorama")
                selected: dialog.is360
                onTapped: dialog.is360 = true
            }
        }

        Label {
            Layout.fillWidth: true
            visible: dialog.is360
            text: I18n.t("cloud_360_video_only_hint")
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: "#9a9a9a"
        }
    }

    footer: DialogButtonBox {
        Button {
            text: I18n.t("cancel")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }

        Button {
            highlighted: true
            enabled: !dialog.controller.cloudCreating
            text: dialog.controller.cloudCreating ? "" : I18n.t("create")
            onClicked: dialog.controller.createCloudProject(nameField.text, dialog.is360)

            BusyIndicator {
                anchors.centerIn: parent
                width: 20
                height: 20
                running: dialog.controller.cloudCreating
                visible: running
            }
        }
    }
}
