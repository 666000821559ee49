import QtQuick
import QtQuick.Shapes
import Zorv.Studio

// One hero slide, or the cloud promotion banner for the "cloud_promo" template: glow layers,
// faded art at the right on wide windows, then badge, title, subtitle and call to action.
Rectangle {
    id: slide

    required property var item
    required property string language
    required property real windowWidth
    required property real windowHeight
    required property HomeFeedController feed

    readonly property bool promo: item.template === "cloud_promo"
    readonly property real w: windowWidth
    function clamp(value, low, high) { return Math.min(Math.max(value, low), high); }
    readonly property real minHeight: clamp(windowHeight * 0.25 - 40, 232, 420)
    readonly property real margin: clamp(0.024 * w, 26, 46)
    readonly property string titleText: promo ? I18n.t("home_promo_title") : item.title
    readonly property string bodyText: promo ? I18n.t("home_promo_body") : item.subtitle
    readonly property string ctaText: promo ? I18n.t("home_promo_cta") : (item.hasAction ? item.cta : "")
    readonly property string art: promo ? "qrc:/assets/images/home_promo_bg.jpg" : item.image
    readonly property bool tappable: !promo && item.hasAction

    objectName: "heroSlide_" + item.id
    implicitHeight: Math.max(minHeight, content.implicitHeight + 40)
    color: AppColors.mediaBackdrop
    radius: 16
    border.width: 1
    border.color: AppColors.outline
    clip: true

    function activate() {
        if (promo)
            feed.openCloudPage();
        else if (item.hasAction)
            feed.runItemAction(item.id);
    }

    // Under the glow layers, so the art's faded edge meets the same tint as the rest.
    Item {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width * 0.8
        visible: slide.w >= 900 && !!slide.art

        Image {
            id: artImage
            anchors.fill: parent
            source: parent.visible ? slide.art : ""
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }
        // Art that cannot be loaded (not cached, server unreachable) shows as a plain box.
        Rectangle {
            objectName: "heroArtPlaceholder"
            anchors.fill: parent
            visible: artImage.status === Image.Error
            color: AppColors.outline
        }
        // Fades the art in from the left: black over the image, clearing by 76 % of its width.
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: AppColors.mediaBackdrop }
                GradientStop { position: 0.76; color: "transparent" }
            }
        }
    }

    Repeater {
        model: [
            { color: Qt.rgba(0x10 / 255, 0xA8 / 255, 0x6C / 255, 28 / 255), x: 0.36, r: 1.5 },
            { color: Qt.rgba(0x2C / 255, 0x64 / 255, 0xBC / 255, 43 / 255), x: 0.64, r: 1.7 },
            { color: Qt.rgba(0xA6 / 255, 0x14 / 255, 0xC5 / 255, 51 / 255), x: 0.9, r: 1.9 }
        ]

        delegate: Shape {
            required property var modelData

            anchors.fill: parent
            ShapePath {
                strokeWidth: -1
                fillGradient: RadialGradient {
                    centerX: slide.width * modelData.x
                    centerY: slide.height / 2
                    focalX: centerX
                    focalY: centerY
                    centerRadius: Math.max(slide.width, slide.height) * modelData.r / 2
                    GradientStop { position: 0; color: modelData.color }
                    GradientStop { position: 1; color: "transparent" }
                }
                startX: 0; startY: 0
                PathLine { x: slide.width; y: 0 }
                PathLine { x: slide.width; y: slide.height }
                PathLine { x: 0; y: slide.height }
                PathLine { x: 0; y: 0 }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: slide.tappable
        cursorShape: slide.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: slide.activate()
    }

    Column {
        id: content

        anchors.left: parent.left
        anchors.leftMargin: slide.margin
        anchors.right: parent.right
        anchors.rightMargin: slide.margin
        anchors.verticalCenter: parent.verticalCenter

        HomeBadge {
            visible: !slide.promo && !!slide.item.badge
            text: slide.item.badge || ""
        }
        Item {
            width: 1
            height: slide.clamp(0.0075 * slide.w, 10, 15)
            visible: !slide.promo && !!slide.item.badge
        }
        HomeText {
            objectName: "heroTitle"
            width: Math.min(parent.width, slide.clamp(0.42 * slide.w, 280, 920) * 1.3)
            text: slide.titleText
            size: slide.clamp(0.02 * slide.w, 24, 38)
            weight: Font.Bold
            font.letterSpacing: -0.6
            lineHeight: 1.15
            wrapMode: Text.WordWrap
        }
        Item {
            width: 1
            height: slide.clamp(0.006 * slide.w, 9, 12)
            visible: !!slide.bodyText
        }
        HomeText {
            objectName: "heroSubtitle"
            width: Math.min(parent.width, slide.clamp(0.42 * slide.w, 280, 920))
            visible: !!slide.bodyText
            text: slide.bodyText
            size: slide.clamp(0.0085 * slide.w, 13, 15)
            lineHeight: 1.5
            color: AppColors.textSecondary
            wrapMode: Text.WordWrap
        }
        Item {
            width: 1
            height: slide.clamp(0.011 * slide.w, 16, 22)
            visible: !!slide.ctaText
        }
        Rectangle {
            objectName: "heroCta"
            Accessible.role: Accessible.Button
            Accessible.name: slide.ctaText
            Accessible.onPressAction: slide.activate()
            visible: !!slide.ctaText
            height: slide.clamp(0.024 * slide.w, 40, 46)
            width: ctaRow.implicitWidth + 2 * slide.clamp(0.015 * slide.w, 19, 28)
            radius: 8
            color: ctaArea.containsMouse ? AppColors.textBright : AppColors.lightButton

            Row {
                id: ctaRow

                anchors.centerIn: parent
                spacing: 6

                HomeText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: slide.ctaText
                    size: slide.clamp(0.0085 * slide.w, 13, 15)
                    weight: Font.DemiBold
                    color: AppColors.textOnLight
                }
                HomeText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u2192"
                    size: 17
                    color: AppColors.textOnLight
                }
            }
            MouseArea {
                id: ctaArea

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: slide.activate()
            }
        }
    }
}
