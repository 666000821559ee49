import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The start route: a ring while the engine check runs, then the splash screen, or the engine
// installation screen when no suitable engine is installed.
Page {
    id: page

    required property StartRouteController controller
    // Until the engine check answers, the window's splash look stays over the ring.
    readonly property bool settling: controller.checking

    background: Rectangle { color: "#161616" }

    Component.onCompleted: controller.startInstallationCheck()

    // The screen the splash screen hands over to, once the session check has named it and it has
    // a preview: made beneath the splash screen, out of reach of input, and drawn once, so that its
    // types, pictures, glyphs and the renderer's shaders are ready when the real one shows.
    Loader {
        id: ahead

        // The overlay context before the preview was made: the preview claims it for itself.
        property Item heldOverlay: null
        // Frames drawn since the preview was made; one may have been under way meanwhile.
        property int framesDrawn: 0

        objectName: "nextScreenPreview"
        anchors.fill: parent
        enabled: false
        asynchronous: true

        onLoaded: DialogHost.overlayContext = ahead.heldOverlay
    }

    Connections {
        target: page.controller

        function onNextRouteChanged() {
            if (page.controller.nextPageController === null || ahead.status !== Loader.Null)
                return;
            ahead.heldOverlay = DialogHost.overlayContext;
            // Its own name: nothing that looks for the screen itself finds the preview.
            ahead.setSource(page.controller.nextPage, { objectName: "nextScreenPreviewPage",
                                                        controller: page.controller.nextPageController });
        }
    }

    Connections {
        target: ahead.status === Loader.Ready && ahead.visible ? page.Window.window : null

        function onFrameSwapped() {
            if (++ahead.framesDrawn >= 2)
                ahead.visible = false;
        }
    }

    // Covers the preview while it is drawn.
    Rectangle {
        anchors.fill: parent
        visible: ahead.visible && ahead.status === Loader.Ready
        color: "#161616"
    }

    ProgressRing {
        objectName: "startCheckRing"
        anchors.centerIn: parent
        width: 36
        height: 36
        strokeWidth: 4.5
        visible: page.controller.checking
    }

    Loader {
        id: content

        anchors.fill: parent
        // One binding: with a separate `active`, the loader could build the installation screen
        // before the engine answer reached `sourceComponent`.
        sourceComponent: page.controller.checking ? null : page.controller.engineInstalled ? splash : installation
    }

    Component {
        id: splash

        SplashScreen {
            controller: page.controller
        }
    }

    Component {
        id: installation

        ZorvEngineInstallationScreen {
            controller: page.controller.installation
        }
    }
}
