import QtQuick
import Zorv.Studio

// An item's image covering the box, or without one its icon panel. A failed image shows a dark
// grey box and reports `imageFailed` once.
Item {
    id: visual

    required property var item
    property real iconSize: 44
    signal imageFailed()

    // Green, blue, purple and orange at alpha 110.
    readonly property var panelColors: ["#6E10A86C", "#6E2C64BC", "#6EA614C5", "#6ED97A1E"]
    // Unicode stand-ins for the material icon names the feed uses.
    readonly property var glyphs: ({
        "auto_awesome": "\u2726", "auto_fix_high": "\u2727", "open_in_full": "\u2922", "hub": "\u2B21",
        "insights": "\u223F", "burst_mode": "\u2750", "playlist_play": "\u2630",
        "panorama_photosphere": "\u25CE", "cloud": "\u2601", "school": "\u270E"
    })

    clip: true

    Rectangle {
        objectName: "homeIconPanel"
        anchors.fill: parent
        visible: !visual.item.image
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: visual.panelColors[visual.item.panelColor || 0] }
            GradientStop { position: 1; color: AppColors.surface }
        }

        Text {
            anchors.centerIn: parent
            text: visual.glyphs[visual.item.icon] || visual.glyphs["auto_awesome"]
            font.pixelSize: visual.iconSize
            color: "#E6FFFFFF"
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: !!visual.item.image && image.status === Image.Error
        color: AppColors.outline
    }

    Image {
        id: image

        property bool reported: false

        anchors.fill: parent
        visible: !!visual.item.image && status !== Image.Error
        source: visual.item.image || ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        onStatusChanged: {
            if (status === Image.Error && !reported) {
                reported = true;
                Qt.callLater(visual.imageFailed);
            }
        }
    }
}
