import QtQuick
import QtQuick.Controls
import Zorv.Studio

// One menu of the menu bar, opened below its title (`opener`); its entries come from the menu controller.
Menu {
    id: menu

    // Given by the loader that makes it (its initial properties cannot be required ones).
    property PlatformMenuController controller: null
    property Item opener: null
    // The title's entry of the controller's model: its id, title and items.
    property var entries: ({})
    property int index: -1

    objectName: "menu_" + index
    parent: opener
    y: opener ? opener.height : 0
    // A press on its own title is left to the title, which closes it.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    // Whether sign-out or a project is there now, not when the menus were built.
    onAboutToShow: {
        if (menu.controller)
            menu.controller.refreshStates();
    }

    Instantiator {
        model: menu.entries.items ?? []
        delegate: MenuItem {
            id: entry

            required property var modelData
            required property int index
            // The place in the list, which the entries keep whatever order they are made in.
            readonly property int order: index

            objectName: "menu_" + modelData.id
            text: modelData.title
            // While the menu is torn down (its window closing) the entries outlive `menu` for a moment.
            enabled: menu?.controller?.enabledItems[modelData.id] === true
            font.pixelSize: 14
            onTriggered: {
                if (menu?.controller)
                    menu.controller.trigger(modelData.id);
            }
            // A disabled entry never looks hovered: the menu still moves its
            // highlight over it.
            background: Rectangle {
                objectName: "menuItemHover"
                implicitWidth: 200
                implicitHeight: 40
                color: entry.enabled && (entry.highlighted || entry.down) ? AppColors.outline : "transparent"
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
        onObjectRemoved: (index, object) => menu?.removeItem(object)
    }
}
