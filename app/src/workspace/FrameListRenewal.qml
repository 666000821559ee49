import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The frame strip under the image preview: one scrollable row of the selected source's frames,
// with the blur, excluded-frames and action bars below it. Every decision is ImageController's or
// FrameStripController's; this file lays out their state and forwards clicks and keys.
FocusScope {
    id: strip

    objectName: "FrameList"
    required property ImageController imageController
    // Owned by the work screen so that the scroll offset survives a rebuild of the strip; the strip
    // makes its own when none is given.
    property FrameStripController scrollController: null
    property int defaultWidth: 1920
    property int defaultHeight: 1080

    readonly property FrameStripController logic: scrollController ? scrollController : ownLogic
    readonly property bool locked: imageController.inputsLocked
    readonly property bool hasFrames: imageController.lists.frameCount > 0
    readonly property bool frameActionsEnabled: !locked && (imageController.selection.multiSelectMode
                                                           ? imageController.selection.selectedCount > 0
                                                           : imageController.selection.hasSelectedImages)
    readonly property int blurryCount: imageController.blur.blurryFrameIndices.length
    readonly property color accentColor: AppColors.lightAccent

    // Scrolls so that frame `index` is in view with a little of its neighbour; key repeats jump,
    // single presses glide and chain from the target of the glide under way.
    function scrollToFrame(index, animated) {
        list.scrollToFrame(index, animated)
    }

    // After a blur run or a change of sensitivity the first blurry frame is previewed: bring it
    // into view once the list has laid out the new marks.
    property bool scrollAfterBlurRun: false
    function scrollToPreviewIfScored() {
        Qt.callLater(() => {
            if (strip.imageController.blur.hasBlurResult && strip.imageController.selection.previewIndex >= 0)
                list.scrollToFrame(strip.imageController.selection.previewIndex, true)
        })
    }
    Connections {
        target: strip.imageController.blur
        function onBlurResultChanged() {
            if (strip.scrollAfterBlurRun && strip.imageController.blur.hasBlurResult) {
                strip.scrollAfterBlurRun = false
                strip.scrollToPreviewIfScored()
            }
        }
    }

    // Thumbnails finish decoding one by one on Qt's image threads; shown as each arrives, every
    // one costs a frame (a swap of the whole window plus its texture upload). Those that finish
    // within one interval are shown together on the next tick instead.
    property int revealTick: 0
    function requestReveal() {
        if (!revealTimer.running)
            revealTimer.start()
    }
    Timer {
        id: revealTimer
        objectName: "thumbnailRevealTimer"
        interval: 100
        onTriggered: strip.revealTick++
    }

    focus: true
    activeFocusOnTab: true
    implicitHeight: 220

    FrameStripController { id: ownLogic }
    Binding { target: strip.logic; property: "imageController"; value: strip.imageController }
    Binding { target: strip.logic; property: "defaultWidth"; value: strip.defaultWidth }
    Binding { target: strip.logic; property: "defaultHeight"; value: strip.defaultHeight }

    Component.onCompleted: {
        strip.forceActiveFocus()
        strip.logic.measureRatioIfNeeded()
    }

    Keys.onPressed: (event) => {
        const result = strip.logic.handleKey(event.key, event.modifiers, event.isAutoRepeat)
        event.accepted = result.handled
        if (result.handled && result.scrollTo >= 0)
            list.scrollToFrame(result.scrollTo, result.animated)
    }

    // A press anywhere on the strip takes the keyboard back to it.
    MouseArea {
        anchors.fill: parent
        z: -1
        onPressed: (mouse) => { strip.forceActiveFocus(); mouse.accepted = false }
    }

    component StripButton: Button {
        id: stripButton
        property string label
        property var args: ({})
        property color labelColor: AppColors.textPrimary
        property bool accent: false
        focusPolicy: Qt.NoFocus
        implicitHeight: 32
        leftPadding: 10
        rightPadding: 10
        // In a bar narrower than its buttons (a long language, a wide side panel) each gives up
        // part of its width and elides, rather than the last ones being pushed out of the window.
        Layout.fillWidth: true
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
        Layout.minimumWidth: leftPadding + rightPadding + 24
        opacity: enabled ? 1 : 0.4
        Accessible.name: I18n.t(label, args)
        contentItem: AppText {
            text: I18n.t(stripButton.label, stripButton.args)
            textStyle: AppTypography.text13Medium.withColor(stripButton.accent ? strip.accentColor
                                                                               : stripButton.labelColor)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        background: Rectangle {
            radius: 4
            color: stripButton.down ? AppColors.veilPressed : stripButton.hovered ? AppColors.veilHover : AppColors.veilFaint
            border.width: 1
            border.color: AppColors.veilHover
        }
    }

    // A button with several labels in one place: it keeps the width of its widest label, so the
    // bar does not shift when the label changes.
    component StackButton: Button {
        id: stackButton
        property var labels: []
        property int current: 0
        property color labelColor: AppColors.textPrimary
        focusPolicy: Qt.NoFocus
        implicitHeight: 32
        leftPadding: 10
        rightPadding: 10
        opacity: enabled ? 1 : 0.4
        text: I18n.t(labels[current])
        Accessible.name: text
        contentItem: Item {
            id: stackContent
            // Labels made so far: the Repeater's count changes before its items exist, so the width
            // is read again as each label arrives.
            property int madeLabels: 0
            implicitWidth: {
                let widest = 0
                for (let i = 0; i < stackContent.madeLabels && i < stackLabels.count; ++i)
                    widest = Math.max(widest, stackLabels.itemAt(i) ? stackLabels.itemAt(i).implicitWidth : 0)
                return widest
            }
            implicitHeight: 18
            Repeater {
                id: stackLabels
                model: stackButton.labels
                onItemAdded: ++stackContent.madeLabels
                onItemRemoved: --stackContent.madeLabels
                AppText {
                    required property string modelData
                    required property int index
                    anchors.fill: parent
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    visible: index === stackButton.current
                    text: I18n.t(modelData)
                    textStyle: AppTypography.text13Medium.withColor(stackButton.labelColor)
                }
            }
        }
        background: Rectangle {
            radius: 4
            color: stackButton.down ? AppColors.veilPressed : stackButton.hovered ? AppColors.veilHover : AppColors.veilFaint
            border.width: 1
            border.color: AppColors.veilHover
        }
    }

    component Badge: Rectangle {
        property string label
        property color fill: AppColors.warning
        implicitWidth: badgeText.implicitWidth + 10
        implicitHeight: 18
        radius: 4
        color: fill
        AppText {
            id: badgeText
            anchors.centerIn: parent
            text: I18n.t(parent.label)
            textStyle: AppTypography.text11SemiBold.withColor(AppColors.textOnLight)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // --- the frames ---------------------------------------------------------------------
        Rectangle {
            id: frameArea
            objectName: "frameArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: AppColors.background
            border.width: 1
            border.color: AppColors.divider
            radius: 6

            AppText {
                objectName: "noFramesText"
                anchors.centerIn: parent
                visible: !strip.hasFrames
                text: I18n.t("no_extracted_frames")
                textStyle: AppTypography.text14Regular.withColor(AppColors.textTertiary)
            }

            ListView {
                id: list
                objectName: "frameListView"

                readonly property real extent: strip.logic.itemExtent(height, strip.logic.thumbnailRatio)
                property real lastExtent: 0
                property real pendingTarget: NaN
                // The offset counted from the list's left edge, margin included.
                readonly property real offset: contentX + leftMargin
                readonly property real maxOffset: Math.max(0, contentWidth + leftMargin + rightMargin - width)

                function setOffset(value) {
                    contentX = value - leftMargin
                }
                function scrollToFrame(index, animated) {
                    const from = isNaN(pendingTarget) ? offset : pendingTarget
                    const target = strip.logic.scrollTarget(index, extent, width, from, maxOffset)
                    if (Math.abs(target - offset) < 1)
                        return
                    if (animated) {
                        pendingTarget = target
                        glide.stop()
                        glide.from = contentX
                        glide.to = target - leftMargin
                        glide.start()
                    } else {
                        pendingTarget = NaN
                        glide.stop()
                        setOffset(target)
                    }
                }

                anchors.fill: parent
                visible: strip.hasFrames
                orientation: ListView.Horizontal
                leftMargin: 8
                rightMargin: 8
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                cacheBuffer: Math.max(0, extent * 6)
                model: strip.imageController.lists.frameModel
                // Clicks never scroll the list: the current item does not follow the selection.
                highlightFollowsCurrentItem: false
                currentIndex: -1
                ScrollBar.horizontal: ScrollBar {
                    objectName: "frameScrollBar"
                    policy: ScrollBar.AlwaysOn
                    interactive: true
                }

                onExtentChanged: {
                    if (lastExtent > 0 && Math.abs(extent - lastExtent) >= 0.5 && count > 0) {
                        glide.stop()
                        pendingTarget = NaN
                        setOffset(strip.logic.rescaledOffset(offset, lastExtent, extent))
                    }
                    lastExtent = extent
                }
                onContentXChanged: strip.logic.offset = offset
                Component.onCompleted: {
                    lastExtent = extent
                    if (strip.logic.offset > 0)
                        setOffset(Math.min(strip.logic.offset, maxOffset))
                }

                NumberAnimation {
                    id: glide
                    target: list
                    property: "contentX"
                    duration: 150
                    easing.type: Easing.OutCubic
                    onFinished: {
                        if (list.pendingTarget === glide.to + list.leftMargin)
                            list.pendingTarget = NaN
                    }
                }

                // Kept lean: the visible tiles are made in one go when a source opens, so every
                // item here costs once per tile on show.
                delegate: Item {
                    id: tile

                    required property int index
                    required property url url
                    required property bool selected
                    required property bool previewed
                    required property bool excluded
                    required property bool blurry

                    width: list.extent
                    height: list.height
                    objectName: "frameTile" + index

                    Rectangle {
                        id: box
                        y: 8
                        width: Math.max(0, list.extent - 8)
                        height: Math.max(0, list.height - 16)
                        radius: 6
                        color: AppColors.surface

                        Image {
                            id: thumb
                            objectName: "frameThumbnail" + tile.index
                            // The reveal tick after which a thumbnail decoded off the UI thread
                            // shows; -1 shows it as soon as it is ready (from the cache, or never
                            // loaded).
                            property int revealAt: -1
                            anchors.fill: parent
                            visible: status === Image.Ready && revealAt <= strip.revealTick
                            onStatusChanged: {
                                if (status === Image.Loading) {
                                    revealAt = 2147483647
                                } else if (status === Image.Ready && revealAt > strip.revealTick) {
                                    revealAt = strip.revealTick + 1
                                    strip.requestReveal()
                                } else if (status !== Image.Ready) {
                                    revealAt = -1
                                }
                            }
                            source: tile.url
                            // Decoded on Qt's image threads at the size shown, never on the UI thread.
                            asynchronous: true
                            sourceSize.height: Math.ceil(box.height * Screen.devicePixelRatio)
                            fillMode: Image.PreserveAspectCrop
                            // Decoded at the tile's height, a frame is drawn unscaled and smoothing
                            // adds nothing; a software-drawn window would rescale every tile at
                            // every frame for it, on threads it must wait for.
                            smooth: false
                            opacity: tile.excluded ? 0.35 : 1
                        }

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton
                            onPressed: strip.forceActiveFocus()
                            onClicked: (mouse) => strip.imageController.selection.clickFrame(
                                           tile.index,
                                           ModifierKeys.isShiftPressed() || (mouse.modifiers & Qt.ShiftModifier) !== 0,
                                           ModifierKeys.isControlPressed() || (mouse.modifiers & Qt.ControlModifier) !== 0)
                        }

                        // The selection border and the preview outline, only where they show.
                        Loader {
                            anchors.fill: parent
                            active: tile.selected || (tile.previewed && strip.imageController.selection.multiSelectMode)
                            sourceComponent: Item {
                                Rectangle {
                                    anchors.fill: parent
                                    visible: tile.selected
                                    color: "transparent"
                                    radius: 6
                                    border.width: 2
                                    border.color: strip.accentColor
                                }
                                Rectangle {
                                    anchors.fill: parent
                                    anchors.margins: tile.selected ? 3 : 0
                                    visible: strip.imageController.selection.multiSelectMode && tile.previewed
                                    color: "transparent"
                                    radius: 5
                                    border.width: 1.5
                                    border.color: AppColors.textPrimary
                                }
                            }
                        }

                        // Badges only for the frames that carry one: most tiles make none.
                        Loader {
                            x: 6
                            y: 6
                            active: tile.blurry || tile.excluded
                            sourceComponent: Row {
                                spacing: 4
                                enabled: false
                                transformOrigin: Item.TopLeft
                                scale: implicitWidth > 0 ? Math.min(1, Math.max(0, box.width - 44) / implicitWidth) : 1
                                Badge {
                                    visible: tile.blurry
                                    label: "frame_blur.badge"
                                }
                                Badge {
                                    visible: tile.excluded
                                    label: "frame_exclude.badge"
                                    fill: AppColors.textBright
                                }
                            }
                        }

                        MouseArea {
                            objectName: "checkCircle" + tile.index
                            width: 32
                            height: 32
                            anchors.top: parent.top
                            anchors.right: parent.right
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            opacity: strip.imageController.selection.multiSelectMode ? 1 : (containsMouse ? 0.9 : 0.45)
                            onPressed: strip.forceActiveFocus()
                            onClicked: strip.imageController.selection.checkFrame(tile.index)
                            Image {
                                x: 6
                                y: 6
                                width: 20
                                height: 20
                                sourceSize: Qt.size(40, 40)
                                source: strip.imageController.selection.multiSelectMode && tile.selected
                                        ? "qrc:/assets/images/ic_checkbox_circle_selected.png"
                                        : "qrc:/assets/images/ic_checkbox_circle.png"
                            }
                        }

                        Rectangle {
                            x: 6
                            y: parent.height - height - 6
                            width: numberText.implicitWidth + 8
                            height: numberText.implicitHeight + 2
                            radius: 3
                            color: AppColors.dimmed100WithOpacity
                            Text {
                                id: numberText
                                anchors.centerIn: parent
                                text: tile.index + 1
                                color: AppColors.textBright
                                font.pixelSize: 11
                                font.weight: Font.Medium
                            }
                        }
                    }
                }
            }
        }

        // --- blur progress ------------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            visible: strip.imageController.blur.blurJob.running

            RowLayout {
                objectName: "blurProgressBar"
                anchors.fill: parent
                anchors.topMargin: 8
                spacing: 8
                // Steps a few times a second instead of spinning: a spinner redraws the whole
                // window at the display's rate, which a software-drawn window pays for on the UI
                // thread for as long as the check runs. The count follows on the same tick.
                Row {
                    id: blurSteps
                    objectName: "blurStepIndicator"
                    property int step: 0
                    property int shownProgress: 0
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 20
                    spacing: 2
                    topPadding: 8
                    Repeater {
                        model: 5
                        Rectangle {
                            required property int index
                            width: 4
                            height: 4
                            radius: 2
                            color: strip.Universal.accent
                            opacity: index === blurSteps.step ? 1 : 0.3
                        }
                    }
                    Timer {
                        objectName: "blurStepTimer"
                        interval: 250
                        repeat: true
                        triggeredOnStart: true
                        running: blurSteps.visible
                        onTriggered: {
                            blurSteps.step = (blurSteps.step + 1) % 5
                            blurSteps.shownProgress = strip.imageController.blur.blurProgress
                        }
                    }
                }
                AppText {
                    objectName: "blurProgressText"
                    text: I18n.t("frame_blur.analyzing", { current: blurSteps.shownProgress,
                                                           total: strip.imageController.lists.frameCount })
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                }
                Item { Layout.fillWidth: true }
            }
        }

        // --- blur results -------------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            visible: strip.imageController.blur.hasBlurResult

            RowLayout {
                objectName: "blurResultBar"
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                Badge { label: "frame_blur.badge" }
                AppText {
                    text: strip.blurryCount > 0 ? I18n.t("frame_blur.found", { count: strip.blurryCount })
                                                : I18n.t("frame_blur.none")
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                }
                StripButton {
                    label: "frame_blur.prev"
                    enabled: strip.blurryCount > 0
                    ToolTip.visible: hovered
                    ToolTip.text: "Shift+Tab"
                    onClicked: {
                        const index = strip.logic.goToBlurryFrame(false)
                        if (index >= 0)
                            list.scrollToFrame(index, true)
                    }
                }
                StripButton {
                    label: "frame_blur.next"
                    enabled: strip.blurryCount > 0
                    ToolTip.visible: hovered
                    ToolTip.text: "Tab"
                    onClicked: {
                        const index = strip.logic.goToBlurryFrame(true)
                        if (index >= 0)
                            list.scrollToFrame(index, true)
                    }
                }
                Item { Layout.fillWidth: true }
                AppText {
                    text: I18n.t("frame_blur.sensitivity")
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                }
                Repeater {
                    model: ["low", "normal", "high"]
                    StripButton {
                        required property string modelData
                        objectName: "blurSensitivity_" + modelData
                        label: "frame_blur." + modelData
                        accent: strip.imageController.blur.blurSensitivity === modelData
                        onClicked: {
                            strip.imageController.blur.setBlurSensitivity(modelData)
                            strip.scrollToPreviewIfScored()
                        }
                    }
                }
                StripButton {
                    label: strip.imageController.blur.blurryUsedCount > 0 ? "frame_exclude.exclude_blurry"
                                                                     : "frame_exclude.all_excluded"
                    args: ({ count: strip.imageController.blur.blurryUsedCount })
                    enabled: strip.imageController.blur.blurryUsedCount > 0 && !strip.locked
                    onClicked: strip.imageController.exclusion.excludeBlurryFramesQml()
                }
            }
        }

        // --- excluded frames ----------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            visible: strip.imageController.exclusion.excludedFrameCount > 0

            RowLayout {
                objectName: "excludedBar"
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                Badge { label: "frame_exclude.badge"; fill: AppColors.textBright }
                AppText {
                    objectName: "excludedSummary"
                    text: I18n.t("frame_exclude.summary", { count: strip.imageController.exclusion.excludedFrameCount })
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                }
                Item { Layout.fillWidth: true }
                StripButton {
                    objectName: "restoreAllButton"
                    label: "frame_exclude.restore_all"
                    enabled: !strip.locked
                    onClicked: strip.imageController.exclusion.restoreAllFramesQml()
                }
            }
        }

        // --- actions ------------------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 56

            RowLayout {
                objectName: "actionBar"
                anchors.fill: parent
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                // Clear of the window's edge, where a button's border would be cut.
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                visible: strip.hasFrames

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    visible: strip.imageController.selection.multiSelectMode
                    AppText {
                        objectName: "selectedCount"
                        text: I18n.t("frame_select.selected_count", { count: strip.imageController.selection.selectedCount })
                        textStyle: AppTypography.text13Medium.withColor(AppColors.textPrimary)
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: I18n.t("frame_select.hint")
                        elide: Text.ElideRight
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // Its button's room, given up like the other buttons' when the bar is short.
                    Layout.preferredWidth: thumbnailButton.implicitWidth
                    Layout.minimumWidth: thumbnailButton.Layout.minimumWidth
                    visible: !strip.imageController.selection.multiSelectMode
                    StripButton {
                        id: thumbnailButton
                        objectName: "thumbnailButton"
                        width: Math.min(implicitWidth, parent.width)
                        anchors.verticalCenter: parent.verticalCenter
                        label: "use_as_thumbnail"
                        onClicked: strip.logic.useAsThumbnailQml(strip)
                    }
                }
                StackButton {
                    objectName: "blurButton"
                    labels: ["frame_blur.find", "frame_blur.clear", "cancel"]
                    current: strip.imageController.blur.blurJob.running ? 2 : strip.imageController.blur.hasBlurResult ? 1 : 0
                    onClicked: {
                        const images = strip.imageController.blur
                        if (images.blurJob.running) {
                            strip.scrollAfterBlurRun = false
                            images.cancelBlurDetection()
                        } else if (images.hasBlurResult) {
                            images.clearBlurResult()
                        } else {
                            strip.scrollAfterBlurRun = true
                            images.detectBlurryFramesQml()
                        }
                    }
                }
                StackButton {
                    objectName: "selectButton"
                    labels: ["frame_select.select", "frame_select.done"]
                    current: strip.imageController.selection.multiSelectMode ? 1 : 0
                    labelColor: strip.imageController.selection.multiSelectMode ? strip.accentColor : AppColors.textPrimary
                    onClicked: strip.imageController.selection.multiSelectMode ? strip.imageController.selection.exitMultiSelectMode()
                                                                      : strip.imageController.selection.enterMultiSelectMode()
                }
                StripButton {
                    objectName: "selectAllButton"
                    label: "command_bar.select_all"
                    onClicked: strip.imageController.selection.toggleSelectAll()
                }
                StackButton {
                    objectName: "excludeButton"
                    labels: ["frame_exclude.exclude", "frame_exclude.restore"]
                    current: strip.imageController.exclusion.selectionIsAllExcluded ? 1 : 0
                    enabled: strip.frameActionsEnabled
                    onClicked: strip.imageController.exclusion.toggleExcludeSelectedQml()
                }
                StripButton {
                    objectName: "deleteButton"
                    label: "delete"
                    labelColor: AppColors.error
                    enabled: strip.frameActionsEnabled
                    onClicked: strip.imageController.deletion.deleteSelectedFramesQml(strip)
                }
            }
        }
    }
}
