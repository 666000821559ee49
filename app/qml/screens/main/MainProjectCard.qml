import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// One registered project in the library grid: thumbnail, name, relative date and kind chips.
// Stateless; the library decides what it shows and what a click does.
Item {
    id: card

    required property string name
    required property date updateDate
    required property bool is360Panorama
    required property bool isCloud
    required property string thumbnail
    required property string dateText

    signal clicked()
    signal contextMenuRequested(real x, real y)

    width: 386
    height: 300

    Rectangle {
        id: frame

        anchors.fill: parent
        radius: 10
        color: hover.hovered ? "#2a2a2a" : "#232323"
        border.color: hover.hovered ? "#0F8F65" : "#333333"
        border.width: 1
        clip: true

        Rectangle {
            id: top

            x: 1
            y: 1
            width: parent.width - 2
            height: 200
            radius: 9
            color: "#1b1b1b"
            clip: true

            Image {
                id: image

                anchors.fill: parent
                source: card.thumbnail
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: true
                opacity: status === Image.Ready ? 1 : 0
                visible: card.thumbnail.length > 0

                Behavior on opacity {
                    NumberAnimation { duration: 120 }
                }
            }

            Label {
                anchors.centerIn: parent
                visible: image.status !== Image.Ready
                text: card.isCloud ? "\u2601" : "\u25A3"
                font.pixelSize: 40
                color: "#3c3c3c"
            }
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 14
            height: 100 - 2 * 14
            spacing: 4

            Label {
                Layout.fillWidth: true
                text: card.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: "#f0f0f0"
            }

            Label {
                Layout.fillWidth: true
                text: card.dateText
                font.pixelSize: 12
                color: "#8c8c8c"
            }

            Row {
                spacing: 6

                ProjectKindChip {
                    text: card.is360Panorama ? I18n.t("project_kind_360") : I18n.t("project_kind_standard")
                }

                ProjectKindChip {
                    visible: card.isCloud
                    text: I18n.t("project_kind_cloud")
                    icon: "\u2601"
                    tinted: true
                }
            }
        }
    }

    HoverHandler {
        id: hover
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: function (mouse) {
            if (mouse.button === Qt.RightButton)
                card.contextMenuRequested(mouse.x, mouse.y);
            else
                card.clicked();
        }
    }
}
