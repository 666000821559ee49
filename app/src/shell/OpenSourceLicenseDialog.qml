import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The open-source licences of what the studio uses: one row per licence with the packages it covers.
Dialog {
    id: dialog

    property var entries: []

    // Sized by the window, not by the dialog that opened it (About is much smaller).
    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(720, parent ? parent.width - 48 : 720)
    height: Math.min(600, parent ? parent.height - 48 : 600)
    title: I18n.t("show_open_source_license")
    padding: 16

    onAboutToShow: entries = LicenseRegistry.entries()

    background: Rectangle { color: AppColors.surface; radius: 8; border.color: AppColors.divider }
    Overlay.modal: Rectangle { color: AppColors.dimmed100WithOpacity }

    contentItem: ListView {
        objectName: "licenseList"
        clip: true
        spacing: 12
        model: dialog.entries
        delegate: ColumnLayout {
            required property var modelData

            width: ListView.view.width
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: modelData.packages.join(", ")
                wrapMode: Text.WordWrap
                color: AppColors.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                text: modelData.text
                wrapMode: Text.WordWrap
                maximumLineCount: 6
                elide: Text.ElideRight
                color: AppColors.textTertiary
                font.pixelSize: 12
            }
        }
        ScrollBar.vertical: ScrollBar {}
    }

    footer: DialogButtonBox {
        background: null
        Button {
            text: I18n.t("close")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
