import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts

// The library's modal message dialog: a title, a message, an optional detail box and hint, and
// one or two buttons. `ask` fills it and opens it; `onConfirm` runs after the confirm button
// closed it. Closing it any other way counts as cancel.
Dialog {
    id: dialog

    Universal.theme: Universal.Dark
    Universal.accent: "#0F8F65"

    property string message
    property string detail
    property string hint
    property string cancelText
    property string confirmText
    property bool danger: false
    property var onConfirm: null

    function ask(titleText, messageText, cancelLabel, confirmLabel, action, options) {
        const o = options || {};
        title = titleText;
        message = messageText;
        cancelText = cancelLabel || "";
        confirmText = confirmLabel;
        onConfirm = action || null;
        danger = !!o.danger;
        detail = o.detail || "";
        hint = o.hint || "";
        open();
    }

    modal: true
    width: Math.min(368, parent ? parent.width - 48 : 368)
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            Layout.fillWidth: true
            text: dialog.message
            wrapMode: Text.WordWrap
            color: "#e0e0e0"
        }

        Rectangle {
            Layout.fillWidth: true
            visible: dialog.detail.length > 0
            implicitHeight: detailText.implicitHeight + 16
            radius: 6
            color: "#2b1d1d"
            border.color: "#7a3a3a"

            Label {
                id: detailText

                anchors.fill: parent
                anchors.margins: 8
                text: dialog.detail
                wrapMode: Text.WrapAnywhere
                font.pixelSize: 12
                color: "#f0b4b4"
            }
        }

        Label {
            Layout.fillWidth: true
            visible: dialog.hint.length > 0
            text: dialog.hint
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: "#9a9a9a"
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "libraryDialogCancel"
            visible: dialog.cancelText.length > 0
            text: dialog.cancelText
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }

        Button {
            objectName: "libraryDialogConfirm"
            text: dialog.confirmText
            highlighted: true
            palette.button: dialog.danger ? "#C42B1C" : "#0F8F65"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: {
        const action = onConfirm;
        onConfirm = null;
        if (action)
            action();
    }
    onRejected: onConfirm = null
}
