#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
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

// A small scene seen from several places, as a capture walking past it: a red ball and an orange
// cone standing on a chequered floor under a sky, ray-cast with shading so that each object darkens
// towards its rim. The camera moves sideways by `pan` scene units from view to view, always looking
// the same way, so the nearer ball shifts further between views than the cone.
struct MultiViewScene {
    enum Object { Floor = 1, Ball = 2, Cone = 3 };
    QSize size{320, 240};
    int views = 5;
    double pan = 0.6;

    [[nodiscard]] QImage frame(int view) const;
    // Grayscale8: 255 where `object` is the nearest thing seen, 0 elsewhere.
    [[nodiscard]] QImage truth(int view, Object object) const;
    // A pixel well inside the object on that view (its pixels' median position).
    [[nodiscard]] QPointF pointOn(int view, Object object) const;
    // The bounds of the object's pixels on that view (empty when out of view).
    [[nodiscard]] QRect boxOf(int view, Object object) const;
    // Writes every view as "view_00001.png"... into `folder`; answers their paths.
    [[nodiscard]] QStringList writeFrames(const QString &folder) const;
};

// Overlap of the mask's object pixels (white when `whiteIsObject`, else black) with the truth.
[[nodiscard]] double maskIoU(const QImage &mask, const QImage &truth, bool whiteIsObject = true);
// The share of the mask's object pixels that lie outside the truth.
[[nodiscard]] double maskOutsideShare(const QImage &mask, const QImage &truth, bool whiteIsObject = true);

} // namespace zorv::test
