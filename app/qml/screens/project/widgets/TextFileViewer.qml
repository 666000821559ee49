import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Shows the text file held by a TextFileController: title bar with copy, line numbers and close,
// then the text with a line-number gutter and both scroll bars.
Rectangle {
    id: root

    required property TextFileController controller

    readonly property int fontSize: 13
    property bool showLineNumbers: true
    property string selectedText: ""

    function copy() {
        if (root.selectedText !== "") {
            root.controller.copyText(root.selectedText);
            copiedBar.visible = true;
            copiedTimer.restart();
        } else {
            root.controller.copyText(textView.text);
        }
    }

    color: "#1B1B1B"
    focus: true
    Keys.onPressed: event => {
        if (event.key === Qt.Key_C) {
            root.copy();
            event.accepted = true;
        }
    }

    Label {
        objectName: "noTextFile"
        anchors.centerIn: parent
        visible: root.controller.selectedFile === ""
        text: I18n.t("no_text_file_selected")
        color: "#8A8A8A"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: root.controller.selectedFile !== ""

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 40
            color: "#232323"

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 8
                spacing: 8

                Label {
                    text: root.controller.isStructuredFile ? "{ }" : "\u2261"
                    color: "#9CC3FF"
                    font.pixelSize: 14
                }
                Label {
                    objectName: "textFileTitle"
                    text: root.controller.fileName !== "" ? root.controller.fileName : I18n.t("text_file_default_title")
                    font.bold: true
                    color: "#F0F0F0"
                    elide: Text.ElideMiddle
                    Layout.maximumWidth: root.width / 2
                }
                Label {
                    objectName: "textFileSize"
                    text: root.controller.sizeText
                    color: "#8A8A8A"
                }
                Item {
                    Layout.fillWidth: true
                }
                Label {
                    id: copiedBar

                    objectName: "textCopiedBar"
                    visible: false
                    text: I18n.t("text_copied")
                    color: "#7BD88F"
                }
                ToolButton {
                    objectName: "copyButton"
                    text: I18n.t("copy")
                    onClicked: root.copy()
                }
                ToolButton {
                    objectName: "lineNumbersButton"
                    text: "#"
                    checkable: true
                    checked: root.showLineNumbers
                    onToggled: root.showLineNumbers = checked
                }
                ToolButton {
                    objectName: "closeButton"
                    text: I18n.t("close")
                    onClicked: root.controller.clearSelection()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                objectName: "lineNumberGutter"
                visible: root.showLineNumbers
                Layout.fillHeight: true
                implicitWidth: root.controller.selectedFile !== "" ? root.controller.gutterWidth() : 0
                color: "#151515"
                clip: true

                Text {
                    objectName: "lineNumbers"
                    y: -flick.contentY
                    width: parent.width - 6
                    horizontalAlignment: Text.AlignRight
                    text: root.controller.selectedFile !== "" ? root.controller.lineNumbersText() : ""
                    color: "#6A6A6A"
                    font: textView.font
                }
            }

            Flickable {
                id: flick

                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                interactive: false
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: Math.max(textView.implicitWidth + 20, width - 16)
                // Room below the text for the 20 extra line numbers and most of a page.
                contentHeight: (textView.lineCount + 20) * metrics.height + 0.8 * height

                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AlwaysOn
                    width: 16
                    minimumSize: 50 / Math.max(flick.height, 1)
                }
                ScrollBar.horizontal: ScrollBar {
                    policy: ScrollBar.AlwaysOn
                    height: 16
                    minimumSize: 50 / Math.max(flick.width, 1)
                }

                WheelHandler {
                    onWheel: event => {
                        const shift = event.modifiers & Qt.ShiftModifier;
                        const delta = event.angleDelta.y !== 0 ? event.angleDelta.y : event.angleDelta.x;
                        if (shift)
                            flick.contentX = Math.max(0, Math.min(flick.contentWidth - flick.width, flick.contentX - delta));
                        else
                            flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height, flick.contentY - delta));
                    }
                }

                TextEdit {
                    id: textView

                    objectName: "textFileContent"
                    x: 8
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    text: root.controller.shownText
                    color: root.controller.shownAsJson ? "#6CB6FF" : "#FFFFFF"
                    font.family: "monospace"
                    font.pixelSize: root.fontSize
                    textFormat: TextEdit.PlainText
                    onSelectedTextChanged: {
                        root.selectedText = selectedText;
                        root.forceActiveFocus();
                    }
                }
            }
        }
    }

    FontMetrics {
        id: metrics

        font: textView.font
    }

    Timer {
        id: copiedTimer

        interval: 1000
        onTriggered: copiedBar.visible = false
    }
}
