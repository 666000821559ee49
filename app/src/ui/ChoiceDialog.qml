import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// A modal choice: title, paragraphs, an optional link and a row of answer buttons. Emits
// answered() once with the index of the pressed button, -2 for the link or -1 when dismissed by a
// click outside; ChoiceDialogService turns the index into the caller's value.
Item {
    id: root

    required property string title
    required property var paragraphs   // [{text, muted}]
    required property var buttons      // [{label, primary, destructive}]
    property string linkLabel: ""

    signal answered(int index)

    property bool _done: false

    function _answer(index) {
        if (_done)
            return;
        _done = true;
        popup.close();
        root.answered(index);
    }

    anchors.fill: parent

    Popup {
        id: popup

        objectName: "choiceDialog"
        parent: root
        anchors.centerIn: parent
        width: 460
        modal: true
        visible: true
        padding: 24
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        Universal.theme: Universal.Dark
        onClosed: root._answer(-1)

        background: Rectangle {
            color: "#242424"
            radius: 10
            border.color: "#333333"
        }

        contentItem: ColumnLayout {
            spacing: 12

            Label {
                objectName: "choiceTitle"
                Layout.fillWidth: true
                text: root.title
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: "#F2F2F2"
                wrapMode: Text.Wrap
            }

            Repeater {
                model: root.paragraphs

                // One body piece: a paragraph, an amber warning, a panel of marked lines or a row
                // of chips, by its kind.
                ColumnLayout {
                    id: piece

                    required property var modelData
                    readonly property string kind: modelData.kind || "text"

                    Layout.fillWidth: true
                    spacing: 0

                    Label {
                        visible: piece.kind === "text"
                        Layout.fillWidth: true
                        text: piece.modelData.text
                        color: piece.modelData.muted ? "#8A8A8A" : "#D0D0D0"
                        font.pixelSize: 14
                        lineHeight: 1.55
                        wrapMode: Text.Wrap
                    }

                    RowLayout {
                        objectName: piece.kind === "warning" ? "choiceWarning" : ""
                        visible: piece.kind === "warning"
                        Layout.fillWidth: true
                        spacing: 8

                        Label {
                            Layout.alignment: Qt.AlignTop
                            text: "\u26A0"
                            color: "#F2A93B"
                            font.pixelSize: 15
                        }

                        Label {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            text: piece.modelData.text
                            color: "#F2A93B"
                            font.pixelSize: 13
                            lineHeight: 1.4
                            wrapMode: Text.Wrap
                        }
                    }

                    Rectangle {
                        objectName: piece.kind === "lines" ? "choiceLines" : ""
                        visible: piece.kind === "lines"
                        Layout.fillWidth: true
                        implicitHeight: linesColumn.implicitHeight + 20
                        radius: 6
                        color: "#1A1A1A"

                        ColumnLayout {
                            id: linesColumn

                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 6

                            Repeater {
                                model: piece.modelData.lines

                                RowLayout {
                                    id: lineRow

                                    required property var modelData

                                    Layout.fillWidth: true
                                    spacing: 8

                                    Label {
                                        Layout.preferredWidth: 16
                                        Layout.alignment: Qt.AlignTop
                                        text: lineRow.modelData.marker
                                        color: "#3CCB8A"
                                        font.pixelSize: 14
                                        font.weight: Font.DemiBold
                                    }

                                    Label {
                                        Layout.fillWidth: true
                                        text: lineRow.modelData.text
                                        color: "#F2F2F2"
                                        font.pixelSize: 13
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }
                    }

                    Flow {
                        visible: piece.kind === "chips"
                        Layout.fillWidth: true
                        spacing: 6

                        Repeater {
                            model: piece.modelData.chips

                            Rectangle {
                                id: chip

                                required property var modelData

                                objectName: "choiceChip"
                                implicitWidth: chipLabel.implicitWidth + 16
                                implicitHeight: chipLabel.implicitHeight + 8
                                radius: height / 2
                                color: chip.modelData.warning ? "#3A2E17" : "#163326"
                                border.color: chip.modelData.warning ? "#F2A93B" : "#3CCB8A"

                                Label {
                                    id: chipLabel

                                    anchors.centerIn: parent
                                    text: chip.modelData.text
                                    color: chip.modelData.warning ? "#F2C46B" : "#7EE0B2"
                                    font.pixelSize: 12
                                }
                            }
                        }
                    }
                }
            }

            Label {
                objectName: "choiceLink"
                visible: root.linkLabel !== ""
                text: root.linkLabel
                font.pixelSize: 12
                font.underline: true
                color: "#9A9A9A"

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root._answer(-2)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 8

                Item {
                    Layout.fillWidth: true
                }

                Repeater {
                    model: root.buttons

                    Button {
                        id: answerButton

                        required property var modelData
                        required property int index

                        objectName: "choiceButton" + index
                        implicitHeight: 36
                        leftPadding: 16
                        rightPadding: 16
                        text: modelData.label
                        onClicked: root._answer(index)

                        contentItem: Text {
                            text: answerButton.text
                            font.pixelSize: 14
                            font.weight: answerButton.modelData.primary ? 600 : 500
                            color: answerButton.modelData.destructive && !answerButton.modelData.primary
                                   ? AppColors.error : "#F5F5F5"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }

                        background: Rectangle {
                            radius: 6
                            color: answerButton.modelData.primary
                                   ? (answerButton.modelData.destructive ? AppColors.error : AppColors.accent)
                                   : "#3A3A3A"
                            opacity: answerButton.down ? 0.8 : 1.0
                        }
                    }
                }
            }
        }
    }
}
