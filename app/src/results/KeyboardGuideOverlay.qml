import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// Which keys move the viewer's camera. Shown while the session's showKeyboardGuide holds; a click
// hides it for this result, the check box (stored after a short pause) for good. Its key caps and
// card keep a few shades of their own: they float over the model, not on a page.
Item {
    id: guide

    // The project session: showKeyboardGuide, hideKeyboardGuide(),
    // getKeyboardGuideDontShowPreference(), saveKeyboardGuidePreference(bool). May be null.
    required property var session
    property bool dontShowAgain: false

    visible: guide.session !== null && guide.session.showKeyboardGuide
    width: card.implicitWidth
    height: card.implicitHeight

    Component.onCompleted: {
        if (guide.session !== null && guide.session.showKeyboardGuide)
            guide.dontShowAgain = guide.session.getKeyboardGuideDontShowPreference()
    }

    component KeyTile: Column {
        id: tile
        required property string keyText
        required property string caption
        // Wide enough for its caption in every language: a cut one ("위로 기…") tells nothing.
        width: Math.max(48, captionText.implicitWidth + 8)
        height: 44
        spacing: 2
        Rectangle {
            anchors.horizontalCenter: tile.horizontalCenter
            width: 26
            height: 24
            radius: 4
            color: AppColors.veilStrong
            border.color: "#66ffffff"
            AppText {
                anchors.centerIn: parent
                text: tile.keyText
                textStyle: AppTypography.text12SemiBold
                color: "white"
            }
        }
        AppText {
            id: captionText
            anchors.horizontalCenter: tile.horizontalCenter
            width: tile.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.caption
            textStyle: AppTypography.text11Regular
            color: "#ccffffff"
        }
    }

    Timer {
        id: storeDelay
        interval: 200
        onTriggered: {
            guide.session.saveKeyboardGuidePreference(guide.dontShowAgain)
            if (guide.dontShowAgain)
                guide.session.hideKeyboardGuide()
        }
    }

    Rectangle {
        id: card
        implicitWidth: content.implicitWidth + 32
        implicitHeight: content.implicitHeight + 28
        radius: 12
        color: "#cc1b1c20"
        border.color: AppColors.veilStrong

        MouseArea {
            objectName: "keyboardGuideClose"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: guide.session.hideKeyboardGuide()
        }

        ColumnLayout {
            id: content
            x: 16
            y: 14
            spacing: 10

            RowLayout {
                spacing: 8
                AppText { text: "\u2328"; color: "white" }
                AppText { text: I18n.t("viewer_guide_controls"); textStyle: AppTypography.text14SemiBold; color: "white" }
                Rectangle {
                    radius: 8
                    color: AppColors.veilLine
                    implicitWidth: closeBadge.implicitWidth + 12
                    implicitHeight: closeBadge.implicitHeight + 4
                    AppText {
                        id: closeBadge
                        anchors.centerIn: parent
                        text: I18n.t("viewer_guide_click_to_close")
                        textStyle: AppTypography.text11Regular
                        color: "#ccffffff"
                    }
                }
            }

            RowLayout {
                spacing: 24
                ColumnLayout {
                    spacing: 4
                    AppText { text: I18n.t("viewer_guide_movement"); textStyle: AppTypography.text12SemiBold; color: AppColors.textOverMedia }
                    Row {
                        KeyTile { keyText: "Q"; caption: I18n.t("viewer_guide_down") }
                        KeyTile { keyText: "W"; caption: I18n.t("viewer_guide_forward") }
                        KeyTile { keyText: "E"; caption: I18n.t("viewer_guide_up") }
                    }
                    Row {
                        KeyTile { keyText: "A"; caption: I18n.t("viewer_guide_left") }
                        KeyTile { keyText: "S"; caption: I18n.t("viewer_guide_back") }
                        KeyTile { keyText: "D"; caption: I18n.t("viewer_guide_right") }
                    }
                }
                ColumnLayout {
                    spacing: 4
                    AppText { text: I18n.t("viewer_guide_camera"); textStyle: AppTypography.text12SemiBold; color: AppColors.textOverMedia }
                    KeyTile {
                        Layout.alignment: Qt.AlignHCenter
                        keyText: "\u2191"
                        caption: I18n.t("viewer_guide_tilt_up")
                    }
                    Row {
                        KeyTile { keyText: "\u2190"; caption: I18n.t("viewer_guide_pan_left") }
                        KeyTile { keyText: "\u2193"; caption: I18n.t("viewer_guide_tilt_down") }
                        KeyTile { keyText: "\u2192"; caption: I18n.t("viewer_guide_pan_right") }
                    }
                }
            }

            RowLayout {
                spacing: 8
                AppText { text: "\ud83d\uddb1"; color: "white" }
                AppText { text: I18n.t("viewer_guide_drag_to_rotate"); textStyle: AppTypography.text12Regular; color: AppColors.textOverMedia }
            }

            Item {
                objectName: "keyboardGuideDontShow"
                implicitWidth: dontShowRow.implicitWidth
                implicitHeight: dontShowRow.implicitHeight
                RowLayout {
                    id: dontShowRow
                    spacing: 8
                    Rectangle {
                        implicitWidth: 16
                        implicitHeight: 16
                        radius: 3
                        color: guide.dontShowAgain ? AppColors.accent : "transparent"
                        border.color: guide.dontShowAgain ? AppColors.accent : "#99ffffff"
                        AppText {
                            anchors.centerIn: parent
                            visible: guide.dontShowAgain
                            text: "\u2713"
                            color: "white"
                            textStyle: AppTypography.text11Regular
                        }
                    }
                    AppText { text: I18n.t("viewer_guide_dont_show_again"); textStyle: AppTypography.text12Regular; color: AppColors.textOverMedia }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        guide.dontShowAgain = !guide.dontShowAgain
                        storeDelay.restart()
                    }
                }
            }
        }
    }
}
