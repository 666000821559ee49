import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The input sources section of the project explorer: header, one row per source (or the add
// buttons while there is none), the add menu and the image picker. Every decision is in `widget`.
ColumnLayout {
    id: panel

    required property InputSourceWidget widget

    spacing: 0

    Component.onCompleted: {
        panel.widget.viewContext = panel;
        panel.widget.start();
    }
    Component.onDestruction: {
        if (panel.widget && panel.widget.viewContext === panel)
            panel.widget.viewContext = null;
    }

    function openAddMenu() {
        if (!panel.widget.mayOpenAddMenu())
            return;
        // Just under the add icon: 26 left of the header's right end, 28 below its top.
        const point = header.mapToItem(null, header.width - 26, 28);
        addMenu.x = Math.max(0, point.x - addMenu.implicitWidth + 26);
        addMenu.y = point.y;
        addMenu.parent = Overlay.overlay;
        addMenu.open();
    }

    ExplorerSection {
        id: header

        objectName: "inputSourcesHeader"
        Layout.fillWidth: true
        title: I18n.t("input_source")
        subtitle: I18n.t("total_images", {count: panel.widget.totalImages})
        expanded: panel.widget.expanded
        actions: [{icon: "add", tooltip: I18n.t("explorer.add_input"), onTriggered: function() { panel.openAddMenu(); }}]
        onToggle: panel.widget.expanded = !panel.widget.expanded
    }

    // A row model: a new source adds its row, a changed count updates its row in place. Rows are
    // made asynchronously, a few per turn of the event loop, so the sources that appear together
    // when a project opens do not hold the UI thread for all their rows at once; the slot keeps
    // the row's height meanwhile.
    Repeater {
        model: panel.widget.expanded ? panel.widget.rowModel : null

        Loader {
            id: rowSlot

            required property var row
            required property int index

            Layout.fillWidth: true
            Layout.preferredHeight: 26
            asynchronous: true

            sourceComponent: ExplorerRow {
                objectName: "inputSourceRow_" + rowSlot.row.id
                label: rowSlot.row.name
                icon: rowSlot.row.is360Camera ? "globe" : "image"
                trailing: rowSlot.row.trailing
                active: rowSlot.row.active
                selected: {
                    void ExplorerSelection.current;
                    return ExplorerSelection.highlights(rowSlot.row.key, rowSlot.row.active);
                }
                tapCallback: function() { panel.widget.selectWithDetail(rowSlot.index); }
                selectCallback: function() { panel.widget.showInputDetail(rowSlot.index); }
                actions: {
                    const list = [{label: I18n.t("project_open_in_folder"), icon: "folder-open",
                                   onSelected: function() { panel.widget.openInFolder(rowSlot.index); }}];
                    if (rowSlot.row.canDelete)
                        list.push({label: I18n.t("delete"), icon: "delete", destructive: true,
                                   onSelected: function() { panel.widget.remove(rowSlot.index); }});
                    return list;
                }
            }
        }
    }

    // No source yet: large add buttons for the project's kind.
    RowLayout {
        objectName: "inputSourceAddButtons"
        visible: panel.widget.expanded && panel.widget.rows.length === 0
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 4
        spacing: 8

        Repeater {
            model: {
                const kind = panel.widget.projectKind;
                if (kind === "standard")
                    return [{value: "image", label: "input_source_image", icon: "image"},
                            {value: "video", label: "input_source_video", icon: "video"}];
                if (kind === "360_equirect")
                    return [{value: "360_image", label: "360 Image", icon: "globe"},
                            {value: "360_video", label: "360_video", icon: "globe"}];
                return [{value: "360_video", label: "360_video", icon: "globe"}];
            }

            AbstractButton {
                id: addButton

                required property var modelData

                objectName: "inputSourceAdd_" + modelData.value
                Accessible.name: I18n.t(modelData.label)
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 44
                onClicked: panel.widget.add(addButton.modelData.value)

                background: Rectangle {
                    radius: 8
                    color: addButton.hovered ? ExplorerPalette.weakHighlight : AppColors.surface
                    border.width: 1
                    border.color: ExplorerPalette.stripBorder
                }
                contentItem: RowLayout {
                    spacing: 6

                    ExplorerIcon {
                        Layout.alignment: Qt.AlignVCenter
                        Layout.leftMargin: 8
                        name: addButton.modelData.icon
                        size: 16
                        color: ExplorerPalette.normal
                    }

                    AppText {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        verticalAlignment: Text.AlignVCenter
                        text: I18n.t(addButton.modelData.label)
                        textStyle: AppTypography.text12Medium
                        color: ExplorerPalette.normal
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }

                    ExplorerIcon {
                        Layout.rightMargin: 8
                        name: "add"
                        size: 14
                        color: ExplorerPalette.accent
                    }
                }
            }
        }
    }

    Popup {
        id: addMenu

        objectName: "inputSourceAddMenu"
        padding: 4
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            color: AppColors.surfaceRaised
            radius: 8
            border.width: 1
            border.color: ExplorerPalette.stripBorder
        }

        PopupName {
            popup: addMenu
            name: I18n.t("explorer.add_input")
        }

        contentItem: Column {
            Accessible.role: Accessible.PopupMenu
            Accessible.name: I18n.t("explorer.add_input")

            Repeater {
                model: panel.widget.addMenuItems

                AbstractButton {
                    id: menuItem

                    required property var modelData

                    objectName: "inputSourceAddMenu_" + modelData.value
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.label
                    Accessible.onPressAction: menuItem.clicked()
                    width: Math.max(180, menuLabel.implicitWidth + 56)
                    height: 48
                    onClicked: {
                        addMenu.close();
                        if (panel.visible && panel.widget.viewContext === panel)
                            panel.widget.add(menuItem.modelData.value);
                    }

                    background: Rectangle {
                        radius: 6
                        color: menuItem.hovered ? ExplorerPalette.weakHighlight : "transparent"
                    }
                    contentItem: Row {
                        leftPadding: 12
                        spacing: 10

                        ExplorerIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: menuItem.modelData.icon
                            size: 18
                            color: ExplorerPalette.normal
                        }

                        AppText {
                            id: menuLabel

                            anchors.verticalCenter: parent.verticalCenter
                            text: menuItem.modelData.label
                            textStyle: AppTypography.text13Regular
                            color: ExplorerPalette.normal
                        }
                    }
                }
            }
        }
    }

    // Several images and folders in one pick make one source; Qt's own non-native dialog picks
    // one file at a time and no folder.
    ImagePickerDialog {
        id: picker

        property int requestId: 0

        onPicked: paths => panel.widget.answerImagePick(requestId, paths)
        onCancelled: panel.widget.answerImagePick(requestId, [])
    }

    Connections {
        target: panel.widget

        function onImagePickRequested(requestId) {
            picker.requestId = requestId;
            picker.openPicker();
        }
    }
}
