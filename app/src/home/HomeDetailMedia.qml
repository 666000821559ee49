import QtQuick
import Zorv.Studio

// The detail's media: the guide video from its start (full controls or the muted preview),
// bound to the detail's link; without a video the item's visual.
Item {
    id: media

    required property var item
    required property HomeVideoLink link

    clip: true

    Loader {
        anchors.fill: parent
        active: !!media.item.video
        sourceComponent: HomeGuideVideo {
            url: media.item.video
            fullControls: media.item.fullPlayer
            link: media.link
        }
    }

    HomeItemVisual {
        anchors.fill: parent
        visible: !media.item.video
        item: media.item
        iconSize: 72
    }
}
