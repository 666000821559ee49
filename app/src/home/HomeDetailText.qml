import QtQuick
import Zorv.Studio

// An item's detail text: badges, title, subtitle and bullet lines. A bullet that starts with a
// time stamp (items with a video only) shows a link that moves the detail's video there.
Column {
    id: detail

    required property var item
    required property HomeVideoLink link
    property bool pageMode: false

    spacing: 12

    Flow {
        width: parent.width
        spacing: 6
        visible: detail.item.isNew === true || !!detail.item.badge || !!detail.item.version || !!detail.item.categoryLabel

        HomeBadge {
            visible: detail.item.isNew === true
            text: I18n.t("home_badge_new")
        }
        HomeBadge {
            visible: !!detail.item.badge
            text: detail.item.badge || ""
        }
        HomeBadge {
            visible: !detail.item.badge && !!detail.item.version
            text: detail.item.version || ""
            textColor: AppColors.textBright
            background: AppColors.veilStrong
        }
        HomeBadge {
            objectName: "detailCategory"
            visible: !!detail.item.categoryLabel
            text: detail.item.categoryLabel || ""
            textColor: "#9FB7FF"
        }
    }

    HomeText {
        objectName: "detailTitle"
        width: parent.width
        text: detail.item.title || ""
        size: detail.pageMode ? 30 : 22
        weight: Font.Bold
        wrapMode: Text.WordWrap
    }

    HomeText {
        objectName: "detailSubtitle"
        width: parent.width
        visible: !!detail.item.subtitle
        textFormat: Text.StyledText
        text: detail.item.subtitleHtml || ""
        size: detail.pageMode ? 16 : 14
        lineHeight: 1.5
        color: AppColors.textSecondary
        wrapMode: Text.WordWrap
    }

    Column {
        width: parent.width
        spacing: 8
        visible: !!detail.item.bullets && detail.item.bullets.length > 0

        Repeater {
            model: detail.item.bullets || []

            delegate: Row {
                required property var modelData
                required property int index

                width: detail.width
                spacing: 10

                Rectangle {
                    y: 8
                    width: 5
                    height: 5
                    radius: 2.5
                    color: AppColors.textSecondary
                }
                Row {
                    width: parent.width - 15
                    spacing: 8

                    // The time link: a play mark and the stamp, underlined on hover.
                    Item {
                        id: timeLink

                        objectName: "timeLink_" + index
                        visible: modelData.seconds >= 0
                        width: visible ? stampRow.implicitWidth : 0
                        height: stampRow.implicitHeight

                        Row {
                            id: stampRow

                            spacing: 4

                            HomeText {
                                text: "\u25B6"
                                size: (detail.pageMode ? 16 : 14) + 1
                                color: AppColors.lightAccent
                            }
                            HomeText {
                                text: modelData.stamp
                                size: detail.pageMode ? 16 : 14
                                weight: Font.Bold
                                font.underline: timeArea.containsMouse
                                color: AppColors.lightAccent
                            }
                        }
                        MouseArea {
                            id: timeArea

                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: detail.link.seek(modelData.seconds)
                        }
                    }
                    HomeText {
                        objectName: "bulletText_" + index
                        width: parent.width - (timeLink.visible ? timeLink.width + 8 : 0)
                        textFormat: Text.StyledText
                        text: modelData.html
                        size: detail.pageMode ? 16 : 14
                        lineHeight: 1.5
                        color: AppColors.textSecondary
                        wrapMode: Text.WordWrap
                    }
                }
            }
        }
    }
}
