import QtQuick
import Zorv.Studio

// One registered project in the library grid, 386 x 300: the thumbnail (200 high) with the queue
// badge over it, then the name, the relative date and the kind chips. Stateless: the library
// decides what it shows and what a click does; right-clicks go to the library.
Item {
    id: card

    required property string name
    required property date updateDate
    required property bool is360Panorama
    required property bool isCloud
    // A web address (http or https), a local file path, or empty for none.
    required property string thumbnail
    // "Today" and "yesterday" are counted from this moment.
    property date now: new Date()
    // Shown at 12 from the top and left edges when set (local projects only); given the card's
    // project folder as its `projectPath`.
    property Component queueBadge: null
    property string projectPath

    readonly property url thumbnailUrl: thumbnail.length === 0 ? ""
                                        : /^(https?|file|qrc):/i.test(thumbnail) ? thumbnail
                                        : "file://" + thumbnail
    readonly property string dateText: RelativeDate.format(updateDate, now, I18n.locale.replace("-", "_"),
                                                           I18n.t("date_today"), I18n.t("date_yesterday"))

    signal clicked()
    signal contextMenuRequested(real x, real y)

    width: 386
    height: 300
    Accessible.role: Accessible.Button
    Accessible.name: card.name
    Accessible.description: card.dateText
    Accessible.onPressAction: card.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: hover.hovered ? Qt.lighter(AppColors.surface, 1.25) : AppColors.surface
        border.width: 1
        border.color: hover.hovered ? AppColors.accent : AppColors.divider
    }

    // The top area with rounded top corners: a rounded box whose lower corners are covered.
    Item {
        id: top

        x: 1
        y: 1
        width: parent.width - 2
        height: 200
        clip: true

        Rectangle {
            width: parent.width
            height: parent.height + 10
            radius: 9
            color: AppColors.backgroundDeep
            clip: true

            Image {
                id: image

                objectName: "cardThumbnail"
                width: top.width
                height: top.height
                visible: card.thumbnail.length > 0
                source: card.thumbnailUrl
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: true
                opacity: status === Image.Ready ? 1 : 0

                Behavior on opacity {
                    NumberAnimation { duration: 120 }
                }
            }
        }

        CornerMask {
            color: AppColors.surface
            radius: 9
            bottomCorners: false
        }

        Loader {
            x: 12
            y: 12
            sourceComponent: card.queueBadge
            onLoaded: item.projectPath = Qt.binding(() => card.projectPath)
        }
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: top.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        spacing: 4

        AppText {
            objectName: "cardName"
            width: parent.width
            text: card.name
            textStyle: AppTypography.text16SemiBold.withColor(AppColors.textPrimary)
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        AppText {
            objectName: "cardDate"
            width: parent.width
            text: card.dateText
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        }

        Item {
            width: 1
            height: 4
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

    HoverHandler {
        id: hover
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onPressed: function (mouse) {
            if (mouse.button === Qt.RightButton)
                card.contextMenuRequested(mouse.x, mouse.y);
        }
        onClicked: function (mouse) {
            if (mouse.button === Qt.LeftButton)
                card.clicked();
        }
    }
}
