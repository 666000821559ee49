import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// A coded survey: choice, slider and text questions, some shown only while an earlier answer
// allows them. Visibility, the required rules and the answers live in the controller.
Page {
    id: screen

    required property NewSurveyController controller

    objectName: "newSurveyScreen"
    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    background: Rectangle { color: AppColors.background }

    Component.onCompleted: DialogHost.overlayContext = screen

    Connections {
        target: screen.controller

        function onMessage(text) {
            messageLabel.text = text;
            messageTimer.restart();
            messageBar.visible = true;
        }
        function onCompleted() {
            thanks.open();
        }
    }

    ProgressRing {
        anchors.centerIn: parent
        width: 40
        height: 40
        visible: screen.controller.loadJob.running
    }

    ColumnLayout {
        objectName: "newSurveyError"
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 48)
        spacing: 16
        visible: !screen.controller.loadJob.running && screen.controller.loadJob.errorText !== ""

        AppText {
            Layout.alignment: Qt.AlignHCenter
            text: "\u26A0"
            textStyle: AppTypography.text28SemiBold.withColor(AppColors.error)
        }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: screen.controller.loadJob.errorText
            textStyle: AppTypography.text15Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8

            AppButton {
                objectName: "backButton"
                text: "new_survey_go_back"
                onClicked: screen.controller.leave()
            }
            AppButton {
                filled: true
                text: "cloud_retry"
                onClicked: screen.controller.load()
            }
        }
    }

    ColumnLayout {
        id: body

        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 24
        anchors.bottomMargin: 16
        width: Math.min(680, parent.width - 48)
        spacing: 12
        visible: !screen.controller.loadJob.running && screen.controller.loadJob.errorText === ""

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            AppText {
                text: "\uD83D\uDCDD"
                textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t("new_survey_title")
                textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            implicitWidth: 48
            implicitHeight: 3
            radius: 2
            color: AppColors.lightAccent
        }
        AppText {
            Layout.fillWidth: true
            text: I18n.t("new_survey_duration")
            textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }

        ListView {
            id: list

            objectName: "newSurveyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 12
            model: screen.controller.questions
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            delegate: Rectangle {
                id: card

                required property var modelData

                objectName: "newSurveyQuestion_" + modelData.code
                width: list.width - 14
                implicitHeight: cardColumn.implicitHeight + 36
                height: implicitHeight
                radius: 12
                color: AppColors.surface
                border.color: AppColors.divider

                ColumnLayout {
                    id: cardColumn

                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 18
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: 28
                            implicitHeight: 28
                            radius: 14
                            color: AppColors.darkAccent

                            AppText {
                                anchors.centerIn: parent
                                text: String(card.modelData.position)
                                textStyle: AppTypography.text13SemiBold.withColor(AppColors.textPrimary)
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4

                            AppText {
                                Layout.fillWidth: true
                                text: card.modelData.text + (card.modelData.required ? " *" : "")
                                textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
                                wrapMode: Text.Wrap
                            }
                            AppText {
                                Layout.fillWidth: true
                                visible: card.modelData.typeLabel !== ""
                                text: card.modelData.typeLabel !== "" ? I18n.t(card.modelData.typeLabel) : ""
                                textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                                wrapMode: Text.Wrap
                            }
                        }
                    }

                    Repeater {
                        model: card.modelData.type === "single" || card.modelData.type === "multiple" ? card.modelData.options : []

                        delegate: Rectangle {
                            id: row

                            required property var modelData

                            Layout.fillWidth: true
                            implicitHeight: Math.max(42, optionText.implicitHeight + 18)
                            radius: 8
                            color: modelData.chosen ? AppColors.accentTint : (optionArea.containsMouse ? AppColors.veilFaint : "transparent")
                            border.color: modelData.chosen ? AppColors.lightAccent : AppColors.divider
                            Accessible.role: card.modelData.type === "multiple" ? Accessible.CheckBox : Accessible.RadioButton
                            Accessible.name: modelData.text
                            Accessible.checkable: true
                            Accessible.checked: modelData.chosen
                            Accessible.onPressAction: screen.controller.toggleOption(card.modelData.code, row.modelData.code)

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 14
                                anchors.rightMargin: 14
                                spacing: 12

                                Rectangle {
                                    implicitWidth: 18
                                    implicitHeight: 18
                                    radius: card.modelData.type === "multiple" ? 4 : 9
                                    color: "transparent"
                                    border.color: row.modelData.chosen ? AppColors.lightAccent : AppColors.textTertiary
                                    border.width: 2

                                    Rectangle {
                                        anchors.centerIn: parent
                                        width: 10
                                        height: 10
                                        radius: card.modelData.type === "multiple" ? 2 : 5
                                        color: AppColors.lightAccent
                                        visible: row.modelData.chosen
                                    }
                                }
                                AppText {
                                    id: optionText

                                    Layout.fillWidth: true
                                    text: row.modelData.text
                                    textStyle: AppTypography.text14Regular.withColor(AppColors.textPrimary)
                                    wrapMode: Text.Wrap
                                }
                            }
                            MouseArea {
                                id: optionArea

                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: screen.controller.toggleOption(card.modelData.code, row.modelData.code)
                            }
                        }
                    }

                    TextField {
                        Layout.fillWidth: true
                        visible: card.modelData.otherChosen
                        placeholderText: I18n.t("new_survey_other_hint")
                        text: card.modelData.otherText
                        onTextEdited: screen.controller.setOtherText(card.modelData.code, text)
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: card.modelData.type === "slider"
                        spacing: 4

                        RowLayout {
                            Layout.fillWidth: true

                            AppText {
                                Layout.fillWidth: true
                                text: I18n.t("new_survey_slider_min")
                                textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                                elide: Text.ElideRight
                            }
                            AppText {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignRight
                                text: I18n.t("new_survey_slider_max")
                                textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                                elide: Text.ElideRight
                            }
                        }
                        Slider {
                            id: slider

                            objectName: "newSurveySlider_" + card.modelData.code
                            Layout.fillWidth: true
                            from: card.modelData.sliderMin
                            to: card.modelData.sliderMax
                            stepSize: 1
                            snapMode: Slider.SnapAlways
                            enabled: to > from
                            value: card.modelData.sliderValue
                            onMoved: screen.controller.setSlider(card.modelData.code, value)
                        }
                        AppText {
                            Layout.alignment: Qt.AlignHCenter
                            text: Math.round(slider.value) + " / " + card.modelData.sliderMax
                            textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                        }
                    }

                    TextArea {
                        objectName: "newSurveyText_" + card.modelData.code
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(Math.max(implicitHeight, 44), 100)
                        visible: card.modelData.type === "text"
                        placeholderText: I18n.t("new_survey_text_hint")
                        wrapMode: TextEdit.Wrap
                        text: card.modelData.textValue
                        Accessible.name: I18n.t("new_survey_text_hint")
                        onTextChanged: if (activeFocus) screen.controller.setText(card.modelData.code, text)
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "backButton"
                text: "cancel"
                onClicked: screen.controller.leave()
            }
            AppButton {
                objectName: "newSurveySubmit"
                filled: true
                text: screen.controller.submitJob.running ? "" : "new_survey_submit"
                enabled: screen.controller.canSubmit
                onClicked: screen.controller.submit()

                ProgressRing {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    color: AppColors.textPrimary
                    visible: screen.controller.submitJob.running
                }
            }
        }
    }

    DialogFrame {
        id: thanks

        objectName: "newSurveyThanks"
        closePolicy: Popup.NoAutoClose

        contentItem: ColumnLayout {
            spacing: 12

            AppText {
                Layout.alignment: Qt.AlignHCenter
                text: "\u2714"
                textStyle: AppTypography.text28SemiBold.withColor(AppColors.lightAccent)
            }
            AppText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: I18n.t("new_survey_thank_you")
                textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            AppText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: I18n.t("new_survey_thank_you_message")
                textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
            }
            AppButton {
                Layout.fillWidth: true
                filled: true
                text: "new_survey_back_home"
                onClicked: {
                    thanks.close();
                    screen.controller.leave();
                }
            }
        }
    }

    Rectangle {
        id: messageBar

        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 72
        width: Math.min(messageLabel.implicitWidth + 32, parent.width - 48)
        height: messageLabel.implicitHeight + 20
        radius: 8
        color: AppColors.divider
        border.color: AppColors.inactive

        AppText {
            id: messageLabel

            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }
        Timer {
            id: messageTimer

            interval: 4000
            onTriggered: messageBar.visible = false
        }
    }
}
