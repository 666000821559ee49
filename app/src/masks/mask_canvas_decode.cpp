#include "masks/mask_canvas_decode.h"

#include "core/background_work.h"

#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace zorv {

bool canvasTurnsSideways(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// A pool of the canvas's own, kept for the whole run.
static QThreadPool *canvasPool(int threads, const QString &name)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    pool->setObjectName(name);
    return pool;
}

// Decodes yield to the UI thread when both want a core (lowerCurrentThreadPriority): a picture
// may come a little later, but the frames keep their pace.
QThreadPool *canvasDecodePool()
{
    static QThreadPool *pool = canvasPool(2, QStringLiteral("mask canvas decode"));
    return pool;
}

namespace {

// Opaque pictures become RGB32, so the scene graph draws them without blending and may skip what
// they cover.
QImage canvasTextureReady(const QImage &image)
{
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied)
        return image;
    if (image.format() == QImage::Format_ARGB32) {
        QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y) {
            const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qPremultiply(in[x]);
        }
        return out;
    }
    // Rarer formats (palettes, 16-bit) go through Qt's conversion.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

QImage canvasUpright(const QImage &stored, int orientation)
{
    const ImageOrientation turn(orientation);
    if (stored.isNull() || turn.orientation() < 2 || turn.orientation() > 8)
        return stored;
    return stored.transformed(turn.rawToDisplay(QSizeF(stored.size())).toTransform());
}

} // namespace

// Image work on the canvas's workers stays on their own (niced) thread. Qt's own smooth scaling
// and format conversions split big images over the global thread pool at normal priority, where
// they compete with the UI thread for the cores; so the steps below are done here, line by line.

QImage canvasMaskGrey(const QImage &mask)
{
    if (mask.isNull() || mask.format() == QImage::Format_Grayscale8)
        return mask;
    const QImage::Format format = mask.format();
    const bool readable = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
                          || format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_Indexed8;
    // Rarer formats (16-bit, one bit per pixel) go through Qt's conversion.
    const QImage source = readable ? mask : mask.convertToFormat(QImage::Format_RGB32);
    QImage grey(source.size(), QImage::Format_Grayscale8);
    const QList<QRgb> palette = source.colorTable();
    const bool premultiplied = source.format() == QImage::Format_ARGB32_Premultiplied;
    for (int y = 0; y < source.height(); ++y) {
        uchar *out = grey.scanLine(y);
        if (source.format() == QImage::Format_Indexed8) {
            const uchar *in = source.constScanLine(y);
            for (int x = 0; x < source.width(); ++x)
                out[x] = in[x] < palette.size() ? uchar(qRed(palette.at(in[x]))) : 0;
            continue;
        }
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        for (int x = 0; x < source.width(); ++x)
            out[x] = uchar(qRed(premultiplied ? qUnpremultiply(in[x]) : in[x]));
    }
    return grey;
}

QImage canvasHalved(const QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    const int ow = (w + 1) / 2;
    const int oh = (h + 1) / 2;
    QImage out(ow, oh, image.format());
    const int channels = image.depth() == 8 ? 1 : 4;
    for (int y = 0; y < oh; ++y) {
        const uchar *a = image.constScanLine(2 * y);
        const uchar *b = image.constScanLine(std::min(2 * y + 1, h - 1));
        uchar *line = out.scanLine(y);
        for (int x = 0; x < ow; ++x) {
            const int x0 = 2 * x * channels;
            const int x1 = std::min(2 * x + 1, w - 1) * channels;
            for (int c = 0; c < channels; ++c)
                line[x * channels + c] = uchar((a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) / 4);
        }
    }
    return out;
}

namespace {

// The rectangle `from` of a 32-bit image (source pixels, fractions allowed) resampled to `size`
// with bilinear filtering; edges repeat outwards.
QImage canvasResampled(const QImage &source, const QRectF &from, QSize size)
{
    QImage out(size, source.format());
    const int sw = source.width();
    const int sh = source.height();
    // Per output column: the two source columns and the weight of the second, in 1/256.
    struct Tap {
        int a, b, w;
    };
    const auto taps = [](int count, double start, double step, int limit) {
        std::vector<Tap> list(size_t(std::max(0, count)));
        for (int i = 0; i < count; ++i) {
            const double at = std::clamp(start + (i + 0.5) * step - 0.5, 0.0, double(limit - 1));
            const int a = int(at);
            list[size_t(i)] = {a, std::min(a + 1, limit - 1), int(std::lround((at - a) * 256))};
        }
        return list;
    };
    const std::vector<Tap> columns = taps(size.width(), from.x(), from.width() / size.width(), sw);
    const std::vector<Tap> rows = taps(size.height(), from.y(), from.height() / size.height(), sh);
    for (int y = 0; y < size.height(); ++y) {
        const Tap &row = rows[size_t(y)];
        const auto *top = reinterpret_cast<const quint32 *>(source.constScanLine(row.a));
        const auto *bottom = reinterpret_cast<const quint32 *>(source.constScanLine(row.b));
        auto *line = reinterpret_cast<quint32 *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const Tap &column = columns[size_t(x)];
            const quint32 p[4] = {top[column.a], top[column.b], bottom[column.a], bottom[column.b]};
            quint32 pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int upper = int((p[0] >> shift) & 0xFF) * (256 - column.w) + int((p[1] >> shift) & 0xFF) * column.w;
                const int lower = int((p[2] >> shift) & 0xFF) * (256 - column.w) + int((p[3] >> shift) & 0xFF) * column.w;
                const int value = (upper * (256 - row.w) + lower * row.w + (1 << 15)) >> 16;
                pixel |= quint32(std::min(value, 255)) << shift;
            }
            line[x] = pixel;
        }
    }
    return out;
}

// The rectangle `from` of a 32-bit image at `size`: halved while it stays at least twice as big,
// then resampled.
QImage canvasScaledRect(const QImage &image, QRectF from, QSize size)
{
    if (image.isNull() || size.isEmpty() || from.isEmpty())
        return {};
    QImage source = image;
    while (from.width() >= 2 * size.width() && from.height() >= 2 * size.height() && source.width() > 1
           && source.height() > 1) {
        source = canvasHalved(source);
        from = QRectF(from.x() / 2, from.y() / 2, from.width() / 2, from.height() / 2);
    }
    if (source.size() == size && from == QRectF(source.rect()))
        return source;
    return canvasResampled(source, from, size);
}

} // namespace

QImage canvasScaledTo(const QImage &image, QSize size)
{
    return image.isNull() ? QImage() : canvasScaledRect(image, QRectF(image.rect()), size);
}

namespace {

// The part `area` of `source` (both in fractions of the upright picture; `source` covers
// `sourceArea`) at `size`.
QImage canvasCut(const QImage &source, const QRectF &sourceArea, const QRectF &area, QSize size)
{
    if (source.isNull() || size.isEmpty() || sourceArea.isEmpty())
        return {};
    const double sx = source.width() / sourceArea.width();
    const double sy = source.height() / sourceArea.height();
    return canvasScaledRect(source,
                            QRectF((area.x() - sourceArea.x()) * sx, (area.y() - sourceArea.y()) * sy,
                                   area.width() * sx, area.height() * sy),
                            size);
}

// `top` laid over `bottom` in place; both premultiplied and of one size.
void canvasLayOver(QImage &bottom, const QImage &top)
{
    for (int y = 0; y < bottom.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(top.constScanLine(y));
        auto *line = reinterpret_cast<QRgb *>(bottom.scanLine(y));
        for (int x = 0; x < bottom.width(); ++x) {
            const QRgb t = in[x];
            const int keep = 255 - qAlpha(t);
            if (keep == 255)
                continue;
            const QRgb b = line[x];
            const auto mix = [keep](int over, int under) { return over + (under * keep + 127) / 255; };
            line[x] = qRgba(mix(qRed(t), qRed(b)), mix(qGreen(t), qGreen(b)), mix(qBlue(t), qBlue(b)),
                            mix(qAlpha(t), qAlpha(b)));
        }
    }
}

// The JPEG decoder scales by powers of two as it decodes, but any other size it makes by scaling
// the decoded picture on Qt's thread pool afterwards. So it is asked for exact powers of two of a
// clip aligned to them (the whole picture counts as a clip), and the rest is done here. The
// largest step of at most `most` that `clip` (grown outwards to its multiples within `stored`)
// allows; 1 for none. `clip` is grown in place.
int canvasDecodeStep(QRect &clip, const QSize &stored, double most)
{
    for (int step = 8; step >= 2; step /= 2) {
        if (step > most)
            continue;
        const int left = clip.left() / step * step;
        const int top = clip.top() / step * step;
        const int right = std::min(stored.width(), (clip.x() + clip.width() + step - 1) / step * step);
        const int bottom = std::min(stored.height(), (clip.y() + clip.height() + step - 1) / step * step);
        if ((right - left) % step == 0 && (bottom - top) % step == 0) {
            clip = QRect(left, top, right - left, bottom - top);
            return step;
        }
    }
    return 1;
}

// Asks `reader` for `clip` of the stored picture at no less than `density` pixels per stored
// pixel, in a way that keeps the decoder from scaling on Qt's pool. `clip` may grow.
void canvasAskDecode(QImageReader &reader, QRect &clip, const QSize &stored, double density)
{
    if (reader.format() != "jpeg" || !reader.supportsOption(QImageIOHandler::ClipRect)) {
        if (clip != QRect(QPoint(0, 0), stored))
            reader.setClipRect(clip);
        return;
    }
    const int step = density > 0 ? canvasDecodeStep(clip, stored, 1.0 / density) : 1;
    reader.setClipRect(clip);
    if (step > 1)
        reader.setScaledSize(clip.size() / step);
}

// A file that stops giving bytes once its request is overtaken, so the decoder gives up early
// instead of finishing a picture nobody will see (a quick walk through frames would otherwise keep
// the workers, and the cores the UI thread needs, busy with stale decodes).
class CanvasRequestFile : public QFile
{
public:
    CanvasRequestFile(const QString &path, std::shared_ptr<std::atomic<quint64>> latest, quint64 id)
        : QFile(path)
        , _latest(std::move(latest))
        , _id(id)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        return _latest->load() != _id ? -1 : QFile::readData(data, maxSize);
    }

private:
    std::shared_ptr<std::atomic<quint64>> _latest;
    quint64 _id;
};

} // namespace

QSize canvasBoundedUprightSize(const QSize &storedSize, int orientation, int uprightWidth)
{
    const QSize upright = canvasTurnsSideways(orientation) ? storedSize.transposed() : storedSize;
    if (upright.isEmpty())
        return {};
    const int width = std::clamp(uprightWidth, 1, upright.width());
    const int height = std::max(1, int(std::lround(double(width) * upright.height() / upright.width())));
    return {width, height};
}

CanvasFrameResult decodeCanvasFrame(const QString &path, int orientation, int uprightWidth, QSize screenSize,
                                    std::shared_ptr<std::atomic<quint64>> latest, quint64 id)
{
    lowerCurrentThreadPriority();
    CanvasFrameResult result;
    result.id = id;
    if (latest->load() != id) {
        result.skipped = true;
        return result;
    }
    CanvasRequestFile file(path, latest, id);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    QImageReader reader(&file);
    // Turned by the orientation the canvas was given, so the picture and the overlay layer (which
    // uses the same value) can never disagree.
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    // The reader scales only by the decoder's own powers of two; the rest is done here.
    if (stored.isValid()) {
        const QSize upright = canvasBoundedUprightSize(stored, orientation, uprightWidth);
        if (!upright.isEmpty()) {
            QRect whole(QPoint(0, 0), stored);
            const double density = canvasTurnsSideways(orientation) ? double(upright.width()) / stored.height()
                                                                    : double(upright.width()) / stored.width();
            canvasAskDecode(reader, whole, stored, density);
        }
    }
    QImage image = reader.read();
    if (latest->load() != id) {
        result.skipped = true;
        return result;
    }
    if (image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    image = canvasTextureReady(image);
    const QSize upright = canvasBoundedUprightSize(image.size(), orientation, uprightWidth);
    const QSize storedTarget = canvasTurnsSideways(orientation) ? upright.transposed() : upright;
    if (!storedTarget.isEmpty() && image.size() != storedTarget)
        image = canvasScaledTo(image, storedTarget);
    result.image = canvasUpright(image, orientation);
    result.screen = canvasScaledTo(result.image, screenSize);
    return result;
}

CanvasLayersResult tintCanvasLayers(QByteArray existingMask, QList<ObjectOverlay> overlays, QSize size, int orientation,
                                    QSize screenSize, std::shared_ptr<std::atomic<quint64>> latest, quint64 id)
{
    lowerCurrentThreadPriority();
    CanvasLayersResult result;
    result.id = id;
    const auto overtaken = [&] {
        result.skipped = latest->load() != id;
        return result.skipped;
    };
    if (overtaken())
        return result;
    if (!existingMask.isEmpty()) {
        result.existing = canvasUpright(
            MaskCanvas::tinted(existingMask, QColor::fromRgba(MaskCanvas::kAmber), /*fromBlack=*/true, size), orientation);
        result.existingScreen = canvasScaledTo(result.existing, screenSize);
    }
    // Laying the previews over one another once here blends them as drawing each in turn would,
    // for one texture instead of one per object.
    for (const ObjectOverlay &overlay : std::as_const(overlays)) {
        if (overtaken())
            return result;
        const QImage tint = MaskCanvas::tinted(overlay.bytes, overlay.color, /*fromBlack=*/false, size);
        if (tint.isNull())
            continue;
        if (result.overlays.isNull())
            result.overlays = tint;
        else if (tint.size() == result.overlays.size())
            canvasLayOver(result.overlays, tint);
        else
            canvasLayOver(result.overlays, canvasScaledTo(tint, result.overlays.size()));
    }
    result.overlays = canvasUpright(result.overlays, orientation);
    result.overlaysScreen = canvasScaledTo(result.overlays, screenSize);
    return result;
}

namespace {

// A rectangle's corners through `map`, as a rectangle.
template<typename Map>
QRectF canvasMappedRect(const QRectF &rect, Map map)
{
    return QRectF(map(rect.topLeft()), map(rect.bottomRight())).normalized();
}

// The part `area` of the upright picture, read from the file at no more than `size`'s density.
// Null when the file cannot give it or the request `id` is overtaken.
QImage canvasReadArea(const QString &path, int orientation, const QRectF &area, QSize size,
                      const std::shared_ptr<std::atomic<quint64>> &latest, quint64 id)
{
    CanvasRequestFile file(path, latest, id);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&file);
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    if (!stored.isValid())
        return {};
    const ImageOrientation turn(orientation);
    const QSizeF upright = turn.displaySize(QSizeF(stored));
    const QRectF wanted(area.x() * upright.width(), area.y() * upright.height(), area.width() * upright.width(),
                        area.height() * upright.height());
    QRect clip = canvasMappedRect(wanted, [&](QPointF p) { return turn.toRaw(p, QSizeF(stored)); })
                     .toAlignedRect()
                     .intersected(QRect(QPoint(0, 0), stored));
    if (clip.isEmpty())
        return {};
    // Output pixels per file pixel.
    canvasAskDecode(reader, clip, stored, double(size.width()) / wanted.width());
    const QImage read = reader.read();
    if (read.isNull())
        return {};
    const QRectF got = canvasMappedRect(QRectF(clip), [&](QPointF p) { return turn.toDisplay(p, QSizeF(stored)); });
    const QRectF readArea(got.x() / upright.width(), got.y() / upright.height(), got.width() / upright.width(),
                          got.height() / upright.height());
    return canvasCut(canvasUpright(canvasTextureReady(read), orientation), readArea, area, size);
}

} // namespace

CanvasDetailResult makeCanvasDetail(QString path, int orientation, QRectF area, QSize size, QImage frame,
                                    QImage keep, QImage existing, QImage overlays,
                                    std::shared_ptr<std::atomic<quint64>> latest, quint64 id)
{
    lowerCurrentThreadPriority();
    CanvasDetailResult result;
    result.id = id;
    const auto overtaken = [&] {
        result.skipped = latest->load() != id;
        return result.skipped;
    };
    if (overtaken())
        return result;
    const QRectF whole(0, 0, 1, 1);
    if (!keep.isNull()) {
        result.picture = keep;
    } else {
        if (frame.width() * area.width() < size.width() * 0.99)
            result.picture = canvasReadArea(path, orientation, area, size, latest, id);
        if (overtaken())
            return result;
        if (result.picture.isNull())
            result.picture = canvasCut(frame, whole, area, size);
    }
    if (overtaken())
        return result;
    result.existing = canvasCut(existing, whole, area, size);
    result.overlays = canvasCut(overlays, whole, area, size);
    return result;
}

QThreadPool *canvasDetailPool()
{
    static QThreadPool *pool = canvasPool(1, QStringLiteral("mask canvas zoom"));
    return pool;
}

} // namespace zorv
