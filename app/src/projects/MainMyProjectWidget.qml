import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The "my projects" tab: the strip (cloud card and samples), search, kind filter and sort, and
// the grid of project cards with their right-click menu. All decisions, and the dialogs that ask
// for them, are the controller's; this file shows its state.
Item {
    id: library

    required property MainMyProjectController controller
    // The queue badge of a local project's card (it is given `projectPath`); none: no badges.
    property Component queueBadge: null
    // The overlay context in force before this screen took it; given back when it goes.
    property Item previousOverlayContext: null
    // The moment the cards count "today" from; moved on when the list is rebuilt and every
    // minute, so that the labels change at midnight.
    property date now: new Date()

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    // "Import project" of the application menu: records the click, then asks for the folder.
    function importProject() {
        ProjectDialogUtil.importFolder(library, controller);
    }

    function newProject() {
        ProjectDialogUtil.newProject(library, controller);
    }

    function showInfoBar(severity, title, message) {
        infoBar.severity = severity;
        infoBar.title = title;
        infoBar.message = message;
        infoBar.shown = true;
        infoBarTimer.restart();
    }

    Component.onCompleted: {
        controller.start();
        previousOverlayContext = DialogHost.overlayContext;
        DialogHost.overlayContext = library;
    }
    Component.onDestruction: {
        if (DialogHost.overlayContext === library)
            DialogHost.overlayContext = previousOverlayContext;
    }

    Connections {
        target: library.controller

        function onInfoBar(severity, title, message) {
            library.showInfoBar(severity, title, message);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: AppColors.background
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

        // The header grows and shrinks with the search line; a view at the top stays there
        // instead of cutting the title.
        property real previousOriginY: 0
        onOriginYChanged: {
            if (contentY <= previousOriginY + 1)
                contentY = originY;
            previousOriginY = originY;
        }

        header: Column {
            width: grid.width - 16
            spacing: 16
            topPadding: 28
            bottomPadding: 16

            AppText {
                text: I18n.t("my_project")
                textStyle: AppTypography.text28SemiBold.withColor(AppColors.textPrimary)
            }

            Item {
                id: stripBox

                // The strip's scroll offset from its start (a list with a header starts below 0).
                readonly property real offset: strip.contentX - strip.originX
                readonly property real maxOffset: Math.max(0, strip.contentWidth - strip.width)

                function scrollTo(target) {
                    return strip.originX + Math.max(0, Math.min(maxOffset, target));
                }

                // Moves the strip by 400 either way, within its ends, in 300 ms.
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

                        RoundedInkButton {
                            objectName: "cloudCard"
                            Accessible.role: Accessible.Button
                            Accessible.name: I18n.t("create_cloud_project_beta")
                            Accessible.onPressAction: library.controller.cloudCardClicked(library)
                            width: 386
                            height: 240
                            radius: 10
                            color: Qt.rgba(AppColors.accent.r, AppColors.accent.g, AppColors.accent.b, 0.10)
                            borderWidth: 1
                            borderColor: hovered ? AppColors.lightAccent : AppColors.darkAccent
                            inkColor: AppColors.lightAccent
                            onTapped: library.controller.cloudCardClicked(library)

                            Column {
                                spacing: 10

                                AppText {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: "\u2601"
                                    textStyle: AppTypography.text44SemiBold.withColor(AppColors.lightAccent)
                                }
                                AppText {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: I18n.t("create_cloud_project_beta")
                                    textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
                                }
                            }
                        }

                        Rectangle {
                            x: 386 - width - 12
                            y: 12
                            width: beta.implicitWidth + 16
                            height: 22
                            radius: 11
                            color: AppColors.accent

                            AppText {
                                id: beta

                                anchors.centerIn: parent
                                text: I18n.t("create_cloud_project_badge")
                                textStyle: AppTypography.text11SemiBold.withColor(AppColors.textPrimary)
                                lineHeight: 1
                            }
                        }
                    }

                    footer: Item {
                        width: library.controller.sampleListJob.running ? 386 : 0
                        height: 240
                        visible: library.controller.sampleListJob.running

                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            color: AppColors.surface

                            BusyIndicator {
                                anchors.centerIn: parent
                                running: parent.visible
                            }
                        }
                    }

                    delegate: SampleProjectCard {
                        required property int index
                        onClicked: library.controller.sampleTapped(index)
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
                color: AppColors.divider
            }

            RowLayout {
                width: parent.width
                spacing: 16

                TextField {
                    id: searchField

                    objectName: "searchField"
                    Accessible.name: I18n.t("search_projects")
                    Layout.preferredWidth: 280
                    placeholderText: I18n.t("search_projects")
                    font: AppTypography.text14Regular.font
                    placeholderTextColor: AppColors.textTertiary
                    text: library.controller.searchQuery
                    rightPadding: clearButton.visible ? 64 : 36
                    onTextEdited: library.controller.searchQuery = text

                    RoundedInkButton {
                        id: clearButton

                        objectName: "searchClear"
                        Accessible.role: Accessible.Button
                        Accessible.name: I18n.t("search_projects_clear")
                        Accessible.onPressAction: clearButton.tapped()
                        anchors.right: parent.right
                        anchors.rightMargin: 32
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        radius: 12
                        visible: searchField.text.length > 0
                        onTapped: {
                            searchField.text = "";
                            library.controller.searchQuery = "";
                        }

                        AppText {
                            text: "\u2715"
                            textStyle: AppTypography.text12Medium.withColor(AppColors.textSecondary)
                            lineHeight: 1
                        }
                    }

                    AppText {
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\u2315"
                        textStyle: AppTypography.text18Medium.withColor(AppColors.textTertiary)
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

                            delegate: RoundedInkButton {
                                id: chip

                                required property var modelData
                                readonly property bool selected: library.controller.typeFilter === modelData.value

                                objectName: "filterChip_" + modelData.label
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: I18n.t(modelData.label)
                                Accessible.checkable: true
                                Accessible.checked: chip.selected
                                Accessible.onPressAction: chip.tapped()
                                height: 32
                                width: chipLabel.implicitWidth + 28
                                radius: 16
                                color: selected ? Qt.rgba(AppColors.accent.r, AppColors.accent.g, AppColors.accent.b, 0.16) : "transparent"
                                borderWidth: 1
                                borderColor: selected ? AppColors.lightAccent : AppColors.inactive
                                onTapped: library.controller.typeFilter = modelData.value

                                AppText {
                                    id: chipLabel

                                    text: I18n.t(chip.modelData.label)
                                    textStyle: chip.selected ? AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                                                             : AppTypography.text14Regular.withColor(AppColors.textSecondary)
                                                             lineHeight: 1
                                }
                            }
                        }
                    }
                }

                ComboBox {
                    id: sortBox

                    objectName: "sortBox"
                    Accessible.name: I18n.t("sort_projects")
                    Layout.preferredWidth: 170
                    font: AppTypography.text14Regular.font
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

            AppText {
                objectName: "searchResultsLine"
                width: parent.width
                visible: library.controller.searchQuery.length > 0
                text: I18n.t("my_project_search_results", {"query": library.controller.searchQuery})
                textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                elide: Text.ElideRight
            }

            AppText {
                text: I18n.t("my_files")
                textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
            }

            Item {
                width: parent.width
                height: 400
                visible: library.controller.emptyText.length > 0

                Column {
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 12

                    AppText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "\u2205"
                        textStyle: AppTypography.text44SemiBold.withColor(AppColors.inactive)
                    }
                    AppText {
                        objectName: "emptyText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: library.controller.emptyText
                        textStyle: AppTypography.text15Regular.withColor(AppColors.textTertiary)
                        wrapMode: Text.Wrap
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
            required property string path

            width: grid.cellWidth
            height: grid.cellHeight

            MainProjectCard {
                name: cell.name
                updateDate: cell.updateDate
                is360Panorama: cell.is360Panorama
                isCloud: cell.isCloud
                thumbnail: cell.thumbnail
                projectPath: cell.path
                queueBadge: cell.isCloud ? null : library.queueBadge
                now: library.now
                onClicked: library.controller.openProjectAt(cell.index)
                onContextMenuRequested: function (x, y) {
                    cardMenu.projectId = cell.projectId;
                    cardMenu.popup();
                }
            }
        }
    }

    Timer {
        interval: 60000
        repeat: true
        running: true
        onTriggered: library.now = new Date()
    }

    Connections {
        target: library.controller

        function onViewChanged() {
            library.now = new Date();
        }
    }

    Menu {
        id: cardMenu

        property var projectId

        objectName: "cardMenu"

        MenuItem {
            objectName: "menuRemoveFromList"
            text: I18n.t("remove_from_list")
            font: AppTypography.text14Regular.font
            onTriggered: library.controller.askRemoval(cardMenu.projectId, false)
        }
        MenuItem {
            id: deleteItem

            objectName: "menuDeleteFiles"
            text: I18n.t("delete_project_files")
            font: AppTypography.text14Regular.font
            contentItem: AppText {
                text: deleteItem.text
                textStyle: AppTypography.text14Regular.withColor(AppColors.error)
                leftPadding: deleteItem.leftPadding
                verticalAlignment: Text.AlignVCenter
            }
            onTriggered: library.controller.askRemoval(cardMenu.projectId, true)
        }
    }

    Rectangle {
        id: infoBar

        property string severity: "success"
        property string title
        property string message
        property bool shown: false

        readonly property color tone: severity === "error" ? AppColors.error
                                      : severity === "warning" ? AppColors.warning : AppColors.lightAccent

        objectName: "infoBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(560, parent.width - 48)
        height: infoColumn.implicitHeight + 28
        radius: 8
        visible: shown
        color: AppColors.surface
        border.width: 1
        border.color: tone

        Rectangle {
            width: 4
            height: parent.height - 16
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            radius: 2
            color: infoBar.tone
        }

        Column {
            id: infoColumn

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 24
            anchors.rightMargin: 16
            spacing: 4

            AppText {
                objectName: "infoBarTitle"
                width: parent.width
                text: infoBar.title
                textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            AppText {
                width: parent.width
                text: infoBar.message
                textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
            }
        }

        Timer {
            id: infoBarTimer

            interval: 4000
            onTriggered: infoBar.shown = false
        }
    }

    // The sample download's progress: no buttons, and nothing but the end of the import closes it.
    DialogFrame {
        id: progressDialog

        objectName: "sampleProgressDialog"
        parent: Overlay.overlay
        closePolicy: Popup.NoAutoClose
        visible: library.controller.sampleJob.running

        contentItem: ColumnLayout {
            spacing: 12

            AppText {
                Layout.fillWidth: true
                text: I18n.t("sample_project_downloading_title")
                textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            AppText {
                objectName: "sampleStatus"
                Layout.fillWidth: true
                text: library.controller.sampleStatus
                textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
            }
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: 100
                value: library.controller.sampleJob.progress * 100
            }
            AppText {
                Layout.alignment: Qt.AlignRight
                text: Math.floor(library.controller.sampleJob.progress * 100) + "%"
                textStyle: AppTypography.text13Medium.withColor(AppColors.textTertiary)
            }
        }
    }
}
