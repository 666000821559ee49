import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// Shown by routes whose screens are not part of the studio yet, so that a route never fakes one.
Page {
    id: page

    property string routeName
    property var routeArguments: ({})

    // A route's page above another offers the way back; the login screen's stacked pages bring
    // their own bar (and name the page by its title, not by a route).
    readonly property bool backOffered: routeName.startsWith("/") && App.navigator !== null && App.navigator.depth > 1

    background: Rectangle { color: AppColors.background }

    header: PageTitleBar {
        visible: page.backOffered
        height: visible ? implicitHeight : 0
        onBack: App.navigator.pop()
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Not built yet")
            color: AppColors.textPrimary
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("The screen for route \"%1\" is not part of this build.").arg(page.routeName)
            color: AppColors.textSecondary
            font.pixelSize: 15
        }
    }
}
