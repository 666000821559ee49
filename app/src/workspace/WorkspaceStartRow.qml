import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The start row under the tool tiles: the start button's face, the align-only button of a
// standard project, and the add-another button while the project has jobs. Every decision is
// the controller's; this only draws its face.
RowLayout {
    id: row

    required property WorkScreenController controller

    readonly property string face: controller.startFace
    readonly property bool faceHasAction: face === "start" || face === "queued" || face === "stop"
    readonly property color faceColor: face === "start" ? AppColors.lightAccent : face === "stop" ? AppColors.error : AppColors.divider
    readonly property bool faceBordered: face === "starting" || face === "queued" || face === "disabled"
    readonly property color textColor: face === "starting" || face === "disabled" ? AppColors.controlBorder
                                                                               : face === "queued" ? AppColors.textTertiary : AppColors.textBright

    spacing: 8

    RoundedInkButton {
        id: faceButton
        objectName: "startButton"
        Layout.fillWidth: true
        implicitHeight: 44
        radius: 8
        color: row.faceColor
        borderWidth: row.faceBordered ? 1 : 0
        borderColor: AppColors.controlBorder
        enabled: row.faceHasAction
        onTapped: row.controller.pressStart(faceButton)
        Accessible.role: Accessible.Button
        Accessible.name: row.controller.startText
        Accessible.onPressAction: row.controller.pressStart(faceButton)

        Row {
            spacing: 8
            ProgressRing {
                visible: row.face === "starting"
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                strokeWidth: 2
                color: AppColors.textTertiary
            }
            ToolGlyph {
                visible: row.face === "queued"
                anchors.verticalCenter: parent.verticalCenter
                kind: "info"
                size: 16
                color: AppColors.textTertiary
            }
            AppText {
                objectName: "startButtonText"
                anchors.verticalCenter: parent.verticalCenter
                // Never below 0: before the row has its width the button is as wide as this text.
                width: Math.min(implicitWidth, Math.max(0, faceButton.width - 48))
                elide: Text.ElideRight
                text: row.controller.startText
                textStyle: AppTypography.text14SemiBold.withColor(row.textColor)
            }
        }
    }

    RoundedInkButton {
        id: alignOnly
        objectName: "alignOnlyButton"
        visible: row.controller.showAlignOnly
        implicitHeight: 44
        radius: 8
        color: AppColors.divider
        borderWidth: 1
        borderColor: AppColors.controlBorder
        inset: 12
        onTapped: row.controller.pressAlignOnly(alignOnly)
        Accessible.role: Accessible.Button
        Accessible.name: I18n.t("alignment.align_only")
        Accessible.onPressAction: row.controller.pressAlignOnly(alignOnly)
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: I18n.t("alignment.align_only_tooltip")

        AppText {
            text: I18n.t("alignment.align_only")
            textStyle: AppTypography.text13SemiBold.withColor(AppColors.textBright)
        }
    }

    RoundedInkButton {
        id: addAnother
        objectName: "addAnotherButton"
        visible: row.controller.showAddAnother
        implicitHeight: 44
        radius: 8
        color: AppColors.lightAccent
        inset: 12
        onTapped: row.controller.pressAddAnother(addAnother)
        Accessible.role: Accessible.Button
        Accessible.name: I18n.t("project_add_another_tooltip")
        Accessible.onPressAction: row.controller.pressAddAnother(addAnother)
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: I18n.t("project_add_another_tooltip")

        Item {
            implicitWidth: Math.max(addLabel.implicitWidth, 16)
            implicitHeight: 20
            ProgressRing {
                visible: row.controller.session.isStarting
                anchors.centerIn: parent
                width: 16
                height: 16
                strokeWidth: 2
                color: AppColors.textBright
            }
            AppText {
                id: addLabel
                visible: !row.controller.session.isStarting
                anchors.centerIn: parent
                text: I18n.t("project_add_another")
                textStyle: AppTypography.text13SemiBold.withColor(AppColors.textBright)
            }
        }
    }
}
