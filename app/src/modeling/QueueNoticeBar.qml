import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// The queue's info bar at the bottom of the window: title, message, an optional action and a
// close button. What it shows and when it closes is QueueNoticeHost's.
Rectangle {
    id: bar

    readonly property color tint: QueueNoticeHost.severity === "warning" ? AppColors.warning
                                : QueueNoticeHost.severity === "error" ? AppColors.error
                                : QueueNoticeHost.severity === "success" ? AppColors.lightAccent : AppColors.completed

    objectName: "queueNoticeBar"
    visible: QueueNoticeHost.showing
    width: Math.min(640, parent ? parent.width - 48 : 640)
    implicitHeight: content.implicitHeight + 24
    radius: 8
    color: AppColors.divider
    border.width: 1
    border.color: Qt.darker(bar.tint, 1.6)

    Component.onCompleted: QueueNoticeHost.live = true
    Component.onDestruction: QueueNoticeHost.live = false

    Rectangle {
        width: 4
        height: parent.height - 16
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        radius: 2
        color: bar.tint
    }

    RowLayout {
        id: content

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 22
        anchors.rightMargin: 10
        spacing: 12

        GridLayout {
            Layout.fillWidth: true
            columns: QueueNoticeHost.longLayout ? 1 : 2
            columnSpacing: 10
            rowSpacing: 2

            AppText {
                objectName: "queueNoticeTitle"
                text: QueueNoticeHost.title
                textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
            }
            AppText {
                objectName: "queueNoticeMessage"
                Layout.fillWidth: true
                text: QueueNoticeHost.message
                textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                wrapMode: Text.Wrap
            }
        }
        AppButton {
            objectName: "queueNoticeAction"
            visible: QueueNoticeHost.actionLabel.length > 0
            filled: true
            text: QueueNoticeHost.actionLabel
            onClicked: QueueNoticeHost.triggerAction()
        }
        QueueIconAction {
            objectName: "queueNoticeClose"
            glyph: "✕"
            tooltip: I18n.t("close")
            onClicked: QueueNoticeHost.close()
        }
    }
}
