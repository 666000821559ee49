import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The start route: a ring while the engine check runs, then the splash screen, or the engine
// installation screen when no suitable engine is installed.
Page {
    id: page

    required property StartRouteController controller
    // Until the engine check answers, the window's splash look stays over the ring.
    readonly property bool settling: controller.checking

    background: Rectangle { color: "#161616" }

    Component.onCompleted: controller.startInstallationCheck()

    ProgressRing {
        objectName: "startCheckRing"
        anchors.centerIn: parent
        width: 36
        height: 36
        strokeWidth: 4.5
        visible: page.controller.checking
    }

    Loader {
        id: content

        anchors.fill: parent
        // One binding: with a separate `active`, the loader could build the installation screen
        // before the engine answer reached `sourceComponent`.
        sourceComponent: page.controller.checking ? null : page.controller.engineInstalled ? splash : installation
    }

    Component {
        id: splash

        SplashScreen {
            controller: page.controller
        }
    }

    Component {
        id: installation

        ZorvEngineInstallationScreen {
            controller: page.controller.installation
        }
    }
}
