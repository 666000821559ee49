import QtQuick

// The zoomable preview of one image file: fitted and centred, zoomed up to 4 times by the wheel
// or a pinch; a double tap zooms to 2 times around the tapped point and the next double tap goes
// back. Zoom and pan stay when the file changes, so frames can be compared at the same place.
Item {
    id: viewer

    property string file
    readonly property real maxZoom: 4
    property real zoom: 1
    // The current zoom came from a double tap (the next one returns to the fitted view).
    property bool doubleTapZoomed: false

    readonly property real fitScale: picture.implicitWidth > 0 && picture.implicitHeight > 0
                                     ? Math.min(width / picture.implicitWidth, height / picture.implicitHeight) : 1
    readonly property real shownWidth: picture.implicitWidth * fitScale * zoom
    readonly property real shownHeight: picture.implicitHeight * fitScale * zoom

    function fileUrl(path) {
        if (!path)
            return ""
        return "file://" + path.split("/").map(encodeURIComponent).join("/")
    }

    // Zooms to `target` keeping the content point under (x, y) of the viewer where it is.
    function zoomAt(x, y, target) {
        const next = Math.max(1, Math.min(maxZoom, target))
        const contentX = flick.contentX + x
        const contentY = flick.contentY + y
        const factor = next / zoom
        zoom = next
        flick.returnToBounds()
        flick.contentX = Math.max(0, Math.min(flick.contentWidth - flick.width, contentX * factor - x))
        flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height, contentY * factor - y))
    }

    clip: true

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: Math.max(width, viewer.shownWidth)
        contentHeight: Math.max(height, viewer.shownHeight)
        interactive: viewer.zoom > 1
        boundsBehavior: Flickable.StopAtBounds

        // The handlers sit inside the flickable, which would otherwise take the presses once the
        // picture can be dragged; positions are turned back into the viewer's own.
        PinchHandler {
            property real startZoom: 1
            target: null
            onActiveChanged: {
                if (active)
                    startZoom = viewer.zoom
            }
            onActiveScaleChanged: {
                if (!active)
                    return
                viewer.doubleTapZoomed = false
                viewer.zoomAt(centroid.position.x - flick.contentX, centroid.position.y - flick.contentY,
                              startZoom * activeScale)
            }
        }

        WheelHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: (event) => {
                viewer.doubleTapZoomed = false
                viewer.zoomAt(point.position.x - flick.contentX, point.position.y - flick.contentY,
                              viewer.zoom * Math.pow(1.0015, event.angleDelta.y))
            }
        }

        TapHandler {
            onDoubleTapped: (eventPoint) => {
                const x = eventPoint.position.x - flick.contentX
                const y = eventPoint.position.y - flick.contentY
                if (viewer.doubleTapZoomed) {
                    viewer.doubleTapZoomed = false
                    viewer.zoomAt(x, y, 1)
                } else {
                    viewer.zoomAt(x, y, 2)
                    viewer.doubleTapZoomed = true
                }
            }
        }

        Image {
            id: picture
            objectName: "previewImage"
            x: (flick.contentWidth - width) / 2
            y: (flick.contentHeight - height) / 2
            width: viewer.shownWidth
            height: viewer.shownHeight
            source: viewer.fileUrl(viewer.file)
            asynchronous: true
            autoTransform: true
            smooth: true
            mipmap: viewer.zoom < 1.5
        }
    }
}
