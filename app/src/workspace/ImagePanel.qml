import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zorv.Studio

// The information panel of the shown image: file, camera, shooting settings, GPS position with a
// map link, and further facts. Shows nothing while no image is shown. `closed` asks the work
// screen to switch the panel off.
Item {
    id: panel

    required property ImageController images

    signal closed()

    ImagePanelModel {
        id: content

        imageController: panel.images
    }

    ColumnLayout {
        anchors.fill: parent
        visible: content.hasImage
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            AppText {
                Layout.fillWidth: true
                text: I18n.t("information")
                textStyle: AppTypography.text15SemiBold.withColor(AppColors.textPrimary)
            }
            ToolButton {
                objectName: "imagePanelClose"
                implicitWidth: 24
                implicitHeight: 24
                text: "✕"
                onClicked: panel.closed()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppColors.divider
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: sectionColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: sectionColumn

                width: parent.width
                spacing: 12

                Repeater {
                    model: content.sections

                    delegate: Column {
                        id: section

                        required property var modelData
                        required property int index

                        width: sectionColumn.width
                        spacing: 6

                        // The GPS section follows the shooting settings without a divider.
                        Rectangle {
                            visible: section.index > 0 && !section.modelData.gps
                            width: parent.width
                            height: 1
                            color: AppColors.divider
                        }
                        AppText {
                            objectName: "imagePanelSection_" + section.modelData.title
                            text: I18n.t(section.modelData.title)
                            textStyle: AppTypography.text12Medium.withColor(AppColors.textSecondary)
                        }
                        Repeater {
                            model: section.modelData.rows

                            delegate: RowLayout {
                                id: infoRow

                                required property var modelData

                                width: section.width
                                spacing: 8

                                AppText {
                                    Layout.preferredWidth: (infoRow.width - 8) * 2 / 5
                                    Layout.alignment: Qt.AlignTop
                                    wrapMode: Text.Wrap
                                    text: I18n.t(infoRow.modelData.label)
                                    textStyle: AppTypography.text12Regular.withColor(AppColors.textSecondary)
                                }
                                AppText {
                                    Layout.preferredWidth: (infoRow.width - 8) * 3 / 5
                                    Layout.alignment: Qt.AlignTop
                                    wrapMode: Text.Wrap
                                    text: infoRow.modelData.value
                                    textStyle: AppTypography.text12Regular.withColor(AppColors.textPrimary)
                                }
                            }
                        }
                        AbstractButton {
                            objectName: "imagePanelMapLink"
                            visible: section.modelData.gps && content.showMapLink
                            implicitWidth: mapLabel.implicitWidth
                            implicitHeight: mapLabel.implicitHeight + 4
                            onClicked: content.openMap()

                            contentItem: AppText {
                                id: mapLabel

                                text: "📍 " + I18n.t("view_on_map")
                                textStyle: AppTypography.text12Medium.withColor(AppColors.lightAccent)
                            }
                        }
                        Item {
                            width: 1
                            height: 4
                        }
                    }
                }
            }
        }
    }
}
