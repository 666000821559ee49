import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Shows the text file held by a TextFileController: title bar with copy, line numbers and close,
// then the text with a line-number gutter and both scroll bars. Every line has the same height,
// so only the lines in view exist, for the text as for the gutter: a log of 50,000 lines shows as
// fast as one of fifty. The selection is a pair of character positions in the whole text, so it
// holds across lines and survives scrolling its lines out of view.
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
        if (root.controller.copy(root.selectedText, root.controller.shownText)) {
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

    function _clamp(value, low, high) {
        return Math.max(low, Math.min(high, value));
    }

    function _scrollBy(dx, dy) {
        flick.contentX = root._clamp(flick.contentX + dx, 0, Math.max(0, flick.contentWidth - flick.width));
        flick.contentY = root._clamp(flick.contentY + dy, 0, Math.max(0, flick.contentHeight - flick.height));
    }

    color: AppColors.surface
    focus: true
    Keys.onPressed: event => {
        if (event.key === Qt.Key_C) {
            root.copy();
            event.accepted = true;
        }
    }
    Component.onCompleted: root.forceActiveFocus()

    // The lines in view: the first one and how many fit, one more for a part line. The number of
    // rows follows the height alone, so scrolling never creates or destroys an item; past the last
    // line they hide.
    TextLineSlotsModel {
        id: lineSlots

        controller: root.controller
        firstLine: Math.floor(flick.contentY / root.lineHeight)
        slotCount: Math.ceil(flick.height / root.lineHeight) + 1
    }

    Connections {
        target: root.controller

        function onSelectionChanged() {
            textView.select(0, 0);
        }
    }

    Label {
        objectName: "noTextFile"
        anchors.centerIn: parent
        visible: root.controller.selectedFile === ""
        text: I18n.t("no_text_file_selected")
        color: AppColors.textTertiary
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: root.controller.selectedFile !== ""

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 40
            color: AppColors.surfaceRaised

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
                    color: AppColors.textStrong
                    elide: Text.ElideMiddle
                    Layout.maximumWidth: root.width / 2
                }
                Label {
                    objectName: "textFileSize"
                    text: root.controller.sizeText
                    color: AppColors.textTertiary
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
                color: AppColors.background
                clip: true

                // Only the numbers in view exist, one per row of the lines in view (see the text's
                // lines below); each sits at the bottom of its line's box, where the text puts the
                // glyphs of a line taller than its font. The numbers move with the text as one item.
                Item {
                    id: numbersView

                    anchors.fill: parent
                    anchors.rightMargin: 6

                    Item {
                        y: -flick.contentY
                        width: numbersView.width

                        Repeater {
                            model: lineSlots

                            Text {
                                required property int line
                                required property bool numberShown
                                required property string numberText
                                required property string numberName

                                objectName: numberName
                                visible: numberShown
                                y: line * root.lineHeight
                                width: numbersView.width
                                height: root.lineHeight
                                horizontalAlignment: Text.AlignRight
                                verticalAlignment: Text.AlignBottom
                                text: numberText
                                color: AppColors.textDisabled
                                font: charWidth.font
                                renderType: Text.NativeRendering
                            }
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
                contentWidth: Math.max(textView.contentWidth + 20, width - 16)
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

                Item {
                    id: textView

                    objectName: "textFileContent"
                    readonly property int lineCount: root.controller.lineCount
                    readonly property real contentHeight: textView.lineCount * root.lineHeight
                    readonly property real contentWidth: longestLine.advanceWidth
                    // The selection: character positions in the shown text; equal for none. The
                    // anchor stays where a drag began, the cursor follows the pointer.
                    property int selectionAnchor: 0
                    property int selectionCursor: 0
                    readonly property int selectionStart: Math.min(textView.selectionAnchor, textView.selectionCursor)
                    readonly property int selectionEnd: Math.max(textView.selectionAnchor, textView.selectionCursor)
                    readonly property string selectedText: textView.selectionEnd > textView.selectionStart
                                                           && root.controller.revision >= 0
                                                           ? root.controller.textBetween(textView.selectionStart, textView.selectionEnd) : ""
                    // Selects the characters from `start` up to `end` (positions in the whole text).
                    function select(start: int, end: int) {
                        textView.selectionAnchor = Math.max(0, start);
                        textView.selectionCursor = Math.max(0, end);
                    }

                    // The position in the whole text nearest to a point of this item.
                    function positionAt(x: real, y: real): int {
                        if (textView.lineCount === 0)
                            return 0;
                        const line = root._clamp(Math.floor(y / root.lineHeight), 0, textView.lineCount - 1);
                        const slot = lines.itemAt(line % Math.max(1, lineSlots.slotCount));
                        const shown = slot && slot.line === line ? slot : null;
                        const column = shown ? shown.positionAt(x - shown.x, root.lineHeight / 2)
                                             : Math.round(Math.max(0, x) / Math.max(1, charWidth.advanceWidth));
                        return root.controller.lineStart(line)
                                + Math.min(column, root.controller.lineText(line).length);
                    }

                    x: 8
                    // The whole view selects, also beside short lines and below the last one.
                    width: Math.max(textView.contentWidth, flick.contentWidth - 8)
                    height: Math.max(textView.contentHeight, flick.height)
                    onSelectedTextChanged: root.selectedText = textView.selectedText

                    TextMetrics {
                        id: longestLine

                        font: charWidth.font
                        text: root.controller.longestLine
                    }
                    TextMetrics {
                        id: charWidth

                        font.family: root.fontFamily
                        font.pixelSize: root.fontSize
                        text: "M"
                    }

                    Repeater {
                        id: lines

                        model: lineSlots

                        // One line of the text, at the bottom of its line's box like the gutter's
                        // numbers; it shows the part of the selection that falls on it. Its line and
                        // text come from the row it belongs to, filled from C++.
                        TextEdit {
                            id: lineView

                            required property int line
                            required property string lineText
                            required property int lineStart
                            required property bool shown
                            readonly property int selectedFrom: textView.selectionStart - lineView.lineStart
                            readonly property int selectedTo: textView.selectionEnd - lineView.lineStart

                            // Selecting can bring the text's change signal back into this
                            // function while it runs (seen when a line is filled while made):
                            // the outer call has already read the values, the inner one stops.
                            property bool showingSelection: false

                            function showSelection() {
                                if (lineView.showingSelection)
                                    return;
                                lineView.showingSelection = true;
                                const from = Math.max(0, lineView.selectedFrom);
                                const to = Math.min(lineView.length, lineView.selectedTo);
                                if (to > from)
                                    lineView.select(from, to);
                                else
                                    lineView.deselect();
                                lineView.showingSelection = false;
                            }

                            visible: lineView.shown
                            y: lineView.line * root.lineHeight
                            width: textView.width
                            height: root.lineHeight
                            verticalAlignment: TextEdit.AlignBottom
                            text: lineView.lineText
                            readOnly: true
                            activeFocusOnPress: false
                            persistentSelection: true
                            color: root.controller.shownAsJson ? "#6CB6FF" : AppColors.textBright
                            font: charWidth.font
                            // Glyphs drawn as the platform draws them: crisp at this small fixed
                            // size, and a scroll step costs a software-GL frame about a third less
                            // than the scalable default's shading does.
                            renderType: TextEdit.NativeRendering
                            textFormat: TextEdit.PlainText
                            onTextChanged: lineView.showSelection()
                            onSelectedFromChanged: lineView.showSelection()
                            onSelectedToChanged: lineView.showSelection()
                            Component.onCompleted: lineView.showSelection()
                        }
                    }

                    // Selects by pressing and dragging; a drag near an edge scrolls toward it.
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton
                        cursorShape: Qt.IBeamCursor
                        onPressed: mouse => {
                            const position = textView.positionAt(mouse.x, mouse.y);
                            textView.select(position, position);
                            root.dragSelecting = true;
                            root.forceActiveFocus();
                        }
                        onPositionChanged: mouse => {
                            if (!pressed)
                                return;
                            const inView = flick.mapFromItem(textView, mouse.x, mouse.y);
                            const dx = root.controller.edgeScrollDelta(inView.x, flick.width);
                            const dy = root.controller.edgeScrollDelta(inView.y, flick.height);
                            const before = Qt.point(flick.contentX, flick.contentY);
                            root._scrollBy(dx, dy);
                            // The text moved under the pointer by what was scrolled.
                            textView.selectionCursor = textView.positionAt(mouse.x + flick.contentX - before.x,
                                                                           mouse.y + flick.contentY - before.y);
                        }
                        onReleased: root.dragSelecting = false
                        onCanceled: root.dragSelecting = false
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
