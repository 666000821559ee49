import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The File and Help menus, drawn from the menu controller's model and rebuilt when it changes.
// A row of titles of its own rather than a MenuBar: Qt 6.4's MenuBar still counts a menu as open
// after Escape closed it under the pointer, and then swallows the next click on the title.
// The titles are made with the bar; the menus behind them a moment later, in short slices once
// the bar has been drawn (or at once when a title is used first), so the window's first screen
// does not wait for them.
Row {
    id: bar

    required property PlatformMenuController controller
    // The menu now showing; null when none.
    property QtObject openMenu: null
    // Set once the bar has been drawn: its menus are made from then on.
    property bool menusWanted: false

    Connections {
        target: bar.menusWanted ? null : bar.Window.window

        function onFrameSwapped() {
            bar.menusWanted = true;
        }
    }

    Repeater {
        model: bar.controller ? bar.controller.menus : []

        delegate: MenuBarItem {
            id: title

            required property var modelData
            required property int index
            // The menu behind this title, once made; null before.
            readonly property QtObject titleMenu: menuLoader.item
            // Asked to open while its menu was still being made.
            property bool openWhenMade: false

            // Starts making the menu if it is not made yet; `now`: finishes it at once.
            function ensureMenu(now) {
                if (menuLoader.status === Loader.Null) {
                    menuLoader.asynchronous = !now;
                    // From its own file: its types are compiled only when it is made.
                    menuLoader.setSource(Qt.resolvedUrl("AppMenu.qml"), { controller: bar.controller,
                                                          opener: title,
                                                          entries: title.modelData,
                                                          index: title.index });
                } else if (now) {
                    menuLoader.asynchronous = false;  // finishes a load under way at once
                }
            }

            Component.onCompleted: {
                if (bar.menusWanted)
                    ensureMenu(false);
            }

            objectName: "menuTitle_" + index
            text: modelData.title
            highlighted: titleMenu !== null && titleMenu.visible
            // A click on the title of the open menu closes it; on another title, opens that one.
            onClicked: {
                ensureMenu(true);
                if (titleMenu === null)
                    openWhenMade = !openWhenMade;
                else if (titleMenu.visible)
                    titleMenu.close();
                else
                    titleMenu.open();
            }
            // While one menu shows, the pointer moves the others open.
            onHoveredChanged: {
                if (hovered && bar.openMenu && bar.openMenu !== titleMenu) {
                    bar.openMenu.close();
                    ensureMenu(true);
                    if (titleMenu === null)
                        openWhenMade = true;
                    else
                        titleMenu.open();
                }
            }

            Loader {
                id: menuLoader

                onLoaded: {
                    // Qt 6.4 drops the initial properties when a load under way is finished at
                    // once (a title used before its menu was made).
                    if (item.opener !== title) {
                        item.controller = bar.controller;
                        item.opener = title;
                        item.entries = title.modelData;
                        item.index = title.index;
                    }
                    if (title.openWhenMade) {
                        title.openWhenMade = false;
                        item.open();
                    }
                }
            }

            Connections {
                target: bar

                function onMenusWantedChanged() {
                    title.ensureMenu(false);
                }
            }

            Connections {
                target: title.titleMenu

                function onOpened() {
                    bar.openMenu = title.titleMenu;
                }
                function onClosed() {
                    if (bar.openMenu === title.titleMenu)
                        bar.openMenu = null;
                }
            }
        }
    }
}
