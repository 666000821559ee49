import QtQuick
import Zorv.Studio

// One category's strip of what's-new cards under its title, paged by the two arrows.
Column {
    id: section

    required property var view
    required property string language
    required property HomeFeedController feed

    spacing: 14

    function page(direction) {
        const end = Math.max(0, strip.contentWidth - strip.width);
        const step = Math.max(300, strip.width - 300);
        pager.to = Math.min(Math.max(strip.contentX + direction * step, 0), end);
        pager.restart();
    }

    Item {
        width: parent.width
        height: Math.max(titleText.implicitHeight, 32)

        HomeText {
            id: titleText

            objectName: "whatsNewTitle"
            anchors.left: parent.left
            anchors.right: arrows.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: section.view.title
            size: 20
            weight: Font.Bold
            font.letterSpacing: -0.4
            wrapMode: Text.WordWrap
        }
        Row {
            id: arrows

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            HomeArrowButton {
                objectName: "whatsNewLeft"
                pointsLeft: true
                active: strip.contentX > 0
                onClicked: section.page(-1)
            }
            HomeArrowButton {
                objectName: "whatsNewRight"
                pointsLeft: false
                active: strip.contentWidth <= 0 || strip.contentX < strip.contentWidth - strip.width - 1
                onClicked: section.page(1)
            }
        }
    }

    ListView {
        id: strip

        objectName: "whatsNewStrip"
        width: parent.width
        height: 264.75
        orientation: ListView.Horizontal
        spacing: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: section.view.items

        NumberAnimation {
            id: pager

            target: strip
            property: "contentX"
            duration: 350
            easing.type: Easing.OutCubic
        }

        delegate: HomeWhatsNewCard {
            required property var modelData
            required property int index

            item: modelData
            position: index
            language: section.language
            feed: section.feed
        }
    }
}
