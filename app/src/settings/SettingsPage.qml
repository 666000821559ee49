import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The settings: a navigation pane with one entry per category and, beside it, the selected
// category's rows. Every change is stored at once; the back control leaves the page.
Page {
    id: page

    required property SettingsController controller

    Accessible.name: I18n.t("menu_settings")

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    background: Rectangle {
        color: AppColors.background
    }

    Component.onCompleted: page.controller.pageShown()

    BusyIndicator {
        objectName: "settingsLoading"
        anchors.centerIn: parent
        visible: !page.controller.loaded
        running: visible
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: page.controller.loaded

        PageTitleBar {
            Layout.fillWidth: true
            title: I18n.t("menu_settings")
            onBack: App.navigator.pop()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The navigation pane: wide beside a wide page, narrower when the window is small.
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: page.width >= 1008 ? 280 : 200
                color: AppColors.surface

                ListView {
                    id: navigation

                    objectName: "settingsNavigation"
                    anchors.fill: parent
                    anchors.topMargin: 12
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 2
                    clip: true
                    model: page.controller.categories
                    currentIndex: page.controller.selectedIndex

                    delegate: ItemDelegate {
                        id: entry

                        required property var modelData
                        required property int index

                        objectName: "settingsCategory_" + modelData.id
                        Accessible.name: I18n.t(modelData.title)
                        width: ListView.view.width
                        height: 40
                        highlighted: index === page.controller.selectedIndex
                        onClicked: page.controller.selectIndex(index)

                        background: Rectangle {
                            radius: 4
                            color: entry.highlighted ? AppColors.outline : entry.hovered ? AppColors.surfaceRaised : "transparent"

                            Rectangle {
                                visible: entry.highlighted
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                width: 3
                                height: 16
                                radius: 1.5
                                color: AppColors.lightAccent
                            }
                        }
                        contentItem: AppText {
                            leftPadding: 8
                            text: I18n.t(entry.modelData.title)
                            textStyle: entry.highlighted ? AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                                                         : AppTypography.text14Regular.withColor(AppColors.textSecondary)
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }
                    }
                }
            }

            // The selected category: its header and one row per shown item. Rows are made anew
            // whenever the category is shown, so they read the stored values afresh.
            ScrollView {
                id: body

                objectName: "settingsBody"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: Math.min(body.availableWidth - 64, 900)
                    x: 32
                    spacing: 16

                    AppText {
                        objectName: "settingsCategoryTitle"
                        Layout.fillWidth: true
                        Layout.topMargin: 24
                        Layout.bottomMargin: 4
                        text: I18n.t(page.controller.selectedTitle)
                        textStyle: AppTypography.text28SemiBold.withColor(AppColors.textPrimary)
                        elide: Text.ElideRight
                    }

                    Repeater {
                        model: page.controller.rows(page.controller.selectedCategoryId)

                        delegate: SettingItemWidget {
                            required property var modelData

                            Layout.fillWidth: true
                            row: modelData
                            controller: page.controller
                        }
                    }

                    Item {
                        Layout.preferredHeight: 24
                    }
                }
            }
        }
    }
}
