import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The confirmation, name and message cards of the preset screens, drawn from a PresetPrompt.
Item {
    id: cards

    required property PresetPrompt prompt

    anchors.fill: parent
    visible: prompt.confirmOpen || prompt.nameOpen || prompt.messageOpen
    z: 100

    Rectangle {
        anchors.fill: parent
        color: AppColors.scrim
        MouseArea { anchors.fill: parent }
    }

    component Card: Rectangle {
        id: card
        property string title
        default property alias content: body.data
        property alias actions: actionRow.data
        anchors.centerIn: parent
        color: AppColors.surface
        radius: 14
        border.width: 1
        border.color: AppColors.inactive
        implicitHeight: column.implicitHeight + 40
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12
            AppText {
                text: card.title
                textStyle: AppTypography.text18SemiBold
                color: AppColors.textPrimary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }
            ColumnLayout { id: body; Layout.fillWidth: true; spacing: 6 }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }
            RowLayout {
                id: actionRow
                Layout.alignment: Qt.AlignRight
                spacing: 8
            }
        }
    }

    Card {
        objectName: "presetConfirmCard"
        visible: cards.prompt.confirmOpen
        width: 440
        title: cards.prompt.confirmTitle
        AppText {
            text: cards.prompt.confirmMessage
            color: AppColors.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        actions: [
            Button {
                objectName: "presetConfirmCancel"
                text: I18n.t("cancel")
                flat: true
                onClicked: cards.prompt.answerConfirm(false)
            },
            Button {
                objectName: "presetConfirmAccept"
                text: cards.prompt.confirmLabel
                highlighted: true
                onClicked: cards.prompt.answerConfirm(true)
            }
        ]
    }

    Card {
        objectName: "presetNameCard"
        visible: cards.prompt.nameOpen
        width: 420
        title: cards.prompt.nameTitle
        AppText {
            text: I18n.t("preset_name_label")
            color: AppColors.textSecondary
            Layout.fillWidth: true
        }
        TextField {
            id: nameField
            objectName: "presetNameField"
            Layout.fillWidth: true
            maximumLength: 60
            text: cards.prompt.nameInitial
            focus: cards.prompt.nameOpen
            onAccepted: cards.prompt.submitName(text)
            Connections {
                target: cards.prompt
                function onNameChanged() {
                    if (cards.prompt.nameOpen && !cards.prompt.nameBusy && cards.prompt.nameError === "") {
                        nameField.text = cards.prompt.nameInitial
                        nameField.selectAll()
                    }
                }
            }
        }
        AppText {
            objectName: "presetNameError"
            Layout.fillWidth: true
            Layout.preferredHeight: 18
            text: cards.prompt.nameError
            color: AppColors.error
            elide: Text.ElideRight
        }
        actions: [
            Button {
                text: I18n.t("cancel")
                flat: true
                onClicked: cards.prompt.cancelName()
            },
            Button {
                objectName: "presetNameSubmit"
                text: cards.prompt.nameAction
                highlighted: true
                enabled: !cards.prompt.nameBusy
                onClicked: cards.prompt.submitName(nameField.text)
            }
        ]
    }

    Card {
        objectName: "presetMessageCard"
        visible: cards.prompt.messageOpen
        width: 440
        title: cards.prompt.messageTitle
        AppText {
            text: cards.prompt.messageText
            color: AppColors.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        actions: [
            Button {
                text: I18n.t("ok")
                highlighted: true
                onClicked: cards.prompt.closeMessage()
            }
        ]
    }
}
