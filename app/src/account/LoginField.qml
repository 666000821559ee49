import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// One field of the login form: a leading icon, the hint, an optional trailing button and the
// field's error under it. `errorKey` is a translation key; empty shows no error.
ColumnLayout {
    id: field

    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias hint: input.placeholderText
    property alias input: input
    property url icon
    property string errorKey
    // A trailing button (the password's eye) when set.
    property url trailingIcon
    property string trailingName
    // The trailing button's name for assistive technology (it shows an icon alone).
    property string trailingLabel

    signal accepted()
    signal edited(string text)
    signal trailingClicked()

    spacing: 6

    TextField {
        id: input

        objectName: field.objectName + "Input"
        Layout.fillWidth: true
        implicitHeight: 46
        leftPadding: 44
        rightPadding: field.trailingIcon.toString() === "" ? 14 : 44
        font.pixelSize: 15
        color: AppColors.textPrimary
        placeholderTextColor: AppColors.textTertiary
        selectByMouse: true
        passwordCharacter: "\u2022"
        selectionColor: AppColors.accent
        verticalAlignment: TextInput.AlignVCenter

        // A placeholder is only a description to assistive technology, and it vanishes once the
        // user types; the hint stays the field's name.
        Accessible.name: field.hint
        // Qt reports no name at all for a field marked as a password edit, and marks the field
        // whenever its echo changes or a reader starts: the mark is taken off again as soon as it
        // is set. The field's state still tells a reader that it hides its text, from the echo mode.
        Accessible.onPasswordEditChanged: if (Accessible.passwordEdit) Accessible.passwordEdit = false
        onAccepted: field.accepted()
        onTextEdited: field.edited(text)

        background: Rectangle {
            radius: 6
            color: AppColors.background
            border.width: input.activeFocus ? 2 : 1
            border.color: field.errorKey !== "" ? AppColors.error
                        : input.activeFocus ? AppColors.lightAccent : AppColors.inactive
        }

        Image {
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            source: field.icon
            sourceSize: Qt.size(20, 20)
        }

        ToolButton {
            objectName: field.trailingName
            Accessible.name: field.trailingLabel
            visible: field.trailingIcon.toString() !== ""
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 38
            height: 38
            focusPolicy: Qt.NoFocus
            icon.source: field.trailingIcon
            icon.width: 20
            icon.height: 20
            icon.color: hovered ? AppColors.textPrimary : AppColors.textSecondary
            onClicked: field.trailingClicked()
        }
    }

    AppText {
        objectName: field.objectName + "Error"
        Layout.fillWidth: true
        visible: field.errorKey !== ""
        text: field.errorKey === "" ? "" : I18n.t(field.errorKey)
        textStyle: AppTypography.text13Regular.withColor(AppColors.error)
        wrapMode: Text.WordWrap
    }
}
