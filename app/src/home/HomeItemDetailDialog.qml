import QtQuick
import QtQuick.Controls
import Zorv.Studio

// An item's details in a dialog: media, scrolling text, close and call-to-action buttons.
Popup {
    id: dialog

    required property HomeFeedController feed
    required property real windowWidth
    required property real windowHeight
    property var item: ({})
    readonly property bool hasVideo: !!item.video
    readonly property real dialogWidth: {
        if (!hasVideo)
            return Math.min(640, windowWidth - 64);
        let w = Math.min(Math.max(windowWidth - 64, 480), 960);
        if (w * 9 / 16 > windowHeight * 0.55)
            w = windowHeight * 0.55 * 16 / 9;
        return w;
    }
    readonly property real mediaHeight: hasVideo ? Math.min(dialogWidth * 9 / 16, windowHeight * 0.55) : 220

    function showItem(newItem) {
        item = newItem;
        open();
    }

    objectName: "homeItemDetailDialog"
    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    width: dialogWidth
    height: Math.min(mediaHeight + body.implicitHeight + 48 + 68, windowHeight - 64, hasVideo ? 100000 : 720)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 170 / 255)
    }
    background: Rectangle {
        color: AppColors.surface
        radius: 16
        border.width: 1
        border.color: AppColors.outlineStrong
    }
    onClosed: item = ({})

    HomeVideoLink {
        id: videoLink
    }

    contentItem: Item {
        clip: true

        HomeDetailMedia {
            id: media

            width: parent.width
            height: dialog.mediaHeight
            item: dialog.item
            link: videoLink
            visible: dialog.visible && dialog.item.id !== undefined
        }

        Flickable {
            anchors.top: media.bottom
            anchors.bottom: buttons.top
            anchors.left: parent.left
            anchors.right: parent.right
            contentHeight: body.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            HomeDetailText {
                id: body

                x: 24
                y: 24
                width: parent.width - 48
                item: dialog.item.id !== undefined ? dialog.item : ({ bullets: [] })
                link: videoLink
            }
        }

        Row {
            id: buttons

            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            spacing: 10

            AppButton {
                objectName: "detailClose"
                text: "home_detail_close"
                onClicked: dialog.close()
            }
            AppButton {
                objectName: "detailCta"
                visible: !!dialog.item.cta && dialog.item.actionAvailable === true
                filled: true
                text: dialog.item.cta || ""
                onClicked: {
                    const id = dialog.item.id;
                    dialog.close();
                    dialog.feed.runItemAction(id);
                }
            }
        }
    }
}
