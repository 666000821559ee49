import QtQuick
import QtQuick.Dialogs
import QtWebEngine
import Zorv.Studio

// The splat viewer: the bundled viewer page in a web view, fed one result by its controller, with
// the keyboard guide over its lower left corner. Keys that reach this page go to the viewer.
FocusScope {
    id: root

    required property ViewerPageController controller
    // The project session (ProjectController) that shows and hides the keyboard guide; may be null.
    property var session: null

    focus: true

    Keys.onPressed: (event) => { event.accepted = root.controller.keyEvent(event.key, event.text, true, event.isAutoRepeat) }
    Keys.onReleased: (event) => { event.accepted = root.controller.keyEvent(event.key, event.text, false, event.isAutoRepeat) }

    WebEngineView {
        id: web

        objectName: "viewerWebView"
        anchors.fill: parent
        backgroundColor: "#1c1d21"
        webChannel: root.controller.channel
        activeFocusOnPress: false
        settings.localContentCanAccessFileUrls: false
        settings.javascriptCanOpenWindows: false

        onNavigationRequested: (request) => {
            if (!root.controller.acceptNavigation(request.url, request.isMainFrame))
                request.action = WebEngineNavigationRequest.IgnoreRequest
        }
        onUrlChanged: root.controller.setCurrentUrl(url)
        onLoadingChanged: (info) => {
            if (info.status === WebEngineView.LoadSucceededStatus)
                root.controller.pageLoaded()
        }

        // The controller's document-creation script, put in place of the one before it.
        function installBridgeScript() {
            for (const old of web.userScripts.find("zorvViewerBridge"))
                web.userScripts.remove(old)
            const script = WebEngine.script()
            script.name = "zorvViewerBridge"
            script.sourceCode = root.controller.bridgeScript
            script.injectionPoint = WebEngineScript.DocumentCreation
            script.worldId = WebEngineScript.MainWorld
            script.runsOnSubFrames = false
            web.userScripts.insert(script)
        }

        Component.onCompleted: {
            installBridgeScript()
            web.url = root.controller.pageUrl
        }
    }

    AppText {
        anchors.centerIn: parent
        visible: root.controller.errorText !== ""
        text: root.controller.errorText
        color: AppColors.error
    }

    KeyboardGuideOverlay {
        objectName: "keyboardGuide"
        session: root.session
        x: 24
        y: root.height - height - 100
    }

    FileDialog {
        id: fileDialog

        property int requestId: 0

        onAccepted: root.controller.answerFileDialog(requestId, selectedFile)
        onRejected: root.controller.answerFileDialog(requestId, "")
    }

    Connections {
        target: root.controller

        function onScriptRequested(script) { web.runJavaScript(script) }
        function onBridgeScriptChanged() { web.installBridgeScript() }
        function onFileDialogRequested(requestId, save, title, suggestedName, folder, nameFilters) {
            fileDialog.requestId = requestId
            fileDialog.title = title
            fileDialog.fileMode = save ? FileDialog.SaveFile : FileDialog.OpenFile
            fileDialog.currentFolder = folder
            fileDialog.nameFilters = nameFilters
            fileDialog.selectedFile = suggestedName !== "" ? folder + "/" + encodeURIComponent(suggestedName) : ""
            fileDialog.open()
        }
    }
}
