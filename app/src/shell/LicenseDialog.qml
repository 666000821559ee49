import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The application's own licence with the legal links below it.
Dialog {
    id: dialog

    // Sized by the window, not by the dialog that opened it (About is much smaller).
    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(368, parent ? parent.width - 48 : 368)
    height: Math.min(756, parent ? parent.height - 48 : 756)
    title: I18n.t("license_title")
    padding: 20

    background: Rectangle { color: AppColors.surface; radius: 8; border.color: AppColors.divider }
    Overlay.modal: Rectangle { color: AppColors.dimmed100WithOpacity }

    contentItem: ScrollView {
        objectName: "licenseScroll"
        clip: true
        ColumnLayout {
            width: dialog.availableWidth
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: I18n.t("license_full_text")
                wrapMode: Text.WordWrap
                color: AppColors.textSecondary
                font.pixelSize: 13
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: AppColors.divider }
            LegalLinksBlock { Layout.fillWidth: true }
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            text: I18n.t("confirm")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
