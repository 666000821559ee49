/*
 * Shows a picture with tinted masks and editing marks over it, and hands pointer input to a
 * MaskCanvasState that keeps the view and the draft. Most setters store a value, emit a signal and
 * then repaint or queue startDecodes, which sends the slow image work to worker pools. Results
 * return on the canvas's own thread, are dropped if a newer request has been made, and land in
 * _base (the whole picture at screen size) or _detail (the zoomed part in view). updatePaintNode
 * turns both into scene graph nodes, while paintPrompt draws the marks through a child item on
 * top.
 */
#include "masks/mask_canvas.h"

#include "masks/mask_canvas_decode.h"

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

// --- Conversions at the QML boundary ----------------------------------------------------------

std::optional<QPointF> canvasPointFrom(const QVariant &value)
{
    // A Qt point is tried first, then a list of two numbers, then an object with x and y. A value
    // of another kind gives an empty list or map in the later steps, so it falls through to
    // nullopt.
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

// One unreadable point rejects the whole polygon, since leaving it out would silently change the
// shape. An empty list gives an empty polygon, not nullopt.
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

// A list is read as left, top, right, bottom and not as x, y, width, height: [10, 20, 30, 60] is a
// rect 20 wide and 40 high.
std::optional<MaskRect> canvasRectFrom(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<MaskRect>())
        return value.value<MaskRect>();
    if (value.typeId() == QMetaType::QRectF || value.typeId() == QMetaType::QRect) {
        // Going through QRectF matters for whole-number rects: QRect::right() is one less than
        // left plus width, while QRectF::right() is exactly that sum. A QRect at x 10 with width
        // 20 gives a right edge of 30, not 29.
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

// Built on the first call and then kept, because a QPixmap needs a running QGuiApplication and so
// cannot be made during static initialisation.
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
        // The white bars are 5 thick inside black ones of 7 and start one pixel further in, which
        // leaves a one-pixel rim all round.
        painter.setBrush(Qt::white);
        painter.drawRect(8, 1, 5, 19);
        painter.drawRect(1, 8, 19, 5);
        // Painting has to end before the cursor takes the pixmap. The hot spot 10, 10 is the
        // middle of the 21 pixels numbered 0 to 20.
        painter.end();
        return QCursor(pixmap, 10, 10);
    }();
    return cursor;
}

} // namespace

// =============================================================================================
// MaskCanvasMarks

// The prompt, the fixed areas, the drag rectangle and the draft, over the canvas's picture.
class MaskCanvasMarks : public QQuickPaintedItem
{
public:
    // Being a child item, it is drawn above the canvas's own picture nodes. It reads the canvas's
    // private state at paint time and keeps no copy of the marks.
    explicit MaskCanvasMarks(MaskCanvas *canvas)
        : QQuickPaintedItem(canvas)
        , _canvas(canvas)
    {
        setAntialiasing(true);
        // With no buttons accepted, presses pass through to the canvas underneath, which handles
        // the input.
        setAcceptedMouseButtons(Qt::NoButton);
    }
    void paint(QPainter *painter) override
    {
        const MaskCanvasState *state = _canvas->_state;
        // Qt applies the left factor first: paintPrompt's points, in raw image coordinates times
        // fitScale, are turned upright, then moved by the origin, then zoomed and panned. Swapping
        // factors would scale the origin wrongly or turn about the wrong point.
        const QTransform local = QTransform::fromTranslate(state->origin().x(), state->origin().y()) * state->transform();
        painter->setTransform(
            _canvas->_orientation.rawToDisplay(_canvas->_imageSize, state->fitScale()).toTransform() * local);
        painter->setRenderHint(QPainter::Antialiasing);
        // paintPrompt divides pen widths and radii by the zoom, so it is kept above zero.
        _canvas->paintPrompt(painter, std::max(state->zoom(), 1e-6));
        if (_canvas->_frameStatus == MaskCanvas::FrameStatus::Failed) {
            // The message is laid out over the item itself, so it must not turn, move or zoom with
            // the picture.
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
    // Without this flag Qt Quick does not call updatePaintNode.
    setFlag(ItemHasContents);
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    // Has to exist before the connections below and before refreshMarks(), which both use it.
    _marks = new MaskCanvasMarks(this);
    // These four are forwarded signal to signal, so finished gestures reach listeners of the
    // canvas without touching its own prompt or areas. Whoever listens sets those back through the
    // setters.
    connect(_state, &MaskCanvasState::point, this, &MaskCanvas::point);
    connect(_state, &MaskCanvasState::box, this, &MaskCanvas::box);
    connect(_state, &MaskCanvasState::rect, this, &MaskCanvas::rect);
    connect(_state, &MaskCanvasState::polygon, this, &MaskCanvas::polygon);
    // Zooming or panning moves the existing images and asks for a new zoomed cut; the whole
    // picture is not decoded again for it.
    connect(_state, &MaskCanvasState::viewTransformChanged, this, [this] {
        update();
        refreshMarks();
        scheduleDetail();
    });
    connect(_state, &MaskCanvasState::draftChanged, _marks, [this] { refreshMarks(); });
    connect(_state, &MaskCanvasState::repaintNeeded, _marks, [this] { refreshMarks(); });
    // A new layout can change the fitted size, and with it the decode width and the on-screen
    // size, so here the decodes are checked too.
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
    // The counters are held by shared pointers that the workers copy, so a worker can still read
    // them after the canvas is gone.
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
    // The draft's vertices belong to the old picture, so they go before anything of the new one is
    // shown.
    _state->cancelDraft();
    // Another image starts empty; the old picture and its masks must not show under new marks.
    _frame = QImage();
    // Forgetting what the last frame was asked for makes startDecodes see a mismatch and decode
    // again.
    _frameFor.clear();
    _frameWidth = 0;
    _frameError.clear();
    _frameStatus = path.isEmpty() ? FrameStatus::Empty : FrameStatus::Loading;
    // Overtakes a frame decode still running for the old path, so its result cannot land in the
    // emptied canvas.
    _frameLatest->fetch_add(1);
    _existingTinted = QImage();
    _overlaysTinted = QImage();
    ++_layersSerial;
    _base = Layers();
    dropDetail();
    _layersDirty = true;
    // The signals go out once the fields above are consistent, so a handler that reads the canvas
    // sees the new path with an empty frame.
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
    // The state must know the new size first, since startDecodes takes the fitted size from it.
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
    // The cut was made for the old orientation and would sit wrongly on the turned picture.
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
    // No repaint is asked for here: the old masks stay on view until the new ones are tinted, and
    // startLayersDecode's continuation then calls update().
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
        // Anything that is not an ObjectOverlay is read as an object with bytes and color; the
        // colour may be a name or hex string, which QVariant converts to QColor.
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
    // The tinted mask stays in _base either way and updatePaintNode only skips its slot, so a
    // repaint is enough and no decode is needed.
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
    // An undefined or null value from QML clears the prompt, while an empty object sets a prompt
    // with nothing in it.
    if (!value.isValid() || value.isNull()) {
        setPrompt(std::nullopt);
        return;
    }
    const QVariantMap map = value.toMap();
    FramePrompt prompt;
    const QVariantList points = map.value(QStringLiteral("points")).toList();
    const QVariantList labels = map.value(QStringLiteral("labels")).toList();
    // Labels are matched by the index in the input, so a skipped point takes its label with it and
    // the two lists stay in step. Points [a, unreadable, c] with labels [1, 0, 0] give a, c and 1,
    // 0. A point beyond the end of the labels gets 1.
    for (qsizetype i = 0; i < points.size(); ++i) {
        const std::optional<QPointF> point = canvasPointFrom(points.at(i));
        if (!point)
            continue;
        prompt.points.append(*point);
        prompt.labels.append(i < labels.size() ? labels.at(i).toInt() : 1);
    }
    // A box or polygon that cannot be read leaves its field unset; the rest of the prompt is still
    // used.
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
    // Unreadable items are left out and the others kept, so positions in the stored list may
    // differ from those in the input.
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
    // Wrapping in QVariant keeps each polygon as one nested list; appending the bare QVariantList
    // would pour its points into the outer list.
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
    // The mouse handlers go on accepting events while input is disabled, so a press does not reach
    // items below; the state decides what a gesture does.
    _state->setEnabled(enabled);
    emit inputEnabledChanged();
}

// Asks for twice the fitted width in device pixels, which leaves some detail for zooming. The
// picture's own width is applied last and so wins even over kMinDecodeWidth: a small picture is
// never asked for larger than it is. A 6000 wide picture fitted to 1000 at ratio 1.5 gives 3000,
// unless the minimum is higher.
int MaskCanvas::decodeWidth(const QSizeF &displaySize, double fittedWidth, double devicePixelRatio)
{
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const double wanted = std::max(double(kMinDecodeWidth), 2 * dpr * fittedWidth);
    return int(std::lround(std::min(displaySize.width(), wanted)));
}

// --- Decoding ------------------------------------------------------------------------------------

void MaskCanvas::scheduleDecode()
{
    // The flag folds many changes in one pass of the event loop into a single call of
    // startDecodes.
    if (_decodeScheduled)
        return;
    _decodeScheduled = true;
    // Bindings set the path, size and orientation one after another: decode once they settle.
    QMetaObject::invokeMethod(this, &MaskCanvas::startDecodes, Qt::QueuedConnection);
}

void MaskCanvas::startDecodes()
{
    // Cleared before the early returns, so a later change can always queue another pass.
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
    // The comparison is with what was last asked for, not with what arrived. A request still
    // running is not started twice, and a file that failed is not retried until the path,
    // orientation or a size changes.
    if (_frameFor != _imagePath || _frameOrientation != _orientation.orientation() || _frameWidth != width
        || _frameScreenFor != screen)
        startFrameDecode(width);
    if (_layersDirty || _layersWidth != width || _layersScreenFor != screen)
        startLayersDecode(width);
}

// The fitted size of the picture in device pixels, not the size of the monitor: 400.5 x 300 at
// ratio 1.5 gives 601 x 450. Copies of this size need no scaling when unzoomed.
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
    // Loading is reported only when there is nothing to show; a decode at another size leaves the
    // present picture on view until the new one is ready.
    if (_frame.isNull() && _frameStatus != FrameStatus::Loading) {
        _frameStatus = FrameStatus::Loading;
        emit frameChanged();
    }
    // fetch_add returns the old value, so the added 1 makes this request's own number. If the
    // counter goes from 4 to 5 here and a later request makes it 6, result 5 no longer matches and
    // is dropped.
    const quint64 id = _frameLatest->fetch_add(1) + 1;
    QFuture<CanvasFrameResult> decoding =
        QtConcurrent::run(canvasDecodePool(), &decodeCanvasFrame, _imagePath, _orientation.orientation(), width,
                          _frameScreenFor, _frameLatest, id);
    // Passing this as the context runs the continuation on the canvas's thread, where the members
    // may be changed, and keeps it from running once the canvas is destroyed.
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
            // Two sizes are kept: _frame is the larger source that zoomed cuts are made from,
            // _base.picture the copy drawn when unzoomed.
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
    // Cleared at the start and not on completion, so a mask set while the worker runs marks the
    // layers dirty again and gets its own pass.
    _layersDirty = false;
    _layersWidth = width;
    _layersScreenFor = screenSize();
    const int orientation = _orientation.orientation();
    const QSize upright = canvasBoundedUprightSize(_imageSize.toSize(), orientation, width);
    // The target is in the axes before turning: for a sideways orientation an upright 1000 x 1500
    // becomes 1500 x 1000.
    const QSize storedTarget = canvasTurnsSideways(orientation) ? upright.transposed() : upright;
    if (_existingMask.isEmpty() && _overlays.isEmpty()) {
        // With no masks left there is nothing to tint, but the counter still moves on; otherwise a
        // running worker could bring the removed masks back.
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
    // Signalled only on the change, so several requests in a row show as one pending period. An
    // overtaken result leaves the flag alone, and the newest one clears it.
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
        // The new serial makes the next startDetail differ from the last request, so the zoomed
        // masks are cut again even if the view has not moved.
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
    // Overtakes a cut still being made. Forgetting the last request as well lets the same view be
    // asked for again later.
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
    // The cut gets one pixel per device pixel. With a fitted size of 800 x 600, zoom 4 and ratio
    // 2, a seen part of 200 x 150 at 300, 225 gives the area 0.375, 0.375, 0.25, 0.25 and a size
    // of 1600 x 1200. At least one pixel is kept for a thin sliver.
    ask.size = QSize(std::max(1, int(std::lround(seen.width() * zoom * dpr))),
                     std::max(1, int(std::lround(seen.height() * zoom * dpr))));
    ask.layersSerial = _layersSerial;
    if (_detailAsked && _detailAsked->samePicture(ask) && _detailAsked->layersSerial == ask.layersSerial)
        return;
    // If only the masks changed, the picture already on show is handed to the worker for reuse;
    // otherwise a null image is passed.
    const QImage keep = _detailShown && _detailShown->samePicture(ask) ? _detail.picture : QImage();
    _detailAsked = ask;
    const quint64 id = _detailLatest->fetch_add(1) + 1;
    // The images go to the worker as implicitly shared copies, so the canvas may replace its own
    // while the cut is made.
    QFuture<CanvasDetailResult> cutting =
        QtConcurrent::run(canvasDetailPool(), &makeCanvasDetail, ask.path, ask.orientation, ask.area, ask.size, _frame,
                          keep, _existingTinted, _overlaysTinted, _detailLatest, id);
    cutting.then(this, [this, ask](const CanvasDetailResult &result) {
        if (result.skipped || result.id != _detailLatest->load())
            return;
        _detail.picture = result.picture;
        _detail.existing = result.existing;
        _detail.overlays = result.overlays;
        // The area is stored with the images it belongs to. If the view has moved on meanwhile,
        // the cut is still placed over the right part of the picture until the next one arrives.
        _detail.area = ask.area;
        _detailShown = ask;
        update();
    });
}

// --- Drawing -----------------------------------------------------------------------------------

namespace {

// The canvas's scene graph: one image node per picture or mask on show, in drawing order. The root
// is an (identity) transform node: under a plain node, Qt Quick's software renderer drew the images
// as if the canvas sat at the window's corner, over the frame list.
class CanvasNode : public QSGTransformNode
{
public:
    // The order is the drawing order, masks over the picture and zoomed cuts over the
    // whole-picture layers. It indexes both the entries and the wanted array in updatePaintNode,
    // so they must be changed together.
    enum Slot { BasePicture, BaseExisting, BaseOverlays, DetailPicture, DetailExisting, DetailOverlays, SlotCount };
    struct Entry {
        QSGImageNode *node = nullptr;
        // The QImage::cacheKey() of the image the texture was made from; a different key means the
        // texture is out of date.
        qint64 imageKey = 0;
    };
    std::array<Entry, SlotCount> entries;
};

} // namespace

// With the threaded render loop this runs on the render thread while the GUI thread waits, which
// is why the members can be read without a lock. Nodes and textures are to be made and deleted
// here.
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
    // The same threshold as in startDetail: below it the whole-picture layers are shown alone,
    // even before the old cut is dropped.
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
        // A layer out of view keeps its node and texture with an empty rect, so panning back needs
        // no new upload.
        if (shown.isEmpty() || target.isEmpty()) {
            entry.node->setRect(QRectF());
            entry.node->setSourceRect(QRectF());
            continue;
        }
        // The source rect is in image pixels. For an image 1000 wide drawn from -500 to 1500 on an
        // item 800 wide, sx is 0.5, so the source starts at 250 and is 400 wide.
        const double sx = image->width() / target.width();
        const double sy = image->height() / target.height();
        entry.node->setRect(shown);
        entry.node->setSourceRect(QRectF((shown.x() - target.x()) * sx, (shown.y() - target.y()) * sy,
                                         shown.width() * sx, shown.height() * sy));
    }
    // New nodes are attached only here, and in slot order, since appending just one would put it
    // on top: a new base picture would cover the masks. removeAllChildNodes() detaches nodes
    // without deleting them.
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
    // The mask stays in its stored axes, as the size given here is in those axes too; turning it
    // is left to the caller.
    reader.setAutoTransform(false);
    // Read whole and made smaller here rather than by the reader, which would scale on Qt's
    // thread pool; the grey values are halved before tinting, a quarter of the work of halving
    // the tinted colours.
    QImage mask = canvasMaskGrey(reader.read());
    if (mask.isNull())
        return {};
    // An invalid or empty size means the mask keeps its own.
    const bool scale = size.isValid() && !size.isEmpty() && mask.size() != size;
    // Halving stops before either side would fall below the target. From 4000 x 3000 to 900 x 700
    // it goes to 2000 x 1500 and 1000 x 750, and the last step scales the tinted result to the
    // exact size.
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
        // Opacity runs from 0 to 128, so a mask covers at most about half of the picture's colour.
        // Without fromBlack, 255 gives 128 and 0 gives 0; with it, 0 gives 128 and 255 gives 0.
        // The alpha of the colour passed in is not used.
        const double alpha = fromBlack ? 127.5 - 0.5 * red : 0.5 * red;
        const int a = std::clamp(int(std::lround(alpha)), 0, 255);
        table[red] = qPremultiply(qRgba(r, g, b, a));
    }
    // The loop below reads one byte per pixel, so the mask is brought to the grey form first,
    // whatever format the caller has.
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
    // A child item does not follow its parent's size by itself; without this the marks would be
    // cut off or not painted.
    _marks->setSize(newGeometry.size());
    _state->setViewSize(newGeometry.size());
}

void MaskCanvas::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // Another pixel ratio, or a move to another window, changes the decode width and the size in
    // device pixels, though the item's own size may stay the same.
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        scheduleDecode();
}

void MaskCanvas::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // The button just pressed is merged with those held, so the state sees the full set.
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
    // A purely sideways scroll is not used here and is passed on to the items around the canvas.
    if (steps.y() == 0) {
        event->ignore();
        return;
    }
    event->accept();
    // One notch is 120 units and zooms by 1.1, two by 1.21. Small touchpad steps add up to the
    // same: 30 units give about 1.024, and four of them 1.1.
    _state->zoomAt(event->position(), std::pow(1.1, steps.y() / 120.0));
}

// --- Marks ------------------------------------------------------------------------------------

void MaskCanvas::paintPrompt(QPainter *painter, double zoom) const
{
    // Marks are kept in raw image coordinates. Only the fit scale is applied here; the turn,
    // origin and zoom come from the transform that MaskCanvasMarks::paint sets on the painter.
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
    // Widths are divided by the zoom because the painter multiplies them again: 2 at zoom 4 is set
    // as 0.5 and shows as 2. The disc radii below work the same way.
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
        // Fewer than three points enclose no area, so nothing is drawn for them, though they stay
        // in the list.
        if (polygon.size() <= 2)
            continue;
        painter->setPen(pen(amber, 2));
        painter->setBrush(amberFill);
        painter->drawPolygon(polygonAt(polygon));
    }
    if (_prompt) {
        // Without this the amber brush left by the fixed areas would fill the prompt's outline.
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
            // Only a label of exactly 1 is drawn as positive; any other or a missing one gets the
            // error colour and a cross.
            const bool positive = i < _prompt->labels.size() && _prompt->labels.at(i) == 1;
            // The larger dark disc goes first, leaving a rim of 2 around the coloured one.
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
        // Amber stands for fixed areas, so a drag with the Rect tool has the colour the finished
        // area will get; other drags use the prompt colour.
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
            // The faint line shows how the polygon would close. With a single vertex it would lie
            // exactly on the solid line just drawn.
            if (draft.size() > 1) {
                QColor faint = draftColor;
                faint.setAlphaF(0.35f);
                painter->setPen(pen(faint, 2));
                painter->drawLine(at(*hover), at(draft.first()));
            }
        }
        const bool closable = _state->canCloseAtFirst();
        for (qsizetype i = 0; i < draft.size(); ++i) {
            // The first vertex grows from 4 to 7 when the draft can be closed there, marking it as
            // the place to click.
            const double r = i == 0 && closable ? 7 : 4;
            disc(at(draft.at(i)), r + 1.5, shadow);
            disc(at(draft.at(i)), r, draftColor);
        }
    }
}

} // namespace zorv
