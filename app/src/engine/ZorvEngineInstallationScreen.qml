import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// Installs or updates the training engine before the studio can be used. All state lives in the
// controller; this page only shows it and forwards the two button presses.
Page {
    id: screen

    required property EngineInstallationController controller

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.installAccent

    readonly property bool installing: controller.job.running
    readonly property bool completed: controller.isCompleted
    readonly property bool animating: !completed

    Component.onCompleted: controller.open()

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0.0; color: AppColors.installBackdropTop }
            GradientStop { position: 1.0; color: AppColors.installBackdropBottom }
        }
    }

    // Pulse of the header badge: 0.8 to 1.0 and back, 2 s each way, from opening until the
    // installation completes. It moves in steps, two a second, rather than every frame: each step
    // redraws the whole window, which a software renderer does on the CPU (about 9 ms of a core at
    // 1280x720), so a frame-rate animation kept a core busy while the screen only waits, and three
    // steps a second still cost over 5 % of one. It holds where it is while nobody can see it
    // (another page on top, the window minimised or hidden).
    readonly property bool seen: screen.visible && screen.Window.visibility !== Window.Minimized
                                 && screen.Window.visibility !== Window.Hidden
    readonly property int pulseStepsPerLeg: 4
    // 0 at the small end; pulseStepsPerLeg at the large end; counts on down the way back.
    property int pulseStep: 0
    readonly property real pulse: {
        const leg = screen.pulseStepsPerLeg;
        const t = (screen.pulseStep <= leg ? screen.pulseStep : 2 * leg - screen.pulseStep) / leg;
        const eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        return 0.8 + 0.2 * eased;
    }
    Timer {
        objectName: "enginePulseTimer"
        interval: Math.round(2000 / screen.pulseStepsPerLeg)
        repeat: true
        running: screen.animating && screen.seen
        onTriggered: screen.pulseStep = (screen.pulseStep + 1) % (2 * screen.pulseStepsPerLeg)
    }

    // Position of the highlight over the progress bar, -1 to 2 every 1.5 s. It runs only while
    // the highlight shows: a running animation redraws the window every frame.
    property real shimmer: -1.0
    NumberAnimation on shimmer {
        running: screen.installing && !screen.completed
        loops: Animation.Infinite
        from: -1.0
        to: 2.0
        duration: 1500
        easing.type: Easing.InOutQuad
    }

    ColumnLayout {
        anchors.centerIn: parent
        // Wide enough for the progress card, whose bar is 0.6 of the window's width.
        width: screen.width * 0.6 + 40
        spacing: 20

        Rectangle {
            objectName: "engineBadge"
            Layout.alignment: Qt.AlignHCenter
            width: 96
            height: 96
            radius: 48
            scale: screen.pulse
            gradient: Gradient {
                GradientStop { position: 0.0; color: AppColors.installAccent }
                GradientStop { position: 1.0; color: "#6A4FD8" }
            }
            Text {
                anchors.centerIn: parent
                text: "\u2699"
                color: "white"
                font.pixelSize: 48
            }
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Zorv Studio Engine"
            font.pixelSize: 30
            font.weight: Font.DemiBold
        }

        Label {
            objectName: "engineSubtitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            opacity: 0.85
            text: screen.controller.isUpdate ? I18n.t("engine_new_version_available")
                                             : I18n.t("engine_installing_subtitle")
        }

        Label {
            objectName: "engineVersionLine"
            Layout.alignment: Qt.AlignHCenter
            opacity: 0.7
            text: screen.controller.isUpdate
                  ? I18n.t("engine_version_update", { "from": screen.controller.installedVersion,
                                                      "to": screen.controller.requiredVersion })
                  : I18n.t("engine_version_label", { "version": screen.controller.requiredVersion })
        }

        Label {
            objectName: "engineUpdateNotice"
            visible: screen.controller.isUpdate
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#F2C94C"
            text: I18n.t("engine_update_notice")
        }

        Pane {
            objectName: "engineCard"
            Layout.fillWidth: true
            Layout.topMargin: 12
            padding: 20
            background: Rectangle {
                color: AppColors.veilHover
                radius: 10
                border.color: AppColors.veilLine
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    // A long translation gives way to the percentage, which stays in the card.
                    Label {
                        text: I18n.t("installation_progress")
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    Label {
                        objectName: "enginePercent"
                        Layout.alignment: Qt.AlignRight
                        text: screen.controller.percent + "%"
                        font.weight: Font.DemiBold
                    }
                }

                // The bar is 0.6 of the window's width; its fill is that times the progress.
                Rectangle {
                    id: track
                    objectName: "engineProgressTrack"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: screen.width * 0.6
                    Layout.preferredHeight: 8
                    radius: 4
                    color: AppColors.veilStrong
                    clip: true

                    Rectangle {
                        objectName: "engineProgressFill"
                        width: track.width * Math.max(0, screen.controller.job.progress)
                        height: parent.height
                        radius: 4
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0.0; color: screen.completed ? "#27AE60" : "#2D7FF9" }
                            GradientStop { position: 1.0; color: screen.completed ? AppColors.installDone : AppColors.installProgress }
                        }
                    }

                    Rectangle {
                        visible: screen.installing && !screen.completed
                        x: (screen.shimmer - 1.0) * track.width
                        width: 100
                        height: parent.height
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0.0; color: "transparent" }
                            GradientStop { position: 0.5; color: AppColors.veilGlyph }
                            GradientStop { position: 1.0; color: "transparent" }
                        }
                    }
                }

                Label {
                    objectName: "engineStatus"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: screen.controller.statusText
                }

                Label {
                    objectName: "engineDetail"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    color: screen.Universal.accent
                    text: screen.controller.detailText
                }
            }
        }

        Button {
            id: actionButton
            objectName: "engineActionButton"
            Accessible.name: actionLabel.text
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.preferredWidth: 240
            highlighted: true
            enabled: !screen.installing
            onClicked: screen.completed ? screen.controller.continueToStart()
                                        : screen.controller.startInstallation()

            contentItem: RowLayout {
                spacing: 10
                Item { Layout.fillWidth: true }
                BusyIndicator {
                    visible: screen.installing
                    running: visible
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    // The style's own indicator animates on the render thread, which then draws as
                    // fast as it can wherever a swap does not wait for the screen (software GL
                    // under X): two cores busy for the whole installation. Dots turned by an
                    // animation on the UI thread come at the display's rate, with the shimmer's.
                    contentItem: Item {
                        implicitWidth: 20
                        implicitHeight: 20
                        Repeater {
                            model: 5
                            Rectangle {
                                required property int index
                                readonly property real angle: -index * 0.55
                                width: 4
                                height: 4
                                radius: 2
                                color: "white"
                                opacity: 1.0 - index * 0.17
                                // The Repeater puts its dots in the spinning item.
                                x: parent.width / 2 - 2 + Math.cos(angle) * (parent.width / 2 - 2)
                                y: parent.height / 2 - 2 + Math.sin(angle) * (parent.height / 2 - 2)
                            }
                        }
                        NumberAnimation on rotation {
                            running: screen.installing
                            loops: Animation.Infinite
                            from: 0
                            to: 360
                            duration: 1200
                        }
                    }
                }
                Label {
                    visible: !screen.installing
                    text: screen.completed ? "\u2713" : "\u25B6"
                }
                Label {
                    id: actionLabel
                    objectName: "engineActionLabel"
                    text: screen.installing ? I18n.t("install_in_progress")
                          : screen.completed ? I18n.t("engine_continue")
                          : screen.controller.isUpdate ? I18n.t("engine_start_update")
                          : I18n.t("engine_start_install")
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
