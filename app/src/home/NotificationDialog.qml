import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// An announcement over the whole window: a dark veil and a card that scales and slides in, with
// glows that pulse while it is open. The button and the corner close mark close it with "close"
// (after the entry animation has played backwards); a click outside does nothing.
Popup {
    id: dialog

    property string titleText: ""
    property string contentText: ""
    // What closed it: "close", or "" when it went another way (Escape).
    property string action: ""
    // 0 → 1 over the entry; played backwards before closing.
    property real entry: 0
    property real pulse: 0

    objectName: "notificationDialog"
    x: 0
    y: 0
    width: parent ? parent.width : 1280
    height: parent ? parent.height : 720
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    background: Item {}

    onOpened: {
        entryAnimation.from = 0;
        entryAnimation.to = 1;
        entryAnimation.start();
        pulseAnimation.start();
    }

    function dismiss() {
        if (closing.running)
            return;
        closing.start();
    }

    NumberAnimation {
        id: entryAnimation

        target: dialog
        property: "entry"
        duration: 600
    }
    SequentialAnimation {
        id: pulseAnimation

        loops: Animation.Infinite
        NumberAnimation { target: dialog; property: "pulse"; from: 0; to: 1; duration: 2000; easing.type: Easing.InOutQuad }
        NumberAnimation { target: dialog; property: "pulse"; from: 1; to: 0; duration: 2000; easing.type: Easing.InOutQuad }
    }
    SequentialAnimation {
        id: closing

        NumberAnimation { target: dialog; property: "entry"; to: 0; duration: 600 }
        ScriptAction {
            script: {
                pulseAnimation.stop();
                dialog.action = "close";
                dialog.close();
            }
        }
    }

    // Scale over the first 60 % (ease-out-back), opacity over the first 40 %, slide from 10 % to 60 %.
    readonly property real scaleProgress: Math.min(1, entry / 0.6)
    readonly property real fadeProgress: Math.min(1, entry / 0.4)
    readonly property real slideProgress: Math.max(0, Math.min(1, (entry - 0.1) / 0.5))

    function easeOutBack(t) {
        const c1 = 1.70158;
        const c3 = c1 + 1;
        return 1 + c3 * Math.pow(t - 1, 3) + c1 * Math.pow(t - 1, 2);
    }
    function easeOutCubic(t) {
        return 1 - Math.pow(1 - t, 3);
    }

    contentItem: Item {
        Rectangle {
            anchors.fill: parent
            color: AppColors.mediaBackdrop
            opacity: 0.85 * (1 - Math.pow(1 - dialog.fadeProgress, 2))

            MouseArea {
                anchors.fill: parent
            }
        }

        Item {
            id: cardHolder

            width: Math.min(580, dialog.width - 48)
            height: Math.min(card.contentHeight, 480, dialog.height - 48)
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 30 * (1 - dialog.easeOutCubic(dialog.slideProgress))
            opacity: 1 - Math.pow(1 - dialog.fadeProgress, 2)
            scale: 0.8 + 0.2 * dialog.easeOutBack(dialog.scaleProgress)

            Rectangle {
                width: 220
                height: 220
                radius: 110
                x: -60
                y: -60
                color: AppColors.lightAccent
                opacity: 0.10 + 0.10 * dialog.pulse
            }
            Rectangle {
                width: 200
                height: 200
                radius: 100
                x: parent.width - 140
                y: parent.height - 140
                color: AppColors.info
                opacity: 0.08 + 0.10 * (1 - dialog.pulse)
            }

            Rectangle {
                id: card

                readonly property real contentHeight: column.implicitHeight + 64

                objectName: "notificationCard"
                anchors.fill: parent
                radius: 24
                color: AppColors.surfaceOverlay
                border.width: 1
                border.color: AppColors.veilStrong
                clip: true

                ColumnLayout {
                    id: column

                    anchors.fill: parent
                    anchors.margins: 32
                    spacing: 14

                    Rectangle {
                        implicitWidth: chipRow.implicitWidth + 20
                        implicitHeight: 26
                        radius: 13
                        color: AppColors.accentTint

                        RowLayout {
                            id: chipRow

                            anchors.centerIn: parent
                            spacing: 6

                            Rectangle {
                                implicitWidth: 6
                                implicitHeight: 6
                                radius: 3
                                color: AppColors.lightAccent
                            }
                            AppText {
                                text: I18n.t("notification_announcement_label")
                                textStyle: AppTypography.text12SemiBold.withColor(AppColors.lightAccent)
                            }
                        }
                    }
                    AppText {
                        objectName: "notificationTitle"
                        Layout.fillWidth: true
                        text: dialog.titleText
                        textStyle: AppTypography.text28SemiBold.withColor(AppColors.textPrimary)
                        wrapMode: Text.Wrap
                    }
                    Rectangle {
                        implicitWidth: 60
                        implicitHeight: 3
                        radius: 2
                        color: AppColors.lightAccent
                    }
                    Flickable {
                        id: contentScroller

                        objectName: "notificationContent"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredHeight: contentLabel.implicitHeight
                        Layout.minimumHeight: 40
                        contentWidth: width
                        contentHeight: contentLabel.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                        AppText {
                            id: contentLabel

                            width: contentScroller.width - 12
                            text: dialog.contentText
                            textStyle: AppTypography.text15Regular.withColor(AppColors.textSecondary)
                            lineHeight: 1.75
                            wrapMode: Text.Wrap
                        }
                    }
                    AppButton {
                        id: closeButton

                        objectName: "notificationClose"
                        Layout.alignment: Qt.AlignRight
                        implicitHeight: 40
                        text: "close"
                        onClicked: dialog.dismiss()
                    }
                }
            }

            // The corner close mark, partly outside the card.
            Rectangle {
                objectName: "notificationCloseMark"
                width: 44
                height: 44
                radius: 22
                x: parent.width - 30
                y: -14
                color: markArea.containsMouse ? AppColors.veilBright : AppColors.veilLine
                border.color: AppColors.veilBright
                Accessible.role: Accessible.Button
                Accessible.name: I18n.t("close")
                Accessible.onPressAction: dialog.dismiss()

                AppText {
                    anchors.centerIn: parent
                    text: "\u2715"
                    textStyle: AppTypography.text16SemiBold.withColor(markArea.containsMouse ? AppColors.textPrimary : AppColors.textSecondary)
                }
                MouseArea {
                    id: markArea

                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.dismiss()
                }
            }
        }
    }
}
