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
        backgroundColor: AppColors.viewerBackground
        webChannel: root.controller.channel
        // Qt 6.4's view hands the page no pointer press unless it may take the focus with it:
        // without this the page's Save and Export buttons and the drag to rotate are dead.
        activeFocusOnPress: true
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
            else if (info.status === WebEngineView.LoadFailedStatus)
                root.controller.pageLoadFailed(info.errorString !== "" ? info.errorString : ("error " + info.errorCode))
        }
        onRenderProcessTerminated: (status, exitCode) => {
            if (status !== WebEngineView.NormalTerminationStatus)
                root.controller.pageCrashed()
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

    // Until the model is drawn the view is covered: a loading state while the page and the file
    // come, the error with what to do when either cannot. Never a blank view. The loading state
    // stands still: an animation here would redraw the window in software GL every frame while
    // the page needs the same cores for its first frame.
    Rectangle {
        objectName: "viewerCover"
        anchors.fill: parent
        color: AppColors.viewerBackground
        visible: root.controller.load.running || root.controller.errorText !== ""

        // Swallows the pointer so the page below is not driven while covered.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        Column {
            objectName: "viewerLoading"
            anchors.centerIn: parent
            spacing: 12
            visible: root.controller.load.running

            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: I18n.t("viewer_loading", {"name": root.controller.fileName})
                color: AppColors.textSecondary
            }
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 520)
            spacing: 12
            visible: root.controller.errorText !== ""

            AppText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: I18n.t("viewer_error_title")
                color: AppColors.textPrimary
                font.bold: true
            }
            AppText {
                objectName: "viewerError"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.controller.errorText
                color: AppColors.error
            }
            AppButton {
                objectName: "viewerRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "viewer_retry"
                onClicked: root.controller.retry()
            }
        }
    }

    // The outcome of the last save or export, for a few seconds.
    Rectangle {
        id: noticeBar

        objectName: "viewerNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, noticeText.implicitWidth + 32)
        height: noticeText.implicitHeight + 20
        radius: 6
        color: "#E6202226"
        border.color: root.controller.noticeIsError ? AppColors.error : AppColors.divider
        visible: false

        AppText {
            id: noticeText

            objectName: "viewerNoticeText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, noticeBar.parent.width - 80)
            wrapMode: Text.Wrap
            text: root.controller.notice
            color: root.controller.noticeIsError ? AppColors.error : AppColors.textPrimary
        }
        Timer {
            id: noticeTimer

            interval: root.controller.noticeIsError ? 10000 : 5000
            onTriggered: noticeBar.visible = false
        }
        MouseArea { anchors.fill: parent; onClicked: noticeBar.visible = false }
    }

    KeyboardGuideOverlay {
        objectName: "keyboardGuide"
        session: root.session
        x: 24
        y: root.height - height - 100
    }

    StudioFileDialog {
        id: fileDialog

        property int requestId: 0

        onAccepted: root.controller.answerFileDialog(requestId, fileMode === FileDialog.SaveFile ? answer() : selectedFile)
        onRejected: root.controller.answerFileDialog(requestId, "")
    }

    Connections {
        target: root.controller

        function onScriptRequested(script) { web.runJavaScript(script) }
        function onBridgeScriptChanged() { web.installBridgeScript() }
        function onReloadRequested() {
            web.installBridgeScript()
            if (web.url.toString() === root.controller.pageUrl.toString())
                web.reload()
            else
                web.url = root.controller.pageUrl
        }
        function onNoticeChanged() {
            noticeBar.visible = root.controller.notice !== ""
            noticeTimer.restart()
        }
        function onFileDialogRequested(requestId, save, title, suggestedName, folder, nameFilters) {
            fileDialog.requestId = requestId
            fileDialog.fileMode = save ? FileDialog.SaveFile : FileDialog.OpenFile
            fileDialog.title = title !== "" ? title : fileDialog.defaultTitle
            fileDialog.nameFilters = nameFilters
            fileDialog.openFor(suggestedName, folder)
        }
    }
}
