import QtQuick
import Zorv.Studio

// The video showcase: the selected item's video (muted, looping) on a stage, its caption, and a
// picker of thumbnails when there are two or more items.
Column {
    id: showcase

    required property var view
    required property string language
    required property real stageHeight
    required property HomeFeedController feed
    property int selected: 0
    readonly property var current: view.items[Math.min(selected, view.items.length - 1)]

    objectName: "homeShowcase"
    spacing: 0

    function select(i) {
        if (i === selected)
            return;
        selected = i;
        openCurrent();
    }
    function openCurrent() {
        feed.impression(current.id, selected);
        // An item without video leaves the player as it is; the same video is not reopened.
        if (current.video)
            player.source = current.video;
    }

    onViewChanged: {
        if (selected >= view.items.length)
            selected = 0;
        openCurrent();
    }
    Component.onCompleted: openCurrent()
    Component.onDestruction: player.stop()

    HomeText {
        width: parent.width
        visible: !!showcase.view.title
        text: showcase.view.title
        size: 20
        weight: Font.Bold
        font.letterSpacing: -0.4
        wrapMode: Text.WordWrap
    }
    Item {
        width: 1
        height: 14
        visible: !!showcase.view.title
    }

    Rectangle {
        id: stage

        objectName: "showcaseStage"
        width: parent.width
        height: showcase.stageHeight
        radius: 16
        color: AppColors.surface
        border.width: 1
        border.color: AppColors.outline

        Rectangle {
            id: area

            anchors.fill: parent
            anchors.margins: 17
            radius: 8
            color: AppColors.mediaBackdrop
            clip: true

            HomeVideoPlayer {
                id: player

                objectName: "showcasePlayer"
                anchors.fill: parent
                visible: !!showcase.current.video
                muted: true
                volume: 0
                loop: true
                cover: true
                cropAnchor: player.cropAnchorFor(width, height)
            }

            HomeItemVisual {
                anchors.fill: parent
                visible: !showcase.current.video
                item: showcase.current
                iconSize: 72
            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: caption.implicitHeight + 32
                visible: !!showcase.current.title
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 170 / 255) }
                }

                Row {
                    id: caption

                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 16
                    spacing: 8

                    Column {
                        width: parent.width - (openMark.visible ? openMark.width + 8 : 0)

                        HomeText {
                            objectName: "showcaseTitle"
                            width: parent.width
                            text: showcase.current.title
                            size: 15
                            weight: Font.DemiBold
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        HomeText {
                            width: parent.width
                            visible: !!showcase.current.author
                            text: showcase.current.author
                            size: 12
                            color: AppColors.textSecondary
                            elide: Text.ElideRight
                        }
                    }
                    HomeText {
                        id: openMark

                        anchors.bottom: parent.bottom
                        visible: showcase.current.actionAvailable
                        text: "\u2197"
                        size: 16
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: showcase.current.actionAvailable
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: showcase.feed.runItemAction(showcase.current.id)
                }
            }
        }
    }

    Item {
        width: 1
        height: 12
        visible: showcase.view.items.length >= 2
    }

    ListView {
        objectName: "showcasePicker"
        width: parent.width
        height: 64
        visible: showcase.view.items.length >= 2
        orientation: ListView.Horizontal
        spacing: 10
        clip: true
        model: showcase.view.items.length >= 2 ? showcase.view.items : []

        delegate: Rectangle {
            required property var modelData
            required property int index

            objectName: "showcaseThumb_" + index
            width: 112
            height: 64
            radius: 8
            color: AppColors.mediaBackdrop
            clip: true
            border.width: index === showcase.selected ? 2 : 1
            border.color: index === showcase.selected ? AppColors.lightAccent : AppColors.control

            HomeItemVisual {
                anchors.fill: parent
                anchors.margins: 2
                item: modelData
                iconSize: 24
            }
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: showcase.select(index)
            }
        }
    }
}
