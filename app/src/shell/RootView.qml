import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The root of the window: the studio's theme, and the menu bar strip above every page of the
// navigator. It is also the application-wide view from which services show dialogs until a screen
// offers its own.
Pane {
    id: root

    readonly property windowsTheme windowsTheme: AppTheme.windows
    // Off while the window's root still holds requests it made before this view existed.
    property bool followsNavigator: true
    // The current page shows what it shows first (a page may say it is still settling).
    readonly property bool routeSettled: stack.currentItem !== null && stack.currentItem.settling !== true

    function perform(operation, page, properties) {
        // The pages taken off keep their controllers until they are gone.
        const leaving = [];
        if (operation === Navigator.ReplaceAll) {
            for (let i = 0; i < stack.depth; ++i)
                leaving.push(stack.get(i, StackView.DontLoad));
        } else if (operation !== Navigator.Push && stack.currentItem) {
            leaving.push(stack.currentItem);
        }
        App.navigator.pagesLeaving(leaving.filter(item => item !== null));
        // A page built ahead (beneath the splash screen) is shown as it is, not built again: it
        // takes its route's properties, and stops being a preview.
        const madeAhead = operation === Navigator.Pop ? null : App.navigator.takePageMadeAhead(page);
        let shown = page;
        if (madeAhead !== null) {
            // Its maker placed and sized it; the stack does from now on, and gives it back to no
            // one when it leaves.
            madeAhead.parent = null;
            madeAhead.width = undefined;
            madeAhead.height = undefined;
            shown = madeAhead;
            properties = Object.assign({}, properties, { preview: false });
        }
        switch (operation) {
        case Navigator.Push:
            stack.push(shown, properties, StackView.Immediate);
            break;
        case Navigator.ReplaceTop:
            stack.replace(stack.currentItem, shown, properties, StackView.Immediate);
            break;
        case Navigator.ReplaceAll:
            stack.clear(StackView.Immediate);
            stack.push(shown, properties, StackView.Immediate);
            break;
        case Navigator.Pop:
            stack.pop(StackView.Immediate);
            break;
        }
    }

    padding: 0
    font.family: "Pretendard"
    font.pixelSize: 14
    Universal.theme: Universal.Dark
    Universal.accent: windowsTheme.accent.normal
    Universal.background: windowsTheme.scaffoldBackground
    Universal.foreground: AppColors.textPrimary

    background: Rectangle {
        color: root.windowsTheme.windowBackground
    }

    Component.onCompleted: DialogHost.overlayContext = root

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "menuStrip"
            Layout.fillWidth: true
            implicitHeight: menuBar.implicitHeight
            color: AppColors.surface
            visible: PlatformMenuController !== null

            AppMenuBar {
                id: menuBar

                controller: PlatformMenuController
            }
        }

        StackView {
            id: stack

            objectName: "routeStack"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // The queue's notices over every page (the restored queue after start-up, the background
        // hint, and what a screen reports, such as a viewer that could not start): a page pushed
        // over the main screen would hide a bar of its own. While shown, the bar takes a band of
        // its own under the page, which gives up that height, so it covers none of the page's text.
        QueueNoticeBar {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(640, root.width - 48)
            Layout.topMargin: 12
            Layout.bottomMargin: 16
        }
    }

    Connections {
        target: App.navigator
        enabled: root.followsNavigator

        function onStackRequest(operation, page, properties) {
            root.perform(operation, page, properties);
        }
    }

    Connections {
        target: PlatformMenuController
        ignoreUnknownSignals: true

        function onAboutRequested(info) {
            about.active = true;
            about.item.info = info;
            about.item.open();
        }
        function onTransientMessage(text, milliseconds) {
            toast.show(text, milliseconds);
        }
    }

    // Made at the first request: the window's first frame does not wait for the dialog and its
    // licence pages to load.
    Loader {
        id: about

        // The dialog takes its room from its holder: the whole view.
        anchors.fill: parent
        active: false
        source: "AboutDialog.qml"
    }

    // A short message at the bottom of the window.
    Rectangle {
        id: toast

        function show(text, milliseconds) {
            toastLabel.text = text;
            toastTimer.interval = milliseconds;
            toastTimer.restart();
            visible = true;
        }

        objectName: "toast"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        width: toastLabel.implicitWidth + 32
        height: toastLabel.implicitHeight + 20
        radius: 8
        color: AppColors.divider
        border.color: AppColors.inactive

        Label {
            id: toastLabel

            anchors.centerIn: parent
            color: AppColors.textPrimary
            font.pixelSize: 14
        }
        Timer {
            id: toastTimer

            onTriggered: toast.visible = false
        }
    }
}
