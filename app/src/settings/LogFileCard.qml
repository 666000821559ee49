import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// One log file: selection box, kind icon, name (red and bold for error reports), time and size,
// and the view button. Tapping the card toggles its selection.
Rectangle {
    id: card

    required property string name
    required property bool isError
    required property string timeText
    required property string sizeText
    required property bool selected

    signal toggleRequested()
    signal viewRequested()

    implicitHeight: Math.max(64, details.implicitHeight + 20)
    radius: 6
    color: selected ? Qt.rgba(AppColors.accent.r, AppColors.accent.g, AppColors.accent.b, 0.10)
                    : hover.hovered ? AppColors.surfaceRaised : AppColors.surface
    border.width: 1
    border.color: selected ? Qt.rgba(AppColors.accent.r, AppColors.accent.g, AppColors.accent.b, 0.45) : AppColors.divider

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: card.toggleRequested()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 12
        spacing: 10

        CheckBox {
            objectName: "logFileCheck"
            checked: card.selected
            onClicked: card.toggleRequested()
        }
        Item {
            implicitWidth: 24
            implicitHeight: 24

            StatusIcon {
                anchors.centerIn: parent
                visible: card.isError
                kind: "error"
                color: AppColors.error
                size: 22
            }
            LineIcon {
                anchors.centerIn: parent
                visible: !card.isError
                kind: "document"
                color: AppColors.textSecondary
                size: 24
            }
        }
        ColumnLayout {
            id: details

            Layout.fillWidth: true
            spacing: 0

            AppText {
                objectName: "logFileName"
                Layout.fillWidth: true
                text: card.name
                textStyle: card.isError ? AppTypography.text15SemiBold.withColor(AppColors.error)
                                        : AppTypography.text15Medium.withColor(AppColors.textPrimary)
                elide: Text.ElideMiddle
            }
            AppText {
                Layout.fillWidth: true
                text: card.timeText
                textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                elide: Text.ElideRight
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t("log_manager_size", {"size": card.sizeText})
                textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
                elide: Text.ElideRight
            }
        }
        ToolButton {
            objectName: "logFileView"
            implicitWidth: 36
            implicitHeight: 36
            onClicked: card.viewRequested()

            contentItem: LineIcon {
                kind: "view"
                size: 20
                color: AppColors.textPrimary
            }
            ToolTip.visible: hovered
            ToolTip.text: I18n.t("log_manager_view")
        }
    }
}
