import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The workspace's job-log panel: the controller's last log lines in a scrolling list of plain-text
// lines, following the end while the user has not scrolled away from it.
Rectangle {
    id: root

    // The job log's LogController: lines (with the selection), log, autoScroll, userScrolling,
    // shown, openLogFolder(), copyLogToClipboard(), copySelection(), clearLog(),
    // onScrollChanged(offset, maxExtent).
    required property var controller
    property bool showHeading: true

    readonly property alias flickable: flick
    // A jump to the end is scheduled and has not happened yet.
    readonly property bool followPending: followTimer.running || settleTimer.running

    // Moves the view to the end at once and turns following back on.
    function jumpToEnd() {
        settleTimer.restart();
    }

    // Looked up once for all rows, not once per row made.
    readonly property string lineFontFamily: Qt.fontFamilies().indexOf("Consolas") >= 0 ? "Consolas" : "monospace"
    readonly property font lineFont: Qt.font({ family: root.lineFontFamily, pixelSize: 12 })

    // Lines came while the view was settling from a scroll; they are followed once it is quiet.
    property bool _followOwed: false

    function _scheduleFollow() {
        if (!root.visible || !root.controller || !root.controller.autoScroll)
            return;
        if (root.controller.userScrolling)
            root._followOwed = true;
        else
            followTimer.start();
    }

    function _toEnd() {
        flick.positionViewAtEnd();
        // Reporting the end position turns following back on, also when the view was there. While
        // following, the move reports itself: reporting it again would start the quiet wait anew
        // after every jump, and its end another jump, for as long as the view is shown.
        if (!root.controller.autoScroll) {
            const end = Math.max(0, flick.contentHeight - flick.height);
            root.controller.onScrollChanged(end, end);
        }
    }

    // Someone can read the lines: the panel is visible in a window that is not minimized. Only
    // then does the controller hand new lines to the view.
    readonly property bool _seen: root.visible && root.Window.window !== null
                                  && root.Window.visibility !== Window.Minimized
                                  && root.Window.visibility !== Window.Hidden

    Binding {
        target: root.controller
        property: "shown"
        value: root._seen
        when: root.controller !== null
    }

    color: AppColors.background
    // A hidden panel leaves the view where it is; shown again (also made again, as a tab's view
    // is), it shows the end of the log while it follows the end.
    on_SeenChanged: {
        if (!root._seen) {
            followTimer.stop();
            settleTimer.stop();
        } else if (root.controller && root.controller.autoScroll) {
            root._toEnd();
            settleTimer.restart();
        }
    }
    Component.onCompleted: {
        // The fonts and emoji of the first lines, loaded now rather than amid a tool's flood.
        LogTextLayout.prepare(root.lineFont);
        if (root._seen && root.controller && root.controller.autoScroll) {
            root._toEnd();
            settleTimer.restart();
        }
    }
    Component.onDestruction: {
        if (root.controller)
            root.controller.shown = false;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            Label {
                objectName: "logHeading"
                visible: root.showHeading
                text: I18n.t("log")
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: AppColors.textHeading
            }
            Item {
                Layout.fillWidth: true
            }
            Repeater {
                model: [
                    { name: "openLogFolderButton", tip: "open_log_folder", icon: "ic_18_linear_folder-open.png" },
                    { name: "scrollToBottomButton", tip: "scroll_to_bottom", icon: "ic_18_linear_bottom.png" },
                    { name: "copyLogButton", tip: "copy_log", icon: "ic_18_linear_copy.png" },
                    { name: "clearLogButton", tip: "clear_log", icon: "ic_18_linear_eraser.png" }
                ]

                ToolButton {
                    required property var modelData
                    required property int index

                    objectName: modelData.name
                    Accessible.name: I18n.t(modelData.tip)
                    implicitWidth: 26
                    implicitHeight: 26
                    icon.source: "qrc:/assets/images/" + modelData.icon
                    icon.width: 18
                    icon.height: 18
                    icon.color: "transparent"
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t(modelData.tip)
                    onClicked: {
                        switch (index) {
                        case 0: root.controller.openLogFolder(); break;
                        case 1: root.jumpToEnd(); break;
                        case 2: root.controller.copyLogToClipboard(); break;
                        case 3: root.controller.clearLog(); break;
                        }
                    }
                }
            }
        }

        // One row per line: only the rows in view are laid out, so a batch of new lines costs
        // the rows it brings into view, whatever the length of the log.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: flick

                objectName: "logFlickable"
                anchors.fill: parent
                clip: true
                model: root.controller ? root.controller.lines : null
                reuseItems: true
                // Rows only for the lines in view: while following a flood, every row kept ready
                // above the view would be a line laid out and drawn that nobody sees.
                cacheBuffer: 0
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    id: verticalBar
                }

                // A new size keeps the end in view while following (a tab's view gets its size
                // after it is made).
                onHeightChanged: {
                    if (root._seen && root.controller && root.controller.autoScroll && flick.count > 0)
                        root._toEnd();
                }
                onContentYChanged: {
                    if (root.controller)
                        root.controller.onScrollChanged(flick.contentY - flick.originY,
                                                        Math.max(0, flick.contentHeight - flick.height));
                }

                Keys.onPressed: event => {
                    if (event.matches(StandardKey.Copy) && root.controller) {
                        root.controller.copySelection();
                        event.accepted = true;
                    }
                }

                // Plain text rows: a tool may bring in hundreds of rows a second, and a LogRow
                // costs a fraction of a selectable TextEdit (no document, no cursor, no input
                // handling) and of a Text (laid out once for each line and width, shared with the
                // hit tests below; a colour emoji shaped once, not once a row). The selection is
                // the lines model's; a row draws its part of it behind its glyphs where
                // LogTextLayout, from the same layout, puts its characters (an emoji or a Korean
                // syllable is wider than a Latin letter, also in a monospace font). The copy
                // button takes the last 1000 lines, all the view keeps.
                delegate: LogRow {
                    id: row

                    required property string lineText
                    required property int selectedFrom
                    required property int selectedTo

                    width: ListView.view.width
                    text: row.lineText
                    color: AppColors.textBody
                    font: root.lineFont
                    // Read out as a Text item's line is.
                    Accessible.role: Accessible.StaticText
                    Accessible.name: row.lineText

                    Loader {
                        z: -1
                        active: row.selectedTo > row.selectedFrom
                        sourceComponent: Item {
                            Repeater {
                                model: LogTextLayout.rectangles(row.text, row.font, row.width, row.selectedFrom, row.selectedTo)

                                Rectangle {
                                    required property rect modelData

                                    objectName: "logSelectionPart"
                                    x: modelData.x
                                    y: modelData.y
                                    width: modelData.width
                                    height: modelData.height
                                    color: AppColors.accent
                                    opacity: 0.45
                                }
                            }
                        }
                    }
                }
            }

            // Selects by pressing and dragging over the rows; a drag past the top or the bottom
            // scrolls toward it. The wheel and the bar scroll the list beneath.
            MouseArea {
                id: selecting

                objectName: "logSelectionArea"
                anchors.fill: parent
                anchors.rightMargin: verticalBar.width
                acceptedButtons: Qt.LeftButton
                cursorShape: Qt.IBeamCursor
                property var anchorPlace: null

                onPressed: mouse => {
                    flick.forceActiveFocus();
                    selecting.anchorPlace = root._placeAt(mouse.x, mouse.y);
                    if (selecting.anchorPlace && root.controller)
                        root.controller.lines.select(selecting.anchorPlace.row, selecting.anchorPlace.column,
                                                     selecting.anchorPlace.row, selecting.anchorPlace.column);
                }
                onPositionChanged: mouse => {
                    if (!pressed || !selecting.anchorPlace || !root.controller)
                        return;
                    if (mouse.y < 0)
                        flick.contentY = Math.max(flick.originY, flick.contentY + mouse.y);
                    else if (mouse.y > height)
                        flick.contentY = Math.min(flick.originY + Math.max(0, flick.contentHeight - flick.height),
                                                  flick.contentY + mouse.y - height);
                    const cursor = root._placeAt(mouse.x, Math.max(0, Math.min(height - 1, mouse.y)));
                    if (cursor)
                        root.controller.lines.select(selecting.anchorPlace.row, selecting.anchorPlace.column,
                                                     cursor.row, cursor.column);
                }
            }
        }
    }

    // The row and the character edge (a UTF-16 offset into the row's text) under a point of the
    // view; past the last row, the end of the last line. Null for an empty log.
    function _placeAt(x: real, y: real): var {
        if (!root.controller || flick.count === 0)
            return null;
        const cy = y + flick.contentY;
        let index = flick.indexAt(x + flick.contentX, cy);
        if (index < 0) {
            const first = flick.itemAtIndex(0);
            return first && cy < first.y ? { row: 0, column: 0 } : { row: flick.count, column: 0 };
        }
        const item = flick.itemAtIndex(index);
        return {
            row: index,
            column: LogTextLayout.positionAt(item.text, item.font, item.width, x + flick.contentX - item.x, cy - item.y)
        };
    }

    Connections {
        target: root.controller
        ignoreUnknownSignals: true

        // A few times a second at most: the controller hands its new lines over in batches. The
        // jump comes in the same turn, so the new rows and the jump make one frame.
        function onLogChanged() {
            if (root._seen && root.controller.autoScroll && !root.controller.userScrolling)
                root._toEnd();
            else
                root._scheduleFollow();
        }

        function onAutoScrollChanged() {
            root._scheduleFollow();
        }

        function onUserScrollingChanged() {
            if (!root.controller.userScrolling && root._followOwed) {
                root._followOwed = false;
                root._scheduleFollow();
            }
        }
    }

    // A burst of lines makes one jump, and a steady stream one jump every 100 ms: new lines do not
    // push a pending jump further out.
    Timer {
        id: followTimer

        interval: 100
        onTriggered: settleTimer.restart()
    }

    // Lets the text lay out its new lines before the end is measured.
    Timer {
        id: settleTimer

        interval: 50
        onTriggered: {
            if (root.visible && root.controller)
                root._toEnd();
        }
    }
}
