import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The project guide: how a project goes from input to result, in four steps, with large add
// buttons when `offerAdd` is set (the work screen's empty project). The help dialog shows it for
// reading only. It reads the project kind from the session and follows it when it changes.
Flickable {
    id: guide

    required property ProjectController session
    // With add buttons; each press emits `add` with "image", "video", "360_image" or "360_video".
    property bool offerAdd: false
    signal add(string kind)

    readonly property bool is360: session ? session.is360Panorama : false
    readonly property bool isEquirect: is360 && session.is360V2Pipeline
    readonly property var addButtons: {
        if (!offerAdd)
            return [];
        if (!is360)
            return [{glyph: "image", title: "tutorial_guide_add_images", hint: "tutorial_guide_add_images_hint", kind: "image"},
                    {glyph: "video", title: "tutorial_guide_add_video", hint: "tutorial_guide_add_video_hint", kind: "video"}];
        const video = {glyph: "globe", title: "tutorial_guide_add_360_video", hint: "tutorial_guide_add_360_video_hint", kind: "360_video"};
        if (!isEquirect)
            return [video];
        return [video, {glyph: "globe", title: "tutorial_guide_add_360_image", hint: "tutorial_guide_add_360_image_hint", kind: "360_image"}];
    }

    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        width: guide.width
        spacing: 0

        AppText {
            objectName: "guideTitle"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: I18n.t(guide.is360 ? "tutorial_guide_title_360" : "tutorial_guide_title")
            textStyle: AppTypography.text20SemiBold.withColor(AppColors.textPrimary)
        }
        AppText {
            objectName: "guideSubtitle"
            Layout.fillWidth: true
            Layout.topMargin: 8
            wrapMode: Text.Wrap
            text: I18n.t(!guide.offerAdd ? "tutorial_guide_subtitle_no_buttons"
                                         : guide.is360 ? "tutorial_guide_subtitle_360" : "tutorial_guide_subtitle")
            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
        }

        RowLayout {
            objectName: "guideAddButtons"
            visible: guide.offerAdd
            Layout.fillWidth: true
            Layout.topMargin: 20
            spacing: 12

            Repeater {
                model: guide.addButtons

                RoundedInkButton {
                    id: card
                    required property var modelData
                    objectName: "guideAdd_" + modelData.kind
                    Accessible.role: Accessible.Button
                    Accessible.name: I18n.t(modelData.title)
                    Accessible.onPressAction: guide.add(modelData.kind)
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 76
                    radius: 12
                    color: hovered ? AppColors.surfaceRaised : AppColors.surface
                    borderWidth: 1
                    borderGradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: AppColors.lightAccent }
                        GradientStop { position: 1; color: AppColors.presetQuick }
                    }
                    onTapped: guide.add(modelData.kind)

                    RowLayout {
                        width: card.width
                        height: card.height
                        spacing: 12
                        ToolGlyph {
                            Layout.leftMargin: 16
                            kind: card.modelData.glyph
                            size: 28
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            AppText {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: I18n.t(card.modelData.title)
                                textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                            }
                            AppText {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: I18n.t(card.modelData.hint)
                                textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                            }
                        }
                        ToolGlyph {
                            Layout.rightMargin: 16
                            kind: "add"
                            size: 18
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "guideNotes360"
            visible: guide.is360
            Layout.fillWidth: true
            Layout.topMargin: 20
            implicitHeight: notes.implicitHeight + 28
            radius: 10
            color: AppColors.surface
            border.color: AppColors.outline

            ColumnLayout {
                id: notes
                anchors.fill: parent
                anchors.margins: 14
                spacing: 6
                RowLayout {
                    spacing: 8
                    ToolGlyph { kind: "info"; size: 18; color: AppColors.presetQuick }
                    AppText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: I18n.t("tutorial_guide_notes_360")
                        textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                    }
                }
                Repeater {
                    model: ["tutorial_guide_note_360_only", "tutorial_guide_note_360_extraction_time",
                        "tutorial_guide_note_360_no_mix"]
                    AppText {
                        required property string modelData
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "•  " + I18n.t(modelData)
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                }
            }
        }

        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 28
            wrapMode: Text.Wrap
            text: I18n.t("tutorial_guide_next_title")
            textStyle: AppTypography.text15SemiBold.withColor(AppColors.textPrimary)
        }

        Repeater {
            objectName: "guideSteps"
            model: [
                {title: guide.is360 ? "tutorial_guide_step_input_360" : "tutorial_guide_step_input", body: "tutorial_guide_step_input_body", chips: false},
                {title: "tutorial_guide_step_preset", body: "tutorial_guide_step_preset_body_windows", chips: true},
                {title: "tutorial_guide_step_start", body: "tutorial_guide_step_start_body", chips: false},
                {title: "tutorial_guide_step_result", body: "tutorial_guide_step_result_body", chips: false}
            ]

            RowLayout {
                id: step
                required property var modelData
                required property int index
                Layout.fillWidth: true
                Layout.topMargin: index === 0 ? 16 : 0
                spacing: 14

                Item {
                    Layout.fillHeight: true
                    implicitWidth: 28
                    Rectangle {
                        id: circle
                        width: 28
                        height: 28
                        radius: 14
                        color: AppColors.lightAccent
                        AppText {
                            anchors.centerIn: parent
                            text: String(step.index + 1)
                            textStyle: AppTypography.text13SemiBold.withColor(AppColors.textBright)
                        }
                    }
                    Rectangle {
                        visible: step.index < 3
                        anchors.top: circle.bottom
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: circle.horizontalCenter
                        width: 1
                        color: AppColors.outlineStrong
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 18
                    spacing: 4
                    AppText {
                        objectName: "guideStepTitle" + step.index
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        wrapMode: Text.Wrap
                        text: I18n.t(step.modelData.title)
                        textStyle: AppTypography.text14SemiBold.withColor(AppColors.textPrimary)
                    }
                    AppText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: I18n.t(step.modelData.body)
                        textStyle: AppTypography.text13Regular.withColor(AppColors.textSecondary)
                    }
                    Flow {
                        visible: step.modelData.chips
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 8
                        Repeater {
                            model: step.modelData.chips ? [
                                {label: I18n.t("render_option_quick"), color: AppColors.presetQuick, glyph: "quick"},
                                {label: I18n.t("render_option_normal"), color: AppColors.lightAccent, glyph: "middle"},
                                {label: I18n.t("render_option_detail"), color: AppColors.warning, glyph: "detail"},
                                {label: "Kelvra", color: AppColors.error, glyph: "detail"},
                                {label: I18n.t("project_mask"), color: AppColors.textQuiet, glyph: "mask"},
                                {label: I18n.t("project_align"), color: AppColors.textQuiet, glyph: "align"},
                                {label: I18n.t("model"), color: AppColors.textQuiet, glyph: "align"}
                            ] : []
                            Rectangle {
                                id: chip
                                required property var modelData
                                implicitWidth: chipRow.implicitWidth + 16
                                implicitHeight: 26
                                radius: 6
                                color: AppColors.surface
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 5
                                    ToolGlyph {
                                        anchors.verticalCenter: parent.verticalCenter
                                        kind: chip.modelData.glyph
                                        color: chip.modelData.color
                                        size: 16
                                    }
                                    AppText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: chip.modelData.label
                                        textStyle: AppTypography.text12Medium.withColor(chip.modelData.color)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
