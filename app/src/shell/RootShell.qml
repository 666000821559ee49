import QtQuick
import Zorv.Studio

// The window's root. Its first frame is the window's own colour, the studio's background: on a
// software renderer the first rectangle or text of a process costs tens of milliseconds (shaders,
// the font), which the window's clear colour does not. Right after that frame the splash look
// (strip and texts, plain items, no control style) is drawn, and beside it the root view (menu
// strip, page stack, dialogs) is compiled on the type loader's thread and made in short slices,
// outside the window: an item made inside the window asks for a frame, and with the threaded
// render loop the UI thread would then wait for the splash look's frame (100-150 ms of software
// GL) before making anything more. Once complete it takes over underneath the splash look, which
// steps aside once the start route's page shows what it shows first, in the same place, so the
// hand-over does not flash.
Item {
    id: shell

    // The root view, once built; null until then.
    readonly property Item content: rootView.made
    // Set once the first frame is drawn: the splash look shows from the next frame on.
    property bool lookShown: false
    // Set once the start route's page has settled; the splash look never comes back.
    property bool handedOver: false
    // The navigator's requests made before the root view exists, folded into the pages they leave
    // on the stack ({page, properties}, bottom first). Folding keeps only live pages: a page that a
    // later request took off has already lost its controllers.
    property var heldPages: []
    readonly property bool routeSettled: content !== null && content.routeSettled

    onRouteSettledChanged: {
        if (routeSettled)
            handedOver = true;
    }

    // The menu strip's height, as the style makes a menu title (text with 11 and 13 pixels above
    // and below, 40 at least), before the root view can tell: the splash look sits where the
    // splash screen will put it.
    readonly property real menuStripHeight: PlatformMenuController !== null && menuTitleMetric.item
                                            ? Math.max(40, menuTitleMetric.item.implicitHeight + 24) : 0

    // Shows the splash look and starts building the root view beside its frame; called once the
    // first frame is drawn. Later calls do nothing.
    function buildRootView() {
        if (rootView.component !== null)
            return;
        shell.lookShown = true;
        // Compiled on the type loader's thread.
        rootView.component = Qt.createComponent("RootView.qml", Component.Asynchronous);
        if (rootView.component.status === Component.Loading)
            rootView.component.statusChanged.connect(rootView.componentSettled);
        else
            rootView.componentSettled();
    }

    function hold(operation, page, properties) {
        const pages = shell.heldPages.slice();
        const entry = { page: page, properties: properties };
        switch (operation) {
        case Navigator.Push:
            pages.push(entry);
            break;
        case Navigator.ReplaceTop:
            if (pages.length > 0)
                pages[pages.length - 1] = entry;
            else
                pages.push(entry);
            break;
        case Navigator.ReplaceAll:
            pages.length = 0;
            pages.push(entry);
            break;
        case Navigator.Pop:
            pages.pop();
            break;
        }
        shell.heldPages = pages;
    }

    Rectangle {
        anchors.fill: parent
        visible: shell.lookShown
        color: AppColors.background
    }

    // Laying a text out loads its font: not before the first frame.
    Loader {
        id: menuTitleMetric

        active: shell.lookShown
        visible: false
        sourceComponent: Text {
            text: "File"
            font.family: "Pretendard"
            font.pixelSize: 14
        }
    }

    Rectangle {
        objectName: "menuStripPlaceholder"
        visible: shell.lookShown
        width: parent.width
        height: shell.menuStripHeight
        color: AppColors.surface
    }

    Connections {
        target: App.navigator
        enabled: shell.content === null

        function onStackRequest(operation, page, properties) {
            shell.hold(operation, page, properties);
        }
    }

    // Where the root view goes once made, beneath the splash look.
    Item {
        id: rootHolder

        anchors.fill: parent
    }

    QtObject {
        id: rootView

        property Component component: null
        property var incubator: null
        // The root view, once made and in the window; null before.
        property Item made: null
        // Out of the window: what is made in it asks for no frame. It owns the view, which keeps
        // the view from the garbage collector.
        property Item nest: Item {
            width: shell.width
            height: shell.height
        }

        // As when the window cannot load at all: the studio cannot run without its root view.
        function failed(reason) {
            console.error("root view failed to load:", reason);
            Qt.exit(1);
        }

        function componentSettled() {
            const component = rootView.component;
            if (component.status === Component.Loading)
                return;
            if (component.status !== Component.Ready) {
                rootView.failed(component.errorString());
                return;
            }
            // The root view must not follow the navigator before the held requests are replayed.
            rootView.incubator = component.incubateObject(rootView.nest, { followsNavigator: false,
                                                                          width: shell.width,
                                                                          height: shell.height }, Qt.Asynchronous);
            if (rootView.incubator.status === Component.Loading)
                rootView.incubator.onStatusChanged = rootView.viewMade;
            else
                rootView.viewMade();
        }

        function viewMade() {
            const incubator = rootView.incubator;
            if (incubator.status === Component.Loading)
                return;
            if (incubator.status !== Component.Ready) {
                rootView.failed("the view could not be made");
                return;
            }
            const view = incubator.object;
            view.parent = rootHolder;
            view.anchors.fill = rootHolder;
            rootView.made = view;
            // The held requests are replayed before the window draws the view: the start route's
            // page is made in this same turn.
            const pages = shell.heldPages;
            shell.heldPages = [];
            for (const held of pages)
                view.perform(Navigator.Push, held.page, held.properties);
            view.followsNavigator = true;
        }
    }

    // The splash screen's column, from plain texts: the product name and the waiting line at the
    // places the splash screen gives them, the ring's place left empty.
    Loader {
        objectName: "splashLook"
        active: shell.lookShown && !shell.handedOver
        y: shell.menuStripHeight
        width: parent.width
        height: parent.height - shell.menuStripHeight
        sourceComponent: Rectangle {
            color: AppColors.background

            Column {
                anchors.centerIn: parent

                Item { width: 1; height: 24 }
                Text {
                    id: lookName

                    objectName: "splashLookName"
                    // Whole pixels, as the splash screen's layout sizes its texts.
                    width: Math.ceil(implicitWidth)
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: I18n.t("app_name")
                    color: AppColors.textPrimary
                    font.family: "Pretendard"
                    font.pixelSize: 32
                    font.weight: Font.Bold
                }
                Item { width: 1; height: 32 + 30 + 16 }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.ceil(implicitWidth)
                    text: I18n.t("please_wait")
                    color: AppColors.textFaint
                    font.family: "Pretendard"
                    font.pixelSize: 16
                }
            }
        }
    }
}
