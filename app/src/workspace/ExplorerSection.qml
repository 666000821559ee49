import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The header of one explorer section. It does not own the expanded state: the section keeps the
// flag, flips it in `onToggle` and leaves its rows out while collapsed. `actions` is a list of
// header actions {icon, tooltip, onTriggered}; each becomes a small icon button.
Item {
    id: header

    property string title: ""
    property string subtitle: ""
    property bool expanded: true
    property var actions: []

    // A tap on the title area.
    signal toggle()

    implicitHeight: 28
    implicitWidth: 200
    height: 28

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 2

        AbstractButton {
            id: toggleArea

            objectName: "explorerSectionToggle"
            Accessible.name: header.title
            Layout.fillWidth: true
            Layout.fillHeight: true
            onClicked: header.toggle()

            background: Rectangle {
                radius: 6
                color: toggleArea.pressed ? AppColors.veilSubtle : "transparent"
            }
            contentItem: RowLayout {
                spacing: 4

                ExplorerIcon {
                    name: "chevron"
                    size: 14
                    color: ExplorerPalette.normal
                    rotation: header.expanded ? 90 : 0

                    Behavior on rotation { NumberAnimation { duration: 120 } }
                }

                AppText {
                    objectName: "explorerSectionTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: header.title
                    textStyle: AppTypography.text13SemiBold
                    color: ExplorerPalette.normal
                    maximumLineCount: 1
                    // From the header's own width, which comes from outside: the button's width follows this
                    // text, and a loop between the two never settles while the row is still unsized.
                    Layout.maximumWidth: Math.max(0, header.width - 8) * 0.6
                    elide: Text.ElideRight
                }

                AppText {
                    objectName: "explorerSectionSubtitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    text: header.subtitle
                    textStyle: AppTypography.text11Regular
                    color: ExplorerPalette.grey
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
        }

        Repeater {
            model: header.actions

            AbstractButton {
                id: actionButton

                required property var modelData
                required property int index

                objectName: "explorerSectionAction_" + index
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                Accessible.name: modelData.tooltip || ""
                ToolTip.visible: hovered && !!modelData.tooltip
                ToolTip.text: modelData.tooltip || ""
                onClicked: {
                    if (typeof modelData.onTriggered === "function")
                        modelData.onTriggered();
                }

                contentItem: ExplorerIcon {
                    name: actionButton.modelData.icon || ""
                    size: 16
                    color: ExplorerPalette.normal
                }
                background: Rectangle {
                    radius: 4
                    color: actionButton.hovered ? AppColors.veilHover : "transparent"
                }
            }
        }
    }
}
