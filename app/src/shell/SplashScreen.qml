import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The product name and a ring while the saved session is restored; it hands over by itself.
Item {
    id: splash

    required property StartRouteController controller

    objectName: "splashScreen"

    Component.onCompleted: controller.startSplashCheck()

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        Item { implicitHeight: 24 }
        Label {
            objectName: "splashName"
            Layout.alignment: Qt.AlignHCenter
            text: I18n.t("app_name")
            color: AppColors.textPrimary
            font.pixelSize: 32
            font.weight: Font.Bold
        }
        Item { implicitHeight: 32 }
        ProgressRing {
            objectName: "splashRing"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 30
            implicitHeight: 30
            strokeWidth: 4.5
        }
        Item { implicitHeight: 16 }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: I18n.t("please_wait")
            color: AppColors.textFaint
            font.pixelSize: 16
        }
    }
}
