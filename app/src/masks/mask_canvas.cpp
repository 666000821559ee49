#include "masks/mask_canvas.h"

#include "core/logging.h"
#include "core/translations.h"

#include <QBitmap>
#include <QBuffer>
#include <QCursor>
#include <QFuture>
#include <QHoverEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

// Decodes yield to the UI thread when both want a core: a picture may come a little later, but
// the frames keep their pace. Niced rather than idle-scheduled so a busy machine (a training run)
// cannot starve them.
void canvasLowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#ifdef Q_OS_LINUX
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#else
    QThread::currentThread()->setPriority(QThread::LowestPriority);
#endif
}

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
    canvasLowerWorkerPriority();
    CanvasFrameResult result;
    result.id = id;
    if (latest->load() != id) {
        result.skipped = true;
        return result;
    }
    QImageReader reader(path);
    // Turned by the orientation the canvas was given, so the picture and the overlay layer (which
    // uses the same value) can never disagree.
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        const QSize upright = canvasBoundedUprightSize(stored, orientation, uprightWidth);
        const QSize storedTarget = canvasTurnsSideways(orientation) ? upright.transposed() : upright;
        if (storedTarget != stored && !storedTarget.isEmpty())
            reader.setScaledSize(storedTarget);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    if (!stored.isValid() && image.width() > uprightWidth) {
        // A format that does not tell its size up front: bound it after the fact.
        const QSize upright = canvasBoundedUprightSize(image.size(), orientation, uprightWidth);
        const QSize storedTarget = canvasTurnsSideways(orientation) ? upright.transposed() : upright;
        image = image.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const ImageOrientation turn(orientation);
    if (turn.orientation() >= 2 && turn.orientation() <= 8)
        image = image.transformed(turn.rawToDisplay(QSizeF(image.size())).toTransform());
    result.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!screenSize.isEmpty())
        result.screen = result.image.scaled(screenSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return result;
}

struct CanvasLayersResult {
    quint64 id = 0;
    bool skipped = false;
    QImage existing;
    QList<QImage> overlays;
    // The same at the on-screen size.
    QImage existingScreen;
    QList<QImage> overlaysScreen;
};

QImage canvasScaledTo(const QImage &image, QSize size)
{
    return image.isNull() || size.isEmpty() ? QImage() : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

CanvasLayersResult tintCanvasLayers(QByteArray existingMask, QList<ObjectOverlay> overlays, QSize size,
                                    QSize screenSize, std::shared_ptr<std::atomic<quint64>> latest, quint64 id)
{
    canvasLowerWorkerPriority();
    CanvasLayersResult result;
    result.id = id;
    if (latest->load() != id) {
        result.skipped = true;
        return result;
    }
    if (!existingMask.isEmpty()) {
        result.existing = MaskCanvas::tinted(existingMask, QColor::fromRgba(MaskCanvas::kAmber), /*fromBlack=*/true, size);
        result.existingScreen = canvasScaledTo(result.existing, screenSize);
    }
    for (const ObjectOverlay &overlay : std::as_const(overlays)) {
        if (latest->load() != id) {
            result.skipped = true;
            return result;
        }
        result.overlays.append(MaskCanvas::tinted(overlay.bytes, overlay.color, /*fromBlack=*/false, size));
        result.overlaysScreen.append(canvasScaledTo(result.overlays.last(), screenSize));
    }
    return result;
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
    }

private:
    MaskCanvas *_canvas;
};

// =============================================================================================
// MaskCanvas

MaskCanvas::MaskCanvas(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , _state(new MaskCanvasState(this))
    , _frameLatest(std::make_shared<std::atomic<quint64>>(0))
    , _layersLatest(std::make_shared<std::atomic<quint64>>(0))
{
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setAntialiasing(true);
    _marks = new MaskCanvasMarks(this);
    connect(_state, &MaskCanvasState::point, this, &MaskCanvas::point);
    connect(_state, &MaskCanvasState::box, this, &MaskCanvas::box);
    connect(_state, &MaskCanvasState::rect, this, &MaskCanvas::rect);
    connect(_state, &MaskCanvasState::polygon, this, &MaskCanvas::polygon);
    connect(_state, &MaskCanvasState::viewTransformChanged, this, [this] {
        update();
        _marks->update();
    });
    connect(_state, &MaskCanvasState::draftChanged, _marks, [this] { _marks->update(); });
    connect(_state, &MaskCanvasState::repaintNeeded, _marks, [this] { _marks->update(); });
    connect(_state, &MaskCanvasState::layoutChanged, this, [this] {
        scheduleDecode();
        update();
        _marks->update();
    });
    updateCursor();
}

MaskCanvas::~MaskCanvas()
{
    // Workers still running find their request overtaken and stop early.
    _frameLatest->fetch_add(1);
    _layersLatest->fetch_add(1);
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
    _frameScreen = QImage();
    _frameFor.clear();
    _frameWidth = 0;
    _frameError.clear();
    _frameStatus = path.isEmpty() ? FrameStatus::Empty : FrameStatus::Loading;
    _frameLatest->fetch_add(1);
    _existingTinted = QImage();
    _overlaysTinted.clear();
    _existingScreen = QImage();
    _overlaysScreen.clear();
    _layersDirty = true;
    emit imagePathChanged();
    emit frameChanged();
    scheduleDecode();
    update();
    _marks->update();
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
    _marks->update();
}

void MaskCanvas::setOrientation(ImageOrientation orientation)
{
    if (orientation == _orientation)
        return;
    _orientation = orientation;
    pushImageToState();
    emit orientationChanged();
    scheduleDecode();
    update();
    _marks->update();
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
    _marks->update();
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
    _marks->update();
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
    _marks->update();
}

void MaskCanvas::setRects(const QList<MaskRect> &rects)
{
    if (rects == _rects)
        return;
    _rects = rects;
    emit rectsChanged();
    _marks->update();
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
    _marks->update();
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
            _frameScreen = QImage();
            _frameStatus = FrameStatus::Failed;
            _frameError = result.error;
        } else {
            _frame = result.image;
            _frameScreen = result.screen;
            _frameStatus = FrameStatus::Ready;
            _frameError.clear();
        }
        emit frameChanged();
        update();
    });
}

void MaskCanvas::startLayersDecode(int width)
{
    _layersDirty = false;
    _layersWidth = width;
    _layersScreenFor = screenSize();
    const QSize storedScreen =
        canvasTurnsSideways(_orientation.orientation()) ? _layersScreenFor.transposed() : _layersScreenFor;
    const QSize upright = canvasBoundedUprightSize(_imageSize.toSize(), _orientation.orientation(), width);
    const QSize storedTarget = canvasTurnsSideways(_orientation.orientation()) ? upright.transposed() : upright;
    if (_existingMask.isEmpty() && _overlays.isEmpty()) {
        _layersLatest->fetch_add(1);
        _existingTinted = QImage();
        _overlaysTinted.clear();
        _existingScreen = QImage();
        _overlaysScreen.clear();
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
        QtConcurrent::run(canvasDecodePool(), &tintCanvasLayers, _existingMask, _overlays, storedTarget, storedScreen,
                          _layersLatest, id);
    tinting.then(this, [this](const CanvasLayersResult &result) {
        if (result.skipped || result.id != _layersLatest->load())
            return;
        _existingTinted = result.existing;
        _overlaysTinted = result.overlays;
        _existingScreen = result.existingScreen;
        _overlaysScreen = result.overlaysScreen;
        _layersPending = false;
        emit layersChanged();
        update();
    });
}

QImage MaskCanvas::tinted(const QByteArray &png, const QColor &color, bool fromBlack, const QSize &size)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    if (size.isValid() && !size.isEmpty() && reader.size() != size)
        reader.setScaledSize(size);
    const QImage mask = reader.read();
    if (mask.isNull())
        return {};
    return tinted(mask, color, fromBlack);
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
    const QImage source = mask.convertToFormat(QImage::Format_RGB32);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            line[x] = table[qRed(in[x])];
    }
    return out;
}

// --- Events --------------------------------------------------------------------------------------

void MaskCanvas::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    _marks->setSize(newGeometry.size());
    _state->setViewSize(newGeometry.size());
}

void MaskCanvas::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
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
    QQuickPaintedItem::hoverMoveEvent(event);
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

// --- Painting ------------------------------------------------------------------------------------

void MaskCanvas::paint(QPainter *painter)
{
    const QTransform view = _state->transform();
    const QPointF origin = _state->origin();
    const QSizeF fitted = _state->fitted();
    const double scale = _state->fitScale();
    const double zoom = std::max(_state->zoom(), 1e-6);
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Unzoomed, the copies made at the on-screen size are drawn pixel for pixel.
    const QSize screen = screenSize();
    const bool unzoomed = qFuzzyCompare(zoom, 1.0);
    const auto natural = [dpr](const QImage &image) { return QRectF(QPointF(0, 0), QSizeF(image.size()) / dpr); };

    painter->save();
    const QTransform local = QTransform::fromTranslate(origin.x(), origin.y()) * view;
    painter->setTransform(local);
    if (unzoomed && !_frameScreen.isNull() && _frameScreenFor == screen) {
        painter->drawImage(natural(_frameScreen), _frameScreen);
    } else if (!_frame.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRectF(QPointF(0, 0), fitted), _frame);
    }

    const QTransform layer = _orientation.rawToDisplay(_imageSize, scale).toTransform() * local;
    painter->setTransform(layer);
    const bool screenLayers = unzoomed && _layersScreenFor == screen;
    const QRectF layerRect(0, 0, _imageSize.width() * scale, _imageSize.height() * scale);
    const auto drawLayer = [&](const QImage &full, const QImage &onScreen) {
        if (screenLayers && !onScreen.isNull())
            painter->drawImage(layerRect, onScreen);
        else if (!full.isNull())
            painter->drawImage(layerRect, full);
    };
    if (_showExisting)
        drawLayer(_existingTinted, _existingScreen);
    for (qsizetype i = 0; i < _overlaysTinted.size(); ++i)
        drawLayer(_overlaysTinted.at(i), i < _overlaysScreen.size() ? _overlaysScreen.at(i) : QImage());
    painter->restore();

    if (_frameStatus == FrameStatus::Failed) {
        painter->setPen(QColor::fromRgba(kErrorColor));
        const QString text = Translations::text(QStringLiteral("mask_editor_cannot_open_image"),
                                                {{QStringLiteral("error"), _frameError}});
        painter->drawText(QRectF(0, 0, width(), height()), Qt::AlignCenter | Qt::TextWordWrap, text);
    }
}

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
