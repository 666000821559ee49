import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// The project screen's main area while its job runs: "progress" and "frames"/"result" tabs over
// either the job's progress view or the project's usual content. Keeps no state: the tab choice is
// the project session's. The usual content stays made while the progress view is shown, so that
// it comes back as it was.
ColumnLayout {
    id: root

    // The open project's job is preparing or modeling (ProjectController.isRunningOpenProject).
    property bool showTabs: false
    // The second tab is chosen (the project session's running-view choice).
    property bool showContent: false
    // A result file is selected in the project.
    property bool hasResult: false
    // The progress view (processing panel over a TrainingDetailArea), while the project has a
    // modeling session; null otherwise.
    property Component progress: null
    // The project's usual content: its frames or the selected result.
    property Component content: null

    // The user picked a tab: true for the second.
    signal select(bool showContent)

    readonly property bool showsProgress: showTabs && !showContent && progress !== null

    objectName: "runningContent"
    spacing: 8

    RowLayout {
        objectName: "runningViewTabs"
        visible: root.showTabs
        spacing: 6

        RunningViewTab {
            objectName: "runningProgressTab"
            text: I18n.t("project_running_tab_progress")
            selected: !root.showContent
            onTapped: root.select(false)
        }
        RunningViewTab {
            objectName: "runningContentTab"
            text: I18n.t(root.hasResult ? "project_running_tab_result" : "project_running_tab_frames")
            selected: root.showContent
            onTapped: root.select(true)
        }
    }

    // The body: one place whether the tabs show or not, so the views in it keep their state.
    Item {
        objectName: "running_content_body"
        Layout.fillWidth: true
        Layout.fillHeight: true

        Loader {
            objectName: "runningContentView"
            anchors.fill: parent
            sourceComponent: root.content
            visible: !root.showsProgress
        }
        Loader {
            objectName: "runningProgressView"
            anchors.fill: parent
            active: root.showsProgress
            visible: active
            sourceComponent: root.progress
        }
    }
}
