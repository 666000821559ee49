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

                        objectName: "menu_" + modelData.id
                        text: modelData.title
                        enabled: modelData.enabled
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
                    onObjectAdded: (index, object) => menu.insertItem(index, object)
                    onObjectRemoved: (index, object) => menu.removeItem(object)
                }
            }
        }
    }
}
