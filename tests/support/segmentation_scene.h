#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

namespace zorv::test {

// A small rendered scene for segmentation: a textured background (tiles, stripes and noise from a
// fixed seed), a blue square that stays put and an orange ellipse, the object, that moves by
// `step` pixels from frame to frame. The truth mask of a frame is the ellipse drawn alone.
struct SegmentationScene {
    QSize size{320, 240};
    QPointF start{95, 110};   // the object's centre on frame 0
    QPointF step{12, 4};      // its motion per frame
    QSizeF radii{42, 32};

    [[nodiscard]] QPointF centre(int frame) const { return start + step * frame; }
    [[nodiscard]] QRectF objectBox(int frame) const;
    [[nodiscard]] QImage frame(int frame) const;
    // Grayscale8: 255 inside the object, 0 elsewhere.
    [[nodiscard]] QImage truth(int frame) const;
    // Writes frames 0..count-1 as "frame_00001.png"... into `folder`; answers their paths.
    [[nodiscard]] QStringList writeFrames(const QString &folder, int count) const;
};

// Overlap of the mask's object pixels (white when `whiteIsObject`, else black) with the truth.
[[nodiscard]] double maskIoU(const QImage &mask, const QImage &truth, bool whiteIsObject = true);
// The share of the mask's object pixels that lie outside the truth.
[[nodiscard]] double maskOutsideShare(const QImage &mask, const QImage &truth, bool whiteIsObject = true);

} // namespace zorv::test
