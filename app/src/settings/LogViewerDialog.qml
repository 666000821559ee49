import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// Shows one log file's text (selectable) with its size and a copy button, 1000 x 500.
Dialog {
    id: dialog

    property string fileName
    property string sizeText
    property string content
    property bool readable: true

    signal copyRequested(string text)

    objectName: "logViewerDialog"
    anchors.centerIn: parent
    width: Math.min(1000, parent ? parent.width - 32 : 1000)
    height: Math.min(500, parent ? parent.height - 32 : 500)
    modal: true
    dim: true
    padding: 20
    closePolicy: Popup.CloseOnEscape

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    background: Rectangle {
        objectName: "logViewerBackground"
        color: AppColors.surface
        radius: 8
        border.width: 1
        border.color: AppColors.inactive
    }
    Overlay.modal: Rectangle {
        color: AppColors.scrim
    }

    header: AppText {
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
        objectName: "logViewerTitle"
        text: dialog.fileName
        textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
        elide: Text.ElideMiddle
    }

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            Layout.fillWidth: true

            AppText {
                Layout.fillWidth: true
                text: I18n.t("log_manager_file_size", {"size": dialog.sizeText})
                textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
            }
            AppButton {
                objectName: "logViewerCopy"
                text: "copy"
                onClicked: dialog.copyRequested(dialog.readable ? dialog.content : "")
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: AppColors.background
            radius: 4
            border.width: 1
            border.color: AppColors.inactive

            ScrollView {
                anchors.fill: parent
                anchors.margins: 1
                clip: true

                TextArea {
                    objectName: "logViewerText"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: dialog.readable ? AppColors.textPrimary : AppColors.textTertiary
                    text: dialog.readable ? dialog.content : I18n.t("log_manager_read_content_failed")
                    background: null
                }
            }
        }
    }

    footer: Item {
        implicitHeight: 64

        AppButton {
            objectName: "logViewerClose"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "close"
            onClicked: dialog.close()
        }
    }
}
