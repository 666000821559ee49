import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Zorv.Studio

// The training settings dialog: preset picker and buttons, search tools, table of contents, the
// settings pane and the footer. Every decision is the controller's; this file draws its state.
Item {
    id: root

    required property TrainingSettingsDialogController controller

    readonly property color alignColor: "#4A90E2"
    readonly property color modelingColor: AppColors.accent
    function groupColor(group) { return group === "align" ? alignColor : modelingColor }

    anchors.fill: parent
    Accessible.role: Accessible.Dialog
    Accessible.name: I18n.t("training_settings_title")
    Universal.theme: Universal.Dark
    Universal.accent: AppColors.accent

    // A click on the barrier never closes the dialog.
    Rectangle {
        anchors.fill: parent
        color: AppColors.scrimStrong
        MouseArea { anchors.fill: parent }
    }

    Rectangle {
        id: card
        objectName: "trainingSettingsDialog"
        anchors.centerIn: parent
        width: Math.max(720, Math.min(1080, root.width - 64))
        height: Math.max(480, Math.min(720, root.height - 64))
        color: AppColors.surface
        radius: 10
        border.width: 1
        border.color: AppColors.inactive
        clip: true

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // ---- header ----
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 12
                spacing: 8
                AppText {
                    text: I18n.t("training_settings_title")
                    textStyle: AppTypography.text18SemiBold
                    color: AppColors.textPrimary
                    elide: Text.ElideRight
                    Layout.maximumWidth: 220
                }
                Button {
                    id: picker
                    objectName: "presetPicker"
                    Accessible.name: I18n.t("training_settings_choose_preset")
                    Layout.maximumWidth: 300
                    Layout.fillWidth: true
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t("training_settings_choose_preset")
                    onClicked: presetMenu.open()
                    contentItem: RowLayout {
                        spacing: 6
                        AppText {
                            objectName: "presetPickerName"
                            text: root.controller.presetName
                            color: AppColors.textPrimary
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        PresetChip {
                            visible: root.controller.modified && picker.width >= 170
                            text: I18n.t("training_settings_modified")
                            tint: "#E8B931"
                        }
                        PresetChip {
                            visible: picker.width >= 240
                            text: root.controller.modelLabel
                        }
                        AppText { text: "▾"; color: AppColors.textSecondary }
                    }
                    Menu {
                        id: presetMenu
                        y: 40
                        width: 340
                        Repeater {
                            model: root.controller.presetMenu
                            delegate: MenuItem {
                                required property var modelData
                                enabled: modelData.kind === "preset"
                                objectName: modelData.kind === "preset" ? "presetEntry_" + modelData.id : ""
                                onTriggered: root.controller.pickPreset(modelData.id)
                                contentItem: RowLayout {
                                    AppText {
                                        text: modelData.name
                                        textStyle: modelData.kind === "heading" ? AppTypography.text11SemiBold
                                                   : (modelData.current ? AppTypography.text14SemiBold : AppTypography.text14Regular)
                                        color: modelData.current ? AppColors.accent
                                               : (modelData.kind === "preset" ? AppColors.textPrimary : AppColors.textTertiary)
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                    PresetChip { visible: modelData.kind === "preset"; text: modelData.modelLabel || "" }
                                }
                            }
                        }
                    }
                }
                Button {
                    objectName: "presetSave"
                    text: I18n.t("training_settings_save")
                    enabled: root.controller.canSave
                    flat: true
                    onClicked: root.controller.save()
                }
                Button {
                    objectName: "presetSaveAs"
                    text: I18n.t("training_settings_save_as")
                    flat: true
                    onClicked: root.controller.saveAs()
                }
                Button {
                    objectName: "presetManage"
                    text: I18n.t("training_settings_manage")
                    flat: true
                    onClicked: root.controller.manage()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "trainingSettingsClose"
                    Accessible.name: I18n.t("close")
                    text: "✕"
                    flat: true
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.t("close")
                    onClicked: root.controller.cancel()
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }

            // ---- tools ----
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 12
                TextField {
                    id: search
                    objectName: "settingsSearch"
                    Accessible.name: I18n.t("training_settings_search_hint")
                    Layout.preferredWidth: 460
                    Layout.maximumWidth: 460
                    Layout.fillWidth: true
                    placeholderText: "⌕  " + I18n.t("training_settings_search_hint")
                    text: root.controller.query
                    onTextEdited: root.controller.query = text
                    rightPadding: clearSearch.visible ? clearSearch.width + 4 : 8
                    ToolButton {
                        id: clearSearch
                        Accessible.name: I18n.t("training_settings_clear_search")
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: search.text !== ""
                        text: "✕"
                        ToolTip.visible: hovered
                        ToolTip.text: I18n.t("training_settings_clear_search")
                        onClicked: { search.text = ""; root.controller.query = "" }
                    }
                }
                CheckBox {
                    objectName: "changedOnly"
                    text: I18n.t("training_settings_show_changed_only")
                    checked: root.controller.changedOnly
                    onToggled: root.controller.changedOnly = checked
                }
                AppText {
                    objectName: "changedSummary"
                    text: root.controller.changedSummary
                    color: AppColors.textSecondary
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }

            // ---- body ----
            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                ListView {
                    id: toc
                    objectName: "settingsToc"
                    Layout.preferredWidth: 220
                    Layout.fillHeight: true
                    clip: true
                    model: root.controller.toc
                    delegate: ItemDelegate {
                        required property var modelData
                        Accessible.name: modelData.title
                        width: ListView.view.width
                        enabled: modelData.kind === "group" || modelData.enabled
                        height: implicitHeight
                        onClicked: if (modelData.kind === "section") pane.scrollToKey("section:" + modelData.sectionId, true)
                        contentItem: RowLayout {
                            spacing: 4
                            AppText {
                                text: modelData.title
                                textStyle: modelData.kind === "group" ? AppTypography.text13SemiBold : AppTypography.text13Regular
                                color: modelData.kind === "group" || modelData.active ? root.groupColor(modelData.group)
                                       : (modelData.enabled ? AppColors.textPrimary : AppColors.textTertiary)
                                leftPadding: modelData.kind === "group" ? 0 : 10
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Rectangle {
                                visible: modelData.kind === "section" && modelData.changed
                                width: 6; height: 6; radius: 3
                                color: root.groupColor(modelData.group)
                            }
                            AppText {
                                visible: modelData.count !== ""
                                text: modelData.count
                                color: AppColors.textTertiary
                            }
                        }
                    }
                }
                Rectangle { Layout.fillHeight: true; width: 1; color: AppColors.divider }

                ListView {
                    id: pane
                    objectName: "settingsPane"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    reuseItems: false
                    cacheBuffer: 400
                    model: root.controller.pane
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    function scrollToKey(key, animate) {
                        const index = root.controller.pane.indexOfKey(key)
                        if (index < 0)
                            return
                        const from = contentY
                        positionViewAtIndex(index, ListView.Beginning)
                        if (animate) {
                            const to = contentY
                            contentY = from
                            scrollAnimation.to = to
                            scrollAnimation.restart()
                        }
                    }
                    function updateActive() {
                        if (count === 0)
                            return
                        if (contentHeight > height && contentY + height >= contentHeight - 4) {
                            const toc = root.controller.toc
                            for (let i = toc.length - 1; i >= 0; --i)
                                if (toc[i].kind === "section") { root.controller.activeSectionId = toc[i].sectionId; return }
                        }
                        for (let y = contentY + 48; y < contentY + height; y += 16) {
                            const entry = itemAt(8, y)
                            if (entry && entry.sectionId) { root.controller.activeSectionId = entry.sectionId; return }
                        }
                    }
                    onContentYChanged: updateActive()
                    onContentHeightChanged: Qt.callLater(updateActive)
                    NumberAnimation { id: scrollAnimation; target: pane; property: "contentY"; duration: 220; easing.type: Easing.OutCubic }

                    Connections {
                        target: root.controller
                        function onScrollRequested(key, animate) { Qt.callLater(pane.scrollToKey, key, animate) }
                    }
                    Component.onCompleted: Qt.callLater(pane.scrollToKey, "band:" + root.controller.openingGroup, false)

                    delegate: Loader {
                        id: paneEntry
                        required property var entry
                        required property string kind
                        required property string key
                        readonly property string sectionId: entry.sectionId || ""
                        width: ListView.view.width
                        sourceComponent: kind === "band" ? bandView : kind === "section" ? sectionView
                                         : kind === "row" ? rowView : emptyView
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: AppColors.divider }

            // ---- footer ----
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 12
                spacing: 8
                AppText {
                    objectName: "trainingSettingsFooter"
                    text: root.controller.footerText
                    color: root.controller.footerIsError ? AppColors.error : AppColors.textSecondary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "trainingSettingsCancel"
                    text: I18n.t("cancel")
                    flat: true
                    onClicked: root.controller.cancel()
                }
                Button {
                    objectName: "trainingSettingsApply"
                    text: I18n.t("apply")
                    highlighted: true
                    onClicked: root.controller.apply()
                }
            }
        }
    }

    component Dot: Rectangle {
        width: 8; height: 8; radius: 4
    }

    Component {
        id: bandView
        ColumnLayout {
            property var entry: parent ? parent.entry : ({})
            spacing: 0
            Rectangle {
                visible: !entry.first
                Layout.fillWidth: true
                height: 3
                color: AppColors.divider
            }
            Rectangle {
                objectName: "band_" + entry.group
                Layout.fillWidth: true
                Layout.topMargin: entry.first ? 4 : 0
                implicitHeight: bandRow.implicitHeight + 16
                color: Qt.rgba(root.groupColor(entry.group).r, root.groupColor(entry.group).g, root.groupColor(entry.group).b, 0.12)
                RowLayout {
                    id: bandRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    AppText { text: entry.group === "align" ? "◎" : "◆"; color: root.groupColor(entry.group) }
                    AppText {
                        text: entry.title
                        textStyle: AppTypography.text16SemiBold
                        color: root.groupColor(entry.group)
                    }
                    AppText {
                        text: entry.subtitle
                        color: AppColors.textSecondary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Component {
        id: sectionView
        ColumnLayout {
            property var entry: parent ? parent.entry : ({})
            objectName: "section_" + entry.sectionId
            spacing: 6
            Item { implicitHeight: 8 }
            AppText {
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textStyle: AppTypography.text15SemiBold
                textFormat: Text.StyledText
                color: AppColors.textPrimary
                text: "<font color='" + root.groupColor(entry.group) + "'>" + entry.prefix + "</font> " + entry.title
            }
            AppText {
                visible: entry.note !== ""
                text: entry.note
                color: AppColors.textTertiary
                wrapMode: Text.Wrap
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.fillWidth: true
            }
            MaskBox {
                visible: entry.maskBox || entry.alignMaskBox
                align: entry.alignMaskBox === true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.fillWidth: true
            }
        }
    }

    component MaskBox: Rectangle {
        id: maskBox
        property bool align: false
        readonly property var box: align ? root.controller.alignMaskBox : root.controller.maskBox
        objectName: align ? "alignMaskBox" : "trainingMaskBox"
        radius: 8
        color: AppColors.divider
        border.width: 1
        border.color: AppColors.control
        implicitHeight: maskRow.implicitHeight + 16
        RowLayout {
            id: maskRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            Dot {
                color: maskBox.box.lit ? root.groupColor(maskBox.align ? "align" : "modeling") : AppColors.inactive
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                AppText {
                    text: maskBox.align ? maskBox.box.text : maskBox.box.first
                    color: AppColors.textPrimary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                AppText {
                    visible: !maskBox.align
                    text: maskBox.box.second || ""
                    color: AppColors.textSecondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Button {
                objectName: maskBox.align ? "openMasksAlign" : "openMasksTraining"
                text: I18n.t("training_settings_open_masks")
                visible: maskBox.box.canOpen === true
                onClicked: root.controller.openMasks()
            }
        }
    }

    Component {
        id: rowView
        RowLayout {
            id: row
            property var entry: parent ? parent.entry : ({})
            objectName: "settingRow_" + entry.group + "_" + entry.rowId
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                spacing: 1
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    AppText {
                        text: row.entry.label
                        color: AppColors.textPrimary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Dot {
                        visible: row.entry.changed
                        color: root.groupColor(row.entry.group)
                        ToolTip.text: row.entry.changedTooltip
                    }
                }
                AppText {
                    text: row.entry.code
                    font.family: "monospace"
                    textStyle: AppTypography.text12Regular
                    color: AppColors.textTertiary
                    wrapMode: Text.WrapAnywhere
                    Layout.fillWidth: true
                }
                AppText {
                    visible: row.entry.hint !== ""
                    text: row.entry.hint
                    textStyle: AppTypography.text12Regular
                    color: AppColors.textSecondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            ColumnLayout {
                Layout.preferredWidth: 240
                Layout.maximumWidth: 240
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 6
                spacing: 2
                opacity: row.entry.locked ? 0.55 : 1
                Loader {
                    Layout.fillWidth: true
                    sourceComponent: row.entry.control === "toggle" ? toggleControl
                                     : row.entry.control === "dropdown" ? dropdownControl : textControl
                    property var entry: row.entry
                }
                AppText {
                    objectName: "settingError_" + row.entry.rowId
                    visible: row.entry.error !== ""
                    text: row.entry.error
                    color: AppColors.error
                    textStyle: AppTypography.text12Regular
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Item {
                Layout.preferredWidth: 44
                Layout.alignment: Qt.AlignTop
                implicitHeight: 36
                ToolButton {
                    objectName: "settingReset_" + row.entry.rowId
                    Accessible.name: row.entry.resetTooltip
                    visible: row.entry.changed && !row.entry.locked
                    anchors.centerIn: parent
                    text: "↺"
                    ToolTip.visible: hovered
                    ToolTip.text: row.entry.resetTooltip
                    onClicked: root.controller.resetRow(row.entry.group, row.entry.rowId)
                }
            }
        }
    }

    Component {
        id: toggleControl
        Switch {
            property var entry: parent ? parent.entry : ({})
            objectName: "settingToggle_" + entry.rowId
            Accessible.name: entry.label
            checked: entry.on === true
            enabled: !entry.locked
            onToggled: root.controller.setValue(entry.group, entry.rowId, checked ? entry.onValue : entry.offValue)
        }
    }

    Component {
        id: dropdownControl
        ComboBox {
            id: combo
            property var entry: parent ? parent.entry : ({})
            objectName: "settingDropdown_" + entry.rowId
            Accessible.name: entry.label
            enabled: !entry.locked
            model: entry.choices
            textRole: "label"
            valueRole: "value"
            currentIndex: {
                const choices = entry.choices || []
                for (let i = 0; i < choices.length; ++i)
                    if (choices[i].value === entry.value) return i
                return -1
            }
            onActivated: index => root.controller.setValue(entry.group, entry.rowId, entry.choices[index].value)
            background: Rectangle {
                color: AppColors.outline
                radius: 4
                border.width: 1
                border.color: combo.entry.changed ? root.groupColor(combo.entry.group) : AppColors.controlBorder
            }
            delegate: ItemDelegate {
                required property var modelData
                width: combo.popup.width
                contentItem: ColumnLayout {
                    spacing: 0
                    AppText { text: modelData.label; color: AppColors.textPrimary; elide: Text.ElideRight; Layout.fillWidth: true }
                    AppText {
                        visible: modelData.note !== ""
                        text: modelData.note
                        textStyle: AppTypography.text11Regular
                        color: AppColors.textTertiary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Component {
        id: textControl
        TextField {
            id: field
            property var entry: parent ? parent.entry : ({})
            objectName: "settingText_" + entry.rowId
            Accessible.name: entry.label
            enabled: !entry.locked
            horizontalAlignment: entry.projectOnly ? Text.AlignLeft : Text.AlignRight
            placeholderText: entry.projectOnly ? I18n.t("training_settings_not_in_presets") : ""
            Component.onCompleted: text = entry.value
            // The field being typed in is never overwritten; the others follow loads and resets.
            onEntryChanged: if (!activeFocus && text !== entry.value) text = entry.value
            onTextEdited: root.controller.setValue(entry.group, entry.rowId, text)
            background: Rectangle {
                color: AppColors.outline
                radius: 4
                border.width: 1
                border.color: field.entry.error !== "" ? AppColors.error
                              : field.activeFocus ? AppColors.accent
                              : field.entry.changed ? root.groupColor(field.entry.group) : AppColors.controlBorder
            }
        }
    }

    Component {
        id: emptyView
        Item {
            property var entry: parent ? parent.entry : ({})
            implicitHeight: 120
            AppText {
                objectName: "settingsNoMatch"
                anchors.centerIn: parent
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: parent.entry.text
                color: AppColors.textSecondary
            }
        }
    }

    PresetCards {
        prompt: root.controller.prompt
    }

    Loader {
        anchors.fill: parent
        active: root.controller.manager !== null
        z: 50
        sourceComponent: PresetManageDialog {
            manager: root.controller.manager
        }
    }
}
