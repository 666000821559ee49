import QtQuick
import QtQuick.Controls
import Zorv.Studio

// A sample of the strip, 386 x 240: its picture covering the card (a ring while it loads, a
// warning sign when it fails), a dark gradient over the lower 120 and on it the name, the
// description and the kind of source.
Item {
    id: card

    required property string name
    required property string desc
    required property string sourceType
    required property string thumbnail

    signal clicked()

    width: 386
    height: 240
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: desc
    Accessible.onPressAction: card.clicked()

    Rectangle {
        id: frame

        anchors.fill: parent
        radius: 10
        color: AppColors.surface
        clip: true

        Image {
            id: picture

            anchors.fill: parent
            source: card.thumbnail
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: true
        }

        BusyIndicator {
            anchors.centerIn: parent
            width: 32
            height: 32
            running: picture.status === Image.Loading
            visible: running
        }

        StatusIcon {
            anchors.centerIn: parent
            visible: picture.status === Image.Error
            kind: "alert"
            color: AppColors.textTertiary
            size: 28
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 120
            gradient: Gradient {
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 1.0; color: "#E6000000" }
            }
        }

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            spacing: 4

            AppText {
                width: parent.width
                text: card.name
                textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            AppText {
                width: parent.width
                text: card.desc
                textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            Item {
                width: 1
                height: 2
            }

            ProjectKindChip {
                // The catalogue's own word for a kind the studio has no name for.
                text: {
                    const key = "sample_source_" + card.sourceType
                    const shown = I18n.t(key)
                    return shown === key ? card.sourceType.toUpperCase() : shown
                }
                tinted: card.sourceType === "video"
            }
        }

        CornerMask {
            color: AppColors.background
            radius: frame.radius
        }

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: hover.hovered ? AppColors.accent : AppColors.divider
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
