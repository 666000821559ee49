import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The context menu of an explorer row, opened by ExplorerMenus at (anchorX, anchorY) in its
// parent's coordinates. `items` come from explorerMenuModel(); `answered` reports the picked
// index, or -1 when the menu is dismissed, exactly once.
Item {
    id: menu

    property var items: []
    property real anchorX: 0
    property real anchorY: 0
    property bool done: false

    signal answered(int index)

    function open() {
        popup.open();
    }

    function pick(index) {
        if (menu.done)
            return;
        menu.done = true;
        popup.close();
        menu.answered(index);
    }

    anchors.fill: parent

    Popup {
        id: popup

        objectName: "explorerMenuPopup"
        x: menu.anchorX
        y: menu.anchorY
        margins: 8
        padding: 4
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: menu.pick(-1)

        background: Rectangle {
            color: AppColors.surfaceRaised
            radius: 8
            border.width: 1
            border.color: ExplorerPalette.stripBorder
        }

        PopupName {
            popup: popup
            name: I18n.t("explorer.menu")
        }

        contentItem: Column {
            id: column

            Accessible.role: Accessible.PopupMenu
            Accessible.name: I18n.t("explorer.menu")
            width: Math.max(180, widest.maximum + 48)

            // The widest label, so every item row is as wide as the longest one.
            QtObject {
                id: widest
                property real maximum: 0
            }

            Repeater {
                model: menu.items

                Column {
                    id: entry

                    required property var modelData
                    required property int index

                    width: column.width

                    Rectangle {
                        objectName: "explorerMenuDivider_" + entry.index
                        visible: entry.modelData.dividerBefore
                        width: parent.width
                        height: 9
                        color: "transparent"

                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            height: 1
                            color: ExplorerPalette.stripBorder
                        }
                    }

                    AbstractButton {
                        id: itemButton

                        objectName: "explorerMenuItem_" + entry.index
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: entry.modelData.label
                        Accessible.onPressAction: menu.pick(entry.index)
                        width: parent.width
                        height: 36
                        onClicked: menu.pick(entry.index)

                        background: Rectangle {
                            radius: 6
                            color: itemButton.hovered ? ExplorerPalette.weakHighlight : "transparent"
                        }
                        contentItem: Row {
                            leftPadding: 10
                            spacing: 10

                            ExplorerIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: entry.modelData.icon
                                size: 16
                                color: entry.modelData.iconColor
                            }

                            AppText {
                                id: itemLabel

                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.modelData.label
                                textStyle: entry.modelData.bold ? AppTypography.text13SemiBold
                                                                : AppTypography.text13Regular
                                color: entry.modelData.labelColor
                                Component.onCompleted: widest.maximum = Math.max(widest.maximum, itemLabel.implicitWidth)
                            }
                        }
                    }
                }
            }
        }
    }
}
