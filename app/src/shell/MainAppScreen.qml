import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The studio's home after sign-in: the rail on the left; on the right the app bar above the
// selected tab (home, or the project library).
Item {
    id: screen

    required property MainHomeController homeController
    required property MainMyProjectController libraryController
    // Made once per screen and owned by it, like the bar it serves.
    readonly property MainAppBarController appBarController: homeController.createAppBar(screen)

    objectName: "mainAppScreen"

    Component.onCompleted: {
        homeController.screenStarted();
        DialogHost.overlayContext = screen;
    }

    Rectangle {
        anchors.fill: parent
        color: AppColors.background
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        MainRail {
            objectName: "mainRail"
            Layout.preferredWidth: 252
            Layout.fillHeight: true
            controller: screen.homeController
            onNewProjectRequested: ProjectDialogUtil.newProject(screen, screen.libraryController)
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            MainAppBarWidget {
                objectName: "mainAppBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 84
                controller: screen.appBarController
            }

            StackLayout {
                objectName: "mainTabs"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: screen.homeController.tabIndex === 0 ? 0 : 1

                MainHomeWidget {
                    feed: screen.homeController.homeFeed()
                }

                // The library loads its registry and samples the first time its tab is shown.
                Loader {
                    objectName: "myProjectTab"
                    active: screen.homeController.tabIndex !== 0 || item !== null
                    sourceComponent: MainMyProjectWidget {
                        controller: screen.libraryController
                        queueBadge: Component {
                            ProjectQueueBadge {}
                        }
                    }
                }
            }
        }
    }
}
