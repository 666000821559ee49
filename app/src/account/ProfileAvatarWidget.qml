import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The signed-in user's round picture: a ring while the profile loads, the photo when there is
// one, else the default person.
Item {
    id: avatar

    required property string photoUrl
    required property bool loading
    property color backdrop: AppColors.background

    implicitWidth: 28
    implicitHeight: 28

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: AppColors.divider
        visible: !avatar.loading
    }
    Image {
        anchors.centerIn: parent
        width: 18
        height: 18
        sourceSize: Qt.size(36, 36)
        source: "qrc:/assets/images/ic_18_linear_person.svg"
        visible: !avatar.loading && photo.status !== Image.Ready
    }
    Image {
        id: photo

        anchors.fill: parent
        source: avatar.loading ? "" : avatar.photoUrl
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: status === Image.Ready
    }
    // Cuts the photo's corners to a circle in the bar's colour.
    Rectangle {
        anchors.centerIn: parent
        width: parent.width + 14
        height: parent.height + 14
        radius: width / 2
        color: "transparent"
        border.width: 7
        border.color: avatar.backdrop
        visible: photo.visible
    }
    BusyIndicator {
        objectName: "avatarLoading"
        anchors.fill: parent
        running: avatar.loading
        visible: avatar.loading
    }
}
