import QtQuick
import QtQuick.Controls
import Zorv.Studio

// A guide video: a muted looping preview, or a player with full controls. Either can be
// enlarged into an overlay (with its own player) and resumes afterwards. A `link` lets the
// detail's time links move this videoPlayer.
Rectangle {
    id: guide

    required property string url
    property bool expanded: false
    // Seconds; applied once the media reports its duration.
    property real startPosition: 0
    property bool fullControls: false
    property HomeVideoLink link: null
    property bool hovered: hover.hovered
    property HomeVideoLink boundLink: null
    readonly property HomeVideoPlayer player: videoPlayer
    readonly property real progress: videoPlayer.duration * 1000 < 1 ? 0
                                   : Math.min(Math.max(videoPlayer.position / videoPlayer.duration, 0), 1)
    // Told the playback position when this player goes away.
    signal closedAt(real position)
    signal closeRequested()

    objectName: expanded ? "guideVideoExpanded" : "guideVideo"
    color: AppColors.mediaBackdrop
    focus: fullControls

    function rebind() {
        if (boundLink && boundLink !== link)
            boundLink.unbind(player);
        boundLink = link;
        if (link)
            link.bind(player);
    }
    function formatTime(seconds) {
        const s = Math.max(0, Math.floor(seconds));
        const m = Math.floor(s / 60);
        return m + ":" + String(s % 60).padStart(2, "0");
    }
    function expand() {
        if (expanded) {
            closeRequested();
            return;
        }
        const position = videoPlayer.position;
        const wasPlaying = videoPlayer.playing;
        videoPlayer.pause();
        overlay.openAt(position, wasPlaying);
    }

    onLinkChanged: rebind()
    Component.onCompleted: {
        videoPlayer.loop = !fullControls;
        videoPlayer.muted = !fullControls;
        videoPlayer.volume = fullControls ? 100 : 0;
        rebind();
        videoPlayer.source = url;
    }
    Component.onDestruction: {
        if (boundLink)
            boundLink.unbind(player);
        closedAt(videoPlayer.position);
    }

    Keys.onSpacePressed: videoPlayer.togglePause()
    Keys.onLeftPressed: videoPlayer.seek(videoPlayer.position - 5)
    Keys.onRightPressed: videoPlayer.seek(videoPlayer.position + 5)

    HomeVideoPlayer {
        id: videoPlayer

        property bool seeked: false

        anchors.fill: parent
        anchors.bottomMargin: guide.fullControls ? controls.height : 0
        onDurationChanged: {
            if (!seeked && duration > 0 && guide.startPosition > 0) {
                seeked = true;
                seek(guide.startPosition);
            }
        }
    }

    HoverHandler {
        id: hover
    }

    // The preview's layers: play mark, corner button, progress line; a click toggles playback.
    Item {
        anchors.fill: parent
        visible: !guide.fullControls

        MouseArea {
            anchors.fill: parent
            onClicked: videoPlayer.togglePause()
            onDoubleClicked: guide.expand()
        }

        Rectangle {
            anchors.centerIn: parent
            width: 64
            height: 64
            radius: 32
            color: AppColors.scrimStrong
            opacity: videoPlayer.playing ? 0 : 1
            Behavior on opacity {
                NumberAnimation { duration: 150 }
            }

            HomeText {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 3
                text: "\u25B6"
                size: 30
            }
        }

        Rectangle {
            objectName: "guideCornerButton"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 12
            width: 32
            height: 32
            radius: 16
            color: AppColors.scrimStrong
            opacity: guide.expanded || guide.hovered ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: 150 }
            }
            ToolTip.visible: cornerArea.containsMouse
            ToolTip.text: guide.expanded ? "Close (Esc)" : "Expand"

            HomeText {
                anchors.centerIn: parent
                text: guide.expanded ? "\u2715" : "\u2922"
                size: 15
            }
            MouseArea {
                id: cornerArea

                anchors.fill: parent
                hoverEnabled: true
                onClicked: guide.expand()
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 3
            color: Qt.rgba(1, 1, 1, 30 / 255)

            Rectangle {
                objectName: "guideProgress"
                width: parent.width * guide.progress
                height: parent.height
                color: AppColors.lightAccent
            }
        }
    }

    // The full controls: play or pause, volume, position and length, enlarge or collapse.
    Rectangle {
        id: controls

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: guide.fullControls ? 40 : 0
        visible: guide.fullControls
        color: "#E0101010"

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            HomeText {
                objectName: "guidePlayPause"
                anchors.verticalCenter: parent.verticalCenter
                text: videoPlayer.playing ? "\u275A\u275A" : "\u25B6"
                size: 14
                color: AppColors.lightAccent
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    onClicked: videoPlayer.togglePause()
                }
            }
            Slider {
                width: 80
                anchors.verticalCenter: parent.verticalCenter
                from: 0
                to: 100
                value: videoPlayer.volume
                onMoved: videoPlayer.volume = value
            }
            HomeText {
                anchors.verticalCenter: parent.verticalCenter
                text: guide.formatTime(videoPlayer.position) + " / " + guide.formatTime(videoPlayer.duration)
                size: 12
            }
        }
        HomeText {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: guide.expanded ? "\u2921" : "\u2922"
            size: 16
            MouseArea {
                anchors.fill: parent
                anchors.margins: -6
                onClicked: guide.expand()
            }
        }
        Rectangle {
            anchors.top: parent.top
            width: parent.width * guide.progress
            height: 3
            color: AppColors.lightAccent
        }
    }

    // The enlarged player over the window; its own player starts where this one paused.
    Popup {
        id: overlay

        property real recorded: -1
        property bool wasPlaying: false
        property real start: 0

        function openAt(position, playing) {
            recorded = -1;
            wasPlaying = playing;
            start = position;
            open();
        }

        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        readonly property real windowWidth: parent ? parent.width : 1280
        readonly property real windowHeight: parent ? parent.height : 720
        readonly property real videoWidth: {
            const w = windowWidth - 48;
            return w * 9 / 16 > windowHeight - 48 ? (windowHeight - 48) * 16 / 9 : w;
        }
        width: videoWidth
        height: videoWidth * 9 / 16
        x: (windowWidth - width) / 2
        y: (windowHeight - height) / 2
        padding: 0
        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 235 / 255)
        }
        background: Rectangle {
            color: AppColors.mediaBackdrop
            radius: 12
        }

        contentItem: Loader {
            id: overlayLoader

            onLoaded: item.forceActiveFocus()
        }
        onAboutToShow: overlayLoader.setSource(Qt.resolvedUrl("HomeGuideVideo.qml"), {
            url: guide.url, expanded: true, startPosition: overlay.start, fullControls: guide.fullControls
        })
        Connections {
            target: overlayLoader.item
            ignoreUnknownSignals: true
            function onClosedAt(position) { overlay.recorded = position; }
            function onCloseRequested() { overlay.close(); }
        }
        onClosed: {
            if (overlayLoader.item)
                overlay.recorded = overlayLoader.item.player.position;
            overlayLoader.source = "";
            if (guide.fullControls && overlay.recorded >= 0)
                videoPlayer.seek(overlay.recorded);
            if (overlay.wasPlaying)
                videoPlayer.play();
        }
    }
}
