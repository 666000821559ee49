import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// A radio button or check box with a title over a hint; tapping the texts does what the control
// does. `activated` is emitted only while enabled.
RowLayout {
    id: row

    property bool radio: false
    property bool checked: false
    property string title
    property string hint

    signal activated()

    Layout.fillWidth: true
    spacing: 6

    Loader {
        Layout.alignment: Qt.AlignTop
        sourceComponent: row.radio ? radioControl : checkControl
    }
    Component {
        id: radioControl

        RadioButton {
            checked: row.checked
            enabled: row.enabled
            onClicked: {
                checked = Qt.binding(() => row.checked);
                row.activated();
            }
        }
    }
    Component {
        id: checkControl

        CheckBox {
            checked: row.checked
            enabled: row.enabled
            onClicked: {
                checked = Qt.binding(() => row.checked);
                row.activated();
            }
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 0

        TapHandler {
            enabled: row.enabled
            onTapped: row.activated()
        }
        AppText {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: row.title
            textStyle: AppTypography.text13Medium.withColor(row.enabled ? AppColors.textPrimary : AppColors.textTertiary)
        }
        AppText {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: row.hint
            textStyle: AppTypography.text12Regular.withColor(AppColors.textTertiary)
        }
    }
}
