import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The update check's dialogs: "forced" (closing it ends the studio), "available" (a click outside
// closes it too) and "latest". Closes with "update_now", "update_close_app", "update_download",
// "ok" or "" (Escape, "update_not_now", a click outside).
DialogFrame {
    id: dialog

    required property string kind
    property string currentVersion: ""
    property string latestVersion: ""
    property string releaseNotes: ""

    readonly property bool forced: kind === "forced"
    readonly property bool available: kind === "available"

    objectName: "updateDialog_" + kind
    closePolicy: available ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.CloseOnEscape

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AppText {
                visible: dialog.kind !== "latest"
                text: dialog.forced ? "\u26A0" : "\u2B07"
                textStyle: AppTypography.text20SemiBold.withColor(dialog.forced ? AppColors.caution : AppColors.info)
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t(dialog.forced ? "update_required_title"
                             : dialog.available ? "update_available_title" : "update_check_title")
                textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
        }

        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: I18n.t(dialog.forced ? "update_required_message"
                         : dialog.available ? "update_available_message" : "update_already_latest")
            textStyle: AppTypography.text15Regular.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 16
            visible: dialog.kind !== "latest"
            implicitHeight: versions.implicitHeight + 24
            radius: 8
            color: AppColors.divider

            ColumnLayout {
                id: versions

                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                AppText {
                    Layout.fillWidth: true
                    text: I18n.t("update_current_version", { version: dialog.currentVersion })
                    textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                    wrapMode: Text.Wrap
                }
                AppText {
                    Layout.fillWidth: true
                    text: I18n.t(dialog.forced ? "update_required_version" : "update_latest_version",
                                 { version: dialog.latestVersion })
                    textStyle: AppTypography.text14Medium.withColor(AppColors.textPrimary)
                    wrapMode: Text.Wrap
                }
            }
        }

        AppText {
            objectName: "updateNotesHeading"
            Layout.fillWidth: true
            Layout.topMargin: 16
            visible: dialog.kind !== "latest" && dialog.releaseNotes !== ""
            text: I18n.t(dialog.forced ? "update_information" : "update_whats_new")
            textStyle: AppTypography.text15SemiBold.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: dialog.kind !== "latest" && dialog.releaseNotes !== ""
            implicitHeight: notes.implicitHeight + 24
            radius: 8
            color: AppColors.infoTint

            AppText {
                id: notes

                anchors.fill: parent
                anchors.margins: 12
                text: dialog.releaseNotes
                textStyle: AppTypography.text13Regular.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 20
            visible: dialog.forced
            implicitHeight: notice.implicitHeight + 24
            radius: 8
            color: AppColors.cautionTint

            RowLayout {
                id: notice

                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                AppText {
                    Layout.alignment: Qt.AlignTop
                    text: "\u24D8"
                    textStyle: AppTypography.text14Medium.withColor(AppColors.caution)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    AppText {
                        Layout.fillWidth: true
                        text: I18n.t("update_please_note")
                        textStyle: AppTypography.text13SemiBold.withColor(AppColors.textPrimary)
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: I18n.t("update_force_close_notice")
                        textStyle: AppTypography.text12Regular.withColor(AppColors.textPrimary)
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            visible: dialog.available
            spacing: 8

            AppText {
                Layout.alignment: Qt.AlignTop
                text: "\u24D8"
                textStyle: AppTypography.text12Regular.withColor(AppColors.lightAccent)
            }
            AppText {
                Layout.fillWidth: true
                text: I18n.t("update_optional_notice")
                textStyle: AppTypography.text12Regular.withColor(AppColors.lightAccent)
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            spacing: 8

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "updateSecondary"
                visible: dialog.kind !== "latest"
                text: dialog.forced ? "update_close_app" : "update_not_now"
                onClicked: dialog.finish(dialog.forced ? "update_close_app" : "")
            }
            AppButton {
                objectName: "updatePrimary"
                filled: dialog.kind !== "latest"
                text: dialog.forced ? "update_now" : dialog.available ? "update_download" : "ok"
                onClicked: dialog.finish(dialog.forced ? "update_now" : dialog.available ? "update_download" : "ok")
            }
        }
    }
}
