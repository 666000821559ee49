import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// An in-page message: a title by severity ("error" or "success"), the message and a close
// button. Hidden while `severity` is empty.
Rectangle {
    id: bar

    property string severity: ""
    property string message: ""
    signal closeRequested()

    readonly property color tone: severity === "error" ? AppColors.error : AppColors.lightAccent

    objectName: "messageBar"
    visible: severity !== ""
    implicitHeight: Math.max(48, text.implicitHeight + 24)
    radius: 6
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.14)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.45)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 6
        spacing: 10

        StatusIcon {
            Layout.alignment: Qt.AlignVCenter
            kind: bar.severity === "error" ? "error" : "alert"
            visible: bar.severity === "error"
            color: bar.tone
            size: 18
        }
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            visible: bar.severity !== "error"
            implicitWidth: 18
            implicitHeight: 18
            radius: 9
            color: bar.tone

            AppText {
                anchors.centerIn: parent
                text: "\u2713"
                textStyle: AppTypography.text12SemiBold.withColor(AppColors.background)
            }
        }
        AppText {
            id: text

            objectName: "messageBarText"
            Layout.fillWidth: true
            text: "<b>" + I18n.t(bar.severity === "error" ? "error" : "success") + "</b>&nbsp;&nbsp;" + bar.message.replace(/&/g, "&amp;").replace(/</g, "&lt;")
            textFormat: Text.StyledText
            textStyle: AppTypography.text14Regular.withColor(AppColors.textPrimary)
            wrapMode: Text.Wrap
        }
        ToolButton {
            objectName: "messageBarClose"
            implicitWidth: 32
            implicitHeight: 32
            text: "\u2715"
            onClicked: bar.closeRequested()
        }
    }
}
