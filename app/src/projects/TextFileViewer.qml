import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Shows the text file held by a TextFileController: title bar with copy, line numbers and close,
// then the text with a line-number gutter and both scroll bars. Every line has the same height,
// so the gutter is one Text drawn in step with the text.
Rectangle {
    id: root

    required property TextFileController controller

    readonly property int fontSize: 13
    readonly property real lineHeight: root.controller.lineHeight
    readonly property string fontFamily: root._firstFamily(["Consolas", "Menlo"])
    property bool showLineNumbers: true
    property string selectedText: ""
    // The pointer is down in the text and moving: a drag near an edge scrolls toward it.
    property bool dragSelecting: false

    function copy() {
        if (root.controller.copy(root.selectedText, textView.text)) {
            copiedBar.visible = true;
            copiedTimer.restart();
        }
    }

    function _firstFamily(names) {
        const installed = Qt.fontFamilies();
        for (const name of names) {
            if (installed.indexOf(name) >= 0)
                return name;
        }
        return "monospace";
    }

    // The text is put into the document directly, already at its line height.
    function _showContent() {
        root.controller.showText(textView.textDocument, root.controller.shownText, root.lineHeight);
    }

    function _clamp(value, low, high) {
        return Math.max(low, Math.min(high, value));
    }

    function _scrollBy(dx, dy) {
        flick.contentX = root._clamp(flick.contentX + dx, 0, Math.max(0, flick.contentWidth - flick.width));
        flick.contentY = root._clamp(flick.contentY + dy, 0, Math.max(0, flick.contentHeight - flick.height));
    }

    color: "#1B1B1B"
    focus: true
    Keys.onPressed: event => {
        if (event.key === Qt.Key_C) {
            root.copy();
            event.accepted = true;
        }
    }
    Component.onCompleted: root.forceActiveFocus()

    Connections {
        target: root.controller

        function onSelectionChanged() {
            root.selectedText = "";
            root._showContent();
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
                    objectName: "fileKindIcon"
                    text: root.controller.isStructuredFile ? "{ }" : "\u2261"
                    color: "#9CC3FF"
                    font.pixelSize: 14
                    font.bold: true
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
                    focusPolicy: Qt.NoFocus
                    onClicked: root.copy()
                }
                ToolButton {
                    objectName: "lineNumbersButton"
                    text: "#"
                    font.bold: true
                    checkable: true
                    checked: root.showLineNumbers
                    focusPolicy: Qt.NoFocus
                    onToggled: {
                        root.controller.lineNumbersToggled();
                        root.showLineNumbers = checked;
                    }
                }
                ToolButton {
                    objectName: "closeButton"
                    text: I18n.t("close")
                    focusPolicy: Qt.NoFocus
                    onClicked: root.controller.close()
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

                // Only the numbers in view exist; each sits at the bottom of its line's box, where the
                // text puts the glyphs of a line taller than its font.
                Item {
                    id: numbersView

                    readonly property int first: Math.max(0, Math.floor(flick.contentY / root.lineHeight))
                    readonly property int inView: Math.ceil(height / root.lineHeight) + 1

                    anchors.fill: parent
                    anchors.rightMargin: 6

                    Repeater {
                        model: root.controller.selectedFile === "" ? 0
                               : Math.max(0, Math.min(numbersView.inView,
                                                      root.controller.lastLineNumber - numbersView.first))

                        Text {
                            required property int index
                            readonly property int number: numbersView.first + index + 1

                            objectName: "lineNumber" + number
                            y: (number - 1) * root.lineHeight - flick.contentY
                            width: numbersView.width
                            height: root.lineHeight
                            horizontalAlignment: Text.AlignRight
                            verticalAlignment: Text.AlignBottom
                            text: number
                            color: "#6A6A6A"
                            font: textView.font
                        }
                    }
                }
            }

            Flickable {
                id: flick

                objectName: "textFlickable"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                // The text moves only by the wheel, the bars and a selecting drag.
                interactive: false
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: Math.max(textView.implicitWidth + 20, width - 16)
                // Room below the text for the 20 extra line numbers and most of a page.
                contentHeight: (textView.lineCount + 20) * root.lineHeight + 0.8 * height

                ScrollBar.vertical: ScrollBar {
                    objectName: "verticalBar"
                    policy: ScrollBar.AlwaysOn
                    width: 16
                    minimumSize: 50 / Math.max(flick.height, 1)
                }
                ScrollBar.horizontal: ScrollBar {
                    objectName: "horizontalBar"
                    policy: ScrollBar.AlwaysOn
                    height: 16
                    minimumSize: 50 / Math.max(flick.width, 1)
                }

                WheelHandler {
                    onWheel: event => {
                        const delta = event.angleDelta.y !== 0 ? event.angleDelta.y : event.angleDelta.x;
                        if (event.modifiers & Qt.ShiftModifier)
                            root._scrollBy(-delta, 0);
                        else
                            root._scrollBy(0, -delta);
                    }
                }

                TextEdit {
                    id: textView

                    objectName: "textFileContent"
                    x: 8
                    // The whole view selects, also beside short lines and below the last one.
                    width: Math.max(implicitWidth, flick.contentWidth - 8)
                    height: Math.max(implicitHeight, flick.height)
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    color: root.controller.shownAsJson ? "#6CB6FF" : "#FFFFFF"
                    font.family: root.fontFamily
                    font.pixelSize: root.fontSize
                    textFormat: TextEdit.PlainText
                    Component.onCompleted: root._showContent()
                    onSelectedTextChanged: {
                        root.selectedText = selectedText;
                        root.forceActiveFocus();
                    }

                    // Watches a selecting drag without taking it from the text.
                    PointHandler {
                        id: dragWatch

                        acceptedButtons: Qt.LeftButton
                        onActiveChanged: root.dragSelecting = active
                        onPointChanged: {
                            if (!active)
                                return;
                            const inView = flick.mapFromItem(textView, point.position.x, point.position.y);
                            root._scrollBy(root.controller.edgeScrollDelta(inView.x, flick.width),
                                           root.controller.edgeScrollDelta(inView.y, flick.height));
                        }
                    }
                }
            }
        }
    }

    Timer {
        id: copiedTimer

        interval: 1000
        onTriggered: copiedBar.visible = false
    }
}
