import QtQuick
import QtQuick.Layouts
import QtWebEngine
import Zorv.Studio

// The training engine's own viewer page while it trains: a waiting state until the engine has
// announced its address, then the page with a step chip over it. The page can go nowhere but the
// engine's own address.
Rectangle {
    id: root

    // The running job's ModelingSession.
    required property ModelingSession session

    objectName: "liveViewerView"
    radius: 8
    color: AppColors.background
    border.color: AppColors.outline
    clip: true

    LiveViewerController {
        id: live

        session: root.session
    }

    ColumnLayout {
        objectName: "liveViewerWaiting"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !live.hasViewer
        spacing: 8

        ProgressRing {
            objectName: "liveViewerWaitingRing"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 22
            implicitHeight: 22
            running: parent.visible
        }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: I18n.t("live_preview.viewer_starting")
            textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: I18n.t("live_preview.viewer_starting_desc")
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
            wrapMode: Text.Wrap
        }
    }

    // A new address gets a fresh web view: the old page never carries over.
    Repeater {
        model: live.hasViewer ? [live.viewerUrl] : []

        WebEngineView {
            id: web

            required property url modelData

            objectName: "liveViewerWebView"
            x: 0
            y: 0
            width: root.width + 40
            height: root.height
            backgroundColor: "transparent"
            settings.javascriptCanOpenWindows: false
            settings.localContentCanAccessFileUrls: false
            url: modelData

            onNavigationRequested: (request) => {
                if (!live.allowed(web.modelData, request.url))
                    request.reject();
            }
        }
    }

    Rectangle {
        objectName: "liveViewerChip"
        visible: live.hasViewer
        x: 16
        y: root.height - height - 16
        width: chipRow.implicitWidth + 20
        height: chipRow.implicitHeight + 12
        radius: height / 2
        color: AppColors.scrimDeep

        RowLayout {
            id: chipRow

            anchors.centerIn: parent
            spacing: 8

            Rectangle {
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: AppColors.failed
            }
            AppText {
                objectName: "liveViewerStep"
                text: live.stepText
                textStyle: AppTypography.text12SemiBold.withColor(AppColors.textPrimary)
            }
            AppText {
                text: I18n.t("live_preview.viewer_slows")
                textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
            }
        }
    }
}
