import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The mask editor's find bar: what to look for on the current frame, the preset chips, the scan
// switch, and the detector download offer. Everything it decides comes from its controller.
ColumnLayout {
    id: bar

    required property MaskFindBarController controller

    objectName: "maskFindBar"
    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        AppText {
            text: I18n.t("mask_editor_find_by_name")
            textStyle: AppTypography.text13Medium.withColor(AppColors.textSecondary)
        }

        // The server has no text detector.
        AppText {
            objectName: "maskFindUnavailable"
            visible: bar.controller.mode === "unavailable"
            Layout.fillWidth: true
            text: I18n.t("mask_editor_find_update_engine")
            textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
            elide: Text.ElideRight
        }

        // The download offer.
        RowLayout {
            visible: bar.controller.mode === "prompt"
            Layout.fillWidth: true
            spacing: 8

            AppText {
                objectName: "maskFindNeedsDownload"
                Layout.fillWidth: true
                text: I18n.t("mask_editor_find_needs_download", { size: "448" })
                textStyle: AppTypography.text13Regular.withColor(AppColors.textPrimary)
                elide: Text.ElideRight
            }
            AppButton {
                objectName: "maskFindDownload"
                text: "mask_editor_download"
                filled: true
                onClicked: bar.controller.download()
            }
            AppButton {
                objectName: "maskFindNotNow"
                text: "mask_editor_not_now"
                onClicked: bar.controller.notNow()
            }
        }

        // The detector installing.
        RowLayout {
            visible: bar.controller.mode === "installing"
            Layout.fillWidth: true
            spacing: 8

            ProgressBar {
                Layout.preferredWidth: 160
                indeterminate: bar.controller.detectorJob.progress < 0
                value: Math.max(0, bar.controller.detectorJob.progress)
            }
            AppText {
                objectName: "maskFindInstallText"
                Layout.fillWidth: true
                text: bar.controller.installText
                textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                elide: Text.ElideRight
            }
            AppButton {
                visible: bar.controller.installCancellable
                text: "cancel"
                onClicked: bar.controller.cancelInstall()
            }
        }

        // The field, the find button, the scan switch and the preset row.
        RowLayout {
            visible: bar.controller.mode === "field"
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: field

                objectName: "maskFindField"
                // The first to give way when the bar is short (down to 120), the last to grow (up to
                // 200): long labels beside it stay whole.
                Layout.fillWidth: true
                Layout.preferredWidth: 120
                Layout.minimumWidth: 120
                Layout.maximumWidth: 200
                placeholderText: I18n.t("mask_editor_find_placeholder")
                enabled: bar.controller.findEnabled
                text: bar.controller.text
                onTextEdited: bar.controller.text = text
                onAccepted: bar.controller.findNow(text)
            }
            AppButton {
                objectName: "maskFindButton"
                filled: true
                enabled: bar.controller.findEnabled
                text: bar.controller.findJob.running ? "" : "mask_editor_find"
                onClicked: bar.controller.findNow(field.text)

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    visible: bar.controller.findJob.running
                    running: visible
                }
            }
            CheckBox {
                objectName: "maskFindScan"
                // Gives way after the field and before the preset chips and the gear do: a long label
                // (Japanese, Korean) is cut rather than pushing the gear out of the bar. Whole pixels:
                // a width the layout rounds below the label's would elide it.
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), 96)
                text: I18n.t("mask_editor_scan_all_frames")
                checked: bar.controller.scanChecked
                enabled: bar.controller.scanEnabled
                onToggled: bar.controller.setScan(checked)
                ToolTip.visible: hovered
                ToolTip.text: bar.controller.scanTooltip
            }

            RowLayout {
                id: presetRow

                // Its width is what the bar leaves, never what its chips ask for: the chips follow it.
                // The menu and the gear always fit: without a minimum of its own the row is squeezed
                // below them (its preferred width is 0) while the scan box keeps its whole label.
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.minimumWidth: (menuButton.visible ? menuButton.implicitWidth + spacing : 0) + manageButton.implicitWidth + 2 * spacing
                spacing: 6
                onWidthChanged: bar.controller.presetRowWidth = width
                Component.onCompleted: bar.controller.presetRowWidth = width

                // The chips, placed where the controller measured them: their count follows the room
                // the row has, so the row must not size itself by them.
                Item {
                    objectName: "maskFindChips"
                    Layout.preferredWidth: bar.controller.chipsWidth
                    Layout.minimumWidth: bar.controller.chipsWidth
                    Layout.preferredHeight: 36

                    Repeater {
                        model: bar.controller.chips

                        delegate: AppButton {
                            required property var modelData
                            required property int index

                            objectName: "maskFindChip_" + index
                            x: modelData.x
                            width: modelData.width
                            leftPadding: 15
                            rightPadding: 15
                            text: modelData.label
                            enabled: bar.controller.findEnabled
                            onClicked: bar.controller.findNow(modelData.text)
                            ToolTip.visible: hovered
                            ToolTip.text: modelData.text
                        }
                    }
                }
                AppButton {
                    id: menuButton

                    objectName: "maskFindPresetMenu"
                    Layout.minimumWidth: implicitWidth
                    visible: bar.controller.menuItems.length > 0
                    text: bar.controller.menuTitle
                    enabled: bar.controller.findEnabled
                    onClicked: presetMenu.open()

                    Menu {
                        id: presetMenu

                        y: menuButton.height

                        Repeater {
                            model: bar.controller.menuItems

                            delegate: MenuItem {
                                required property var modelData

                                text: modelData.label
                                onTriggered: bar.controller.findNow(modelData.text)
                            }
                        }
                    }
                }
                ToolButton {
                    id: manageButton

                    objectName: "maskFindManage"
                    implicitWidth: 36
                    implicitHeight: 36
                    Layout.minimumWidth: implicitWidth
                    icon.name: "settings"
                    text: "\u2699"
                    enabled: bar.controller.manageEnabled
                    onClicked: bar.controller.managePresets(bar)
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t("mask_preset_manage")
                    Accessible.name: I18n.t("mask_preset_manage")
                }
                // Takes what the chips leave. A row without a filling child grows no wider than
                // its children ask, so the chips would never be measured room for more of them.
                Item {
                    Layout.fillWidth: true
                }
            }
        }
    }

    // The hint and the last find's outcome on a line of their own: beside the field, the chips
    // and the switch it was left a few letters.
    AppText {
        objectName: "maskFindStatus"
        visible: bar.controller.mode === "field" && text !== ""
        Layout.fillWidth: true
        text: bar.controller.statusText
        textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        elide: Text.ElideRight
        maximumLineCount: 1

        HoverHandler { id: statusHover }
        ToolTip.visible: statusHover.hovered
        ToolTip.text: I18n.t("mask_editor_find_tooltip")
    }
}
