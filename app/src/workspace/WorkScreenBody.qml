import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The project work screen's content: the left panel with the project's header, thumbnail, tools,
// start row and explorer; the app bar; the main area (the project guide, the running view, the
// result viewer, the text viewer, or the preview over the frame strip) and the information panel
// of the shown frame, with the screen's dialogs. ProjectScreenRenewal makes it asynchronously.
// Every decision is the controller's.
Item {
    id: screen

    // The page that holds this content: its controllers are read through it, so they stay the
    // page's own.
    required property ProjectScreenRenewal page

    readonly property WorkScreenController controller: page.controller
    readonly property MainAppBarController appBarController: page.appBarController
    readonly property TextFileController textController: page.textController
    // The input sources panel's controller; without one the explorer shows no sources and the
    // guide's add buttons do nothing.
    readonly property InputSourceWidget inputSourceWidget: page.inputSourceWidget
    // The open project's frames and the strip's scroll state; without them the preview column
    // shows no strip.
    readonly property ImageController imageController: page.imageController
    readonly property FrameStripController frameStrip: page.frameStrip

    readonly property ProjectController session: controller.session
    readonly property bool resultSelected: session.selectedPly !== ""

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // ---- left panel -------------------------------------------------------------------
        Rectangle {
            objectName: "leftPanel"
            Layout.preferredWidth: screen.controller.leftPanelWidth
            Layout.fillHeight: true
            color: AppColors.background

            Loader {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.bottomMargin: 16
                sourceComponent: Component {
                    ColumnLayout {
                        spacing: 10

                        RowLayout {
                            Layout.fillWidth: true
                            Layout.fillHeight: false
                            Layout.preferredHeight: 84
                            spacing: 8

                            RoundedInkButton {
                                id: backButton
                                objectName: "backButton"
                                implicitWidth: 30
                                implicitHeight: 30
                                color: hovered ? AppColors.surfaceRaised : "transparent"
                                onTapped: screen.controller.back(backButton)
                                Accessible.role: Accessible.Button
                                Accessible.name: I18n.t("back")
                                Accessible.onPressAction: screen.controller.back(backButton)
                                ToolGlyph { kind: "back"; size: 20 }
                            }
                            MouseArea {
                                objectName: "projectNameArea"
                                Layout.fillWidth: true
                                implicitHeight: 30
                                cursorShape: Qt.PointingHandCursor
                                onClicked: renameDialog.openWith(screen.controller.projectName)

                                Row {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width
                                    spacing: 6
                                    AppText {
                                        objectName: "projectName"
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: Math.min(implicitWidth, Math.max(0, parent.width - 24))
                                        text: screen.controller.projectName
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        textStyle: AppTypography.text15SemiBold.withColor(AppColors.textPrimary)
                                    }
                                    ToolGlyph {
                                        anchors.verticalCenter: parent.verticalCenter
                                        kind: "pencil"
                                        size: 16
                                        color: AppColors.textQuiet
                                    }
                                }
                            }
                        }

                        Rectangle {
                            objectName: "projectThumbnail"
                            Layout.fillWidth: true
                            Layout.preferredHeight: width / 1.675
                            radius: 8
                            color: AppColors.outline
                            clip: true

                            Image {
                                anchors.fill: parent
                                visible: status === Image.Ready
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                cache: false
                                // Decoded at the size shown: drawn unscaled, a software-drawn
                                // window does not rescale the picture at every frame.
                                sourceSize.width: Math.ceil(width * Screen.devicePixelRatio)
                                sourceSize.height: Math.ceil(height * Screen.devicePixelRatio)
                                source: screen.controller.thumbnailUrl
                            }
                        }

                        // The panel's parts are each made in a slice of their own.
                        Loader {
                            Layout.fillWidth: true
                            Layout.fillHeight: false
                            Layout.preferredHeight: 84
                            sourceComponent: WorkspaceToolRow {
                                controller: screen.controller
                            }
                        }

                        Loader {
                            Layout.fillWidth: true
                            Layout.fillHeight: false
                            sourceComponent: WorkspaceStartRow {
                                controller: screen.controller
                            }
                        }

                        Rectangle {
                            objectName: "explorerBox"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: 8
                            color: AppColors.surface

                            Loader {
                                anchors.fill: parent
                                sourceComponent: Component {
                                    ColumnLayout {
                                        spacing: 0

                                        Flickable {
                                            id: explorerList

                                            // The picked row, below `item`; null when none is.
                                            function selectedRow(item) {
                                                for (let i = 0; i < item.children.length; ++i) {
                                                    const child = item.children[i];
                                                    if (!child.visible)
                                                        continue;
                                                    if (child.selected === true && child.behaviour !== undefined)
                                                        return child;
                                                    const inner = selectedRow(child);
                                                    if (inner)
                                                        return inner;
                                                }
                                                return null;
                                            }
                                            // The strip below grows with the picked item's details and
                                            // takes that height from the list: the picked row moves up
                                            // into view rather than sink under the strip.
                                            function keepSelectedInView() {
                                                const row = selectedRow(explorerColumn);
                                                if (!row)
                                                    return;
                                                const top = row.mapToItem(explorerColumn, 0, 0).y;
                                                if (top + row.height > contentY + height)
                                                    contentY = Math.min(top + row.height - height, Math.max(0, contentHeight - height));
                                                else if (top < contentY)
                                                    contentY = top;
                                            }

                                            Layout.fillWidth: true
                                            Layout.fillHeight: true
                                            clip: true
                                            contentHeight: explorerColumn.implicitHeight
                                            boundsBehavior: Flickable.StopAtBounds
                                            onHeightChanged: Qt.callLater(keepSelectedInView)

                                            Connections {
                                                target: ExplorerSelection

                                                function onCurrentChanged() {
                                                    Qt.callLater(explorerList.keepSelectedInView);
                                                }
                                            }

                                            Column {
                                                id: explorerColumn
                                                width: parent.width
                                                spacing: 10

                                                Loader {
                                                    objectName: "inputSources"
                                                    width: parent.width
                                                    active: screen.inputSourceWidget !== null
                                                    sourceComponent: InputSourcesPanel {
                                                        widget: screen.inputSourceWidget
                                                    }
                                                }
                                                Loader {
                                                    width: parent.width
                                                    sourceComponent: ResultWidget {
                                                        objectName: "resultWidget"
                                                    }
                                                }
                                            }
                                        }
                                        ExplorerDetailStrip {
                                            objectName: "explorerDetailStrip"
                                            Layout.fillWidth: true
                                            hint: I18n.t("explorer.hint")
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // ---- app bar over the main area and the information panel ---------------------------
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Loader {
                Layout.fillWidth: true
                sourceComponent: MainAppBarWidget {
                    controller: screen.appBarController
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                Item {
                    id: mainArea
                    objectName: "mainArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Loader {
                        anchors.fill: parent
                        sourceComponent: Component {
                            Item {
                                // The empty project's guide, also while a job of it runs; made only while
                                // it shows.
                                Loader {
                                    objectName: "projectGuide"
                                    visible: active
                                    active: screen.controller.inputsKnown && !screen.controller.hasInputSources
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    anchors.top: parent.top
                                    anchors.bottom: parent.bottom
                                    anchors.topMargin: 24
                                    anchors.bottomMargin: 24
                                    width: Math.min(560, parent.width - 48)
                                    sourceComponent: TutorialWidget {
                                        session: screen.session
                                        offerAdd: true
                                        onAdd: kind => {
                                            if (screen.inputSourceWidget)
                                                screen.inputSourceWidget.add(kind);
                                        }
                                    }
                                }

                                // The running view: progress and frames/result tabs while the project's job
                                // prepares or models; otherwise, and on the second tab, the idle body.
                                RunningContent {
                                    id: runningContent

                                    objectName: "RunningContent"
                                    visible: screen.controller.inputsKnown && screen.controller.hasInputSources
                                    anchors.fill: parent
                                    showTabs: screen.session.isPreprocessing || screen.session.isModeling
                                    showContent: screen.session.showResultWhileRunning
                                    hasResult: screen.resultSelected
                                    progress: screen.controller.openSession ? progressBody : null
                                    content: idleBody
                                    onSelect: show => screen.session.showResultWhileRunning = show
                                }

                                Component {
                                    id: progressBody

                                    ColumnLayout {
                                        id: progressColumn

                                        // Goes null a moment before the loader lets this body go.
                                        readonly property ModelingSession run: screen.controller.openSession

                                        objectName: "runningProgressBody"
                                        spacing: 12

                                        ProcessingStatusPanel {
                                            Layout.fillWidth: true
                                            steps: progressColumn.run ? progressColumn.run.steps : null
                                            timer: progressColumn.run ? progressColumn.run.timer : null
                                        }
                                        TrainingDetailArea {
                                            Layout.fillWidth: true
                                            Layout.fillHeight: true
                                            session: progressColumn.run
                                        }
                                    }
                                }

                                // The idle body, first match wins: the selected result's viewer, the selected
                                // text file, or the preview over the frame strip.
                                Component {
                                    id: idleBody

                                    Item {
                                        objectName: "idleBody"

                                        Loader {
                                            id: viewerLoader

                                            // Loaded by address so the web view is only made for a result; a new
                                            // result gets a new page over its own viewer controller.
                                            function follow() {
                                                if (screen.controller.viewer)
                                                    setSource(screen.controller.viewer.screenUrl,
                                                              {controller: screen.controller.viewer, session: screen.session});
                                                else
                                                    setSource("");
                                            }

                                            objectName: "resultViewer"
                                            anchors.fill: parent
                                            visible: screen.resultSelected
                                            Component.onCompleted: follow()
                                            Connections {
                                                target: screen.controller
                                                function onViewerChanged() { viewerLoader.follow(); }
                                            }
                                        }

                                        // Made only while a text file is chosen: a viewer nobody reads would
                                        // cost the first frame of a project with inputs.
                                        Loader {
                                            objectName: "textViewer"
                                            anchors.fill: parent
                                            active: screen.textController.selectedFile !== ""
                                            visible: !screen.resultSelected && active
                                            sourceComponent: TextFileViewer {
                                                controller: screen.textController
                                            }
                                        }

                                        Item {
                                            id: previewColumn
                                            objectName: "previewColumn"
                                            anchors.fill: parent
                                            visible: !screen.resultSelected && screen.textController.selectedFile === ""

                                            Item {
                                                id: previewArea
                                                objectName: "previewArea"
                                                anchors.top: parent.top
                                                width: parent.width
                                                // Read through the shares too, so that a handle drag resizes the panes.
                                                height: {
                                                    void screen.controller.previewHeight;
                                                    return screen.controller.previewPixels(previewColumn.height);
                                                }

                                                AppText {
                                                    objectName: "noImageSelected"
                                                    visible: screen.controller.shownImage === ""
                                                    anchors.centerIn: parent
                                                    text: I18n.t("no_image_selected")
                                                    textStyle: AppTypography.text14Regular.withColor(AppColors.textTertiary)
                                                }
                                                ImageViewer {
                                                    objectName: "imageViewer"
                                                    visible: screen.controller.shownImage !== ""
                                                    anchors.fill: parent
                                                    file: screen.controller.shownImage
                                                }
                                                RoundedInkButton {
                                                    objectName: "showInfoPanel"
                                                    visible: screen.controller.shownImage !== "" && !screen.controller.infoPanelVisible
                                                    anchors.top: parent.top
                                                    anchors.right: parent.right
                                                    anchors.margins: 12
                                                    implicitWidth: 32
                                                    implicitHeight: 32
                                                    color: hovered ? AppColors.outline : AppColors.surface
                                                    onTapped: screen.controller.infoPanelVisible = true
                                                    ToolTip.visible: hovered
                                                    ToolTip.text: I18n.t("information")
                                                    ToolGlyph { kind: "info"; size: 18 }
                                                }
                                            }

                                            VerticalResizer {
                                                id: previewHandle
                                                objectName: "previewHandle"
                                                anchors.top: previewArea.bottom
                                                width: parent.width
                                                height: 8
                                                onDragged: distance => screen.controller.dragPreviewHandle(distance, previewColumn.height)
                                            }

                                            Loader {
                                                objectName: "frameStrip"
                                                anchors.top: previewHandle.bottom
                                                width: parent.width
                                                height: {
                                                    void screen.controller.framesHeight;
                                                    void screen.controller.logHeight;
                                                    return screen.controller.stripPixels(previewColumn.height);
                                                }
                                                active: screen.imageController !== null
                                                sourceComponent: FrameListRenewal {
                                                    imageController: screen.imageController
                                                    scrollController: screen.frameStrip
                                                    defaultWidth: screen.controller.videoWidth
                                                    defaultHeight: screen.controller.videoHeight
                                                }
                                            }
                                        }
                                    }
                                }

                                // Files dragged over the main area.
                                DropArea {
                                    objectName: "mainDropArea"
                                    anchors.fill: parent
                                    onEntered: screen.controller.dropHover = true
                                    onExited: screen.controller.dropHover = false
                                    onDropped: drop => {
                                        screen.controller.dropHover = false;
                                        screen.controller.filesDropped(drop.urls);
                                    }
                                }
                                // Made only while files are held over the area.
                                Loader {
                                    objectName: "dropOverlay"
                                    anchors.fill: parent
                                    visible: active
                                    active: screen.controller.dropHover
                                    sourceComponent: Rectangle {
                                        color: Qt.rgba(0x10 / 255, 0xB4 / 255, 0x7E / 255, 0.15)
                                        Rectangle {
                                            anchors.centerIn: parent
                                            width: dropColumn.implicitWidth + 48
                                            height: dropColumn.implicitHeight + 40
                                            radius: 12
                                            color: AppColors.surfaceOverlay
                                            border.color: AppColors.lightAccent
                                            Column {
                                                id: dropColumn
                                                anchors.centerIn: parent
                                                spacing: 6
                                                ToolGlyph { anchors.horizontalCenter: parent.horizontalCenter; kind: "add"; size: 32; color: AppColors.lightAccent }
                                                AppText {
                                                    anchors.horizontalCenter: parent.horizontalCenter
                                                    text: I18n.t("project_drop_here")
                                                    textStyle: AppTypography.text15SemiBold.withColor(AppColors.textPrimary)
                                                }
                                                AppText {
                                                    anchors.horizontalCenter: parent.horizontalCenter
                                                    text: I18n.t("project_drop_images_or_video")
                                                    textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                ResizablePanel {
                    objectName: "infoPanel"
                    visible: screen.controller.infoPanelShown
                    Layout.fillHeight: true
                    Layout.preferredWidth: implicitWidth
                    panelWidth: screen.controller.rightPanelWidth
                    minimumWidth: 280
                    maximumWidth: 500
                    onResized: width => screen.controller.rightPanelWidth = width

                    Loader {
                        anchors.fill: parent
                        anchors.rightMargin: 32
                        anchors.bottomMargin: 32
                        sourceComponent: ImagePanel {
                            objectName: "ImagePanel"
                            images: screen.imageController
                            onClosed: screen.controller.infoPanelVisible = false
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: screen.controller
        function onTutorialRequested() {
            tutorialDialog.active = true;
            tutorialDialog.item.open();
        }
    }

    // The project guide for reading, from the app bar's guide button. The dialogs are made at
    // their first opening: most visits never open them.
    Loader {
        id: tutorialDialog

        active: false
        sourceComponent: DialogFrame {
            id: guideFrame

            objectName: "tutorialDialog"
            parent: Overlay.overlay
            width: Math.min(620, parent ? parent.width - 32 : 620)
            height: Math.min(640, parent ? parent.height - 32 : 640)
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

            // Made while the dialog is open only.
            contentItem: Loader {
                active: guideFrame.visible
                sourceComponent: TutorialWidget {
                    session: screen.session
                    offerAdd: false
                }
            }
        }
    }

    Loader {
        id: renameDialog

        function openWith(name) {
            active = true;
            item.openWith(name);
        }

        active: false
        sourceComponent: DialogFrame {
            id: renameFrame

            function openWith(name) {
                screen.controller.renameOpened();
                nameField.text = name;
                open();
                nameField.forceActiveFocus();
            }

            objectName: "renameDialog"
            parent: Overlay.overlay

            contentItem: ColumnLayout {
                spacing: 16
                AppText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: I18n.t("change_project_name")
                    textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
                }
                TextField {
                    id: nameField
                    objectName: "renameField"
                    Layout.fillWidth: true
                    placeholderText: I18n.t("input_new_project_name")
                    onAccepted: saveButton.save()
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AppButton {
                        Layout.fillWidth: true
                        text: I18n.t("cancel")
                        onClicked: renameFrame.close()
                    }
                    AppButton {
                        id: saveButton
                        objectName: "renameSave"
                        function save() {
                            if (screen.controller.rename(nameField.text))
                                renameFrame.close();
                        }
                        Layout.fillWidth: true
                        filled: true
                        text: I18n.t("project_save")
                        onClicked: save()
                    }
                }
            }
        }
    }
}
