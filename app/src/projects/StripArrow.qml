import QtQuick
import Zorv.Studio

// An arrow over one end of the sample strip: 56 wide, fading from transparent into the page
// colour, with a round chevron button.
Item {
    id: arrow

    property bool pointsLeft: true

    signal clicked()

    width: 56

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop {
                position: 0.0
                color: arrow.pointsLeft ? AppColors.background : Qt.rgba(AppColors.background.r, AppColors.background.g, AppColors.background.b, 0)
            }
            GradientStop {
                position: 1.0
                color: arrow.pointsLeft ? Qt.rgba(AppColors.background.r, AppColors.background.g, AppColors.background.b, 0) : AppColors.background
            }
        }
    }

    RoundedInkButton {
        id: button

        Accessible.role: Accessible.Button
        Accessible.name: I18n.t(arrow.pointsLeft ? "project_samples_previous" : "project_samples_next")
        Accessible.onPressAction: button.tapped()
        anchors.centerIn: parent
        width: 36
        height: 36
        radius: 18
        color: AppColors.inactive
        borderWidth: 1
        borderColor: AppColors.controlBorder
        onTapped: arrow.clicked()

        AppText {
            text: arrow.pointsLeft ? "\u2039" : "\u203A"
            textStyle: AppTypography.text24SemiBold.withColor(AppColors.textPrimary)
            lineHeight: 1
        }
    }
}
