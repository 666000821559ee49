/*
 * Turns presses, moves and zoom steps into marks on the picture, and keeps track of how it is
 * fitted, zoomed and panned. A position goes from screen to local (zoom and pan undone, measured
 * from the fitted picture's corner) and from there to stored pixels, with the orientation undone.
 * relayout() sets the fit and setTransform() the zoom and pan. onDown() records a press, onMove()
 * extends it and onUp() judges it by tool and emits the result, while polygon vertices gather over
 * several clicks until closeDraft() emits them.
 */
#include "masks/mask_canvas.h"

#include <algorithm>
#include <cmath>

namespace zorv {

namespace {

double canvasVectorLength(const QPointF &p)
{
    return std::hypot(p.x(), p.y());
}

// The inner max keeps std::clamp's bounds in order: a default QSizeF is -1 x -1, and such a size
// yields 0, 0.
QPointF canvasClampInto(const QPointF &p, const QSizeF &size)
{
    return {std::clamp(p.x(), 0.0, std::max(0.0, size.width())), std::clamp(p.y(), 0.0, std::max(0.0, size.height()))};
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
    // The pan limits depend on the view size, so the old transform is clamped again for the new
    // one.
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
        // The smaller ratio lets the whole picture fit, and the spare room is split evenly. A 1600
        // x 900 picture in an 800 x 600 view gets min(0.5, 0.67) = 0.5, a fitted size of 800 x 450
        // and the origin 0, 75.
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

// Rebuilds the transform from m11 and the translation alone, so rotation or shear cannot get into
// the view. In an 800 wide view at zoom 2, dx may run from 800 - 3200 = -2400 to 1600. std::clamp
// needs its lower bound not above the upper, which holds while z is at least 1/3.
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

// toImage() clamps, so a click in the empty border would land on the picture's edge; this test
// tells such a click apart. The edges themselves count as inside.
bool MaskCanvasState::inside(const QPointF &local) const
{
    if (_fitted.isEmpty())
        return false;
    return local.x() >= 0 && local.x() <= _fitted.width() && local.y() >= 0 && local.y() <= _fitted.height();
}

double MaskCanvasState::screenDistance(const QPointF &storedA, const QPointF &storedB) const
{
    // 10 stored pixels at fit scale 0.5 and zoom 3 are 15 on the screen, so click tolerances feel
    // the same at every zoom.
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
    // A drag may run up or left, and a turned orientation can swap the corners too, hence
    // normalized().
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
    // Kept in local coordinates, so the pressed spot on the picture stays right even when the view
    // pans before the release.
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
        // The start advances with each move; otherwise the distance already panned would be added
        // again.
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
    // The press is taken out before anything is emitted, so a slot called from here finds no drag
    // in progress.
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
    // The first click of a double click has already added its vertex, so the second closes the
    // outline instead of adding a twin. With fewer than three vertices closeDraft() refuses, and
    // the click adds nothing.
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
    // Limiting the zoom before f is computed keeps scale and translation matched; otherwise the
    // picture would slide under the pointer at the limit. Zooming from 1 to 2 at x = 100 with dx 0
    // gives dx = (0 - 100) * 2 + 100 = -100, and position 100 maps to 200 - 100 = 100 again.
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
    // Emptied before the signals, so a receiver of polygon already finds no draft.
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
    // Uses the same minimum and distance as polygonClick(), so both agree on when a click near the
    // first vertex closes the outline.
    return _vertices.size() >= 3 && _hover && screenDistance(*_hover, _vertices.first()) < kCloseDistance;
}

} // namespace zorv
