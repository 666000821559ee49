import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// The strip at the explorer's bottom: the selected item's title and detail, or `hint` while
// nothing is selected. Rebuilds whenever the explorer selection changes.
Rectangle {
    id: strip

    property string hint: ""

    readonly property var current: ExplorerSelection.current

    implicitWidth: 240
    implicitHeight: content.implicitHeight + 20
    color: ExplorerPalette.stripBackground

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: ExplorerPalette.stripBorder
    }

    ColumnLayout {
        id: content

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        anchors.topMargin: 11
        spacing: 2

        AppText {
            objectName: "explorerStripHint"
            Layout.fillWidth: true
            visible: !strip.current
            text: strip.hint
            textStyle: AppTypography.text12Regular
            color: ExplorerPalette.grey
            wrapMode: Text.Wrap
        }

        AppText {
            objectName: "explorerStripTitle"
            Layout.fillWidth: true
            visible: !!strip.current
            text: strip.current ? strip.current.title : ""
            textStyle: AppTypography.text13SemiBold
            color: ExplorerPalette.bright
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        AppText {
            objectName: "explorerStripDetail"
            Layout.fillWidth: true
            visible: !!strip.current && strip.current.detail !== ""
            text: strip.current ? strip.current.detail : ""
            textStyle: AppTypography.text12Regular
            color: ExplorerPalette.grey
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }
}
