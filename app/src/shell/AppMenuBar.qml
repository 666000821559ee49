import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The File and Help menus, drawn from the menu controller's model and rebuilt when it changes.
MenuBar {
    id: bar

    required property PlatformMenuController controller

    background: Rectangle { color: "#1D1D1D" }

    Instantiator {
        model: bar.controller ? bar.controller.menus : []
        delegate: Menu {
            id: menu

            required property var modelData

            title: modelData.title

            Instantiator {
                model: menu.modelData.items
                delegate: MenuItem {
                    required property var modelData

                    objectName: "menu_" + modelData.id
                    text: modelData.title
                    enabled: modelData.enabled
                    font.pixelSize: 14
                    onTriggered: bar.controller.trigger(modelData.id)
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
        onObjectAdded: (index, object) => bar.insertMenu(index, object)
        onObjectRemoved: (index, object) => bar.removeMenu(object)
    }
}
