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

                Label {
                    required property var modelData

                    Layout.fillWidth: true
                    text: modelData.text
                    color: modelData.muted ? "#8A8A8A" : "#D0D0D0"
                    font.pixelSize: 14
                    lineHeight: 1.55
                    wrapMode: Text.Wrap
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
