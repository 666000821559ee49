import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// About the studio: logo, name, version and build, build date, maker and contact, licences.
Dialog {
    id: dialog

    property var info: ({})

    objectName: "aboutDialog"
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    // The room of the window's overlay, not of whatever holds the dialog (a Loader may have none).
    readonly property real room: Overlay.overlay ? Overlay.overlay.width : (parent ? parent.width : 0)
    readonly property real roomHeight: Overlay.overlay ? Overlay.overlay.height : (parent ? parent.height : 0)
    width: room > 0 ? Math.min(500, room - 48) : 500
    height: roomHeight > 0 ? Math.min(600, roomHeight - 48, implicitHeight) : Math.min(600, implicitHeight)
    title: I18n.t("about_zorv_studio")
    padding: 24

    background: Rectangle { color: AppColors.surface; radius: 8; border.color: AppColors.divider }
    Overlay.modal: Rectangle { color: AppColors.dimmed100WithOpacity }

    header: Label {
        text: dialog.title
        horizontalAlignment: Text.AlignHCenter
        topPadding: 20
        color: AppColors.textPrimary
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }

    contentItem: Flickable {
        objectName: "aboutContent"
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true

        ColumnLayout {
            id: column

            width: parent.width
            spacing: 8

            Image {
                objectName: "aboutLogo"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 100
                Layout.preferredHeight: 100
                source: "qrc:/assets/icon/zorv_logo_v02.png"
                fillMode: Image.PreserveAspectFit
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: I18n.t("app_name")
                color: AppColors.textPrimary
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "aboutVersion"
                Layout.alignment: Qt.AlignHCenter
                text: I18n.t("about_version_build", { "version": dialog.info.version, "build": dialog.info.build })
                color: AppColors.textSecondary
                font.pixelSize: 14
            }
            Label {
                objectName: "aboutBuildDate"
                Layout.alignment: Qt.AlignHCenter
                visible: (dialog.info.buildDate || "") !== ""
                text: I18n.t("about_build_date", { "date": dialog.info.buildDate })
                color: AppColors.textSecondary
                font.pixelSize: 14
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: AppColors.divider }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: I18n.t("company_name")
                color: AppColors.textSecondary
                font.pixelSize: 14
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "<a href=\"mailto:%1\">%1</a>".arg(dialog.info.contactEmail)
                textFormat: Text.StyledText
                linkColor: AppColors.lightAccent
                font.pixelSize: 14
                onLinkActivated: link => LegalLinks.open(link)
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                Label {
                    objectName: "aboutAppLicenseLink"
                    text: "<a href=\"app\">%1</a>".arg(I18n.t("show_app_license"))
                    textFormat: Text.StyledText
                    linkColor: AppColors.lightAccent
                    font.pixelSize: 13
                    onLinkActivated: licenseDialog.open()
                }
                Label { text: "·"; color: AppColors.textTertiary }
                Label {
                    objectName: "aboutOssLicenseLink"
                    text: "<a href=\"oss\">%1</a>".arg(I18n.t("show_open_source_license"))
                    textFormat: Text.StyledText
                    linkColor: AppColors.lightAccent
                    font.pixelSize: 13
                    onLinkActivated: ossDialog.open()
                }
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        alignment: Qt.AlignHCenter
        Button {
            objectName: "aboutClose"
            text: I18n.t("close")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    LicenseDialog {
        id: licenseDialog
    }

    OpenSourceLicenseDialog {
        id: ossDialog
    }
}
