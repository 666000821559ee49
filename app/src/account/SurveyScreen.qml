import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The onboarding survey: one page of questions answered once before the main screen. No way
// back; the start button follows the completion rule of the controller.
Page {
    id: screen

    required property SurveyController controller

    objectName: "surveyScreen"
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
    }

    header: Rectangle {
        implicitHeight: 56
        color: AppColors.background

        AppText {
            anchors.centerIn: parent
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            text: I18n.t("survey_title")
            textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
            elide: Text.ElideRight
        }
    }

    // The start button stays in reach below the questions, also in a short window.
    footer: Rectangle {
        implicitHeight: 80
        color: AppColors.background
        visible: !screen.controller.loadJob.running && screen.controller.loadJob.errorText === ""

        AppButton {
            id: startButton

            objectName: "surveyStart"
            anchors.centerIn: parent
            width: Math.min(640, parent.width - 48)
            implicitHeight: 48
            filled: true
            text: screen.controller.submitJob.running ? "" : "survey_start_using"
            enabled: screen.controller.complete && !screen.controller.submitJob.running
            onClicked: screen.controller.submit()

            ProgressRing {
                anchors.centerIn: parent
                width: 20
                height: 20
                color: AppColors.textPrimary
                visible: screen.controller.submitJob.running
            }
        }
    }

    ProgressRing {
        objectName: "surveyLoading"
        anchors.centerIn: parent
        width: 40
        height: 40
        visible: screen.controller.loadJob.running
    }

    ColumnLayout {
        objectName: "surveyError"
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 48)
        spacing: 16
        visible: !screen.controller.loadJob.running && screen.controller.loadJob.errorText !== ""

        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: screen.controller.loadJob.errorText
            textStyle: AppTypography.text15Regular.withColor(AppColors.textSecondary)
            wrapMode: Text.Wrap
        }
        AppButton {
            objectName: "surveyRetry"
            Layout.alignment: Qt.AlignHCenter
            text: "cloud_retry"
            onClicked: screen.controller.load()
        }
    }

    Flickable {
        id: scroller

        objectName: "surveyList"
        anchors.fill: parent
        visible: !screen.controller.loadJob.running && screen.controller.loadJob.errorText === ""
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column

            x: (scroller.width - width) / 2
            y: 24
            width: Math.min(640, scroller.width - 48)
            spacing: 16

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: welcome.implicitHeight + 40
                radius: 12
                color: AppColors.surface
                border.color: AppColors.divider

                ColumnLayout {
                    id: welcome

                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 8

                    AppText {
                        Layout.fillWidth: true
                        text: I18n.t("survey_welcome_title")
                        textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: I18n.t("survey_welcome_subtitle", { count: screen.controller.questionCount })
                        textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                        wrapMode: Text.Wrap
                    }
                }
            }

            Repeater {
                model: screen.controller.questions

                delegate: Rectangle {
                    id: card

                    required property var modelData
                    required property int index

                    objectName: "surveyQuestion_" + modelData.code
                    Layout.fillWidth: true
                    implicitHeight: cardColumn.implicitHeight + 40
                    radius: 12
                    color: AppColors.surface
                    border.color: AppColors.divider

                    ColumnLayout {
                        id: cardColumn

                        anchors.fill: parent
                        anchors.margins: 20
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
                                    text: String(card.index + 1)
                                    textStyle: AppTypography.text13SemiBold.withColor(AppColors.textPrimary)
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4

                                AppText {
                                    Layout.fillWidth: true
                                    text: card.modelData.text
                                    textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
                                    wrapMode: Text.Wrap
                                }
                                AppText {
                                    Layout.fillWidth: true
                                    visible: card.modelData.hintMultiple
                                    text: I18n.t("survey_multiple_allowed")
                                    textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                                    wrapMode: Text.Wrap
                                }
                            }
                        }

                        Repeater {
                            model: card.modelData.options

                            delegate: Rectangle {
                                id: row

                                required property var modelData

                                objectName: "surveyOption_" + card.modelData.code + "_" + modelData.code
                                Layout.fillWidth: true
                                implicitHeight: Math.max(44, optionText.implicitHeight + 20)
                                radius: 8
                                color: modelData.chosen ? AppColors.accentTint : (optionArea.containsMouse ? AppColors.veilFaint : "transparent")
                                border.color: modelData.chosen ? AppColors.lightAccent : AppColors.divider
                                Accessible.role: card.modelData.multiple ? Accessible.CheckBox : Accessible.RadioButton
                                Accessible.name: modelData.text
                                Accessible.checkable: true
                                Accessible.checked: modelData.chosen
                                Accessible.onPressAction: screen.controller.choose(card.index, row.modelData.code)

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 14
                                    anchors.rightMargin: 14
                                    spacing: 12

                                    Rectangle {
                                        implicitWidth: 18
                                        implicitHeight: 18
                                        radius: card.modelData.multiple ? 4 : 9
                                        color: row.modelData.chosen ? AppColors.lightAccent : "transparent"
                                        border.color: row.modelData.chosen ? AppColors.lightAccent : AppColors.textTertiary
                                        border.width: 2

                                        AppText {
                                            anchors.centerIn: parent
                                            visible: row.modelData.chosen
                                            text: "\u2713"
                                            textStyle: AppTypography.text12SemiBold.withColor(AppColors.textPrimary)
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
                                    onClicked: screen.controller.choose(card.index, row.modelData.code)
                                }
                            }
                        }

                        TextField {
                            id: otherField

                            // Typing does not rebuild the card; the warning follows the field.
                            readonly property bool missing: card.modelData.otherChosen && text.trim() === ""

                            objectName: "surveyOther_" + card.modelData.code
                            Layout.fillWidth: true
                            visible: card.modelData.otherChosen
                            placeholderText: I18n.t("survey_other_hint")
                            text: card.modelData.otherText
                            Accessible.name: I18n.t("survey_other_hint")
                            onTextEdited: screen.controller.setOtherText(card.index, text)
                            background: Rectangle {
                                radius: 6
                                color: AppColors.background
                                border.width: 1
                                border.color: otherField.missing ? AppColors.warning : AppColors.inactive
                            }
                        }
                        AppText {
                            Layout.fillWidth: true
                            visible: otherField.missing
                            text: I18n.t("survey_other_required")
                            textStyle: AppTypography.text12Regular.withColor(AppColors.warning)
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: messageBar

        objectName: "surveyMessage"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(messageLabel.implicitWidth + 32, parent.width - 48)
        height: messageLabel.implicitHeight + 20
        radius: 8
        color: AppColors.error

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
