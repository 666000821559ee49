import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Dialogs
import QtQuick.Layouts
import QtWebEngine
import Zorv.Studio

// A cloud project in the cloud web application's page, under a slim bar. The web view reports its
// loads, address and console lines to the controller, which decides everything; the page reaches
// the studio through the bridge script, injected into the main frame only.
Page {
    id: screen

    required property CloudProjectController controller

    objectName: "cloudProjectScreen"
    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent
    background: Rectangle { color: AppColors.background }

    Component.onCompleted: controller.start()

    header: Rectangle {
        implicitHeight: 56
        color: AppColors.surface

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 4

            ToolButton {
                objectName: "backButton"
                text: "\u2190"
                font.pixelSize: 18
                ToolTip.visible: hovered
                ToolTip.text: I18n.t("cloud_back")
                onClicked: screen.controller.backPressed()
            }
            ToolButton {
                objectName: "cloudExitButton"
                text: "\u2302"
                font.pixelSize: 18
                ToolTip.visible: hovered
                ToolTip.text: I18n.t("cloud_exit_to_projects")
                onClicked: screen.controller.exitToProjectList()
            }
            Image {
                Layout.leftMargin: 6
                source: "qrc:/assets/images/ic_18_linear_cloud.svg"
                sourceSize: Qt.size(18, 18)
            }
            AppText {
                objectName: "cloudTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 6
                text: screen.controller.title
                elide: Text.ElideRight
                textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
            }
            ToolButton {
                objectName: "cloudOpenInBrowser"
                text: "\u2197"
                font.pixelSize: 18
                ToolTip.visible: hovered
                ToolTip.text: I18n.t("cloud_open_in_browser")
                onClicked: screen.controller.openInBrowser()
            }
        }
    }

    // The error view.
    ColumnLayout {
        objectName: "cloudErrorView"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 48)
        visible: screen.controller.job.errorText !== ""
        spacing: 10
        AppText {
            objectName: "cloudErrorMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.controller.job.errorText
            textStyle: AppTypography.text16Medium.withColor(AppColors.textPrimary)
        }
        AppText {
            objectName: "cloudErrorDetail"
            Layout.fillWidth: true
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.controller.errorDetail
            textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
        }
        Button {
            objectName: "cloudRetryButton"
            Layout.alignment: Qt.AlignHCenter
            text: I18n.t("cloud_retry")
            onClicked: screen.controller.retry()
        }
    }

    // One web view per address: a retry makes a new view, and with it a new bridge.
    Loader {
        id: webLoader

        anchors.fill: parent
        active: screen.controller.job.errorText === "" && screen.controller.pageUrl.toString() !== ""
        sourceComponent: webComponent
    }

    Component {
        id: webComponent

        WebEngineView {
            id: web

            objectName: "cloudWebView"
            backgroundColor: AppColors.background
            webChannel: screen.controller.channel
            settings.localContentCanAccessFileUrls: false
            settings.javascriptCanOpenWindows: false

            onUrlChanged: screen.controller.setCurrentUrl(url)
            onLoadingChanged: (request) => {
                if (request.status === WebEngineView.LoadSucceededStatus)
                    screen.controller.loadFinished(true, 0, "")
                else if (request.status === WebEngineView.LoadFailedStatus)
                    screen.controller.loadFinished(false,
                        request.errorDomain === WebEngineView.HttpErrorDomain ? request.errorCode : 0,
                        request.errorString)
            }
            onJavaScriptConsoleMessage: (level, message, lineNumber, sourceId) => screen.controller.consoleMessage(message)

            Component.onCompleted: {
                screen.controller.webViewCreated()
                const script = WebEngine.script()
                script.name = "zorvCloudBridge"
                script.sourceCode = screen.controller.bridgeScript
                script.injectionPoint = WebEngineScript.DocumentCreation
                script.worldId = WebEngineScript.MainWorld
                script.runsOnSubFrames = false
                web.userScripts.insert(script)
                web.url = screen.controller.pageUrl
            }

            Connections {
                target: screen.controller

                function onBackScriptRequested(script) {
                    web.runJavaScript(script, function (result) { screen.controller.backAnswered(result) })
                }
            }
        }
    }

    ProgressRing {
        objectName: "cloudLoading"
        anchors.centerIn: parent
        width: 40
        height: 40
        visible: screen.controller.job.running && screen.controller.job.errorText === ""
        color: AppColors.accent
    }

    // A short message the page asked for.
    Rectangle {
        id: toast

        objectName: "cloudToast"
        visible: false
        z: 5
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, toastText.implicitWidth + 40)
        height: toastText.implicitHeight + 20
        radius: 8
        color: toast.severity === "error" ? AppColors.error : toast.severity === "warning" ? "#8A6D00"
             : toast.severity === "success" ? AppColors.accent : AppColors.surface
        property string severity: "info"
        AppText {
            id: toastText
            anchors.centerIn: parent
            width: parent.width - 40
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
        }
        Timer {
            id: toastTimer
            interval: 4000
            onTriggered: toast.visible = false
        }
        MouseArea {
            anchors.fill: parent
            onClicked: toast.visible = false
        }
    }

    // Opens where a download was last saved, else the Documents folder.
    StudioFileDialog {
        id: saveDialog

        property int requestId: 0

        folderKind: "cloud_downloads"
        fileMode: FileDialog.SaveFile
        onAccepted: screen.controller.answerSaveDialog(requestId, answer())
        onRejected: screen.controller.answerSaveDialog(requestId, "")
    }

    Connections {
        target: screen.controller

        function onToastRequested(message, severity) {
            toastText.text = message
            toast.severity = severity
            toast.visible = true
            toastTimer.restart()
        }
        function onSaveDialogRequested(requestId, title, suggestedName) {
            saveDialog.requestId = requestId
            saveDialog.title = title !== "" ? title : saveDialog.defaultTitle
            saveDialog.openFor(suggestedName)
        }
    }
}
