import QtQuick
import Zorv.Studio

// A small clickable box with rounded corners and a ripple clipped to them. From the inside out:
// the content (placed by `alignment`), the `inset`, the click area with its ripple, the box
// (`color`, border, corner `radius`) and the outer `margin`. Leave width and height unset to size
// the box by its content.
Item {
    id: control

    signal tapped()

    // The content: one item, placed by `alignment` inside the inset.
    default property Item contentItem: null
    property color color: "transparent"
    // Plain border: width, colour and where the stroke lies (RoundedInk.Inside/Center/Outside).
    // Gradient border: set `borderGradient`; it lies inside the box. A width of 0 is no border.
    property real borderWidth: 0
    property color borderColor: "transparent"
    property int borderAlign: RoundedInk.Inside
    property Gradient borderGradient: null
    property real radius: 8
    property real inset: 0
    property real margin: 0
    property int alignment: Qt.AlignCenter
    property color inkColor: AppColors.textBright

    readonly property real rippleRadius: RoundedInk.innerRadius(radius, borderWidth, borderAlign, borderGradient !== null)
    readonly property real innerBorderWidth: {
        if (borderWidth <= 0)
            return 0;
        if (borderGradient !== null || borderAlign === RoundedInk.Inside)
            return borderWidth;
        return borderAlign === RoundedInk.Center ? borderWidth / 2 : 0;
    }
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    implicitWidth: (contentItem ? contentItem.implicitWidth : 0) + 2 * (inset + margin)
    implicitHeight: (contentItem ? contentItem.implicitHeight : 0) + 2 * (inset + margin)
    activeFocusOnTab: true

    Keys.onReturnPressed: control.tapped()
    Keys.onSpacePressed: control.tapped()

    Item {
        id: box

        anchors.fill: parent
        anchors.margins: control.margin

        // Gradient border: the gradient fills the box and the fill covers all but the border.
        Rectangle {
            anchors.fill: parent
            visible: control.borderGradient !== null && control.borderWidth > 0
            radius: control.radius
            gradient: control.borderGradient
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: control.borderGradient !== null ? control.borderWidth : 0
            radius: Math.max(0, control.radius - anchors.margins)
            color: control.color
        }

        // Plain border, drawn inside, centred on or outside the box edge.
        Rectangle {
            readonly property real outside: control.borderAlign === RoundedInk.Outside ? control.borderWidth
                                           : control.borderAlign === RoundedInk.Center ? control.borderWidth / 2 : 0

            anchors.fill: parent
            anchors.margins: -outside
            visible: control.borderGradient === null && control.borderWidth > 0
            radius: control.radius + outside
            color: "transparent"
            border.width: control.borderWidth
            border.color: control.borderColor
        }

        Canvas {
            id: ink

            property real progress: 0
            property real fade: 0
            property point origin: Qt.point(width / 2, height / 2)

            anchors.fill: parent
            anchors.margins: control.innerBorderWidth
            onProgressChanged: requestPaint()
            onFadeChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()

            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.clearRect(0, 0, width, height);
                if (fade <= 0 && !control.hovered)
                    return;
                ctx.save();
                ctx.beginPath();
                ctx.roundedRect(0, 0, width, height, control.rippleRadius, control.rippleRadius);
                ctx.clip();
                ctx.fillStyle = control.inkColor;
                if (control.hovered) {
                    ctx.globalAlpha = 0.04;
                    ctx.fillRect(0, 0, width, height);
                }
                if (fade > 0) {
                    const far = Math.sqrt(Math.pow(Math.max(origin.x, width - origin.x), 2)
                                          + Math.pow(Math.max(origin.y, height - origin.y), 2));
                    ctx.globalAlpha = 0.12 * fade;
                    ctx.beginPath();
                    ctx.arc(origin.x, origin.y, Math.max(1, far * progress), 0, 2 * Math.PI);
                    ctx.fill();
                }
                ctx.restore();
            }

        }

        NumberAnimation {
            id: spread

            target: ink
            property: "progress"
            from: 0.1
            to: 1
            duration: 200
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            id: fadeOut

            target: ink
            property: "fade"
            to: 0
            duration: 200
        }

        MouseArea {
            id: mouse

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onHoveredChanged: ink.requestPaint()
            onPressed: event => {
                fadeOut.stop();
                ink.origin = Qt.point(event.x - control.innerBorderWidth, event.y - control.innerBorderWidth);
                ink.fade = 1;
                spread.restart();
            }
            onReleased: fadeOut.restart()
            onCanceled: fadeOut.restart()
            onClicked: control.tapped()
        }

        Item {
            id: holder

            anchors.fill: parent
            anchors.margins: control.inset
        }
    }

    onContentItemChanged: {
        if (!contentItem)
            return;
        contentItem.parent = holder;
        contentItem.x = Qt.binding(() => control.alignment & Qt.AlignLeft ? 0
                                   : control.alignment & Qt.AlignRight ? holder.width - control.contentItem.width
                                   : (holder.width - control.contentItem.width) / 2);
        contentItem.y = Qt.binding(() => control.alignment & Qt.AlignTop ? 0
                                   : control.alignment & Qt.AlignBottom ? holder.height - control.contentItem.height
                                   : (holder.height - control.contentItem.height) / 2);
    }
}
