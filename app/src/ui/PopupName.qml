import QtQuick
import QtQuick.Templates as T

// Names a popup for a screen reader. A popup is no item, so an `Accessible` attached to it is
// dropped (with "Accessible must be attached to an Item"); what a reader meets is the item that
// shows the popup, the parent of its content, which takes the name instead. That item's role is
// the popup's own (a dialog): a menu puts its menu role on its content item.
Binding {
    required property T.Popup popup
    property string name

    target: popup.contentItem ? popup.contentItem.parent : null
    property: "Accessible.name"
    value: name
}
