import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// The home tab's place until its feed exists: says so plainly and offers the two ways on.
Item {
    id: pending

    signal createProject()
    signal showProjects()

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        height: column.implicitHeight + 64
        radius: 16
        color: "#1D1D1D"
        border.width: 1
        border.color: "#272727"

        ColumnLayout {
            id: column

            anchors.fill: parent
            anchors.margins: 32
            spacing: 12

            AppText {
                objectName: "homePendingTitle"
                Layout.fillWidth: true
                text: I18n.t("home_tab_pending_title")
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                textStyle: AppTypography.text18SemiBold.withColor(AppColors.textPrimary)
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t("home_tab_pending_body")
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                spacing: 12

                AppButton {
                    objectName: "homePendingCreate"
                    text: "create_new_project"
                    filled: true
                    onClicked: pending.createProject()
                }
                AppButton {
                    objectName: "homePendingProjects"
                    text: "my_project"
                    onClicked: pending.showProjects()
                }
            }
        }
    }
}
