import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Dialogs
import QtQuick.Layouts
import Zorv.Studio

// The session logs and error reports: count and size, sort, selection, viewing, export as a zip
// and deletion. Decisions and file access are the controller's; outcomes show in the message bar.
Page {
    id: page

    required property LogManagerController controller

    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    function view(row) {
        const file = page.controller.readFile(row);
        if (file.name === undefined)
            return;
        viewer.fileName = file.name;
        viewer.sizeText = file.sizeText;
        viewer.content = file.text;
        viewer.readable = file.ok;
        viewer.open();
    }

    function startExport() {
        if (!page.controller.canExport())
            return;
        exportDialog.openFor(page.controller.proposedExportName());
    }

    background: Rectangle {
        color: AppColors.background
    }

    Component.onCompleted: page.controller.pageShown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageTitleBar {
            Layout.fillWidth: true
            title: I18n.t("log_manager_title")
            onBack: App.navigator.pop()

            ToolButton {
                objectName: "refreshButton"
                implicitWidth: 36
                implicitHeight: 36
                onClicked: page.controller.reload()

                contentItem: LineIcon {
                    kind: "refresh"
                    size: 18
                    color: AppColors.textPrimary
                }
                ToolTip.visible: hovered
                ToolTip.text: I18n.t("refresh")
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 24
            Layout.topMargin: 16
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 16

                AppText {
                    objectName: "logSummary"
                    Layout.fillWidth: true
                    text: I18n.t("log_manager_total", {"count": page.controller.fileCount, "size": page.controller.totalSizeText})
                    textStyle: AppTypography.text14Medium.withColor(AppColors.textSecondary)
                    elide: Text.ElideRight
                }
                AppText {
                    objectName: "logSelectedCount"
                    text: I18n.t("log_manager_selected", {"count": page.controller.selectedCount})
                    textStyle: AppTypography.text14Medium.withColor(AppColors.textSecondary)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                AppButton {
                    objectName: "sortButton"
                    text: page.controller.newestFirst ? "log_manager_newest_first" : "log_manager_oldest_first"
                    onClicked: page.controller.toggleSortOrder()
                }
                AppButton {
                    objectName: "selectAllButton"
                    text: page.controller.allSelected ? "command_bar.deselect_all" : "command_bar.select_all"
                    onClicked: page.controller.toggleSelectAll()
                }
                Item {
                    Layout.fillWidth: true
                }
                AppButton {
                    objectName: "exportButton"
                    text: "log_manager_export"
                    enabled: page.controller.selectedCount > 0
                    onClicked: page.startExport()
                }
                AppButton {
                    objectName: "deleteSelectedButton"
                    text: "log_manager_delete_selected"
                    enabled: page.controller.selectedCount > 0
                    onClicked: page.controller.deleteSelected()
                }
                AppButton {
                    objectName: "deleteAllButton"
                    text: "log_manager_delete_all"
                    filled: true
                    fillColor: AppColors.error
                    enabled: page.controller.fileCount > 0
                    onClicked: page.controller.deleteAll()
                }
            }

            MessageBar {
                Layout.fillWidth: true
                severity: page.controller.barSeverity
                message: page.controller.barText
                onCloseRequested: page.controller.closeBar()
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                BusyIndicator {
                    objectName: "logsLoading"
                    anchors.centerIn: parent
                    visible: page.controller.job.running
                    running: visible
                }

                ColumnLayout {
                    objectName: "logsEmpty"
                    anchors.centerIn: parent
                    visible: !page.controller.job.running && page.controller.fileCount === 0
                    spacing: 12

                    LineIcon {
                        Layout.alignment: Qt.AlignHCenter
                        kind: "document"
                        size: 64
                        color: AppColors.textTertiary
                    }
                    AppText {
                        Layout.alignment: Qt.AlignHCenter
                        text: I18n.t("log_manager_empty")
                        textStyle: AppTypography.text16Medium.withColor(AppColors.textSecondary)
                    }
                }

                ListView {
                    id: list

                    objectName: "logFileList"
                    anchors.fill: parent
                    visible: !page.controller.job.running && page.controller.fileCount > 0
                    clip: true
                    spacing: 8
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.controller.files
                    ScrollBar.vertical: ScrollBar {}

                    delegate: LogFileCard {
                        required property int index

                        objectName: "logFileCard_" + index
                        width: ListView.view.width - 12
                        onToggleRequested: page.controller.toggleSelected(index)
                        onViewRequested: page.view(index)
                    }
                }
            }
        }
    }

    LogViewerDialog {
        id: viewer

        parent: Overlay.overlay
        onCopyRequested: text => {
            page.controller.copyContent(text);
            viewer.close();
        }
    }

    // Opens where logs were last exported to, else the Documents folder.
    StudioFileDialog {
        id: exportDialog

        folderKind: "logs"
        title: I18n.t("log_manager_export_dialog_title")
        fileMode: FileDialog.SaveFile
        nameFilters: ["Zip (*.zip)"]
        defaultSuffix: "zip"
        onAccepted: page.controller.exportSelection(answer(), currentFolder)
    }
}
