import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// A sample of the strip: its picture under a dark gradient with the name, the description and
// the kind of source.
Item {
    id: card

    required property string name
    required property string desc
    required property string sourceType
    required property string thumbnail

    signal clicked()

    width: 386
    height: 240

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "#1e1e1e"
        border.color: hover.hovered ? "#0F8F65" : "#333333"
        clip: true

        Image {
            id: picture

            anchors.fill: parent
            anchors.margins: 1
            source: card.thumbnail
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: picture.status === Image.Loading
            visible: running
        }

        Label {
            anchors.centerIn: parent
            visible: picture.status === Image.Error
            text: "\u26A0"
            font.pixelSize: 28
            color: "#6a6a6a"
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 120
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#00000000" }
                GradientStop { position: 1.0; color: "#E6000000" }
            }
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 14
            spacing: 4

            Label {
                Layout.fillWidth: true
                text: card.name
                elide: Text.ElideRight
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: "white"
            }

            Label {
                Layout.fillWidth: true
                text: card.desc
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 12
                color: "#d0d0d0"
            }

            ProjectKindChip {
                text: card.sourceType.toUpperCase()
                tinted: card.sourceType === "video"
            }
        }
    }

    HoverHandler {
        id: hover
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.clicked()
    }
}
