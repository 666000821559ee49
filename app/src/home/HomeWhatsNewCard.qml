import QtQuick
import Zorv.Studio

// A what's-new card: picture (or icon panel) with the new and version badges, title and two
// lines of summary. A tap opens the item; a failed picture renews the card's media once.
Rectangle {
    id: card

    required property var item
    required property int position
    required property string language
    required property HomeFeedController feed

    objectName: "whatsNewCard_" + item.id
    Accessible.role: Accessible.Button
    Accessible.name: item.title
    Accessible.description: (item.subtitle || "").replace(/\*\*(.+?)\*\*/g, "$1")
    Accessible.onPressAction: card.feed.openItem(card.item.id, card.language)
    width: 300
    height: 264.75
    radius: 12
    color: AppColors.surface
    border.width: 1
    border.color: area.containsMouse ? AppColors.controlBorder : AppColors.outline
    clip: true

    Component.onCompleted: {
        feed.impression(item.id, position);
        feed.renewItemMedia(item.id, false);
    }

    Item {
        id: visualBox

        width: parent.width
        height: width * 9 / 16
        clip: true

        HomeItemVisual {
            anchors.fill: parent
            item: card.item
            iconSize: 44
            scale: area.containsMouse ? 1.04 : 1
            Behavior on scale {
                NumberAnimation { duration: 250 }
            }
            onImageFailed: {
                if (card.item.hasRemote)
                    card.feed.reportImageFailure(card.item.id);
            }
        }

        Row {
            x: 12
            y: 12
            spacing: 6

            HomeBadge {
                objectName: "cardNewBadge"
                visible: card.item.isNew
                text: I18n.t("home_badge_new")
            }
            HomeBadge {
                visible: !!card.item.version
                text: card.item.version
                textColor: AppColors.textBright
                background: AppColors.scrimSoft
            }
        }

        Rectangle {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 10
            width: 32
            height: 32
            radius: 16
            visible: !!card.item.video || card.item.actionType === "url"
            color: area.containsMouse ? AppColors.lightAccent : AppColors.scrimStrong

            HomeText {
                anchors.centerIn: parent
                text: card.item.video ? "\u25B6" : "\u2197"
                size: 14
            }
        }
    }

    Column {
        anchors.top: visualBox.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 4

        HomeText {
            objectName: "cardTitle"
            width: parent.width
            text: card.item.title
            size: 15
            weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        HomeText {
            objectName: "cardSubtitle"
            width: parent.width
            // The detail shows "**" pairs in bold; two short lines have no room for that, so the
            // words stand plain, never with their markers.
            text: (card.item.subtitle || "").replace(/\*\*(.+?)\*\*/g, "$1")
            size: 13
            color: AppColors.textSecondary
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            maximumLineCount: 2
        }
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.feed.openItem(card.item.id, card.language)
    }
}
