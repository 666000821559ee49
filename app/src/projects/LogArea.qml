import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The workspace's job-log panel: the controller's last log lines in a scrolling list of plain-text
// lines, following the end while the user has not scrolled away from it.
Rectangle {
    id: root

    // The job log's LogController: lines, log, autoScroll, userScrolling, openLogFolder(),
    // copyLogToClipboard(), clearLog(), onScrollChanged(offset, maxExtent).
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

    function _scheduleFollow() {
        if (root.visible && root.controller && root.controller.autoScroll && !root.controller.userScrolling)
            followTimer.start();
    }

    color: AppColors.background
    // A hidden panel leaves the view where it is.
    onVisibleChanged: {
        if (!visible) {
            followTimer.stop();
            settleTimer.stop();
        }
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
        ListView {
            id: flick

            objectName: "logFlickable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.controller ? root.controller.lines : null
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            onContentYChanged: {
                if (root.controller)
                    root.controller.onScrollChanged(flick.contentY - flick.originY,
                                                    Math.max(0, flick.contentHeight - flick.height));
            }

            // Plain text rows: a tool may bring in hundreds of rows a second, and a row of Text costs a
            // fraction of a selectable TextEdit (no document, no cursor, no input handling). The copy
            // button takes the whole log.
            delegate: Text {
                required property string lineText

                width: ListView.view.width
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
                text: lineText
                color: AppColors.textBody
                font.family: root.lineFontFamily
                font.pixelSize: 12
            }
        }
    }

    Connections {
        target: root.controller
        ignoreUnknownSignals: true

        // Once a frame at most: the controller hands its new lines over in batches.
        function onLogChanged() {
            root._scheduleFollow();
        }

        function onAutoScrollChanged() {
            root._scheduleFollow();
        }

        // Lines that arrived while the view was still settling are followed once it is quiet.
        function onUserScrollingChanged() {
            root._scheduleFollow();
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
            if (!root.visible || !root.controller)
                return;
            flick.positionViewAtEnd();
            const end = Math.max(0, flick.contentHeight - flick.height);
            // Reporting the end position turns following back on, also when the view was there.
            root.controller.onScrollChanged(end, end);
        }
    }
}
