import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The hint and the three legal page links, side by side.
ColumnLayout {
    spacing: 8

    Label {
        Layout.fillWidth: true
        text: I18n.t("legal_documents_hint")
        wrapMode: Text.WordWrap
        color: AppColors.textTertiary
        font.pixelSize: 13
    }
    RowLayout {
        spacing: 4
        Repeater {
            model: [
                { "key": "terms_of_service", "link": "link_terms_of_service" },
                { "key": "refund_policy", "link": "link_refund_policy" },
                { "key": "privacy_policy", "link": "link_privacy_policy" }
            ]
            delegate: Button {
                required property var modelData

                flat: true
                text: I18n.t(modelData.key)
                font.pixelSize: 13
                onClicked: LegalLinks.openKey(modelData.link)
            }
        }
    }
}
