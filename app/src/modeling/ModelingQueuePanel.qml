import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The modeling queue panel: slides in from the right edge over the open screen, 440 wide and the
// window's full height. Everything it shows and does is its controller's.
Popup {
    id: panel

    required property ModelingQueuePanelController controller
    // What closed it; the panel has no result.
    property string action: ""

    readonly property color runningColor: AppColors.lightAccent

    objectName: "modelingQueuePanel"
    parent: Overlay.overlay
    x: parent ? parent.width - width : 0
    y: 0
    width: 440
    height: parent ? parent.height : 720
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    PopupName {
        popup: panel
        name: I18n.t("queue_panel_title")
    }

    Connections {
        target: panel.controller

        function onCloseRequested() {
            panel.close();
        }
    }

    Overlay.modal: Rectangle {
        color: AppColors.scrimLight
        Accessible.name: I18n.t("queue_panel_title")
    }

    enter: Transition {
        NumberAnimation {
            property: "x"
            from: panel.parent ? panel.parent.width : 440
            to: panel.parent ? panel.parent.width - panel.width : 0
            duration: 180
            easing.type: Easing.OutCubic
        }
    }

    background: Rectangle {
        objectName: "modelingQueuePanelSurface"
        color: AppColors.surface

        Rectangle {
            width: 1
            height: parent.height
            color: AppColors.outlineStrong
        }
    }

    // The content is made as the popup completes, in one step that cannot be cut; so it holds
    // only loaders, and each part is made in the background a slice at a time.
    contentItem: ColumnLayout {
        spacing: 0

        // Header
        Loader {
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.bottomMargin: 14
            asynchronous: true

            // A loader in a layout hands its width to nobody: the part takes it itself.
            sourceComponent: ColumnLayout {
                width: parent ? parent.width : implicitWidth
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    AppText {
                        objectName: "queuePanelTitle"
                        Layout.fillWidth: true
                        text: I18n.t("queue_panel_title")
                        textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
                        elide: Text.ElideRight
                    }
                    QueueIconAction {
                        objectName: "queuePanelInfo"
                        tooltip: I18n.t("queue_panel_one_job_at_a_time")

                        // A drawn "ⓘ": only a CJK font holds that character here, and opening
                        // one for a single mark holds the UI thread for milliseconds.
                        contentItem: Item {
                            Rectangle {
                                anchors.centerIn: parent
                                width: 15
                                height: 15
                                radius: 7.5
                                color: "transparent"
                                border.width: 1.2
                                border.color: AppColors.textSecondary
                            }
                            AppText {
                                anchors.centerIn: parent
                                text: "i"
                                textStyle: AppTypography.text11SemiBold.withColor(AppColors.textSecondary)
                            }
                        }
                    }
                    QueueIconAction {
                        objectName: "queuePanelClose"
                        glyph: "✕"
                        tooltip: I18n.t("close")
                        onClicked: panel.close()
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    Switch {
                        objectName: "queueAutoStartSwitch"
                        checked: panel.controller.autoStartNext
                        onToggled: {
                            panel.controller.setAutoStart(checked);
                            // The user's toggle replaced the binding; the queue stays the one truth.
                            checked = Qt.binding(() => panel.controller.autoStartNext);
                        }
                        Accessible.name: I18n.t("queue_panel_auto_start")
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        AppText {
                            Layout.fillWidth: true
                            text: I18n.t("queue_panel_auto_start")
                            textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                            wrapMode: Text.Wrap
                        }
                        AppText {
                            objectName: "queueAutoStartText"
                            Layout.fillWidth: true
                            text: panel.controller.autoStartText
                            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppColors.outlineStrong
        }

        // Hold banner: made only while the queue is held, in the background like the rest of what
        // the panel's first frame can do without.
        Loader {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 0
            active: panel.controller.holdVisible
            visible: active
            asynchronous: true

            sourceComponent: Rectangle {
                objectName: "queueHoldBanner"
                width: parent ? parent.width : implicitWidth
                implicitHeight: holdColumn.implicitHeight + 24
                radius: 8
                color: "#2A2410"
                border.width: 1
                border.color: "#6B5A12"

                ColumnLayout {
                    id: holdColumn

                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Text {
                            text: "◷"
                            color: AppColors.warning
                            font.pixelSize: 16
                            Layout.alignment: Qt.AlignTop
                        }
                        AppText {
                            objectName: "queueHoldText"
                            Layout.fillWidth: true
                            text: panel.controller.holdText
                            textStyle: AppTypography.text13Regular.withColor(AppColors.textPrimary)
                            wrapMode: Text.Wrap
                        }
                    }
                    AppButton {
                        objectName: "queueHoldStart"
                        Layout.alignment: Qt.AlignRight
                        filled: true
                        text: "queue_start_next_job"
                        onClicked: panel.controller.startNextJob()
                    }
                }
            }
        }

        // Body
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The empty state is made only for an empty queue.
            Loader {
                anchors.centerIn: parent
                width: parent.width - 64
                active: panel.controller.empty
                visible: active
                asynchronous: true
                sourceComponent: emptyComponent
            }

            Component {
                id: emptyComponent

                ColumnLayout {
                    objectName: "queueEmptyState"
                    spacing: 10

                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "≡"
                        color: AppColors.textTertiary
                        font.pixelSize: 36
                    }
                    AppText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: I18n.t("queue_panel_empty_title")
                        textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: I18n.t("queue_panel_empty_body")
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
                        wrapMode: Text.Wrap
                    }
                }
            }

            // The list is made in the background while the panel slides in: with hundreds of jobs
            // the panel's first frame does not wait for it.
            Loader {
                objectName: "queueBodyLoader"
                anchors.fill: parent
                anchors.topMargin: 8
                visible: !panel.controller.empty
                asynchronous: true
                sourceComponent: bodyComponent
            }

            Component {
                id: bodyComponent

                ListView {
                    id: list

                    objectName: "queueBody"
                    clip: true
                    model: panel.controller.body
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    delegate: Item {
                        id: row

                        required property int index
                        required property string kind
                        required property string jobId
                        required property string title
                        required property string preset
                        required property string meta
                        required property int queueIndex
                        required property bool isFirst
                        required property bool isLast
                        required property string status
                        required property string statusLine
                        required property string failureReason
                        required property bool canRetry
                        required property string sectionText
                        required property string sectionAction

                        width: list.width
                        // Until its content is made a row holds its usual height, so the list
                        // does not jump when it fills in.
                        height: loader.item ? loader.item.implicitHeight
                              : row.kind === "section" ? 36 : row.kind === "queued" ? 64
                              : row.kind === "running" ? 150 : 62
                        z: queuedDrag.active ? 10 : 0

                        // Rows are made a few at a time between frames: opening the panel or a
                        // long scroll never holds the UI thread for a whole screenful of rows.
                        Loader {
                            id: loader

                            width: parent.width
                            asynchronous: true
                            sourceComponent: row.kind === "section" ? sectionComponent
                                           : row.kind === "running" ? runningComponent
                                           : row.kind === "queued" ? queuedComponent : historyComponent
                        }

                        // Dragging a waiting row by its handle: where it is let go decides its new place.
                        QtObject {
                            id: queuedDrag

                            property bool active: false
                        }

                        Component {
                            id: sectionComponent

                            RowLayout {
                                implicitHeight: 36
                                spacing: 8

                                AppText {
                                    objectName: "queueSection_" + row.index
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 20
                                    text: row.sectionText
                                    textStyle: AppTypography.text12SemiBold.withColor(AppColors.textTertiary)
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                                Button {
                                    objectName: "queueClearHistory"
                                    Accessible.name: I18n.t("queue_panel_clear")
                                    visible: row.sectionAction === "clear"
                                    Layout.rightMargin: 12
                                    flat: true
                                    implicitHeight: 28
                                    contentItem: AppText {
                                        text: I18n.t("queue_panel_clear")
                                        textStyle: AppTypography.text12Medium.withColor(AppColors.lightAccent)
                                    }
                                    onClicked: panel.controller.clearHistory()
                                }
                            }
                        }

                        Component {
                            id: runningComponent

                            Item {
                                implicitHeight: card.implicitHeight + 12

                                Rectangle {
                                    id: card

                                    objectName: "queueRunningCard"
                                    x: 16
                                    width: parent.width - 32
                                    implicitHeight: cardColumn.implicitHeight + 28
                                    radius: 8
                                    color: AppColors.accentTint
                                    border.width: 1
                                    border.color: panel.runningColor

                                    ColumnLayout {
                                        id: cardColumn

                                        anchors.fill: parent
                                        anchors.margins: 14
                                        spacing: 8

                                        QueueJobTitle {
                                            Layout.fillWidth: true
                                            title: panel.controller.runningTitle
                                            preset: panel.controller.runningPreset
                                            meta: panel.controller.runningMeta
                                            compact: false
                                        }
                                        AppText {
                                            objectName: "queueRunningPhase"
                                            Layout.fillWidth: true
                                            text: panel.controller.runningPhaseText
                                            textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                                            wrapMode: Text.Wrap
                                        }
                                        ProgressBar {
                                            objectName: "queueRunningProgress"
                                            Accessible.name: I18n.t("queue_panel_progress")
                                            Layout.fillWidth: true
                                            indeterminate: panel.controller.job.progress < 0
                                            value: Math.max(0, panel.controller.job.progress)
                                        }
                                        RowLayout {
                                            Layout.fillWidth: true
                                            spacing: 8

                                            AppText {
                                                objectName: "queueRunningFacts"
                                                Layout.fillWidth: true
                                                text: panel.controller.runningFacts
                                                textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                                            }
                                            QueueSmallButton {
                                                objectName: "queueRunningOpen"
                                                visible: panel.controller.runningCanOpen
                                                text: I18n.t("open")
                                                onClicked: panel.controller.open(row.jobId)
                                            }
                                            QueueSmallButton {
                                                objectName: "queueRunningStop"
                                                destructive: true
                                                enabled: panel.controller.runningStopEnabled
                                                text: I18n.t("stop")
                                                onClicked: panel.controller.stopRunning()
                                            }
                                        }
                                    }
                                }
                            }
                        }

                        Component {
                            id: queuedComponent

                            Item {
                                id: queuedItem

                                implicitHeight: 64

                                Rectangle {
                                    id: queuedBox

                                    objectName: "queueQueuedRow_" + row.queueIndex
                                    x: 16
                                    width: parent.width - 32
                                    height: 58
                                    radius: 8
                                    color: queuedDrag.active ? AppColors.outlineStrong : rowHover.hovered ? AppColors.divider : AppColors.surfaceRaised
                                    border.width: queuedDrag.active ? 1 : 0
                                    border.color: AppColors.controlBorder

                                    HoverHandler {
                                        id: rowHover
                                    }
                                    TapHandler {
                                        onTapped: panel.controller.open(row.jobId)
                                    }

                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 4
                                        anchors.rightMargin: 6
                                        spacing: 4

                                        Text {
                                            objectName: "queueDragHandle"
                                            text: "≡"
                                            color: AppColors.textTertiary
                                            font.pixelSize: 16
                                            Layout.preferredWidth: 20
                                            horizontalAlignment: Text.AlignHCenter

                                            MouseArea {
                                                anchors.fill: parent
                                                cursorShape: Qt.OpenHandCursor
                                                drag.target: queuedBox
                                                drag.axis: Drag.YAxis
                                                preventStealing: true
                                                onPressed: queuedDrag.active = true
                                                onReleased: function (mouse) {
                                                    const centre = queuedBox.mapToItem(list.contentItem, 0, queuedBox.height / 2);
                                                    const target = list.indexAt(list.width / 2, centre.y);
                                                    let lower = false;
                                                    if (target >= 0) {
                                                        const item = list.itemAtIndex(target);
                                                        lower = item !== null && centre.y > item.y + item.height / 2;
                                                    }
                                                    const slot = panel.controller.queueSlotAt(target, lower);
                                                    queuedDrag.active = false;
                                                    queuedBox.y = 0;
                                                    panel.controller.dropQueued(row.jobId, row.queueIndex, slot);
                                                }
                                            }
                                        }
                                        AppText {
                                            text: row.queueIndex + 1
                                            Layout.preferredWidth: 22
                                            horizontalAlignment: Text.AlignHCenter
                                            textStyle: AppTypography.text12SemiBold.withColor(AppColors.textTertiary)
                                        }
                                        QueueJobTitle {
                                            Layout.fillWidth: true
                                            title: row.title
                                            preset: row.preset
                                            meta: row.meta
                                            compact: true
                                        }
                                        QueueIconAction {
                                            objectName: "queueMoveUp_" + row.queueIndex
                                            glyph: "↑"
                                            tooltip: I18n.t("queue_panel_move_up")
                                            enabled: !row.isFirst
                                            onClicked: panel.controller.move(row.jobId, row.queueIndex - 1)
                                        }
                                        QueueIconAction {
                                            objectName: "queueMoveDown_" + row.queueIndex
                                            glyph: "↓"
                                            tooltip: I18n.t("queue_panel_move_down")
                                            enabled: !row.isLast
                                            onClicked: panel.controller.move(row.jobId, row.queueIndex + 1)
                                        }
                                        QueueIconAction {
                                            objectName: "queueMoveTop_" + row.queueIndex
                                            glyph: "⇈"
                                            tooltip: I18n.t("queue_panel_move_to_top")
                                            enabled: !row.isFirst
                                            onClicked: panel.controller.moveToTop(row.jobId)
                                        }
                                        QueueIconAction {
                                            objectName: "queueRemove_" + row.queueIndex
                                            glyph: "✕"
                                            tooltip: I18n.t("queue_panel_remove")
                                            onClicked: panel.controller.remove(row.jobId)
                                        }
                                    }
                                }
                            }
                        }

                        Component {
                            id: historyComponent

                            Item {
                                implicitHeight: historyBox.height + 6

                                Rectangle {
                                    id: historyBox

                                    objectName: "queueHistoryRow_" + row.jobId
                                    x: 16
                                    width: parent.width - 32
                                    height: historyRow.implicitHeight + 20
                                    radius: 8
                                    color: historyHover.hovered ? AppColors.divider : "transparent"

                                    HoverHandler {
                                        id: historyHover
                                    }
                                    TapHandler {
                                        onTapped: panel.controller.open(row.jobId)
                                    }

                                    RowLayout {
                                        id: historyRow

                                        anchors.left: parent.left
                                        anchors.right: parent.right
                                        anchors.verticalCenter: parent.verticalCenter
                                        anchors.leftMargin: 8
                                        anchors.rightMargin: 8
                                        spacing: 10

                                        Text {
                                            Layout.alignment: Qt.AlignTop
                                            Layout.preferredWidth: 18
                                            horizontalAlignment: Text.AlignHCenter
                                            font.pixelSize: 15
                                            text: row.status === "completed" ? "✓" : row.status === "failed" ? "✕"
                                                : row.status === "cancelled" ? "■" : "⚠"
                                            color: row.status === "completed" ? AppColors.completed : row.status === "failed" ? AppColors.error
                                                 : row.status === "cancelled" ? AppColors.textTertiary : AppColors.warning
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 3

                                            QueueJobTitle {
                                                Layout.fillWidth: true
                                                title: row.title
                                                compact: true
                                            }
                                            AppText {
                                                objectName: "queueHistoryLine"
                                                Layout.fillWidth: true
                                                text: row.statusLine
                                                textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                                                wrapMode: Text.Wrap
                                            }
                                            AppText {
                                                objectName: "queueHistoryReason"
                                                Layout.fillWidth: true
                                                visible: row.failureReason.length > 0
                                                text: row.failureReason
                                                textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                                                // Whole where it says what to do next (the longest of the studio's
                                                // reasons takes four lines); one that lists names is cut there and
                                                // read whole on hover.
                                                wrapMode: Text.Wrap
                                                maximumLineCount: 4
                                                elide: Text.ElideRight
                                                ToolTip.text: row.failureReason
                                                ToolTip.visible: truncated && reasonHover.hovered
                                                ToolTip.delay: 300

                                                HoverHandler {
                                                    id: reasonHover
                                                }
                                            }
                                        }
                                        QueueSmallButton {
                                            objectName: "queueRetry_" + row.jobId
                                            Layout.alignment: Qt.AlignTop
                                            visible: row.canRetry
                                            text: I18n.t("cloud_retry")
                                            onClicked: panel.controller.retry(row.jobId)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // Cloud footer
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppColors.outlineStrong
            visible: panel.controller.cloudFooterVisible
        }
        Loader {
            Layout.fillWidth: true
            active: panel.controller.cloudFooterVisible
            visible: active
            asynchronous: true

            sourceComponent: AbstractButton {
                objectName: "queueCloudFooter"
                width: parent ? parent.width : implicitWidth
                leftPadding: 20
                rightPadding: 20
                topPadding: 12
                bottomPadding: 12
                hoverEnabled: true
                Accessible.name: I18n.t("queue_panel_view_cloud_jobs")
                onClicked: panel.controller.openCloudQueue()

                background: Rectangle {
                    color: parent.hovered ? AppColors.divider : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 10

                    Text {
                        text: "☁"
                        color: AppColors.textSecondary
                        font.pixelSize: 16
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        AppText {
                            Layout.fillWidth: true
                            text: I18n.t("queue_panel_view_cloud_jobs")
                            textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                            wrapMode: Text.Wrap
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: I18n.t("queue_panel_opens_in_browser")
                            textStyle: AppTypography.text11Regular.withColor(AppColors.textTertiary)
                            wrapMode: Text.Wrap
                        }
                    }
                    Text {
                        text: "↗"
                        color: AppColors.textSecondary
                        font.pixelSize: 14
                    }
                }
            }
        }
    }
}
