import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// One row of the project explorer. The section computes every flag; the row decides how it looks
// in each state and how taps, hover, the context menu and the quick action behave
// (ExplorerRowController). Callbacks are functions without arguments, or null:
//   tapCallback        single tap, run at once
//   doubleTapCallback  double tap; without it, the first primary action in `actions`
//   selectCallback     makes the item the selection; runs before the menu and the quick action
// `actions` is a list of action objects ({label, icon, primary, destructive, onSelected});
// `quickAction` is one such object or null.
Item {
    id: row

    property string label: ""
    property string icon: ""
    property int depth: 0
    property string trailing: ""
    property bool selected: false
    property bool active: false
    property bool inUse: false
    property bool muted: false
    property bool expandable: false
    property bool expanded: false
    property string tooltip: ""
    property var tapCallback: null
    property var doubleTapCallback: null
    property var selectCallback: null
    property var actions: []
    property var quickAction: null
    property string badge: ""

    readonly property bool hasActions: !!actions && actions.length > 0
    readonly property var doubleTapAction: {
        if (typeof doubleTapCallback === "function")
            return doubleTapCallback;
        for (let i = 0; row.actions && i < row.actions.length; ++i) {
            if (row.actions[i] && row.actions[i].primary && typeof row.actions[i].onSelected === "function")
                return row.actions[i].onSelected;
        }
        return null;
    }
    readonly property bool hovered: behaviour.hovered
    readonly property bool showsQuickAction: quickAction !== null && quickAction !== undefined
                                             && behaviour.showsRowButtons
    readonly property alias behaviour: behaviour

    implicitHeight: 26
    implicitWidth: 200
    height: 26
    Accessible.role: Accessible.Button
    Accessible.name: row.label
    Accessible.onPressAction: {
        if (typeof row.tapCallback === "function")
            row.tapCallback();
    }

    ExplorerRowController {
        id: behaviour

        hasTap: typeof row.tapCallback === "function"
        hasDoubleTap: row.doubleTapAction !== null
        hasActions: row.hasActions
        selected: row.selected

        onTapped: row.tapCallback()
        onDoubleTapped: row.doubleTapAction()
        onSelectRequested: {
            if (typeof row.selectCallback === "function")
                row.selectCallback();
        }
        onMenuRequested: (globalPosition) => ExplorerMenus.show(row, globalPosition, row.actions)
        onQuickActionRequested: {
            if (row.quickAction && typeof row.quickAction.onSelected === "function")
                row.quickAction.onSelected();
        }
    }

    Rectangle {
        id: background

        objectName: "explorerRowBackground"
        anchors.fill: parent
        radius: 6
        color: {
            if (behaviour.hovered)
                return row.selected ? ExplorerPalette.strongHighlight : ExplorerPalette.weakHighlight;
            if (row.selected)
                return ExplorerPalette.strongHighlight;
            return row.active ? ExplorerPalette.weakHighlight : "transparent";
        }

        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // Press ink, only on rows that react to taps.
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: AppColors.textBright
        opacity: mouse.pressed && behaviour.reactsToTaps ? 0.06 : 0
    }

    MouseArea {
        id: mouse

        objectName: "explorerRowMouse"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: row.hasActions
        cursorShape: behaviour.reactsToTaps ? Qt.PointingHandCursor : Qt.ArrowCursor
        onContainsMouseChanged: behaviour.setPointerInside(containsMouse)
        onClicked: (mouseEvent) => {
            if (mouseEvent.button === Qt.RightButton)
                behaviour.requestMenu(mouse.mapToGlobal(mouseEvent.x, mouseEvent.y));
            else
                behaviour.tap();
        }
    }

    HoverHandler {
        id: tooltipHover
        enabled: row.tooltip !== ""
    }

    ToolTip.visible: row.tooltip !== "" && tooltipHover.hovered
    ToolTip.text: row.tooltip
    ToolTip.delay: 600

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4 + row.depth * 16
        anchors.rightMargin: row.hasActions ? 2 : 8
        spacing: 4

        // The chevron slot keeps rows of one depth aligned whether or not they expand.
        Item {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14

            ExplorerIcon {
                objectName: "explorerRowChevron"
                anchors.fill: parent
                visible: row.expandable
                name: "chevron"
                size: 14
                color: ExplorerPalette.grey
                rotation: row.expanded ? 90 : 0

                Behavior on rotation { NumberAnimation { duration: 120 } }
            }
        }

        ExplorerIcon {
            visible: row.badge !== ""
            name: row.badge
            size: 12
            color: ExplorerPalette.grey
        }

        ExplorerIcon {
            objectName: "explorerRowIcon"
            visible: row.icon !== ""
            name: row.icon
            size: 16
            color: row.inUse ? ExplorerPalette.accent : ExplorerPalette.grey
        }

        AppText {
            objectName: "explorerRowLabel"
            Layout.fillWidth: !row.inUse
            Layout.maximumWidth: row.inUse ? implicitWidth : -1
            Layout.fillHeight: false
            text: row.label
            // Cut in the middle: names that differ at their end (a saved copy beside its original,
            // "…_copy.ply") stay told apart.
            elide: Text.ElideMiddle
            maximumLineCount: 1
            textStyle: row.inUse ? AppTypography.text13SemiBold : AppTypography.text13Regular
            color: {
                if (row.muted)
                    return ExplorerPalette.grey;
                return row.selected || row.active ? ExplorerPalette.bright : ExplorerPalette.normal;
            }
        }

        Rectangle {
            objectName: "explorerRowInUseDot"
            visible: row.inUse
            Layout.preferredWidth: 6
            Layout.preferredHeight: 6
            radius: 3
            color: ExplorerPalette.accentDot
        }

        // Fills the space an in-use label leaves, so the dot sits right after the label.
        Item {
            visible: row.inUse
            Layout.fillWidth: true
        }

        AbstractButton {
            id: quickButton

            objectName: "explorerRowQuickAction"
            Accessible.name: row.quickAction ? row.quickAction.label : ""
            visible: row.showsQuickAction
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            ToolTip.visible: hovered && row.quickAction !== null
            ToolTip.text: row.quickAction ? row.quickAction.label : ""
            onClicked: behaviour.pressQuickAction()

            contentItem: ExplorerIcon {
                name: row.quickAction && row.quickAction.icon ? row.quickAction.icon : ""
                size: 14
                color: ExplorerPalette.accent
            }
            background: Rectangle {
                radius: 4
                color: quickButton.hovered ? AppColors.veilHover : "transparent"
            }
        }

        AppText {
            objectName: "explorerRowTrailing"
            visible: !row.showsQuickAction && row.trailing !== ""
            text: row.trailing
            textStyle: AppTypography.text11Regular
            color: ExplorerPalette.grey
            maximumLineCount: 1
        }

        // The more slot keeps its place while the button is hidden, so labels do not shift.
        Item {
            visible: row.hasActions
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22

            AbstractButton {
                id: moreButton

                objectName: "explorerRowMore"
                Accessible.name: I18n.t("explorer.more_actions", {"name": row.label})
                anchors.fill: parent
                visible: behaviour.showsRowButtons
                onClicked: behaviour.requestMenu(behaviour.anchorBelow(moreButton))

                contentItem: ExplorerIcon {
                    name: "more"
                    size: 14
                    color: ExplorerPalette.normal
                }
                background: Rectangle {
                    radius: 4
                    color: moreButton.hovered ? AppColors.veilHover : "transparent"
                }
            }
        }
    }
}
