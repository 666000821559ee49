import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown by routes whose screens are not part of the studio yet, so that a route never fakes one.
Page {
    id: page

    property string routeName
    property var routeArguments: ({})

    background: Rectangle { color: "#161616" }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Not built yet")
            color: "#FDFDFD"
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("The screen for route \"%1\" is not part of this build.").arg(page.routeName)
            color: "#BBBBBB"
            font.pixelSize: 15
        }
    }
}
