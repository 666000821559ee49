#include "masks/mask_canvas.h"

#include "core/background_work.h"
#include "core/logging.h"
#include "core/translations.h"

#include <QBitmap>
#include <QBuffer>
#include <QCursor>
#include <QFile>
#include <QFuture>
#include <QHoverEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <vector>
#include <cmath>


namespace zorv {

namespace {

double canvasVectorLength(const QPointF &p)
{
    return std::hypot(p.x(), p.y());
}

QPointF canvasClampInto(const QPointF &p, const QSizeF &size)
{
    return {std::clamp(p.x(), 0.0, std::max(0.0, size.width())), std::clamp(p.y(), 0.0, std::max(0.0, size.height()))};
}

bool canvasTurnsSideways(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// --- Decoding on a worker thread ------------------------------------------------------------

// Decodes yield to the UI thread when both want a core (lowerCurrentThreadPriority): a picture
// may come a little later, but the frames keep their pace.

// Two threads: the frame and the tinted masks of one switch decode side by side, and a quick walk
// through frames cannot queue up more work than that (overtaken requests are skipped).
QThreadPool *canvasDecodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setObjectName(QStringLiteral("mask canvas decode"));
        return p;
    }();
    return pool;
}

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

// Image work on the canvas's workers stays on their own (niced) thread. Qt's own smooth scaling
// and format conversions split big images over the global thread pool at normal priority, where
// they compete with the UI thread for the cores; so the steps below are done here, line by line.

// A mask's red channel as Grayscale8 (what the tint reads: a grey mask is its grey).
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

// Half the size, each pixel the mean of a 2 x 2 block (a last odd row or column is averaged with
// itself). Grayscale8 or a 32-bit format.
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

QImage canvasScaledTo(const QImage &image, QSize size)
{
    return image.isNull() ? QImage() : canvasScaledRect(image, QRectF(image.rect()), size);
}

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

struct CanvasFrameResult {
    quint64 id = 0;
    bool skipped = false;
    QImage image;   // upright
    QImage screen;  // upright, at the on-screen size; null when not asked for
    QString error;
};

// The size of the upright picture to decode: `uprightWidth` wide (never more than the file's own
// width), keeping the file's aspect.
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

struct CanvasDetailResult {
    quint64 id = 0;
    bool skipped = false;
    QImage picture;
    QImage existing;
    QImage overlays;
};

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

// The part `area` of the picture and its masks at `size`. The picture comes from the bounded
// decode while that has a pixel for every output pixel, else from the file; `keep`, when not
// null, is the picture of this very place already made.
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

// Zoomed cuts have a thread of their own: a slow read from the file must not hold up the next
// frame's decode.
QThreadPool *canvasDetailPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setObjectName(QStringLiteral("mask canvas zoom"));
        return p;
    }();
    return pool;
}

// --- Conversions at the QML boundary ----------------------------------------------------------

std::optional<QPointF> canvasPointFrom(const QVariant &value)
{
    if (value.typeId() == QMetaType::QPointF || value.typeId() == QMetaType::QPoint)
        return value.toPointF();
    const QVariantList pair = value.toList();
    if (pair.size() >= 2) {
        bool okX = false;
        bool okY = false;
        const double x = pair.at(0).toDouble(&okX);
        const double y = pair.at(1).toDouble(&okY);
        if (okX && okY)
            return QPointF(x, y);
    }
    const QVariantMap map = value.toMap();
    if (map.contains(QStringLiteral("x")) && map.contains(QStringLiteral("y")))
        return QPointF(map.value(QStringLiteral("x")).toDouble(), map.value(QStringLiteral("y")).toDouble());
    return std::nullopt;
}

std::optional<MaskPolygon> canvasPolygonFrom(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<MaskPolygon>())
        return value.value<MaskPolygon>();
    MaskPolygon points;
    for (const QVariant &item : value.toList()) {
        const std::optional<QPointF> point = canvasPointFrom(item);
        if (!point)
            return std::nullopt;
        points.append(*point);
    }
    return points;
}

std::optional<MaskRect> canvasRectFrom(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<MaskRect>())
        return value.value<MaskRect>();
    if (value.typeId() == QMetaType::QRectF || value.typeId() == QMetaType::QRect) {
        const QRectF r = value.toRectF();
        return MaskRect{r.left(), r.top(), r.right(), r.bottom()};
    }
    const QVariantList list = value.toList();
    if (list.size() == 4)
        return MaskRect{list[0].toDouble(), list[1].toDouble(), list[2].toDouble(), list[3].toDouble()};
    return std::nullopt;
}

QVariantList canvasPointsToVariant(const QList<QPointF> &points)
{
    QVariantList out;
    for (const QPointF &p : points)
        out.append(p);
    return out;
}

const QCursor &canvasCellCursor()
{
    // A thick plus, white with a black rim, for the box and rect tools.
    static const QCursor cursor = [] {
        QPixmap pixmap(21, 21);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRect(7, 0, 7, 21);
        painter.drawRect(0, 7, 21, 7);
        painter.setBrush(Qt::white);
        painter.drawRect(8, 1, 5, 19);
        painter.drawRect(1, 8, 19, 5);
        painter.end();
        return QCursor(pixmap, 10, 10);
    }();
    return cursor;
}

} // namespace

// =============================================================================================
// MaskCanvasState

MaskCanvasState::MaskCanvasState(QObject *parent)
    : QObject(parent)
{
    _steady.start();
    _clock = [this] { return _steady.elapsed(); };
}

void MaskCanvasState::setViewSize(const QSizeF &size)
{
    if (size == _viewSize)
        return;
    _viewSize = size;
    relayout();
    setTransform(_transform);
}

void MaskCanvasState::setImage(const QSizeF &storedSize, ImageOrientation orientation)
{
    if (storedSize == _imageSize && orientation == _orientation)
        return;
    _imageSize = storedSize;
    _orientation = orientation;
    relayout();
}

void MaskCanvasState::setTool(MaskTool tool)
{
    if (tool == _tool)
        return;
    _tool = tool;
    _dragTo.reset();
    cancelDraft();
}

void MaskCanvasState::relayout()
{
    const QSizeF display = _orientation.displaySize(_imageSize);
    const double w = _viewSize.width();
    const double h = _viewSize.height();
    if (display.width() <= 0 || display.height() <= 0 || w <= 0 || h <= 0) {
        // Nothing to fit: no position lies on the image, and stored positions clamp to 0.
        _scale = 1;
        _fitted = QSizeF(0, 0);
        _origin = QPointF(std::max(0.0, w) / 2, std::max(0.0, h) / 2);
    } else {
        _scale = std::min(w / display.width(), h / display.height());
        _fitted = QSizeF(display.width() * _scale, display.height() * _scale);
        _origin = QPointF((w - _fitted.width()) / 2, (h - _fitted.height()) / 2);
    }
    emit layoutChanged();
}

double MaskCanvasState::zoom() const
{
    return std::max(std::hypot(_transform.m11(), _transform.m12()), std::hypot(_transform.m21(), _transform.m22()));
}

QTransform MaskCanvasState::clamped(const QTransform &transform) const
{
    const double z = std::clamp(transform.m11(), kMinZoom, kMaxZoom);
    const double w = _viewSize.width();
    const double h = _viewSize.height();
    // The view plus one view size on every side must keep covering the viewport.
    const double tx = w > 0 ? std::clamp(transform.dx(), w - 2 * z * w, z * w) : transform.dx();
    const double ty = h > 0 ? std::clamp(transform.dy(), h - 2 * z * h, z * h) : transform.dy();
    return QTransform(z, 0, 0, z, tx, ty);
}

void MaskCanvasState::setTransform(const QTransform &transform)
{
    const QTransform next = clamped(transform);
    if (next == _transform)
        return;
    _transform = next;
    emit viewTransformChanged();
}

QPointF MaskCanvasState::toLocal(const QPointF &screen) const
{
    return _transform.inverted().map(screen) - _origin;
}

QPointF MaskCanvasState::toImage(const QPointF &local) const
{
    const QPointF display = local / _scale;
    return canvasClampInto(_orientation.toRaw(display, _imageSize), _imageSize);
}

bool MaskCanvasState::inside(const QPointF &local) const
{
    if (_fitted.isEmpty())
        return false;
    return local.x() >= 0 && local.x() <= _fitted.width() && local.y() >= 0 && local.y() <= _fitted.height();
}

double MaskCanvasState::screenDistance(const QPointF &storedA, const QPointF &storedB) const
{
    return canvasVectorLength(storedA - storedB) * _scale * zoom();
}

QPointF MaskCanvasState::storedToScreen(const QPointF &stored) const
{
    const QPointF local = _orientation.toDisplay(stored, _imageSize) * _scale;
    return _transform.map(local + _origin);
}

std::optional<QRectF> MaskCanvasState::dragRect() const
{
    if (!_downAt || !_dragTo || (_tool != MaskTool::Box && _tool != MaskTool::Rect))
        return std::nullopt;
    return QRectF(toImage(*_downAt), toImage(*_dragTo)).normalized();
}

void MaskCanvasState::onDown(const QPointF &screen, Qt::MouseButtons buttons)
{
    if (buttons & Qt::MiddleButton) {
        _panFrom = screen;
        return;
    }
    // The view's own drag-to-pan follows the points tool, drawing allowed or not.
    if (_tool == MaskTool::Points && (buttons & Qt::LeftButton))
        _viewPanFrom = screen;
    if (!_enabled)
        return;
    _downAt = toLocal(screen);
    _downScreen = screen;
    _downButtons = buttons;
    _dragTo.reset();
}

void MaskCanvasState::onMove(const QPointF &screen)
{
    if (_panFrom) {
        const QPointF delta = screen - *_panFrom;
        _panFrom = screen;
        panBy(delta);
        return;
    }
    if (_viewPanFrom) {
        const QPointF delta = screen - *_viewPanFrom;
        _viewPanFrom = screen;
        panBy(delta);
    }
    if (drawsPolygon() && !_vertices.isEmpty()) {
        _hover = toImage(toLocal(screen));
        emit repaintNeeded();
    }
    if (_downAt && (_tool == MaskTool::Box || _tool == MaskTool::Rect)) {
        _dragTo = toLocal(screen);
        emit repaintNeeded();
    }
}

void MaskCanvasState::onHover(const QPointF &screen)
{
    if (drawsPolygon() && !_vertices.isEmpty()) {
        _hover = toImage(toLocal(screen));
        emit repaintNeeded();
    }
}

void MaskCanvasState::onUp(const QPointF &screen, Qt::KeyboardModifiers modifiers)
{
    if (_panFrom) {
        _panFrom.reset();
        return;
    }
    _viewPanFrom.reset();
    const std::optional<QPointF> downAt = std::exchange(_downAt, std::nullopt);
    const std::optional<QPointF> downScreen = std::exchange(_downScreen, std::nullopt);
    const std::optional<QPointF> dragTo = std::exchange(_dragTo, std::nullopt);
    if (dragTo)
        emit repaintNeeded();
    if (!downAt || !downScreen || !_enabled)
        return;
    // Judged on the screen: with the points tool a primary drag moves the view, which keeps the
    // pointer over the same image position, so a distance in image space would call a pan a click.
    const double moved = canvasVectorLength(screen - *downScreen);
    switch (_tool) {
    case MaskTool::Points:
        if (moved > kClickSlop || !inside(*downAt))
            return;
        emit point(toImage(*downAt), !(_downButtons & Qt::RightButton) && !(modifiers & Qt::AltModifier));
        return;
    case MaskTool::Polygon:
    case MaskTool::FixedPolygon:
        if (moved > kPolygonClickSlop)
            return;
        polygonClick(*downAt, _downButtons);
        return;
    case MaskTool::Box:
    case MaskTool::Rect: {
        if (!dragTo)
            return;
        const QRectF spanned = QRectF(toImage(*downAt), toImage(*dragTo)).normalized();
        if (_tool == MaskTool::Box)
            emit box(spanned);
        else
            emit rect(spanned);
        return;
    }
    }
}

void MaskCanvasState::polygonClick(const QPointF &local, Qt::MouseButtons buttons)
{
    const QPointF q = toImage(local);
    const qint64 now = _clock();
    const bool doubleClick = _lastClick && now - *_lastClick < kDoubleClickMs && !_vertices.isEmpty()
                             && screenDistance(q, _vertices.last()) < kDoubleClickDistance;
    _lastClick = now;
    if ((buttons & Qt::RightButton) || doubleClick) {
        closeDraft();
        return;
    }
    if (_vertices.size() >= 3 && screenDistance(q, _vertices.first()) < kCloseDistance) {
        closeDraft();
        return;
    }
    _vertices.append(q);
    emit draftChanged();
}

void MaskCanvasState::zoomAt(const QPointF &screen, double factor)
{
    const double z = zoom();
    const double next = std::clamp(z * factor, kMinZoom, kMaxZoom);
    if (z <= 0 || next == z)
        return;
    const double f = next / z;
    setTransform(_transform * QTransform::fromTranslate(-screen.x(), -screen.y()) * QTransform::fromScale(f, f)
                 * QTransform::fromTranslate(screen.x(), screen.y()));
}

void MaskCanvasState::panBy(const QPointF &delta)
{
    setTransform(_transform * QTransform::fromTranslate(delta.x(), delta.y()));
}

bool MaskCanvasState::closeDraft()
{
    if (_vertices.size() < 3)
        return false;
    const MaskPolygon copy = std::exchange(_vertices, {});
    _hover.reset();
    emit draftChanged();
    emit polygon(copy);
    return true;
}

void MaskCanvasState::cancelDraft()
{
    const bool had = !_vertices.isEmpty() || _hover;
    _vertices.clear();
    _hover.reset();
    if (had)
        emit draftChanged();
}

bool MaskCanvasState::undoVertex()
{
    if (_vertices.isEmpty())
        return false;
    _vertices.removeLast();
    emit draftChanged();
    return true;
}

void MaskCanvasState::resetZoom()
{
    setTransform(QTransform());
}

bool MaskCanvasState::canCloseAtFirst() const
{
    return _vertices.size() >= 3 && _hover && screenDistance(*_hover, _vertices.first()) < kCloseDistance;
}

// =============================================================================================
// MaskCanvasMarks

// The prompt, the fixed areas, the drag rectangle and the draft, over the canvas's picture.
class MaskCanvasMarks : public QQuickPaintedItem
{
public:
    explicit MaskCanvasMarks(MaskCanvas *canvas)
        : QQuickPaintedItem(canvas)
        , _canvas(canvas)
    {
        setAntialiasing(true);
        setAcceptedMouseButtons(Qt::NoButton);
    }
    void paint(QPainter *painter) override
    {
        const MaskCanvasState *state = _canvas->_state;
        const QTransform local = QTransform::fromTranslate(state->origin().x(), state->origin().y()) * state->transform();
        painter->setTransform(
            _canvas->_orientation.rawToDisplay(_canvas->_imageSize, state->fitScale()).toTransform() * local);
        painter->setRenderHint(QPainter::Antialiasing);
        _canvas->paintPrompt(painter, std::max(state->zoom(), 1e-6));
        if (_canvas->_frameStatus == MaskCanvas::FrameStatus::Failed) {
            painter->resetTransform();
            painter->setPen(QColor::fromRgba(MaskCanvas::kErrorColor));
            const QString text = Translations::text(QStringLiteral("mask_editor_cannot_open_image"),
                                                    {{QStringLiteral("error"), _canvas->_frameError}});
            painter->drawText(QRectF(0, 0, width(), height()), Qt::AlignCenter | Qt::TextWordWrap, text);
        }
    }

private:
    MaskCanvas *_canvas;
};

// =============================================================================================
// MaskCanvas

MaskCanvas::MaskCanvas(QQuickItem *parent)
    : QQuickItem(parent)
    , _state(new MaskCanvasState(this))
    , _frameLatest(std::make_shared<std::atomic<quint64>>(0))
    , _layersLatest(std::make_shared<std::atomic<quint64>>(0))
    , _detailLatest(std::make_shared<std::atomic<quint64>>(0))
{
    setFlag(ItemHasContents);
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    _marks = new MaskCanvasMarks(this);
    connect(_state, &MaskCanvasState::point, this, &MaskCanvas::point);
    connect(_state, &MaskCanvasState::box, this, &MaskCanvas::box);
    connect(_state, &MaskCanvasState::rect, this, &MaskCanvas::rect);
    connect(_state, &MaskCanvasState::polygon, this, &MaskCanvas::polygon);
    connect(_state, &MaskCanvasState::viewTransformChanged, this, [this] {
        update();
        refreshMarks();
        scheduleDetail();
    });
    connect(_state, &MaskCanvasState::draftChanged, _marks, [this] { refreshMarks(); });
    connect(_state, &MaskCanvasState::repaintNeeded, _marks, [this] { refreshMarks(); });
    connect(_state, &MaskCanvasState::layoutChanged, this, [this] {
        scheduleDecode();
        scheduleDetail();
        update();
        refreshMarks();
    });
    updateCursor();
    refreshMarks();
}

MaskCanvas::~MaskCanvas()
{
    // Workers still running find their request overtaken and stop early.
    _frameLatest->fetch_add(1);
    _layersLatest->fetch_add(1);
    _detailLatest->fetch_add(1);
}

void MaskCanvas::refreshMarks()
{
    // An empty layer over the whole canvas still costs a blend of every pixel it covers on each
    // frame the picture changes: hidden while it has nothing to show.
    const bool any = _prompt || !_rects.isEmpty() || !_polygons.isEmpty() || _state->hasDraft()
                     || _state->dragRect().has_value() || _frameStatus == FrameStatus::Failed;
    _marks->setVisible(any);
    if (any)
        _marks->update();
}

bool MaskCanvas::closeDraft()
{
    return _state->closeDraft();
}

void MaskCanvas::cancelDraft()
{
    _state->cancelDraft();
}

bool MaskCanvas::undoVertex()
{
    return _state->undoVertex();
}

bool MaskCanvas::hasDraft() const
{
    return _state->hasDraft();
}

void MaskCanvas::resetZoom()
{
    _state->resetZoom();
}

void MaskCanvas::setImagePath(const QString &path)
{
    if (path == _imagePath)
        return;
    _imagePath = path;
    _state->cancelDraft();
    // Another image starts empty; the old picture and its masks must not show under new marks.
    _frame = QImage();
    _frameFor.clear();
    _frameWidth = 0;
    _frameError.clear();
    _frameStatus = path.isEmpty() ? FrameStatus::Empty : FrameStatus::Loading;
    _frameLatest->fetch_add(1);
    _existingTinted = QImage();
    _overlaysTinted = QImage();
    ++_layersSerial;
    _base = Layers();
    dropDetail();
    _layersDirty = true;
    emit imagePathChanged();
    emit frameChanged();
    scheduleDecode();
    update();
    refreshMarks();
}

void MaskCanvas::setImageSize(const QSizeF &size)
{
    if (size == _imageSize)
        return;
    _imageSize = size;
    pushImageToState();
    _layersDirty = true;
    emit imageSizeChanged();
    scheduleDecode();
    update();
    refreshMarks();
}

void MaskCanvas::setOrientation(ImageOrientation orientation)
{
    if (orientation == _orientation)
        return;
    _orientation = orientation;
    pushImageToState();
    // The masks are kept upright, so they turn with the picture.
    _layersDirty = true;
    dropDetail();
    emit orientationChanged();
    scheduleDecode();
    update();
    refreshMarks();
}

void MaskCanvas::pushImageToState()
{
    _state->setImage(_imageSize, _orientation);
}

void MaskCanvas::setTool(Tool tool)
{
    if (tool == _tool)
        return;
    _tool = tool;
    _state->setTool(tool);
    updateCursor();
    emit toolChanged();
    refreshMarks();
}

void MaskCanvas::updateCursor()
{
    if (_tool == Tool::Box || _tool == Tool::Rect)
        setCursor(canvasCellCursor());
    else
        setCursor(Qt::CrossCursor);
}

void MaskCanvas::setOverlays(const QList<ObjectOverlay> &overlays)
{
    if (overlays == _overlays)
        return;
    _overlays = overlays;
    _layersDirty = true;
    emit overlaysChanged();
    scheduleDecode();
}

QVariantList MaskCanvas::overlaysVariant() const
{
    QVariantList out;
    for (const ObjectOverlay &overlay : _overlays)
        out.append(QVariant::fromValue(overlay));
    return out;
}

void MaskCanvas::setOverlaysVariant(const QVariantList &overlays)
{
    QList<ObjectOverlay> list;
    for (const QVariant &item : overlays) {
        if (item.metaType() == QMetaType::fromType<ObjectOverlay>()) {
            list.append(item.value<ObjectOverlay>());
            continue;
        }
        const QVariantMap map = item.toMap();
        list.append({map.value(QStringLiteral("bytes")).toByteArray(), map.value(QStringLiteral("color")).value<QColor>()});
    }
    setOverlays(list);
}

void MaskCanvas::setExistingMask(const QByteArray &png)
{
    if (png == _existingMask)
        return;
    _existingMask = png;
    _layersDirty = true;
    emit existingMaskChanged();
    scheduleDecode();
}

void MaskCanvas::setShowExisting(bool show)
{
    if (show == _showExisting)
        return;
    _showExisting = show;
    emit showExistingChanged();
    update();
}

void MaskCanvas::setPrompt(const std::optional<FramePrompt> &prompt)
{
    if (prompt == _prompt)
        return;
    _prompt = prompt;
    emit promptChanged();
    refreshMarks();
}

QVariant MaskCanvas::promptVariant() const
{
    return _prompt ? QVariant::fromValue(*_prompt) : QVariant();
}

void MaskCanvas::setPromptVariant(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<FramePrompt>()) {
        setPrompt(value.value<FramePrompt>());
        return;
    }
    if (!value.isValid() || value.isNull()) {
        setPrompt(std::nullopt);
        return;
    }
    const QVariantMap map = value.toMap();
    FramePrompt prompt;
    const QVariantList points = map.value(QStringLiteral("points")).toList();
    const QVariantList labels = map.value(QStringLiteral("labels")).toList();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const std::optional<QPointF> point = canvasPointFrom(points.at(i));
        if (!point)
            continue;
        prompt.points.append(*point);
        prompt.labels.append(i < labels.size() ? labels.at(i).toInt() : 1);
    }
    if (const QVariant box = map.value(QStringLiteral("box")); box.isValid() && !box.isNull())
        prompt.box = canvasRectFrom(box);
    if (const QVariant polygon = map.value(QStringLiteral("polygon")); polygon.isValid() && !polygon.isNull())
        prompt.polygon = canvasPolygonFrom(polygon);
    setPrompt(prompt);
}

void MaskCanvas::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    emit colorChanged();
    refreshMarks();
}

void MaskCanvas::setRects(const QList<MaskRect> &rects)
{
    if (rects == _rects)
        return;
    _rects = rects;
    emit rectsChanged();
    refreshMarks();
}

QVariantList MaskCanvas::rectsVariant() const
{
    QVariantList out;
    for (const MaskRect &r : _rects)
        out.append(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)));
    return out;
}

void MaskCanvas::setRectsVariant(const QVariantList &rects)
{
    QList<MaskRect> list;
    for (const QVariant &item : rects) {
        if (const std::optional<MaskRect> r = canvasRectFrom(item))
            list.append(*r);
    }
    setRects(list);
}

void MaskCanvas::setPolygons(const QList<MaskPolygon> &polygons)
{
    if (polygons == _polygons)
        return;
    _polygons = polygons;
    emit polygonsChanged();
    refreshMarks();
}

QVariantList MaskCanvas::polygonsVariant() const
{
    QVariantList out;
    for (const MaskPolygon &polygon : _polygons)
        out.append(QVariant(canvasPointsToVariant(polygon)));
    return out;
}

void MaskCanvas::setPolygonsVariant(const QVariantList &polygons)
{
    QList<MaskPolygon> list;
    for (const QVariant &item : polygons) {
        if (const std::optional<MaskPolygon> polygon = canvasPolygonFrom(item))
            list.append(*polygon);
    }
    setPolygons(list);
}

void MaskCanvas::setInputEnabled(bool enabled)
{
    if (enabled == _inputEnabled)
        return;
    _inputEnabled = enabled;
    _state->setEnabled(enabled);
    emit inputEnabledChanged();
}

int MaskCanvas::decodeWidth(const QSizeF &displaySize, double fittedWidth, double devicePixelRatio)
{
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const double wanted = std::max(double(kMinDecodeWidth), 2 * dpr * fittedWidth);
    return int(std::lround(std::min(displaySize.width(), wanted)));
}

// --- Decoding ------------------------------------------------------------------------------------

void MaskCanvas::scheduleDecode()
{
    if (_decodeScheduled)
        return;
    _decodeScheduled = true;
    // Bindings set the path, size and orientation one after another: decode once they settle.
    QMetaObject::invokeMethod(this, &MaskCanvas::startDecodes, Qt::QueuedConnection);
}

void MaskCanvas::startDecodes()
{
    _decodeScheduled = false;
    if (_imagePath.isEmpty())
        return;
    const QSizeF display = _orientation.displaySize(_imageSize);
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Without a known size the file's own width bounds the decode in the worker.
    const int width = display.isEmpty() ? kMinDecodeWidth : decodeWidth(display, _state->fitted().width(), dpr);
    if (width <= 0)
        return;
    const QSize screen = screenSize();
    if (_frameFor != _imagePath || _frameOrientation != _orientation.orientation() || _frameWidth != width
        || _frameScreenFor != screen)
        startFrameDecode(width);
    if (_layersDirty || _layersWidth != width || _layersScreenFor != screen)
        startLayersDecode(width);
}

QSize MaskCanvas::screenSize() const
{
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF fitted = _state->fitted() * dpr;
    return {int(std::lround(fitted.width())), int(std::lround(fitted.height()))};
}

void MaskCanvas::startFrameDecode(int width)
{
    _frameScreenFor = screenSize();
    _frameFor = _imagePath;
    _frameOrientation = _orientation.orientation();
    _frameWidth = width;
    if (_frame.isNull() && _frameStatus != FrameStatus::Loading) {
        _frameStatus = FrameStatus::Loading;
        emit frameChanged();
    }
    const quint64 id = _frameLatest->fetch_add(1) + 1;
    QFuture<CanvasFrameResult> decoding =
        QtConcurrent::run(canvasDecodePool(), &decodeCanvasFrame, _imagePath, _orientation.orientation(), width,
                          _frameScreenFor, _frameLatest, id);
    decoding.then(this, [this](const CanvasFrameResult &result) {
        if (result.skipped || result.id != _frameLatest->load())
            return;
        if (result.image.isNull()) {
            qCWarning(lcMasks) << "Masks: cannot decode" << _imagePath << result.error;
            _frame = QImage();
            _base.picture = QImage();
            _frameStatus = FrameStatus::Failed;
            _frameError = result.error;
        } else {
            _frame = result.image;
            // Without an on-screen size (a canvas not laid out yet) the bounded picture stands in.
            _base.picture = result.screen.isNull() ? result.image : result.screen;
            _frameStatus = FrameStatus::Ready;
            _frameError.clear();
        }
        // The zoomed cut of the old picture, if any, is out of date.
        dropDetail();
        emit frameChanged();
        update();
        refreshMarks();
        scheduleDetail();
    });
}

void MaskCanvas::startLayersDecode(int width)
{
    _layersDirty = false;
    _layersWidth = width;
    _layersScreenFor = screenSize();
    const int orientation = _orientation.orientation();
    const QSize upright = canvasBoundedUprightSize(_imageSize.toSize(), orientation, width);
    const QSize storedTarget = canvasTurnsSideways(orientation) ? upright.transposed() : upright;
    if (_existingMask.isEmpty() && _overlays.isEmpty()) {
        _layersLatest->fetch_add(1);
        _existingTinted = QImage();
        _overlaysTinted = QImage();
        ++_layersSerial;
        _base.existing = QImage();
        _base.overlays = QImage();
        _detail.existing = QImage();
        _detail.overlays = QImage();
        if (_layersPending) {
            _layersPending = false;
            emit layersChanged();
        }
        update();
        return;
    }
    const quint64 id = _layersLatest->fetch_add(1) + 1;
    if (!_layersPending) {
        _layersPending = true;
        emit layersChanged();
    }
    QFuture<CanvasLayersResult> tinting =
        QtConcurrent::run(canvasDecodePool(), &tintCanvasLayers, _existingMask, _overlays, storedTarget, orientation,
                          _layersScreenFor, _layersLatest, id);
    tinting.then(this, [this](const CanvasLayersResult &result) {
        if (result.skipped || result.id != _layersLatest->load())
            return;
        _existingTinted = result.existing;
        _overlaysTinted = result.overlays;
        ++_layersSerial;
        _base.existing = result.existingScreen;
        _base.overlays = result.overlaysScreen;
        _layersPending = false;
        emit layersChanged();
        update();
        scheduleDetail();
    });
}

// --- Zoomed cuts -------------------------------------------------------------------------------

void MaskCanvas::scheduleDetail()
{
    if (_detailScheduled)
        return;
    _detailScheduled = true;
    // A wheel turn or a drag moves the view many times an event loop pass: ask once it settles.
    QMetaObject::invokeMethod(this, &MaskCanvas::startDetail, Qt::QueuedConnection);
}

void MaskCanvas::dropDetail()
{
    _detailLatest->fetch_add(1);
    _detailAsked.reset();
    _detailShown.reset();
    if (!_detail.picture.isNull() || !_detail.existing.isNull() || !_detail.overlays.isNull()) {
        _detail = Layers();
        update();
    }
}

void MaskCanvas::startDetail()
{
    _detailScheduled = false;
    const QSizeF fitted = _state->fitted();
    const double zoom = _state->zoom();
    // Unzoomed, the on-screen copies are drawn pixel for pixel.
    if (_frame.isNull() || fitted.isEmpty() || zoom < 1.001 || width() <= 0 || height() <= 0) {
        dropDetail();
        return;
    }
    // The part of the picture in view, in fractions of the picture.
    const QRectF seen = _state->transform().inverted().mapRect(QRectF(0, 0, width(), height()))
                            .translated(-_state->origin())
                            .intersected(QRectF(QPointF(0, 0), fitted));
    if (seen.isEmpty()) {
        dropDetail();
        return;
    }
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    DetailAsk ask;
    ask.path = _imagePath;
    ask.orientation = _orientation.orientation();
    ask.area = QRectF(seen.x() / fitted.width(), seen.y() / fitted.height(), seen.width() / fitted.width(),
                      seen.height() / fitted.height());
    ask.size = QSize(std::max(1, int(std::lround(seen.width() * zoom * dpr))),
                     std::max(1, int(std::lround(seen.height() * zoom * dpr))));
    ask.layersSerial = _layersSerial;
    if (_detailAsked && _detailAsked->samePicture(ask) && _detailAsked->layersSerial == ask.layersSerial)
        return;
    const QImage keep = _detailShown && _detailShown->samePicture(ask) ? _detail.picture : QImage();
    _detailAsked = ask;
    const quint64 id = _detailLatest->fetch_add(1) + 1;
    QFuture<CanvasDetailResult> cutting =
        QtConcurrent::run(canvasDetailPool(), &makeCanvasDetail, ask.path, ask.orientation, ask.area, ask.size, _frame,
                          keep, _existingTinted, _overlaysTinted, _detailLatest, id);
    cutting.then(this, [this, ask](const CanvasDetailResult &result) {
        if (result.skipped || result.id != _detailLatest->load())
            return;
        _detail.picture = result.picture;
        _detail.existing = result.existing;
        _detail.overlays = result.overlays;
        _detail.area = ask.area;
        _detailShown = ask;
        update();
    });
}

// --- Drawing -----------------------------------------------------------------------------------

namespace {

// The canvas's scene graph: one image node per picture or mask on show, in drawing order.
class CanvasNode : public QSGNode
{
public:
    enum Slot { BasePicture, BaseExisting, BaseOverlays, DetailPicture, DetailExisting, DetailOverlays, SlotCount };
    struct Entry {
        QSGImageNode *node = nullptr;
        qint64 imageKey = 0;
    };
    std::array<Entry, SlotCount> entries;
};

} // namespace

QSGNode *MaskCanvas::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *root = static_cast<CanvasNode *>(oldNode);
    if (!root)
        root = new CanvasNode;
    QQuickWindow *win = window();
    const QTransform view = _state->transform();
    const QPointF origin = _state->origin();
    const QSizeF fitted = _state->fitted();
    const QRectF bounds(0, 0, width(), height());
    const bool zoomed = _state->zoom() >= 1.001;

    struct Shown {
        const QImage *image;
        QRectF area;
    };
    const std::array<Shown, CanvasNode::SlotCount> wanted{{
        {&_base.picture, _base.area},
        {_showExisting ? &_base.existing : nullptr, _base.area},
        {&_base.overlays, _base.area},
        {zoomed ? &_detail.picture : nullptr, _detail.area},
        {zoomed && _showExisting ? &_detail.existing : nullptr, _detail.area},
        {zoomed ? &_detail.overlays : nullptr, _detail.area},
    }};
    bool reordered = false;
    for (int slot = 0; slot < CanvasNode::SlotCount; ++slot) {
        CanvasNode::Entry &entry = root->entries[slot];
        const QImage *image = wanted[slot].image;
        const bool show = image && !image->isNull() && !fitted.isEmpty() && win;
        // A node keeps one texture for its life: a new image gets a new node (and frees the old
        // texture with it).
        if (entry.node && (!show || entry.imageKey != image->cacheKey())) {
            root->removeChildNode(entry.node);
            delete entry.node;
            entry = {};
            reordered = true;
        }
        if (!show)
            continue;
        if (!entry.node) {
            QQuickWindow::CreateTextureOptions options;
            if (image->hasAlphaChannel())
                options |= QQuickWindow::TextureHasAlphaChannel;
            entry.node = win->createImageNode();
            entry.node->setTexture(win->createTextureFromImage(*image, options));
            entry.node->setOwnsTexture(true);
            entry.node->setFiltering(QSGTexture::Linear);
            entry.imageKey = image->cacheKey();
            reordered = true;
        }
        // Where the image lands on the item, cut to the item's bounds (the part outside costs
        // drawing time and would spill over neighbours).
        const QRectF &area = wanted[slot].area;
        const QRectF target = view.mapRect(QRectF(origin.x() + area.x() * fitted.width(),
                                                  origin.y() + area.y() * fitted.height(), area.width() * fitted.width(),
                                                  area.height() * fitted.height()));
        const QRectF shown = target.intersected(bounds);
        if (shown.isEmpty() || target.isEmpty()) {
            entry.node->setRect(QRectF());
            entry.node->setSourceRect(QRectF());
            continue;
        }
        const double sx = image->width() / target.width();
        const double sy = image->height() / target.height();
        entry.node->setRect(shown);
        entry.node->setSourceRect(QRectF((shown.x() - target.x()) * sx, (shown.y() - target.y()) * sy,
                                         shown.width() * sx, shown.height() * sy));
    }
    if (reordered) {
        root->removeAllChildNodes();
        for (const CanvasNode::Entry &entry : root->entries) {
            if (entry.node)
                root->appendChildNode(entry.node);
        }
    }
    return root;
}

QImage MaskCanvas::tinted(const QByteArray &png, const QColor &color, bool fromBlack, const QSize &size)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    // Read whole and made smaller here rather than by the reader, which would scale on Qt's
    // thread pool; the grey values are halved before tinting, a quarter of the work of halving
    // the tinted colours.
    QImage mask = canvasMaskGrey(reader.read());
    if (mask.isNull())
        return {};
    const bool scale = size.isValid() && !size.isEmpty() && mask.size() != size;
    while (scale && mask.width() >= 2 * size.width() && mask.height() >= 2 * size.height())
        mask = canvasHalved(mask);
    const QImage out = tinted(mask, color, fromBlack);
    return scale ? canvasScaledTo(out, size) : out;
}

QImage MaskCanvas::tinted(const QImage &mask, const QColor &color, bool fromBlack)
{
    if (mask.isNull())
        return {};
    // One premultiplied pixel per red value.
    QRgb table[256];
    const int r = color.red();
    const int g = color.green();
    const int b = color.blue();
    for (int red = 0; red < 256; ++red) {
        const double alpha = fromBlack ? 127.5 - 0.5 * red : 0.5 * red;
        const int a = std::clamp(int(std::lround(alpha)), 0, 255);
        table[red] = qPremultiply(qRgba(r, g, b, a));
    }
    const QImage source = canvasMaskGrey(mask);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        const uchar *in = source.constScanLine(y);
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            line[x] = table[in[x]];
    }
    return out;
}

// --- Events --------------------------------------------------------------------------------------

void MaskCanvas::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    _marks->setSize(newGeometry.size());
    _state->setViewSize(newGeometry.size());
}

void MaskCanvas::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        scheduleDecode();
}

void MaskCanvas::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    _state->onDown(event->position(), event->buttons() | event->button());
}

void MaskCanvas::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    _state->onMove(event->position());
}

void MaskCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    _state->onUp(event->position(), event->modifiers());
}

void MaskCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Double clicks are told apart by the polygon rule on the presses themselves.
    event->accept();
}

void MaskCanvas::hoverMoveEvent(QHoverEvent *event)
{
    _state->onHover(event->position());
    QQuickItem::hoverMoveEvent(event);
}

void MaskCanvas::wheelEvent(QWheelEvent *event)
{
    const QPoint steps = event->angleDelta();
    if (steps.y() == 0) {
        event->ignore();
        return;
    }
    event->accept();
    _state->zoomAt(event->position(), std::pow(1.1, steps.y() / 120.0));
}

// --- Marks ------------------------------------------------------------------------------------

void MaskCanvas::paintPrompt(QPainter *painter, double zoom) const
{
    const double s = _state->fitScale();
    const auto at = [s](const QPointF &p) { return p * s; };
    const auto polygonAt = [&at](const MaskPolygon &points) {
        QPolygonF out;
        for (const QPointF &p : points)
            out.append(at(p));
        return out;
    };
    const QColor amber = QColor::fromRgba(kAmber);
    QColor amberFill = amber;
    amberFill.setAlphaF(0.35f);
    const auto pen = [zoom](const QColor &color, double width) {
        QPen p(color, width / zoom);
        p.setJoinStyle(Qt::RoundJoin);
        p.setCapStyle(Qt::RoundCap);
        return p;
    };
    const auto disc = [painter, zoom](const QPointF &centre, double radius, const QColor &color) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(centre, radius / zoom, radius / zoom);
    };
    QColor shadow(Qt::black);
    shadow.setAlphaF(0.6f);

    for (const MaskRect &r : _rects) {
        painter->setPen(pen(amber, 2));
        painter->setBrush(amberFill);
        painter->drawRect(QRectF(at({r.left, r.top}), at({r.right, r.bottom})).normalized());
    }
    for (const MaskPolygon &polygon : _polygons) {
        if (polygon.size() <= 2)
            continue;
        painter->setPen(pen(amber, 2));
        painter->setBrush(amberFill);
        painter->drawPolygon(polygonAt(polygon));
    }
    if (_prompt) {
        painter->setBrush(Qt::NoBrush);
        if (_prompt->polygon && _prompt->polygon->size() > 2) {
            painter->setPen(pen(_color, 2));
            painter->drawPolygon(polygonAt(*_prompt->polygon));
        }
        if (_prompt->box) {
            const MaskRect &r = *_prompt->box;
            painter->setPen(pen(_color, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRectF(at({r.left, r.top}), at({r.right, r.bottom})).normalized());
        }
        for (qsizetype i = 0; i < _prompt->points.size(); ++i) {
            const QPointF centre = at(_prompt->points.at(i));
            const bool positive = i < _prompt->labels.size() && _prompt->labels.at(i) == 1;
            disc(centre, 7, shadow);
            disc(centre, 5, positive ? QColor::fromRgba(kPositiveColor) : QColor::fromRgba(kErrorColor));
            if (!positive) {
                const double d = 2.5 / zoom;
                painter->setPen(pen(Qt::white, 1.5));
                painter->drawLine(centre + QPointF(-d, -d), centre + QPointF(d, d));
                painter->drawLine(centre + QPointF(-d, d), centre + QPointF(d, -d));
            }
        }
    }
    if (const std::optional<QRectF> drag = _state->dragRect()) {
        painter->setPen(pen(_tool == Tool::Rect ? amber : _color, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(at(drag->topLeft()), at(drag->bottomRight())));
    }
    const MaskPolygon &draft = _state->vertices();
    if (!draft.isEmpty()) {
        const QColor draftColor = _tool == Tool::FixedPolygon ? amber : _color;
        painter->setBrush(Qt::NoBrush);
        painter->setPen(pen(draftColor, 2));
        if (draft.size() > 1)
            painter->drawPolyline(polygonAt(draft));
        if (const std::optional<QPointF> &hover = _state->hover()) {
            painter->drawLine(at(draft.last()), at(*hover));
            if (draft.size() > 1) {
                QColor faint = draftColor;
                faint.setAlphaF(0.35f);
                painter->setPen(pen(faint, 2));
                painter->drawLine(at(*hover), at(draft.first()));
            }
        }
        const bool closable = _state->canCloseAtFirst();
        for (qsizetype i = 0; i < draft.size(); ++i) {
            const double r = i == 0 && closable ? 7 : 4;
            disc(at(draft.at(i)), r + 1.5, shadow);
            disc(at(draft.at(i)), r, draftColor);
        }
    }
}

} // namespace zorv
