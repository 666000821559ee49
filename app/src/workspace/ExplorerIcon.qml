import QtQuick
import QtQuick.Shapes
import Zorv.Studio

// The explorer's small line glyphs, drawn in `color`. `name` is one of "chevron" (pointing right),
// "more" (three dots), "image", "globe", "video", "folder-open", "delete", "add", "lock", "cube",
// "align", "clock", "play", "open"; anything holding ":" or "/" is shown as an image instead.
Item {
    id: icon

    property string name: ""
    property color color: ExplorerPalette.grey
    property real size: 16

    readonly property bool isImage: name.indexOf(":") >= 0 || name.indexOf("/") >= 0
    readonly property real w: width
    readonly property real h: height

    implicitWidth: size
    implicitHeight: size
    visible: name !== ""

    Image {
        anchors.fill: parent
        visible: icon.isImage
        source: icon.isImage ? icon.name : ""
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
        fillMode: Image.PreserveAspectFit
    }

    Shape {
        anchors.fill: parent
        visible: !icon.isImage

        ShapePath {
            id: stroke

            strokeWidth: 1.4
            strokeColor: icon.color
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin

            PathSvg {
                // Paths on a 16 x 16 grid, scaled to the icon's size.
                readonly property var paths: ({
                    "chevron": "M 6 3.5 L 10.5 8 L 6 12.5",
                    "image": "M 2.5 3 L 13.5 3 L 13.5 13 L 2.5 13 Z M 2.5 11 L 6 7.5 L 9 10.5 L 10.5 9 L 13.5 12 M 10 5.2 L 10.6 5.2",
                    "globe": "M 2 8 L 14 8 M 8 2 C 5 5 5 11 8 14 M 8 2 C 11 5 11 11 8 14",
                    "video": "M 2 4.5 L 10.5 4.5 L 10.5 11.5 L 2 11.5 Z M 10.5 7 L 14 5 L 14 11 L 10.5 9",
                    "folder-open": "M 2 4 L 6 4 L 7.5 5.5 L 13 5.5 L 13 7 M 2 4 L 2 12.5 L 12 12.5 L 14.5 7 L 4.5 7 L 2 12.5",
                    "delete": "M 3 4.5 L 13 4.5 M 6.5 4.5 L 6.5 3 L 9.5 3 L 9.5 4.5 M 4.5 4.5 L 5.2 13.5 L 10.8 13.5 L 11.5 4.5 M 7 7 L 7 11 M 9 7 L 9 11",
                    "add": "M 8 3 L 8 13 M 3 8 L 13 8",
                    "lock": "M 4 7.5 L 12 7.5 L 12 13.5 L 4 13.5 Z M 5.5 7.5 L 5.5 5.5 C 5.5 2.5 10.5 2.5 10.5 5.5 L 10.5 7.5",
                    "cube": "M 8 2 L 13.5 5 L 13.5 11 L 8 14 L 2.5 11 L 2.5 5 Z M 2.5 5 L 8 8 L 13.5 5 M 8 8 L 8 14",
                    "align": "M 3 3 L 6 3 M 3 3 L 3 6 M 13 3 L 10 3 M 13 3 L 13 6 M 3 13 L 6 13 M 3 13 L 3 10 M 13 13 L 10 13 M 13 13 L 13 10 M 6.5 8 L 9.5 8 M 8 6.5 L 8 9.5",
                    "clock": "M 8 4.5 L 8 8 L 10.5 9.5",
                    "play": "M 5 3 L 12.5 8 L 5 13 Z",
                    "open": "M 9 2.5 L 13.5 2.5 L 13.5 7 M 13.5 2.5 L 7.5 8.5 M 11.5 9.5 L 11.5 13.5 L 2.5 13.5 L 2.5 4.5 L 6.5 4.5"
                })
                path: {
                    const raw = paths[icon.name] || "";
                    const k = Math.min(icon.w, icon.h) / 16;
                    return raw.replace(/-?\d+(\.\d+)?/g, function (n) { return (parseFloat(n) * k).toFixed(2); });
                }
            }
        }
    }

    // The outline of "globe" and "clock".
    Rectangle {
        anchors.centerIn: parent
        visible: !icon.isImage && (icon.name === "globe" || icon.name === "clock")
        width: Math.min(icon.w, icon.h) * 12 / 16
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 1.4
        border.color: icon.color
    }

    // "more": three filled dots.
    Row {
        anchors.centerIn: parent
        visible: !icon.isImage && icon.name === "more"
        spacing: icon.size * 0.14

        Repeater {
            model: 3

            Rectangle {
                width: icon.size * 0.16
                height: width
                radius: width / 2
                color: icon.color
            }
        }
    }
}
