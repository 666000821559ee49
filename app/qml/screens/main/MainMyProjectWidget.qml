import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Dialogs
import QtQuick.Layouts
import Zorv.Studio

// The "my projects" tab: the strip (cloud card and samples), search, kind filter and sort, and
// the grid of project cards with their right-click menu. All decisions are the controller's;
// this file shows its state and asks the user the questions it needs answered.
Item {
    id: library

    required property MainMyProjectController controller

    Universal.theme: Universal.Dark
    Universal.accent: "#0F8F65"

    // Opens the folder picker of "import project" (the application menu calls this).
    function importProject() {
        folderDialog.open();
    }

    function newProject() {
        newProjectDialog.reset();
        newProjectDialog.open();
    }

    function showInfoBar(severity, title, message) {
        infoBar.severity = severity;
        infoBar.title = title;
        infoBar.message = message;
        infoBar.shown = true;
        infoBarTimer.restart();
    }

    function askRemoval(projectId, projectName, deleteFiles) {
        const check = controller.removalCheck(projectId);
        if (check.state === "running") {
            messageDialog.ask(I18n.t("quit_modeling_title"), I18n.t("my_project_remove_running", {"name": projectName}),
                              "", I18n.t("confirm"), null);
            return;
        }
        if (check.state === "queued") {
            // Nothing leaves the queue here: the controller releases the jobs only after the
            // removal itself is confirmed below.
            messageDialog.ask(I18n.t("my_project_remove_queued_title"), I18n.t("my_project_remove_queued", {"name": projectName}),
                              I18n.t("cancel"), I18n.t("engine_continue"),
                              () => confirmRemoval(projectId, projectName, deleteFiles));
            return;
        }
        confirmRemoval(projectId, projectName, deleteFiles);
    }

    function confirmRemoval(projectId, projectName, deleteFiles) {
        const args = {"projectName": projectName};
        if (deleteFiles)
            messageDialog.ask(I18n.t("delete_project_files"), I18n.t("delete_project_files_confirm", args),
                              I18n.t("cancel"), I18n.t("delete"), () => controller.deleteProjectFiles(projectId), {"danger": true});
        else
            messageDialog.ask(I18n.t("remove_from_list"), I18n.t("remove_from_list_confirm", args),
                              I18n.t("cancel"), I18n.t("remove_from_list"), () => controller.removeFromList(projectId));
    }

    function sampleTapped(index) {
        const action = controller.sampleAction(index);
        if (action.action === "exists") {
            messageDialog.ask(I18n.t("sample_project_exists_title"), I18n.t("sample_project_exists_message", {"name": action.name}),
                              I18n.t("cancel"), I18n.t("sample_project_open"), () => controller.openExistingSample(index));
        } else if (action.action === "download") {
            messageDialog.ask(I18n.t("sample_project_download_title"), I18n.t("sample_project_download_confirm", {"name": action.name}),
                              I18n.t("cancel"), I18n.t("sample_project_download"), () => controller.installSample(index),
                              {"hint": I18n.t("sample_project_download_hint")});
        }
    }

    Component.onCompleted: controller.start()

    Connections {
        target: library.controller

        function onInfoBar(severity, title, message) {
            library.showInfoBar(severity, title, message);
        }
        function onNewProjectFailed(message) {
            messageDialog.ask(I18n.t("error"), message, "", I18n.t("ok"), null);
        }
        function onNewProjectCreated(name, path, is360, v2) {
            const kind = is360 ? "\n\n" + I18n.t(v2 ? "360_panorama_project_v2" : "360_panorama_project_v1") : "";
            messageDialog.ask(I18n.t("project_created"),
                              I18n.t("project_created_success", {"projectName": name, "projectPath": path}) + kind,
                              "", I18n.t("ok"), null);
        }
        function onCloudProjectFailed(message) {
            messageDialog.ask(I18n.t("error"), message, "", I18n.t("ok"), null);
        }
        function onImportInvalid() {
            messageDialog.ask(I18n.t("project_import_invalid_title"), I18n.t("project_import_invalid_message"), "", I18n.t("ok"), null);
        }
        function onImportFailed(message) {
            messageDialog.ask(I18n.t("error"), message, "", I18n.t("ok"), null);
        }
        function onRemovalFailed(title, message) {
            messageDialog.ask(title, message, "", I18n.t("confirm"), null);
        }
        function onSampleInstallFailed(message) {
            messageDialog.ask(I18n.t("sample_project_download_failed_title"), I18n.t("sample_project_download_failed_message"),
                              "", I18n.t("ok"), null, {"detail": message, "hint": I18n.t("sample_project_check_connection")});
        }
        function onSampleInvalid() {
            messageDialog.ask(I18n.t("sample_project_invalid_title"), I18n.t("sample_project_invalid_message"), "", I18n.t("ok"), null);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "#161616"
    }

    GridView {
        id: grid

        objectName: "projectGrid"
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 16
        cellWidth: 386 + 16
        cellHeight: 300 + 16
        clip: true
        model: library.controller.projects
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        header: Column {
            width: grid.width - 16
            spacing: 16
            topPadding: 24
            bottomPadding: 16

            Label {
                text: I18n.t("my_project")
                font.pixelSize: 26
                font.weight: Font.DemiBold
                color: "white"
            }

            Item {
                id: stripBox

                // Moves the strip by 400 either way, within its ends, in 300 ms.
                // The strip's scroll offset from its start (a list with a header starts below 0).
                readonly property real offset: strip.contentX - strip.originX
                readonly property real maxOffset: Math.max(0, strip.contentWidth - strip.width)

                function scrollTo(target) {
                    return strip.originX + Math.max(0, Math.min(maxOffset, target));
                }

                function scroll(forward) {
                    stripAnimation.to = scrollTo(offset + (forward ? 400 : -400));
                    stripAnimation.restart();
                }

                width: parent.width
                height: 240

                ListView {
                    id: strip

                    objectName: "sampleStrip"
                    anchors.fill: parent
                    orientation: ListView.Horizontal
                    spacing: 24
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: library.controller.samples

                    header: Item {
                        width: 386 + 24
                        height: 240

                        Rectangle {
                            objectName: "cloudCard"
                            width: 386
                            height: 240
                            radius: 10
                            color: "#15251f"
                            border.color: cloudHover.hovered ? "#17b583" : "#0F8F65"

                            Column {
                                anchors.centerIn: parent
                                spacing: 10

                                Label {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: "\u2601"
                                    font.pixelSize: 48
                                    color: "#17b583"
                                }
                                Label {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: I18n.t("create_cloud_project_beta")
                                    font.pixelSize: 16
                                    color: "white"
                                }
                            }

                            Rectangle {
                                anchors.top: parent.top
                                anchors.right: parent.right
                                anchors.margins: 12
                                width: 44
                                height: 20
                                radius: 10
                                color: "#0F8F65"

                                Label {
                                    anchors.centerIn: parent
                                    text: "Beta"
                                    font.pixelSize: 11
                                    color: "white"
                                }
                            }

                            HoverHandler {
                                id: cloudHover
                            }

                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: cloudDialog.open()
                            }
                        }
                    }

                    footer: Item {
                        width: library.controller.isLoadingSamples ? 386 : 0
                        height: 240
                        visible: library.controller.isLoadingSamples

                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            color: "#1e1e1e"

                            BusyIndicator {
                                anchors.centerIn: parent
                                running: parent.visible
                            }
                        }
                    }

                    delegate: SampleProjectCard {
                        required property int index
                        onClicked: library.sampleTapped(index)
                    }

                    WheelHandler {
                        acceptedDevices: PointerDevice.Mouse
                        onWheel: function (event) {
                            strip.contentX = stripBox.scrollTo(stripBox.offset - event.angleDelta.y);
                        }
                    }

                    NumberAnimation {
                        id: stripAnimation

                        target: strip
                        property: "contentX"
                        duration: 300
                        easing.type: Easing.InOutQuad
                    }

                }

                StripArrow {
                    objectName: "stripArrowLeft"
                    anchors.left: parent.left
                    height: parent.height
                    pointsLeft: true
                    visible: stripBox.offset > 0
                    onClicked: stripBox.scroll(false)
                }

                StripArrow {
                    objectName: "stripArrowRight"
                    anchors.right: parent.right
                    height: parent.height
                    pointsLeft: false
                    visible: stripBox.offset < stripBox.maxOffset - 1
                    onClicked: stripBox.scroll(true)
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: "#2c2c2c"
            }

            RowLayout {
                width: parent.width
                spacing: 16

                TextField {
                    id: searchField

                    objectName: "searchField"
                    Layout.preferredWidth: 300
                    placeholderText: I18n.t("search_projects")
                    text: library.controller.searchQuery
                    rightPadding: clearButton.visible ? 64 : 36
                    onTextEdited: library.controller.searchQuery = text

                    ToolButton {
                        id: clearButton

                        anchors.right: parent.right
                        anchors.rightMargin: 28
                        anchors.verticalCenter: parent.verticalCenter
                        visible: searchField.text.length > 0
                        text: "\u2715"
                        onClicked: {
                            searchField.text = "";
                            library.controller.searchQuery = "";
                        }
                    }

                    Label {
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\u2315"
                        font.pixelSize: 16
                        color: "#8c8c8c"
                    }
                }

                Flickable {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    contentWidth: chips.implicitWidth
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds

                    Row {
                        id: chips

                        spacing: 8

                        Repeater {
                            model: [
                                {"value": MainMyProjectController.All, "label": "project_filter_all"},
                                {"value": MainMyProjectController.Standard, "label": "project_kind_standard"},
                                {"value": MainMyProjectController.Panorama360, "label": "project_kind_360"},
                                {"value": MainMyProjectController.Cloud, "label": "project_kind_cloud"}
                            ]

                            delegate: Rectangle {
                                id: chip

                                required property var modelData
                                readonly property bool selected: library.controller.typeFilter === modelData.value

                                objectName: "filterChip_" + modelData.label
                                height: 32
                                width: chipLabel.implicitWidth + 28
                                radius: 16
                                color: selected ? "#1f0F8F65" : "transparent"
                                border.color: selected ? "#0F8F65" : "#444444"

                                Label {
                                    id: chipLabel

                                    anchors.centerIn: parent
                                    text: I18n.t(chip.modelData.label)
                                    font.weight: chip.selected ? Font.DemiBold : Font.Normal
                                    color: chip.selected ? "white" : "#b8b8b8"
                                }

                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: library.controller.typeFilter = chip.modelData.value
                                }
                            }
                        }
                    }
                }

                ComboBox {
                    id: sortBox

                    objectName: "sortBox"
                    Layout.preferredWidth: 170
                    textRole: "label"
                    valueRole: "value"
                    model: [
                        {"value": "Most Recent", "label": I18n.t("most_recent")},
                        {"value": "Oldest", "label": I18n.t("oldest")},
                        {"value": "ABC", "label": I18n.t("abc_order")}
                    ]
                    Component.onCompleted: currentIndex = indexOfValue(library.controller.sortOrder)
                    onActivated: library.controller.sortOrder = currentValue

                    Connections {
                        target: library.controller

                        function onSortOrderChanged() {
                            sortBox.currentIndex = sortBox.indexOfValue(library.controller.sortOrder);
                        }
                    }
                }
            }

            Label {
                visible: library.controller.searchQuery.length > 0
                text: I18n.t("my_project_search_results", {"query": library.controller.searchQuery})
                color: "#b0b0b0"
            }

            Label {
                text: I18n.t("my_files")
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: "white"
            }

            Item {
                width: parent.width
                height: 400
                visible: library.controller.emptyText.length > 0

                Column {
                    anchors.centerIn: parent
                    spacing: 10

                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "\u2205"
                        font.pixelSize: 44
                        color: "#555555"
                    }
                    Label {
                        objectName: "emptyText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: library.controller.emptyText
                        color: "#9a9a9a"
                    }
                }
            }
        }

        delegate: Item {
            id: cell

            required property int index
            required property var projectId
            required property string name
            required property date updateDate
            required property bool is360Panorama
            required property bool isCloud
            required property string thumbnail

            width: grid.cellWidth
            height: grid.cellHeight

            MainProjectCard {
                name: cell.name
                updateDate: cell.updateDate
                is360Panorama: cell.is360Panorama
                isCloud: cell.isCloud
                thumbnail: cell.thumbnail
                dateText: Qt.formatDate(cell.updateDate, Qt.locale(), Locale.ShortFormat)
                onClicked: library.controller.openProjectAt(cell.index)
                onContextMenuRequested: function (x, y) {
                    cardMenu.projectId = cell.projectId;
                    cardMenu.projectName = cell.name;
                    cardMenu.popup();
                }
            }
        }
    }


    Menu {
        id: cardMenu

        property var projectId
        property string projectName

        Universal.theme: Universal.Dark

        MenuItem {
            text: I18n.t("remove_from_list")
            onTriggered: library.askRemoval(cardMenu.projectId, cardMenu.projectName, false)
        }
        MenuItem {
            text: I18n.t("delete_project_files")
            palette.windowText: "#E5484D"
            onTriggered: library.askRemoval(cardMenu.projectId, cardMenu.projectName, true)
        }
    }

    Rectangle {
        id: infoBar

        property string severity: "success"
        property string title
        property string message
        property bool shown: false

        objectName: "infoBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(560, parent.width - 48)
        height: infoColumn.implicitHeight + 24
        radius: 8
        visible: shown
        color: severity === "error" ? "#3a1d1d" : severity === "warning" ? "#3a321a" : "#16301f"
        border.color: severity === "error" ? "#E5484D" : severity === "warning" ? "#D9A400" : "#0F8F65"

        Column {
            id: infoColumn

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 16
            spacing: 4

            Label {
                text: infoBar.title
                font.weight: Font.DemiBold
                color: "white"
            }
            Label {
                width: parent.width
                text: infoBar.message
                wrapMode: Text.WordWrap
                color: "#d8d8d8"
            }
        }

        Timer {
            id: infoBarTimer

            interval: 4000
            onTriggered: infoBar.shown = false
        }
    }

    LibraryDialog {
        id: messageDialog

        objectName: "messageDialog"
        parent: Overlay.overlay
    }

    NewProjectDialog {
        id: newProjectDialog

        objectName: "newProjectDialog"
        parent: Overlay.overlay
        controller: library.controller
    }

    CloudProjectDialog {
        id: cloudDialog

        objectName: "cloudProjectDialog"
        parent: Overlay.overlay
        controller: library.controller
    }

    Dialog {
        id: progressDialog

        objectName: "sampleProgressDialog"
        Universal.theme: Universal.Dark
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 368
        modal: true
        closePolicy: Popup.NoAutoClose
        title: I18n.t("sample_project_downloading_title")
        visible: library.controller.sampleImporting

        contentItem: ColumnLayout {
            spacing: 10

            Label {
                Layout.fillWidth: true
                text: library.controller.sampleStatus
                wrapMode: Text.WordWrap
                color: "#d0d0d0"
            }
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: 100
                value: library.controller.sampleProgress * 100
            }
            Label {
                Layout.alignment: Qt.AlignRight
                text: Math.floor(library.controller.sampleProgress * 100) + "%"
                color: "#9a9a9a"
            }
        }
    }

    FolderDialog {
        id: folderDialog

        title: I18n.t("select_project_folder")
        onAccepted: library.controller.importProject(selectedFolder)
    }
}
