import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// A model that the cloud page downloaded, in the splat viewer over the cloud page, under a bar
// titled with the file's name.
Page {
    id: page

    required property string folder
    required property string fileName
    required property Navigator navigator

    objectName: "cloudModelViewerPage"
    background: Rectangle { color: AppColors.background }

    header: PageTitleBar {
        title: page.fileName
        onBack: page.navigator.pop()
    }

    Loader {
        objectName: "cloudModelViewer"
        anchors.fill: parent
        Component.onCompleted: {
            const controller = ViewerPageFactory.create(page.folder, page.fileName, page)
            setSource(controller.screenUrl, { "controller": controller })
        }
    }
}
