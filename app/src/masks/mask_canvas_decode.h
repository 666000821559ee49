#pragma once

#include "masks/mask_canvas.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class QThreadPool;

namespace zorv {

// The mask canvas's picture work: decoding the frame, tinting its masks and cutting zoomed
// details on the canvas's worker threads. Each request carries its id and the canvas's latest id
// for its kind; a request that is overtaken stops early and comes back `skipped`.

// EXIF orientations 5 to 8 turn the picture by a quarter.
bool canvasTurnsSideways(int orientation);

// Two threads: the frame and the tinted masks of one switch decode side by side, and a quick walk
// through frames cannot queue up more work than that (overtaken requests are skipped).
QThreadPool *canvasDecodePool();

// A mask's red channel as Grayscale8 (what the tint reads: a grey mask is its grey).
QImage canvasMaskGrey(const QImage &mask);

// Half the size, each pixel the mean of a 2 x 2 block (a last odd row or column is averaged with
// itself). Grayscale8 or a 32-bit format.
QImage canvasHalved(const QImage &image);

QImage canvasScaledTo(const QImage &image, QSize size);

struct CanvasFrameResult {
    quint64 id = 0;
    bool skipped = false;
    QImage image;   // upright
    QImage screen;  // upright, at the on-screen size; null when not asked for
    QString error;
};

// The size of the upright picture to decode: `uprightWidth` wide (never more than the file's own
// width), keeping the file's aspect.
QSize canvasBoundedUprightSize(const QSize &storedSize, int orientation, int uprightWidth);

CanvasFrameResult decodeCanvasFrame(const QString &path, int orientation, int uprightWidth, QSize screenSize,
                                    std::shared_ptr<std::atomic<quint64>> latest, quint64 id);

struct CanvasLayersResult {
    quint64 id = 0;
    bool skipped = false;
    // Upright, at the bounded size and at the on-screen size; the overlays laid over one another.
    QImage existing;
    QImage overlays;
    QImage existingScreen;
    QImage overlaysScreen;
};

// `size` is the bounded size in stored orientation.
CanvasLayersResult tintCanvasLayers(QByteArray existingMask, QList<ObjectOverlay> overlays, QSize size, int orientation,
                                    QSize screenSize, std::shared_ptr<std::atomic<quint64>> latest, quint64 id);

struct CanvasDetailResult {
    quint64 id = 0;
    bool skipped = false;
    QImage picture;
    QImage existing;
    QImage overlays;
};

// The part `area` of the picture and its masks at `size`. The picture comes from the bounded
// decode while that has a pixel for every output pixel, else from the file; `keep`, when not
// null, is the picture of this very place already made.
CanvasDetailResult makeCanvasDetail(QString path, int orientation, QRectF area, QSize size, QImage frame,
                                    QImage keep, QImage existing, QImage overlays,
                                    std::shared_ptr<std::atomic<quint64>> latest, quint64 id);

// Zoomed cuts have a thread of their own: a slow read from the file must not hold up the next
// frame's decode.
QThreadPool *canvasDetailPool();

} // namespace zorv
