import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The main screen's left rail: logo, "create new project", the two tabs, the cloud card and the
// four outside links. The controller decides; the rail only asks.
Rectangle {
    id: rail

    required property MainHomeController controller

    signal newProjectRequested()

    color: AppColors.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 28
        anchors.bottomMargin: 20
        spacing: 0

        Image {
            objectName: "railLogo"
            Accessible.role: Accessible.Link
            Accessible.name: I18n.t("rail_website")
            Accessible.onPressAction: rail.controller.openProductSite()
            Layout.preferredWidth: 170
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignLeft
            source: "qrc:/assets/icon/davarezuva_logo.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: rail.controller.openProductSite()
            }
        }

        Item { Layout.preferredHeight: 28 }

        RoundedInkButton {
            objectName: "createNewProjectButton"
            Accessible.role: Accessible.Button
            Accessible.name: I18n.t("create_new_project")
            Accessible.onPressAction: {
                rail.controller.createNewProjectPressed();
                rail.newProjectRequested();
            }
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            radius: 10
            borderWidth: 1.5
            color: hovered ? AppColors.surfaceRaised : AppColors.surface
            borderGradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: AppColors.lightAccent }
                GradientStop { position: 0.55; color: AppColors.accent }
                GradientStop { position: 1.0; color: AppColors.accentBright }
            }
            onTapped: {
                rail.controller.createNewProjectPressed();
                rail.newProjectRequested();
            }

            Row {
                spacing: 8

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    sourceSize: Qt.size(36, 36)
                    source: "qrc:/assets/images/ic_18_linear_plus.svg"
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: I18n.t("create_new_project")
                    textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                    lineHeight: 1
                }
            }
        }

        Item { Layout.preferredHeight: 24 }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: tabs.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: tabs

                width: parent.width
                spacing: 4

                MainRailItem {
                    objectName: "railHome"
                    Layout.fillWidth: true
                    label: I18n.t("home")
                    icon: "qrc:/assets/images/ic_18_linear_home.svg"
                    selectedIcon: "qrc:/assets/images/ic_18_linear_home_selected.svg"
                    selected: rail.controller.tabIndex === 0
                    onClicked: rail.controller.tabIndex = 0
                }
                MainRailItem {
                    objectName: "railMyProject"
                    Layout.fillWidth: true
                    label: I18n.t("my_project")
                    icon: "qrc:/assets/images/ic_18_linear_folder.svg"
                    selectedIcon: "qrc:/assets/images/ic_18_linear_folder_selected.svg"
                    selected: rail.controller.tabIndex !== 0
                    onClicked: rail.controller.tabIndex = 1
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    implicitHeight: 1
                    color: AppColors.outline
                }
            }
        }

        Rectangle {
            objectName: "railCloudCard"
            Layout.fillWidth: true
            implicitHeight: card.implicitHeight + 32
            radius: 12
            color: AppColors.surfaceRaised
            border.width: 1
            border.color: AppColors.outline

            ColumnLayout {
                id: card

                anchors.fill: parent
                anchors.margins: 16
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Image {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        sourceSize: Qt.size(36, 36)
                        source: "qrc:/assets/images/ic_18_linear_cloud.svg"
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: I18n.t("try_zorv_cloud")
                        elide: Text.ElideRight
                        textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                        lineHeight: 1
                    }
                }
                AppText {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    text: I18n.t("cloud_no_local_gpu")
                    wrapMode: Text.WordWrap
                    textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                }
                MainRailOutlineButton {
                    objectName: "railOpenCloud"
                    Layout.fillWidth: true
                    label: I18n.t("open_cloud")
                    onClicked: rail.controller.openCloudFromRail()
                }
            }
        }

        Item { Layout.preferredHeight: 16 }

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            Repeater {
                model: [
                    { "name": "discord", "icon": "qrc:/assets/images/ic_18_social_discord.svg" },
                    { "name": "linkedin", "icon": "qrc:/assets/images/ic_18_social_linkedin.svg" },
                    { "name": "youtube", "icon": "qrc:/assets/images/ic_18_social_youtube.svg" },
                    { "name": "documentation", "icon": "qrc:/assets/images/ic_18_filled_note.svg" }
                ]

                delegate: Item {
                    id: slot

                    required property var modelData

                    Layout.fillWidth: true
                    implicitHeight: 40

                    MainRailLinkButton {
                        objectName: "railLink_" + slot.modelData.name
                        anchors.centerIn: parent
                        icon: slot.modelData.icon
                        tooltip: I18n.t(slot.modelData.name)
                        onTapped: rail.controller.openRailLink(slot.modelData.name)
                    }
                }
            }
        }
    }
}
