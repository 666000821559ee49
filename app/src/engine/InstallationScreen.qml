import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The first-run tools wizard: licence, tools, installation. All decisions live in the controller;
// this page shows its state, forwards the button presses and shows the alerts it asks for.
Page {
    id: screen

    required property ToolsInstallationController controller

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.installAccent

    Component.onCompleted: controller.open()

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0.0; color: AppColors.installBackdropTop }
            GradientStop { position: 1.0; color: AppColors.installBackdropBottom }
        }
    }

    Connections {
        target: screen.controller
        function onAlertRequested(titleKey, messageKey) {
            DialogUtil.alert(screen, titleKey, messageKey)
        }
    }

    component Card: Pane {
        padding: 16
        background: Rectangle {
            color: AppColors.veilHover
            radius: 8
            border.color: AppColors.veilLine
        }
    }

    component PageHeading: ColumnLayout {
        property string titleKey
        property string subtitleKey
        spacing: 4
        Layout.fillWidth: true
        Label {
            Layout.fillWidth: true
            text: I18n.t(parent.titleKey)
            font.pixelSize: 20
            font.weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.fillWidth: true
            text: I18n.t(parent.subtitleKey)
            opacity: 0.75
            wrapMode: Text.WordWrap
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        anchors.topMargin: 24
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                objectName: "installTitle"
                text: I18n.t("install_title")
                font.pixelSize: 28
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                text: I18n.t("welcome_message")
                opacity: 0.8
                wrapMode: Text.WordWrap
            }
        }

        StackLayout {
            objectName: "installPages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: screen.controller.page

            // Licence.
            ColumnLayout {
                spacing: 12
                PageHeading { titleKey: "license_title"; subtitleKey: "license_subtitle" }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 80
                    contentWidth: availableWidth
                    TextArea {
                        objectName: "licenceText"
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: I18n.t("license_full_text")
                        background: Rectangle { color: AppColors.veilSubtle; radius: 6 }
                    }
                }
                LegalLinksBlock { Layout.fillWidth: true }
                CheckBox {
                    objectName: "licenceCheck"
                    text: I18n.t("license_agreement_acceptance")
                    checked: screen.controller.licenceAccepted
                    onToggled: screen.controller.licenceAccepted = checked
                }
            }

            // Tools.
            ColumnLayout {
                spacing: 12
                PageHeading { titleKey: "tools_install_title"; subtitleKey: "tools_install_subtitle" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Card {
                        Layout.preferredWidth: 260
                        Layout.alignment: Qt.AlignTop
                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 6
                            Label { text: I18n.t("tools_list_title"); font.weight: Font.DemiBold }
                            Repeater {
                                model: screen.controller.toolNames
                                delegate: Label {
                                    required property string modelData
                                    text: "•  " + modelData
                                }
                            }
                        }
                    }
                    Card {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 6
                            Label { text: I18n.t("tools_impact_title"); font.weight: Font.DemiBold }
                            Label {
                                Layout.fillWidth: true
                                text: I18n.t("tools_impact_details")
                                wrapMode: Text.WordWrap
                                opacity: 0.85
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
                CheckBox {
                    objectName: "toolsCheck"
                    text: I18n.t("tools_acceptance")
                    checked: screen.controller.toolsAccepted
                    onToggled: screen.controller.toolsAccepted = checked
                }
            }

            // Installation.
            ColumnLayout {
                spacing: 10

                ColumnLayout {
                    objectName: "prerequisitesSection"
                    visible: screen.controller.prerequisitesVisible
                    Layout.fillWidth: true
                    RowLayout {
                        Label { text: I18n.t("prerequisites_title"); font.weight: Font.DemiBold; Layout.fillWidth: true }
                        Button { text: I18n.t("refresh_button"); onClicked: screen.controller.refreshPrerequisites() }
                    }
                    Repeater {
                        model: screen.controller.prerequisiteNames
                        delegate: Label {
                            required property string modelData
                            text: modelData
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: warningText.implicitHeight + 16
                        radius: 6
                        color: "#33F2C94C"
                        Label {
                            id: warningText
                            anchors.fill: parent
                            anchors.margins: 8
                            wrapMode: Text.WordWrap
                            text: I18n.t("warning") + ": " + I18n.t("install_note")
                        }
                    }
                }

                Label {
                    visible: screen.controller.currentStep >= 0
                    text: I18n.t("installation_progress")
                    font.weight: Font.DemiBold
                }
                ListView {
                    id: stepList
                    objectName: "stepList"
                    visible: screen.controller.currentStep >= 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 4 * 46)
                    clip: true
                    spacing: 2
                    model: screen.controller.steps
                    delegate: RowLayout {
                        id: row
                        required property string title
                        required property string description
                        required property bool done
                        required property bool inProgress
                        width: stepList.width
                        height: 44
                        spacing: 12
                        Label {
                            Layout.preferredWidth: 24
                            horizontalAlignment: Text.AlignHCenter
                            text: row.done ? "\u2714" : row.inProgress ? "\u25B6" : "\u25CB"
                            color: row.done ? AppColors.installDone : row.inProgress ? AppColors.installProgress : AppColors.textTertiary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                Layout.fillWidth: true
                                text: I18n.t(row.title)
                                font.weight: row.inProgress ? Font.Bold : Font.Normal
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: I18n.t(row.description)
                                opacity: 0.7
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                    }
                    // Keeps the current step in view, moving there in 300 ms.
                    NumberAnimation { id: stepScroll; target: stepList; property: "contentY"; duration: 300 }
                    Connections {
                        target: screen.controller
                        function onStateChanged() {
                            const index = screen.controller.currentStep
                            if (index < 0 || index >= stepList.count)
                                return
                            const from = stepList.contentY
                            stepList.positionViewAtIndex(index, ListView.Contain)
                            const to = stepList.contentY
                            if (from === to)
                                return
                            stepList.contentY = from
                            stepScroll.from = from
                            stepScroll.to = to
                            stepScroll.restart()
                        }
                    }
                }

                Label {
                    visible: screen.controller.currentStep >= 0
                    text: I18n.t("log")
                    font.weight: Font.DemiBold
                }
                ScrollView {
                    id: logScroll
                    visible: screen.controller.currentStep >= 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    TextArea {
                        id: logArea
                        objectName: "installLog"
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: 12
                        text: screen.controller.logText
                        background: Rectangle { color: "#0A0C10"; radius: 6 }
                        // Jumps to the end after every new line.
                        onTextChanged: cursorPosition = length
                    }
                }
                Item {
                    visible: screen.controller.currentStep < 0
                    Layout.fillHeight: true
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Button {
                objectName: "cancelButton"
                text: I18n.t("cancel")
                enabled: screen.controller.cancelEnabled
                onClicked: screen.controller.cancel()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "backButton"
                visible: screen.controller.backVisible
                text: I18n.t("back_button")
                onClicked: screen.controller.goBack()
            }
            Button {
                objectName: "mainButton"
                highlighted: true
                Layout.minimumWidth: 160
                enabled: screen.controller.mainButtonEnabled
                text: I18n.t(screen.controller.mainButtonKey)
                onClicked: screen.controller.pressMain()
            }
        }
    }
}
