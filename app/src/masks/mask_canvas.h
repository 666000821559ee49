#pragma once

#include "inputs/image_orientation.h"
#include "masks/mask_editor_session.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QMatrix4x4>
#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class MaskCanvasState;
class MaskCanvasMarks;

// One object's live mask preview: a PNG in the stored orientation and size of the frame, white
// where the object is, tinted with the object's palette colour.
struct ObjectOverlay {
    Q_GADGET
    Q_PROPERTY(QByteArray bytes MEMBER bytes)
    Q_PROPERTY(QColor color MEMBER color)
public:
    QByteArray bytes;
    QColor color;
    bool operator==(const ObjectOverlay &) const = default;
};

// The mask editor's drawing surface: the frame fitted into the item and turned upright, the stored
// mask and the objects' previews tinted over it, and the selected object's prompt, the sequence's
// fixed areas and the polygon being drawn on top. Turns pointer input into events in stored
// pixels; zooms with the wheel and pans with the middle button (and, with the points tool, with a
// primary drag).
//
// `enabled` here says whether drawing input is accepted; the item itself keeps receiving pointer
// input, so panning and zooming work on a disabled canvas.
//
// Every decode, crop, turn and scale runs on worker threads: the UI thread only hands finished
// images of at most the view's size to the scene graph as textures. Pictures are decoded at a
// bounded width (at least 1600 pixels or twice the on-screen width in device pixels, never more
// than the image's own width), and copies at the on-screen size are drawn unzoomed. While zoomed,
// the part in view is cut at the zoomed size (from the file itself once the bounded decode is too
// coarse) and drawn over the on-screen copy, which stands in, enlarged, until it comes.
class MaskCanvas : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString imagePath READ imagePath WRITE setImagePath NOTIFY imagePathChanged FINAL)
    Q_PROPERTY(QSizeF imageSize READ imageSize WRITE setImageSize NOTIFY imageSizeChanged FINAL)
    // EXIF orientation 1..8 (anything else is upright).
    Q_PROPERTY(int orientation READ orientationValue WRITE setOrientationValue NOTIFY orientationChanged FINAL)
    Q_PROPERTY(zorv::MaskCanvas::Tool tool READ tool WRITE setTool NOTIFY toolChanged FINAL)
    // Items are ObjectOverlay values or maps {bytes, color}.
    Q_PROPERTY(QVariantList overlays READ overlaysVariant WRITE setOverlaysVariant NOTIFY overlaysChanged FINAL)
    // PNG bytes; empty for none.
    Q_PROPERTY(QByteArray existingMask READ existingMask WRITE setExistingMask NOTIFY existingMaskChanged FINAL)
    Q_PROPERTY(bool showExisting READ showExisting WRITE setShowExisting NOTIFY showExistingChanged FINAL)
    // A FramePrompt, a map {points: [[x, y]…], labels: […], box: [l, t, r, b], polygon: [[x, y]…]},
    // or null.
    Q_PROPERTY(QVariant prompt READ promptVariant WRITE setPromptVariant NOTIFY promptChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    // Items are MaskRect, rect or [left, top, right, bottom] values.
    Q_PROPERTY(QVariantList rects READ rectsVariant WRITE setRectsVariant NOTIFY rectsChanged FINAL)
    // Items are lists of points (QPointF or [x, y]).
    Q_PROPERTY(QVariantList polygons READ polygonsVariant WRITE setPolygonsVariant NOTIFY polygonsChanged FINAL)
    // Shadows the item's own flag on purpose: see the class comment.
    Q_PROPERTY(bool enabled READ inputEnabled WRITE setInputEnabled NOTIFY inputEnabledChanged)
    Q_PROPERTY(zorv::MaskCanvasState *canvasState READ canvasState CONSTANT FINAL)
    Q_PROPERTY(FrameStatus frameStatus READ frameStatus NOTIFY frameChanged FINAL)
    // Size of the decoded picture on show (upright); empty while there is none.
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameChanged FINAL)
    Q_PROPERTY(QString frameError READ frameError NOTIFY frameChanged FINAL)
    // True while tinted masks of the current overlays and stored mask are still being made.
    Q_PROPERTY(bool layersPending READ layersPending NOTIFY layersChanged FINAL)

public:
    // The drawing tool; in QML MaskCanvas.Points and so on.
    enum class Tool { Points, Box, Polygon, Rect, FixedPolygon };
    Q_ENUM(Tool)
    enum class FrameStatus { Empty, Loading, Ready, Failed };
    Q_ENUM(FrameStatus)

    static constexpr QRgb kAmber = 0xFFFFCC00;
    static constexpr QRgb kErrorColor = 0xFFFF3B30;
    static constexpr QRgb kPositiveColor = 0xFF36D39F;
    static constexpr int kMinDecodeWidth = 1600;

    explicit MaskCanvas(QQuickItem *parent = nullptr);
    ~MaskCanvas() override;

    [[nodiscard]] QString imagePath() const { return _imagePath; }
    void setImagePath(const QString &path);
    [[nodiscard]] QSizeF imageSize() const { return _imageSize; }
    void setImageSize(const QSizeF &size);
    [[nodiscard]] ImageOrientation orientation() const { return _orientation; }
    void setOrientation(ImageOrientation orientation);
    [[nodiscard]] int orientationValue() const { return _orientation.orientation(); }
    void setOrientationValue(int value) { setOrientation(ImageOrientation(value)); }
    [[nodiscard]] Tool tool() const { return _tool; }
    void setTool(Tool tool);
    [[nodiscard]] const QList<ObjectOverlay> &overlays() const { return _overlays; }
    void setOverlays(const QList<ObjectOverlay> &overlays);
    [[nodiscard]] QVariantList overlaysVariant() const;
    void setOverlaysVariant(const QVariantList &overlays);
    [[nodiscard]] QByteArray existingMask() const { return _existingMask; }
    void setExistingMask(const QByteArray &png);
    [[nodiscard]] bool showExisting() const { return _showExisting; }
    void setShowExisting(bool show);
    [[nodiscard]] const std::optional<FramePrompt> &prompt() const { return _prompt; }
    void setPrompt(const std::optional<FramePrompt> &prompt);
    [[nodiscard]] QVariant promptVariant() const;
    void setPromptVariant(const QVariant &prompt);
    [[nodiscard]] QColor color() const { return _color; }
    void setColor(const QColor &color);
    [[nodiscard]] const QList<MaskRect> &rects() const { return _rects; }
    void setRects(const QList<MaskRect> &rects);
    [[nodiscard]] QVariantList rectsVariant() const;
    void setRectsVariant(const QVariantList &rects);
    [[nodiscard]] const QList<MaskPolygon> &polygons() const { return _polygons; }
    void setPolygons(const QList<MaskPolygon> &polygons);
    [[nodiscard]] QVariantList polygonsVariant() const;
    void setPolygonsVariant(const QVariantList &polygons);
    [[nodiscard]] bool inputEnabled() const { return _inputEnabled; }
    void setInputEnabled(bool enabled);

    [[nodiscard]] MaskCanvasState *canvasState() const { return _state; }
    [[nodiscard]] FrameStatus frameStatus() const { return _frameStatus; }
    [[nodiscard]] QSize frameSize() const { return _frame.size(); }
    [[nodiscard]] QString frameError() const { return _frameError; }
    [[nodiscard]] bool layersPending() const { return _layersPending; }

    // The state's draft and view operations, for callers holding the canvas.
    Q_INVOKABLE bool closeDraft();
    Q_INVOKABLE void cancelDraft();
    Q_INVOKABLE bool undoVertex();
    [[nodiscard]] Q_INVOKABLE bool hasDraft() const;
    Q_INVOKABLE void resetZoom();

    // Width of the upright picture to decode for a display size and fitted width:
    // round(min(display width, max(1600, 2 × dpr × fitted width))).
    [[nodiscard]] static int decodeWidth(const QSizeF &displaySize, double fittedWidth, double devicePixelRatio);
    // A mask PNG turned into the tint colour, alpha from the red channel: half of it, or with
    // `fromBlack` half of its complement (black pixels show). Scaled to `size` when given.
    [[nodiscard]] static QImage tinted(const QByteArray &png, const QColor &color, bool fromBlack = false,
                                       const QSize &size = QSize());
    [[nodiscard]] static QImage tinted(const QImage &mask, const QColor &color, bool fromBlack = false);

signals:
    void imagePathChanged();
    void imageSizeChanged();
    void orientationChanged();
    void toolChanged();
    void overlaysChanged();
    void existingMaskChanged();
    void showExistingChanged();
    void promptChanged();
    void colorChanged();
    void rectsChanged();
    void polygonsChanged();
    void inputEnabledChanged();
    void frameChanged();
    void layersChanged();
    // Events in stored pixels.
    void point(QPointF point, bool positive);
    void box(QRectF rect);
    void rect(QRectF rect);
    void polygon(QList<QPointF> points);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class MaskCanvasMarks;
    void pushImageToState();
    [[nodiscard]] QSize screenSize() const;
    void scheduleDecode();
    void startDecodes();
    void startFrameDecode(int width);
    void startLayersDecode(int width);
    void scheduleDetail();
    void startDetail();
    void dropDetail();
    void updateCursor();
    void refreshMarks();
    void paintPrompt(QPainter *painter, double zoom) const;

    MaskCanvasState *_state = nullptr;
    // Paints the marks over the picture, so a hover or a drag repaints only them.
    MaskCanvasMarks *_marks = nullptr;

    QString _imagePath;
    QSizeF _imageSize;
    ImageOrientation _orientation;
    Tool _tool = Tool::Points;
    QList<ObjectOverlay> _overlays;
    QByteArray _existingMask;
    bool _showExisting = false;
    std::optional<FramePrompt> _prompt;
    QColor _color = QColor(0xFF36D39F);
    QList<MaskRect> _rects;
    QList<MaskPolygon> _polygons;
    bool _inputEnabled = true;

    // The picture (upright) at the bounded decode size, and what it was decoded for.
    QImage _frame;
    FrameStatus _frameStatus = FrameStatus::Empty;
    QString _frameError;
    QString _frameFor;        // image path
    int _frameOrientation = 0;
    int _frameWidth = 0;      // requested decode width; 0 when nothing was asked
    QSize _frameScreenFor;
    // Tinted stored mask and the objects' previews laid over one another, upright, at the bounded
    // decode size: where zoomed views cut their masks from. Null when there is none.
    QImage _existingTinted;
    QImage _overlaysTinted;
    quint64 _layersSerial = 0;  // bumped whenever the two above change
    bool _layersPending = false;
    bool _layersDirty = true;
    int _layersWidth = 0;
    QSize _layersScreenFor;
    bool _decodeScheduled = false;

    // What the scene graph draws: upright images used as textures as they are, each set covering
    // `area` of the upright picture (fractions of its width and height). `base` is the whole
    // picture at the on-screen size; `detail`, while zoomed, the part in view at the zoomed size,
    // drawn over the base.
    struct Layers {
        QImage picture;
        QImage existing;
        QImage overlays;
        QRectF area{0, 0, 1, 1};
    };
    Layers _base;
    Layers _detail;
    // What a zoomed cut was asked for (and what the one on show was made for): the same ask is not
    // made twice, and a cut of the same place keeps its picture when only the masks changed.
    struct DetailAsk {
        QString path;
        int orientation = 0;
        QRectF area;
        QSize size;
        quint64 layersSerial = 0;
        [[nodiscard]] bool samePicture(const DetailAsk &other) const
        {
            return path == other.path && orientation == other.orientation && area == other.area && size == other.size;
        }
    };
    std::optional<DetailAsk> _detailAsked;
    std::optional<DetailAsk> _detailShown;
    bool _detailScheduled = false;

    // Requests are numbered; a result that is no longer the latest is dropped, and a worker skips
    // a request that was overtaken before it started.
    std::shared_ptr<std::atomic<quint64>> _frameLatest;
    std::shared_ptr<std::atomic<quint64>> _layersLatest;
    std::shared_ptr<std::atomic<quint64>> _detailLatest;
};

using MaskTool = MaskCanvas::Tool;

// The gesture and view state of one mask canvas: the user's zoom and pan, the fit of the last
// layout, the press in progress and the polygon being drawn. Positions come in as screen
// positions (item coordinates of the canvas); everything it reports is in stored pixels (the
// image as stored in its file, before any EXIF turning). Lives on the UI thread.
class MaskCanvasState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The canvas owns its state")
    Q_PROPERTY(QMatrix4x4 viewTransform READ viewTransform NOTIFY viewTransformChanged FINAL)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewTransformChanged FINAL)
    Q_PROPERTY(double fitScale READ fitScale NOTIFY layoutChanged FINAL)
    Q_PROPERTY(QPointF origin READ origin NOTIFY layoutChanged FINAL)
    Q_PROPERTY(QSizeF fitted READ fitted NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool hasDraft READ hasDraft NOTIFY draftChanged FINAL)
    Q_PROPERTY(int draftSize READ draftSize NOTIFY draftChanged FINAL)

public:
    static constexpr double kMaxZoom = 24;
    static constexpr double kMinZoom = 1;
    // Screen distances in logical pixels.
    static constexpr double kClickSlop = 5;         // points tool: a longer move is a pan
    static constexpr double kPolygonClickSlop = 8;  // polygon tools: a longer move is no click
    static constexpr double kDoubleClickDistance = 6;
    static constexpr qint64 kDoubleClickMs = 350;
    static constexpr double kCloseDistance = 10;    // a click this near the first vertex closes

    explicit MaskCanvasState(QObject *parent = nullptr);

    // Inputs the canvas pushes on every change of its configuration or size.
    void setViewSize(const QSizeF &size);
    void setImage(const QSizeF &storedSize, ImageOrientation orientation);
    void setTool(MaskTool tool);
    void setEnabled(bool enabled) { _enabled = enabled; }
    // Monotonic milliseconds for the double-click rule; a steady clock unless replaced.
    void setClock(std::function<qint64()> clock) { _clock = std::move(clock); }

    [[nodiscard]] QMatrix4x4 viewTransform() const { return QMatrix4x4(_transform); }
    [[nodiscard]] const QTransform &transform() const { return _transform; }
    [[nodiscard]] double zoom() const;
    [[nodiscard]] double fitScale() const { return _scale; }
    [[nodiscard]] QPointF origin() const { return _origin; }
    [[nodiscard]] QSizeF fitted() const { return _fitted; }
    [[nodiscard]] QSizeF viewSize() const { return _viewSize; }
    [[nodiscard]] QSizeF imageSize() const { return _imageSize; }
    [[nodiscard]] ImageOrientation orientation() const { return _orientation; }
    [[nodiscard]] MaskTool tool() const { return _tool; }
    [[nodiscard]] const MaskPolygon &vertices() const { return _vertices; }
    [[nodiscard]] const std::optional<QPointF> &hover() const { return _hover; }
    // The drag rectangle in stored pixels (ordered corners) while dragging with box or rect.
    [[nodiscard]] std::optional<QRectF> dragRect() const;

    // Mappings. Local: on the fitted image before zoom and pan, in layout pixels; stored: clamped
    // into the image.
    [[nodiscard]] QPointF toLocal(const QPointF &screen) const;
    [[nodiscard]] QPointF toImage(const QPointF &local) const;
    [[nodiscard]] bool inside(const QPointF &local) const;
    [[nodiscard]] double screenDistance(const QPointF &storedA, const QPointF &storedB) const;
    // Stored pixels to a screen position (for painting and for tests).
    [[nodiscard]] QPointF storedToScreen(const QPointF &stored) const;

    // Pointer input; `buttons` as Qt::MouseButtons of the press.
    void onDown(const QPointF &screen, Qt::MouseButtons buttons);
    void onMove(const QPointF &screen);
    void onUp(const QPointF &screen, Qt::KeyboardModifiers modifiers);
    void onHover(const QPointF &screen);
    // Zooms by `factor` keeping the stored point under `screen` in place; clamped to 1..24.
    void zoomAt(const QPointF &screen, double factor);
    // Moves the view by a screen offset, within one view size beyond each image edge.
    void panBy(const QPointF &delta);

    // Draft operations for the editor's keys and undo.
    Q_INVOKABLE bool closeDraft();
    Q_INVOKABLE void cancelDraft();
    Q_INVOKABLE bool undoVertex();
    [[nodiscard]] Q_INVOKABLE bool hasDraft() const { return !_vertices.isEmpty(); }
    [[nodiscard]] int draftSize() const { return int(_vertices.size()); }
    // Back to no zoom and no pan.
    Q_INVOKABLE void resetZoom();
    // True while the first vertex is the closing target (three vertices, the hover near it).
    [[nodiscard]] bool canCloseAtFirst() const;

signals:
    // Every coordinate in stored pixels.
    void point(QPointF point, bool positive);
    void box(QRectF rect);
    void rect(QRectF rect);
    void polygon(QList<QPointF> points);
    void viewTransformChanged();
    void layoutChanged();
    void draftChanged();
    // Something drawn changed (the drag rectangle, the hover line).
    void repaintNeeded();

private:
    void relayout();
    void setTransform(const QTransform &transform);
    [[nodiscard]] QTransform clamped(const QTransform &transform) const;
    void polygonClick(const QPointF &local, Qt::MouseButtons buttons);
    [[nodiscard]] bool drawsPolygon() const { return _tool == MaskTool::Polygon || _tool == MaskTool::FixedPolygon; }

    QTransform _transform;
    double _scale = 1;
    QPointF _origin;
    QSizeF _fitted;
    std::optional<QPointF> _downAt;
    std::optional<QPointF> _downScreen;
    Qt::MouseButtons _downButtons = Qt::NoButton;
    std::optional<QPointF> _dragTo;
    std::optional<QPointF> _panFrom;
    std::optional<QPointF> _viewPanFrom;  // points tool: a primary drag moves the view
    MaskPolygon _vertices;
    std::optional<QPointF> _hover;
    std::optional<qint64> _lastClick;

    QSizeF _viewSize;
    QSizeF _imageSize;
    ImageOrientation _orientation;
    MaskTool _tool = MaskTool::Points;
    bool _enabled = true;
    QElapsedTimer _steady;
    std::function<qint64()> _clock;
};

} // namespace zorv
