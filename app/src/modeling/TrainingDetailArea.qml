import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// The lower half of a running job's progress view: the job log with its heading, or, while the
// run offers an interactive live viewer, "preview" and "log" tabs over the viewer or the log.
ColumnLayout {
    id: area

    // The running job's ModelingSession.
    required property ModelingSession session
    // Builds the job-log view; the item it makes gets `showHeading` set (false under the tabs).
    // By default the session's own log.
    property Component logView: defaultLog
    // The controller, for tests and the host.
    readonly property alias controller: detail

    objectName: "trainingDetailArea"
    spacing: 8

    TrainingDetailController {
        id: detail

        session: area.session
        analytics: RunningViewAnalytics
    }

    Component {
        id: defaultLog

        LogArea {
            controller: area.session ? area.session.log : null
        }
    }

    RowLayout {
        objectName: "trainingDetailTabs"
        visible: detail.tabbed
        spacing: 6

        RunningViewTab {
            objectName: "trainingDetailPreviewTab"
            text: I18n.t("live_preview.tab_preview")
            selected: detail.showPreview
            onTapped: detail.select(true)
        }
        RunningViewTab {
            objectName: "trainingDetailLogTab"
            text: I18n.t("live_preview.tab_log")
            selected: !detail.showPreview
            onTapped: detail.select(false)
        }
    }

    Loader {
        objectName: "trainingDetailViewer"
        Layout.fillWidth: true
        Layout.fillHeight: true
        active: detail.tabbed && detail.showPreview
        visible: active
        sourceComponent: LiveViewerView {
            session: area.session
        }
    }

    Loader {
        objectName: "trainingDetailLog"
        Layout.fillWidth: true
        Layout.fillHeight: true
        active: !detail.tabbed || !detail.showPreview
        visible: active
        sourceComponent: area.logView
        onLoaded: {
            if (item && item.hasOwnProperty("showHeading"))
                item.showHeading = Qt.binding(() => !detail.tabbed);
        }
    }
}
