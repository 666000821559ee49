import QtQuick
import QtQuick.Controls.Universal
import QtQuick.Window
import Zorv.Studio

// The project work screen (route "/project"). The page itself is light: its content
// (WorkScreenBody) is made asynchronously, its types compiled on the type loader's thread and its
// parts created a time slice at a time between frames, so that opening a project never holds the
// UI thread for the whole screen at once. Until then the page shows its background.
Rectangle {
    id: page

    required property WorkScreenController controller
    required property MainAppBarController appBarController
    required property LogController logController
    required property TextFileController textController
    // The input sources panel's controller; without one the explorer shows no sources and the
    // guide's add buttons do nothing.
    property InputSourceWidget inputSourceWidget: null
    // The open project's frames and the strip's scroll state; without them the preview column
    // shows no strip.
    property ImageController imageController: null
    property FrameStripController frameStrip: null
    // Takes the files dropped on the main area; its dialogs open over this screen.
    property DroppedFilesHandler dropHandler: null

    // True once the content is made and laid out (a frame has polished it): what tests and
    // drivers wait on before they look for the screen's items or measure them.
    readonly property bool ready: content.status === Loader.Ready && content.laidOut

    objectName: "projectScreen"
    color: AppColors.backgroundDeep
    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    Component.onCompleted: {
        if (dropHandler)
            dropHandler.viewContext = page;
        controller.screenShown();
    }

    Loader {
        id: content

        // Set by the first frame after the content is made.
        property bool laidOut: false

        objectName: "workScreenContent"
        anchors.fill: parent
        // Shown whole: a screen half made is laid out but never drawn.
        visible: status === Loader.Ready
        asynchronous: true
        Component.onCompleted: setSource("WorkScreenBody.qml", {page: page})

        // A frame polishes the layouts of what it shows before it tells it animated.
        Connections {
            target: page.Window.window
            enabled: content.status === Loader.Ready && !content.laidOut
            function onAfterAnimating() { content.laidOut = true; }
        }
    }
}
