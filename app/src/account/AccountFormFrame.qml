import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The frame of the three-step account forms (sign-up, password reset): the back arrow, and on one
// card 600 wide, the logo, the step indicator, the current step's panel (cross-faded when the step
// changes) and the footer under it.
Page {
    id: frame

    required property int step
    // The three step panels, in order.
    default property alias steps: stepStack.data
    property alias bottomContent: footerSlot.data

    signal backRequested()

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent
    background: Rectangle { color: AppColors.background }

    onStepChanged: fade.restart()

    Flickable {
        id: scroller

        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, card.height + 64)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Rectangle {
            id: card

            objectName: "accountFormCard"
            width: Math.min(600, scroller.width - 48)
            height: content.implicitHeight + 64
            x: (scroller.width - width) / 2
            y: Math.max(32, (scroller.height - height) / 2)
            radius: 12
            color: AppColors.surface
            border.color: AppColors.divider

            ColumnLayout {
                id: content

                anchors.fill: parent
                anchors.margins: 32
                spacing: 0

                Image {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 160
                    Layout.preferredHeight: 160 * 80 / 340
                    source: "qrc:/assets/icon/davarezuva_logo.png"
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                }

                RowLayout {
                    objectName: "stepIndicator"
                    Layout.fillWidth: true
                    Layout.topMargin: 20
                    Layout.bottomMargin: 24
                    spacing: 8
                    Repeater {
                        model: 3
                        Rectangle {
                            required property int index
                            objectName: "stepBar" + index
                            Layout.fillWidth: true
                            implicitHeight: 4
                            radius: 2
                            color: index <= frame.step ? AppColors.accent : AppColors.inactive
                        }
                    }
                }

                StackLayout {
                    id: stepStack

                    Layout.fillWidth: true
                    currentIndex: frame.step

                    OpacityAnimator on opacity {
                        id: fade
                        from: 0
                        to: 1
                        duration: 300
                        running: false
                    }
                }

                // What the form shows under its steps, centred by the form itself.
                Item {
                    id: footerSlot

                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    implicitHeight: childrenRect.height
                }
            }
        }
    }

    ToolButton {
        objectName: "accountFormBack"
        x: 12
        y: 12
        text: "\u2039"
        font.pixelSize: 26
        onClicked: frame.backRequested()
    }
}
