import QtQuick
import QtQuick.Shapes
import Zorv.Studio

// The workspace's line icons, drawn on a 24-unit grid in `color`: "quick", "middle", "detail",
// "custom", "align", "mask", "image", "video", "globe", "add", "pencil", "info", "back".
Item {
    id: glyph

    property string kind: "quick"
    property color color: AppColors.textPrimary
    property real size: 24

    readonly property var paths: ({
        "quick": "M13 2 L4 14 H11 L10 22 L20 9 H13 Z",
        "middle": "M4 18 L9 12 L13 15 L20 6 M15 6 H20 V11",
        "detail": "M12 3 L14.2 9.8 L21 12 L14.2 14.2 L12 21 L9.8 14.2 L3 12 L9.8 9.8 Z",
        "custom": "M4 7 H14 M18 7 H20 M16 5 V9 M4 17 H8 M12 17 H20 M10 15 V19",
        "align": "M12 3 V7 M12 17 V21 M3 12 H7 M17 12 H21 M12 8 A4 4 0 1 1 11.99 8",
        "mask": "M12 3 A9 9 0 1 1 11.99 3 M12 3 V21 M12 7 H18 M12 11 H20.5 M12 15 H20 M12 19 H16",
        "image": "M4 5 H20 V19 H4 Z M4 16 L9 11 L13 15 L16 12 L20 16 M15.5 8.5 A1 1 0 1 1 15.49 8.5",
        "video": "M3 6 H15 V18 H3 Z M15 10 L21 7 V17 L15 14",
        "globe": "M12 3 A9 9 0 1 1 11.99 3 M3 12 H21 M12 3 C8 7 8 17 12 21 M12 3 C16 7 16 17 12 21",
        "add": "M12 5 V19 M5 12 H19",
        "pencil": "M4 20 L5 15 L16 4 L20 8 L9 19 Z M14 6 L18 10",
        "info": "M12 3 A9 9 0 1 1 11.99 3 M12 11 V17 M12 7.5 V8",
        "back": "M15 4 L7 12 L15 20"
    })

    implicitWidth: size
    implicitHeight: size

    Shape {
        width: 24
        height: 24
        transform: Scale { xScale: glyph.width / 24; yScale: glyph.height / 24 }

        ShapePath {
            strokeColor: glyph.color
            strokeWidth: 1.6
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: glyph.paths[glyph.kind] || "" }
        }
    }
}
