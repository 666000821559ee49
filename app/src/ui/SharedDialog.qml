import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The alert, confirm, error and notice dialogs: an optional status icon beside the title, the
// body, an optional note, and one row of buttons (the neutral one first, the filled one last).
// Texts are translation keys or texts already translated.
DialogFrame {
    id: dialog

    property string titleText
    property string bodyText
    // Shown under the body after a 10-pixel gap, in the error colour.
    property string noteText
    // Optional: outside text (an error's own words) in a framed box under the body, and a quiet
    // hint under everything.
    property string detailText
    property string hintText
    property color titleColor: AppColors.textPrimary
    // "", "alert" or "error".
    property string icon: ""
    // [{ text, action, filled, color }], left to right.
    property var buttons: []

    objectName: "sharedDialog"
    // A dialog without a title is named by its words.
    accessibleName: I18n.t(titleText.length > 0 ? titleText : bodyText)
    bottomPadding: 0

    header: null

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            spacing: 10
            visible: dialog.titleText.length > 0

            StatusIcon {
                // Level with the first line of the title, whose line box is 1.4 times its size.
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 6
                visible: dialog.icon.length > 0
                kind: dialog.icon
                color: dialog.icon === "error" ? AppColors.error : AppColors.warning
                size: 22
            }
            AppText {
                objectName: "dialogTitle"
                Layout.fillWidth: true
                text: I18n.t(dialog.titleText)
                textStyle: AppTypography.text24SemiBold.withColor(dialog.titleColor)
                wrapMode: Text.Wrap
            }
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: bodyColumn.implicitHeight
            contentHeight: bodyColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: bodyColumn

                width: parent.width
                spacing: 10

                AppText {
                    objectName: "dialogBody"
                    width: parent.width
                    text: I18n.t(dialog.bodyText)
                    textStyle: AppTypography.text15Regular.withColor(AppColors.textPrimary)
                    wrapMode: Text.Wrap
                }
                AppText {
                    visible: dialog.noteText.length > 0
                    width: parent.width
                    text: I18n.t(dialog.noteText)
                    textStyle: AppTypography.text14Regular.withColor(AppColors.error)
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    visible: dialog.detailText.length > 0
                    width: parent.width
                    height: detail.implicitHeight + 20
                    radius: 6
                    color: AppColors.background
                    border.width: 1
                    border.color: AppColors.inactive

                    AppText {
                        id: detail

                        objectName: "dialogDetail"
                        x: 10
                        y: 10
                        width: parent.width - 20
                        text: dialog.detailText
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    }
                }
                AppText {
                    visible: dialog.hintText.length > 0
                    width: parent.width
                    text: I18n.t(dialog.hintText)
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
                    wrapMode: Text.Wrap
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.leftMargin: -dialog.leftPadding
            Layout.rightMargin: -dialog.rightPadding
            Layout.preferredHeight: buttonRow.implicitHeight + 48
            color: AppColors.background
            radius: 8

            // Square off the strip's top corners; only the dialog's bottom corners are round.
            Rectangle {
                width: parent.width
                height: parent.radius
                color: parent.color
            }
            Rectangle {
                width: parent.width
                height: 1
                color: AppColors.divider
            }

            RowLayout {
                id: buttonRow

                anchors.fill: parent
                anchors.margins: 24
                spacing: 8

                Repeater {
                    model: dialog.buttons

                    AppButton {
                        required property var modelData

                        objectName: "dialogButton_" + modelData.action
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: modelData.text
                        filled: modelData.filled === true
                        fillColor: modelData.color !== undefined ? modelData.color : AppColors.lightAccent
                        onClicked: dialog.finish(modelData.action)
                    }
                }
            }
        }
    }
}
