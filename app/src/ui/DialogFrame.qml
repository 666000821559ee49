import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import Zorv.Studio

// The frame of every shared dialog: modal over a dimmed barrier, at most 368 x 756 logical pixels,
// centred in the window. A click on the barrier never closes it; Escape closes it without a
// result (`action` stays empty). Buttons set `action` and close the dialog; whoever opened it
// reads `action` once `closed` has been emitted.
Dialog {
    id: frame

    // What closed the dialog: the pressed button's action, or "" for Escape.
    property string action: ""
    // What a screen reader calls the dialog.
    property string accessibleName

    anchors.centerIn: parent
    width: Math.min(368, parent ? parent.width - 32 : 368)
    height: Math.min(implicitHeight, 756, parent ? parent.height - 32 : 756)
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 24
    topPadding: 24
    bottomPadding: 24

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    background: Rectangle {
        // The popup itself is no item; tests and tools find the dialog by its background.
        objectName: frame.objectName
        color: AppColors.surface
        radius: 8
        border.width: 1
        border.color: AppColors.inactive
    }

    PopupName {
        popup: frame
        name: frame.accessibleName
    }

    Overlay.modal: Rectangle {
        color: AppColors.scrim
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
        NumberAnimation { property: "scale"; from: 1.04; to: 1; duration: 120; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 80 }
    }

    function finish(result) {
        frame.action = result;
        frame.close();
    }
}
