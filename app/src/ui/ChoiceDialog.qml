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

        PopupName {
            popup: popup
            name: root.title
        }

        background: Rectangle {
            color: AppColors.surfaceRaised
            radius: 10
            border.color: AppColors.outlineStrong
        }

        contentItem: ColumnLayout {
            spacing: 12

            Label {
                objectName: "choiceTitle"
                Layout.fillWidth: true
                text: root.title
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: AppColors.textStrong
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
                        color: piece.modelData.muted ? AppColors.textTertiary : AppColors.textBody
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
                            color: AppColors.notice
                            font.pixelSize: 15
                        }

                        Label {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            text: piece.modelData.text
                            color: AppColors.notice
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
                        color: AppColors.surface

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
                                        color: AppColors.success
                                        font.pixelSize: 14
                                        font.weight: Font.DemiBold
                                    }

                                    Label {
                                        Layout.fillWidth: true
                                        text: lineRow.modelData.text
                                        color: AppColors.textStrong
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
                                color: chip.modelData.warning ? AppColors.noticeFill : AppColors.successFill
                                border.color: chip.modelData.warning ? AppColors.notice : AppColors.success

                                Label {
                                    id: chipLabel

                                    anchors.centerIn: parent
                                    text: chip.modelData.text
                                    color: chip.modelData.warning ? AppColors.noticeText : AppColors.successText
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
                color: AppColors.textQuiet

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
                                   ? AppColors.error : AppColors.textStrong
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }

                        background: Rectangle {
                            radius: 6
                            color: answerButton.modelData.primary
                                   ? (answerButton.modelData.destructive ? AppColors.error : AppColors.accent)
                                   : AppColors.control
                            opacity: answerButton.down ? 0.8 : 1.0
                        }
                    }
                }
            }
        }
    }
}
