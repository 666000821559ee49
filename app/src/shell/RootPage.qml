import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The start route: a ring while the engine check runs, then the splash screen, or the engine
// installation screen when no suitable engine is installed.
Page {
    id: page

    required property StartRouteController controller
    // Until the engine check answers, the window's splash look stays over the ring.
    readonly property bool settling: controller.check.running
    // Where the page made ahead (below) is made and waits, out of reach of input: an item of no
    // window.
    readonly property Item bench: Item {
        enabled: false
    }

    background: Rectangle { color: AppColors.background }

    Component.onCompleted: {
        controller.startInstallationCheck();
        content.showAnswer();
    }

    // The screen the splash screen hands over to, once the session check has named it and it has
    // a preview: made beneath the splash screen, out of reach of input, and drawn once, so that its
    // types, pictures, glyphs and the renderer's shaders are ready. Then it waits out of the window
    // and is offered to the navigator, which shows this very page when its route opens instead of
    // building it again. A page made ahead has a `preview` property: while it is set the page
    // stays quiet (no screen view, no claim on the dialogs).
    //
    // It never joins the window's items before it is shown, so assistive technology never meets
    // it ahead (a screen reader finds no second form either): it is made on a bench of no window
    // and drawn into a texture of its own, which the window's renderer draws with the caches it
    // draws the window with. Met beneath the splash screen, its controls were read again out of
    // the window, where they have no place on screen, and an assistive client keeps the
    // interfaces it first reads of an object: the login form's password field had no place for
    // good, now and then.
    Item {
        id: ahead

        property Component component: null
        property var incubator: null
        // The page, once made; null before.
        property Item made: null
        // While the page is drawn beneath the splash screen: from when it is made until two frames
        // have been drawn.
        property bool beingDrawn: false
        // Frames drawn since the page was made; one may have been under way meanwhile.
        property int framesDrawn: 0

        function make() {
            ahead.component = page.controller.nextPageComponent(ahead);
            if (ahead.component === null)
                return;
            if (ahead.component.status === Component.Loading)
                ahead.component.statusChanged.connect(ahead.componentSettled);
            else
                ahead.componentSettled();
        }

        function componentSettled() {
            const component = ahead.component;
            if (component.status === Component.Loading)
                return;
            if (component.status !== Component.Ready) {
                // Only the head start is lost: the route builds its page when it opens.
                console.warn("the next screen could not be made ahead:", component.errorString());
                return;
            }
            ahead.incubator = component.incubateObject(page.bench, { controller: page.controller.nextPageController,
                                                                preview: true,
                                                                width: ahead.width,
                                                                height: ahead.height }, Qt.Asynchronous);
            if (ahead.incubator.status === Component.Ready)
                ahead.pageMade();
            else
                ahead.incubator.onStatusChanged = ahead.pageMade;
        }

        function pageMade() {
            if (ahead.incubator.status !== Component.Ready) {
                if (ahead.incubator.status === Component.Error)
                    console.warn("the next screen could not be made ahead");
                return;
            }
            const made = ahead.incubator.object;
            made.width = Qt.binding(() => ahead.width);
            made.height = Qt.binding(() => ahead.height);
            ahead.made = made;
            ahead.beingDrawn = true;
        }

        objectName: "nextScreenPreview"
        width: page.width
        height: page.height

        ShaderEffectSource {
            anchors.fill: parent
            sourceItem: ahead.beingDrawn ? ahead.made : null
        }
    }

    // A page still being made when this one goes is finished and goes with it.
    Component.onDestruction: {
        if (ahead.incubator !== null && ahead.incubator.status === Component.Loading)
            ahead.incubator.forceCompletion();
    }

    Connections {
        target: page.controller

        function onNextRouteChanged() {
            if (page.controller.nextPageController === null || ahead.component !== null)
                return;
            ahead.make();
        }
    }

    Connections {
        target: ahead.beingDrawn ? page.Window.window : null

        function onFrameSwapped() {
            if (++ahead.framesDrawn < 2)
                return;
            ahead.beingDrawn = false;
            // Hidden while it waits: when the navigator shows it, it becomes visible, and a screen
            // reader hears of each of its controls as they appear.
            ahead.made.visible = false;
            page.controller.offerNextPage(ahead.made);
        }
    }

    // Covers the preview while it is drawn.
    Rectangle {
        anchors.fill: parent
        visible: ahead.beingDrawn
        color: AppColors.background
    }

    ProgressRing {
        objectName: "startCheckRing"
        anchors.centerIn: parent
        width: 36
        height: 36
        strokeWidth: 4.5
        visible: page.controller.check.running
    }

    // Chosen once, when the engine check has answered. The installation screen goes by its address,
    // so that its types are compiled only on the starts that show it, not on the way to the splash.
    Loader {
        id: content

        anchors.fill: parent

        function showAnswer() {
            if (page.controller.check.running || content.status !== Loader.Null)
                return;
            if (page.controller.engineInstalled)
                content.sourceComponent = splash;
            else
                content.setSource(page.controller.installationPage, { controller: page.controller.installation });
        }
    }

    Connections {
        target: page.controller.check

        function onRunningChanged() { content.showAnswer() }
    }

    Component {
        id: splash

        SplashScreen {
            controller: page.controller
        }
    }
}
