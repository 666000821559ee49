import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The home tab: the sections the feed resolves for the current language, one under the other
// (hero carousel, what's-new strips, video showcase). Opened items show their details over it.
Item {
    id: home

    required property HomeFeedController feed
    readonly property string language: I18n.locale.substring(0, 2)
    readonly property real windowWidth: Window.window ? Window.window.width : width
    readonly property real windowHeight: Window.window ? Window.window.height : height
    // Re-read whenever the feed or the server items change.
    readonly property var sections: home.feed.revision >= 0 ? home.feed.sectionViews(home.language) : []
    readonly property real stageHeight: {
        const available = Math.max(260, (height > 0 ? height : 640) * 0.75);
        return Math.min(Math.max((width - 64) * 3 / 7, 260), available);
    }

    objectName: "homeTab"

    Component.onCompleted: feed.showHome()

    function scrollToWhatsNew() {
        for (let i = 0; i < sectionRepeater.count; ++i) {
            const section = sectionRepeater.itemAt(i);
            if (section && section.isWhatsNew) {
                const target = Math.min(section.y, Math.max(0, flick.contentHeight - flick.height));
                scrollAnimation.to = target;
                scrollAnimation.restart();
                return;
            }
        }
    }

    function showDetail(item, style) {
        if (style === "page")
            detailPage.open(item);
        else
            detailDialog.showItem(item);
    }

    Connections {
        target: home.feed
        function onShowWhatsNewRequested() { home.scrollToWhatsNew(); }
        function onDetailRequested(item, style) { home.showDetail(item, style); }
    }

    Flickable {
        id: flick

        objectName: "homeScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        NumberAnimation {
            id: scrollAnimation

            target: flick
            property: "contentY"
            duration: 450
            easing.type: Easing.OutCubic
        }

        Column {
            id: column

            x: 32
            width: flick.width - 64
            spacing: 32

            Repeater {
                id: sectionRepeater

                model: home.sections

                delegate: Loader {
                    id: sectionLoader

                    required property var modelData
                    readonly property bool isWhatsNew: modelData.type === "whatsNew"

                    objectName: "homeSection_" + modelData.id + (modelData.category ? "_" + modelData.category : "")
                    width: column.width
                    sourceComponent: modelData.type === "hero" ? heroComponent
                                   : modelData.type === "whatsNew" ? whatsNewComponent : showcaseComponent

                    Component {
                        id: heroComponent

                        HomeHeroCarousel {
                            items: sectionLoader.modelData.items
                            language: home.language
                            windowWidth: home.windowWidth
                            windowHeight: home.windowHeight
                            feed: home.feed
                        }
                    }
                    Component {
                        id: whatsNewComponent

                        HomeWhatsNewSection {
                            view: sectionLoader.modelData
                            language: home.language
                            feed: home.feed
                        }
                    }
                    Component {
                        id: showcaseComponent

                        HomeShowcaseSection {
                            view: sectionLoader.modelData
                            language: home.language
                            stageHeight: home.stageHeight
                            feed: home.feed
                        }
                    }
                }
            }
        }
    }

    HomeItemDetailPage {
        id: detailPage

        anchors.fill: parent
        feed: home.feed
    }

    HomeItemDetailDialog {
        id: detailDialog

        feed: home.feed
        windowWidth: home.windowWidth
        windowHeight: home.windowHeight
    }
}
