import QtQuick
import QtQuick.Controls
import Zorv.Studio

// The queue badge over a local project's card: its running, waiting or failed job. Nothing while
// the project has none of these (or the studio has no queue); a click opens the queue panel.
AbstractButton {
    id: badge

    property string projectPath
    readonly property var badgeState: {
        ProjectQueueBadges.revision;
        return ProjectQueueBadges.badge(badge.projectPath);
    }
    readonly property string kind: badgeState.kind

    objectName: "projectQueueBadge"
    visible: ProjectQueueBadges.present && kind !== "none"
    implicitWidth: visible ? badgeRow.implicitWidth + 20 : 0
    implicitHeight: visible ? 28 : 0
    hoverEnabled: true
    Accessible.name: badgeState.text
    onClicked: ProjectQueueBadges.openPanel(badge)

    background: Rectangle {
        radius: 14
        opacity: 0.92
        color: badge.kind === "running" ? AppColors.lightAccent : badge.kind === "queued" ? AppColors.surfaceRaised : AppColors.error
    }

    contentItem: Item {
        Row {
            id: badgeRow

            anchors.centerIn: parent
            spacing: 6

            Item {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter

                ProgressRing {
                    anchors.fill: parent
                    visible: badge.kind === "running"
                    color: AppColors.textBright
                    strokeWidth: 2
                }
                Text {
                    anchors.centerIn: parent
                    visible: badge.kind !== "running"
                    text: badge.kind === "queued" ? "◷" : "!"
                    color: badge.kind === "queued" ? AppColors.textSecondary : AppColors.textBright
                    font.pixelSize: 13
                    font.bold: badge.kind !== "queued"
                }
            }
            AppText {
                objectName: "projectQueueBadgeText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 240)
                text: badge.badgeState.text
                textStyle: AppTypography.text12SemiBold.withColor(AppColors.textBright)
                elide: Text.ElideRight
            }
        }
    }
}
