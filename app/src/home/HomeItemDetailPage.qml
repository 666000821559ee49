import QtQuick
import QtQuick.Controls
import Zorv.Studio

// An item's details as a full page over the home tab, with a back button.
Rectangle {
    id: page

    required property HomeFeedController feed
    property var item: ({})

    function open(newItem) {
        item = newItem;
        visible = true;
    }
    function close() {
        visible = false;
        item = ({});
    }

    objectName: "homeItemDetailPage"
    visible: false
    color: AppColors.background

    HomeVideoLink {
        id: videoLink
    }

    MouseArea {
        anchors.fill: parent
    }

    Row {
        id: back

        objectName: "detailBack"
        x: 32
        y: 20
        spacing: 8

        LineIcon {
            anchors.verticalCenter: parent.verticalCenter
            kind: "back"
            color: AppColors.textPrimary
        }
        HomeText {
            anchors.verticalCenter: parent.verticalCenter
            text: I18n.t("home_detail_back")
            size: 14
        }
        TapHandler {
            onTapped: page.close()
        }
    }

    Flickable {
        anchors.top: back.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentHeight: body.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: body

            width: Math.min(parent.width - 64, 1100)
            x: (parent.width - width) / 2
            spacing: 24

            Rectangle {
                width: parent.width
                height: width * 9 / 16
                radius: 14
                color: AppColors.mediaBackdrop
                clip: true

                HomeDetailMedia {
                    anchors.fill: parent
                    visible: page.visible
                    item: page.item.id !== undefined ? page.item : ({})
                    link: videoLink
                }
            }
            HomeDetailText {
                width: parent.width
                pageMode: true
                item: page.item.id !== undefined ? page.item : ({ bullets: [] })
                link: videoLink
            }
            AppButton {
                objectName: "detailPageCta"
                visible: !!page.item.cta && page.item.actionAvailable === true
                filled: true
                text: page.item.cta || ""
                onClicked: {
                    const id = page.item.id;
                    page.close();
                    page.feed.runItemAction(id);
                }
            }
        }
    }
}
