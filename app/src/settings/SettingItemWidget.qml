import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// One setting as a card: the control its type asks for, made with the value stored when the row
// was created. A type the page does not know shows one line saying so.
Rectangle {
    id: card

    // A row of SettingsController.rows().
    required property var row
    required property SettingsController controller

    objectName: "settingRow_" + row.key
    implicitHeight: content.item ? content.item.implicitHeight + 32 : 0
    // A row may have nothing to show (the GPU row without a GPU); it then takes no room.
    visible: !(content.item && content.item.hidesRow === true)
    radius: 6
    color: AppColors.surface
    border.width: 1
    border.color: AppColors.divider

    // A choice's label: its translation key, display text or raw value (see the controller).
    function choiceText(choice) {
        return choice.isKey ? I18n.t(choice.text) : choice.text;
    }

    Loader {
        id: content

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        sourceComponent: {
            switch (card.row.control) {
            case "dropdown": return dropdown;
            case "toggle": return toggle;
            case "slider": return slider;
            case "text_input": return textInput;
            case "button_group": return buttonGroup;
            case "training_gpu": return trainingGpu;
            default: return unsupported;
            }
        }
    }

    Component {
        id: dropdown

        RowLayout {
            spacing: 24

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                AppText {
                    Layout.fillWidth: true
                    text: I18n.t(card.row.title)
                    textStyle: AppTypography.text15Medium.withColor(AppColors.textPrimary)
                    wrapMode: Text.Wrap
                }
                AppText {
                    Layout.fillWidth: true
                    visible: card.row.desc !== ""
                    text: I18n.t(card.row.desc)
                    textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
                    wrapMode: Text.Wrap
                }
            }
            ComboBox {
                id: combo

                property int chosen: card.row.currentIndex

                objectName: "settingDropdown_" + card.row.key
                Accessible.name: I18n.t(card.row.title)
                Layout.preferredWidth: 240
                model: card.row.choices.map(choice => card.choiceText(choice))
                currentIndex: chosen
                displayText: chosen >= 0 ? currentText : card.row.valueText
                onActivated: index => {
                    chosen = index;
                    card.controller.choose(card.row.key, index);
                }
            }
        }
    }

    Component {
        id: toggle

        ColumnLayout {
            spacing: 4

            Switch {
                objectName: "settingToggle_" + card.row.key
                Layout.fillWidth: true
                text: I18n.t(card.row.title)
                checked: card.row.checked
                onToggled: card.controller.setToggle(card.row.key, checked)
            }
            AppText {
                Layout.fillWidth: true
                visible: card.row.desc !== ""
                text: I18n.t(card.row.desc)
                textStyle: AppTypography.text13Regular.withColor(AppColors.textTertiary)
                wrapMode: Text.Wrap
            }
        }
    }

    Component {
        id: slider

        ColumnLayout {
            spacing: 6

            AppText {
                Layout.fillWidth: true
                text: I18n.t(card.row.title)
                textStyle: AppTypography.text15Medium.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            RowLayout {
                spacing: 12

                Slider {
                    id: bar

                    objectName: "settingSlider_" + card.row.key
                    Accessible.name: I18n.t(card.row.title)
                    Layout.fillWidth: true
                    from: card.row.from
                    to: card.row.to
                    stepSize: card.row.stepSize
                    snapMode: stepSize > 0 ? Slider.SnapAlways : Slider.NoSnap
                    value: card.row.value
                    onMoved: card.controller.setSlider(card.row.key, value)
                }
                AppText {
                    Layout.preferredWidth: 56
                    horizontalAlignment: Text.AlignRight
                    text: Number(bar.value).toLocaleString(Qt.locale("en_US"), "f", bar.stepSize > 0 && bar.stepSize % 1 === 0 ? 0 : 2)
                    textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
                }
            }
        }
    }

    Component {
        id: textInput

        ColumnLayout {
            spacing: 6

            AppText {
                Layout.fillWidth: true
                text: I18n.t(card.row.title)
                textStyle: AppTypography.text15Medium.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            TextField {
                objectName: "settingText_" + card.row.key
                Accessible.name: I18n.t(card.row.title)
                Layout.fillWidth: true
                text: card.row.text
                selectByMouse: true
                onTextEdited: card.controller.setText(card.row.key, text)
            }
        }
    }

    Component {
        id: buttonGroup

        ColumnLayout {
            spacing: 6

            AppText {
                Layout.fillWidth: true
                text: I18n.t(card.row.title)
                textStyle: AppTypography.text15Medium.withColor(AppColors.textPrimary)
                wrapMode: Text.Wrap
            }
            Flow {
                Layout.fillWidth: true
                spacing: 10

                Repeater {
                    model: card.row.choices

                    RadioButton {
                        required property var modelData
                        required property int index

                        objectName: "settingRadio_" + card.row.key + "_" + index
                        text: I18n.t(card.choiceText(modelData))
                        checked: index === card.row.currentIndex
                        onClicked: card.controller.choose(card.row.key, index)
                    }
                }
            }
        }
    }

    Component {
        id: trainingGpu

        TrainingGpuRow {
            settings: card.controller.settings
        }
    }

    Component {
        id: unsupported

        AppText {
            objectName: "settingUnsupported_" + card.row.key
            text: I18n.t("settings_unsupported_item", {"type": card.row.type})
            textStyle: AppTypography.text14Regular.withColor(AppColors.textSecondary)
            elide: Text.ElideRight
        }
    }
}
