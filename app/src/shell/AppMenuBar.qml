import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The File and Help menus, drawn from the menu controller's model and rebuilt when it changes.
// A row of titles of its own rather than a MenuBar: Qt 6.4's MenuBar still counts a menu as open
// after Escape closed it under the pointer, and then swallows the next click on the title.
Row {
    id: bar

    required property PlatformMenuController controller
    // The menu now showing; null when none.
    property Menu openMenu: null

    Repeater {
        model: bar.controller ? bar.controller.menus : []

        delegate: MenuBarItem {
            id: title

            required property var modelData
            required property int index

            objectName: "menuTitle_" + index
            text: modelData.title
            highlighted: menu.visible
            // A click on the title of the open menu closes it; on another title, opens that one.
            onClicked: menu.visible ? menu.close() : menu.open()
            // While one menu shows, the pointer moves the others open.
            onHoveredChanged: {
                if (hovered && bar.openMenu && bar.openMenu !== menu) {
                    bar.openMenu.close();
                    menu.open();
                }
            }

            Menu {
                id: menu

                objectName: "menu_" + title.index
                y: title.height
                // A press on its own title is left to the title, which closes it.
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                // Whether sign-out or a project is there now, not when the menus were built.
                onAboutToShow: bar.controller.refreshStates()
                onOpened: bar.openMenu = menu
                onClosed: {
                    if (bar.openMenu === menu)
                        bar.openMenu = null;
                }

                Instantiator {
                    model: title.modelData.items
                    delegate: MenuItem {
                        id: entry

                        required property var modelData
                        required property int index
                        // The place in the list, which the entries keep whatever order they are made in.
                        readonly property int order: index

                        objectName: "menu_" + modelData.id
                        text: modelData.title
                        enabled: bar.controller.enabledItems[modelData.id] === true
                        font.pixelSize: 14
                        onTriggered: bar.controller.trigger(modelData.id)
                        // A disabled entry never looks hovered: the menu still moves its
                        // highlight over it.
                        background: Rectangle {
                            objectName: "menuItemHover"
                            implicitWidth: 200
                            implicitHeight: 40
                            color: entry.enabled && (entry.highlighted || entry.down) ? "#2E2E2E" : "transparent"
                        }
                    }
                    // Entries can be made out of order (the whole menu is made again when its
                    // list changes): each goes before the first entry that comes after it.
                    onObjectAdded: (index, object) => {
                        let at = 0;
                        while (at < menu.count && menu.itemAt(at).order < index)
                            ++at;
                        menu.insertItem(at, object);
                    }
                    onObjectRemoved: (index, object) => menu.removeItem(object)
                }
            }
        }
    }
}
