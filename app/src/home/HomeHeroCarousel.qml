import QtQuick
import Zorv.Studio

// Large slides that advance every 6 seconds (not while the pointer is over them), with dots and,
// on hover, arrows. A slide with an action runs it when clicked.
Item {
    id: carousel

    required property var items
    required property string language
    required property real windowWidth
    required property real windowHeight
    required property HomeFeedController feed
    property int index: 0
    property bool hovered: hover.hovered

    objectName: "homeHero"
    implicitHeight: slides.implicitHeight
    visible: items.length > 0

    function go(n, restart) {
        if (items.length === 0)
            return;
        index = ((n % items.length) + items.length) % items.length;
        if (restart)
            timer.restart();
        feed.impression(items[index].id, index);
    }

    onItemsChanged: {
        if (index >= items.length)
            index = 0;
        timer.restart();
    }
    Component.onCompleted: {
        if (items.length > 0)
            feed.impression(items[0].id, 0);
    }

    Timer {
        id: timer

        objectName: "heroTimer"
        interval: 6000
        repeat: true
        running: carousel.items.length >= 2
        onTriggered: {
            if (!carousel.hovered)
                carousel.go(carousel.index + 1, false);
        }
    }

    HoverHandler {
        id: hover
    }

    Item {
        id: slides

        width: parent.width
        implicitHeight: {
            let tallest = 0;
            for (let i = 0; i < repeater.count; ++i) {
                const slide = repeater.itemAt(i);
                if (slide)
                    tallest = Math.max(tallest, slide.implicitHeight);
            }
            return tallest;
        }
        height: implicitHeight

        Repeater {
            id: repeater

            model: carousel.items

            delegate: HomeHeroSlide {
                required property var modelData
                required property int index

                width: slides.width
                item: modelData
                language: carousel.language
                windowWidth: carousel.windowWidth
                windowHeight: carousel.windowHeight
                feed: carousel.feed
                opacity: index === carousel.index ? 1 : 0
                visible: opacity > 0
                enabled: index === carousel.index
                z: index === carousel.index ? 1 : 0

                Behavior on opacity {
                    NumberAnimation { duration: 450 }
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        spacing: 6
        visible: carousel.items.length >= 2
        z: 2

        Repeater {
            model: carousel.items.length

            delegate: Rectangle {
                required property int index

                objectName: "heroDot_" + index
                Accessible.role: Accessible.Button
                Accessible.name: I18n.t("home_slide", {"number": index + 1})
                Accessible.onPressAction: carousel.go(index, true)
                height: 7
                width: index === carousel.index ? 20 : 7
                radius: 3.5
                color: index === carousel.index ? AppColors.textBright : Qt.rgba(1, 1, 1, 90 / 255)

                Behavior on width {
                    NumberAnimation { duration: 250 }
                }
                Behavior on color {
                    ColorAnimation { duration: 250 }
                }

                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -3
                    cursorShape: Qt.PointingHandCursor
                    onClicked: carousel.go(index, true)
                }
            }
        }
    }

    HomeArrowButton {
        objectName: "heroPrevious"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        visible: carousel.items.length >= 2 && carousel.hovered
        pointsLeft: true
        z: 2
        onClicked: carousel.go(carousel.index - 1, true)
    }

    HomeArrowButton {
        objectName: "heroNext"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        visible: carousel.items.length >= 2 && carousel.hovered
        pointsLeft: false
        z: 2
        onClicked: carousel.go(carousel.index + 1, true)
    }
}
