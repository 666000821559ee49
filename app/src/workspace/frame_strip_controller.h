#pragma once

#include "analytics/analytics.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

class QQuickItem;

namespace zorv {

class ImageController;

// The frame strip's own logic: the thumbnail ratio and geometry, the scroll offset (kept here so
// that it survives the strip being rebuilt), the keyboard map and the thumbnail action. The frames,
// the selection and the frame actions are ImageController's; the strip only calls them.
//
// The work screen makes one and hands it to FrameListRenewal as its `scrollController`. UI thread
// only; the ratio is measured from the first frame's header on a worker thread.
class FrameStripController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ImageController *imageController READ imageController WRITE setImageController NOTIFY
                   imageControllerChanged FINAL)
    Q_PROPERTY(int defaultWidth READ defaultWidth WRITE setDefaultWidth NOTIFY defaultSizeChanged FINAL)
    Q_PROPERTY(int defaultHeight READ defaultHeight WRITE setDefaultHeight NOTIFY defaultSizeChanged FINAL)
    Q_PROPERTY(double thumbnailRatio READ thumbnailRatio NOTIFY thumbnailRatioChanged FINAL)
    Q_PROPERTY(bool ratioMeasured READ ratioMeasured NOTIFY thumbnailRatioChanged FINAL)
    // The list's scroll offset in pixels from its left edge (margin included).
    Q_PROPERTY(double offset READ offset WRITE setOffset NOTIFY offsetChanged FINAL)

public:
    static constexpr double kMargin = 8;      // around the list and between thumbnails
    static constexpr double kKeepVisible = 20; // of the neighbouring frame when scrolling to a frame

    explicit FrameStripController(QObject *parent = nullptr);

    [[nodiscard]] ImageController *imageController() const { return _images; }
    void setImageController(ImageController *images);
    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }

    [[nodiscard]] int defaultWidth() const { return _defaultWidth; }
    [[nodiscard]] int defaultHeight() const { return _defaultHeight; }
    void setDefaultWidth(int width);
    void setDefaultHeight(int height);
    [[nodiscard]] double thumbnailRatio() const { return _ratio; }
    [[nodiscard]] bool ratioMeasured() const { return _ratioMeasured; }
    [[nodiscard]] double offset() const { return _offset; }
    void setOffset(double offset);

    // Width of one list slot: the thumbnail fills the list's height (less the margins) at the
    // thumbnail ratio, followed by the gap. Never below 1.
    [[nodiscard]] Q_INVOKABLE static double itemExtent(double listHeight, double ratio);
    // The offset that keeps the same frames in view when the extent changes.
    [[nodiscard]] Q_INVOKABLE static double rescaledOffset(double offset, double oldExtent, double newExtent);
    // Where to scroll so that frame `index` is in view with 20 pixels of its neighbour, starting
    // from `from` (the pending target of a running animation, else the current offset), held
    // within 0 and `maxOffset`.
    [[nodiscard]] Q_INVOKABLE static double scrollTarget(int index, double extent, double viewport, double from,
                                                         double maxOffset);

    // Measures the ratio again from the first visible frame (forgetting the measured flag).
    Q_INVOKABLE void remeasureRatio();
    // After a build: measures when there are frames and the ratio is not measured yet.
    Q_INVOKABLE void measureRatioIfNeeded();

    // One key press while the strip has the focus. Answers {"handled": bool, "scrollTo": index or
    // -1, "animated": bool}; an unhandled key passes on (focus traversal and the like).
    Q_INVOKABLE QVariantMap handleKey(int key, int modifiers, bool autoRepeat);
    // Goes to the next (or previous) blurry frame as a plain move; answers its index or -1.
    Q_INVOKABLE int goToBlurryFrame(bool forward);

    // The "use as thumbnail" action: warns without a shown image, else makes the thumbnail and
    // says whether it worked, in dialogs over `context`.
    QCoro::Task<bool> useAsThumbnail(QQuickItem *context);
    Q_INVOKABLE QCoro::QmlTask useAsThumbnailQml(QQuickItem *context);

signals:
    void imageControllerChanged();
    void defaultSizeChanged();
    void thumbnailRatioChanged();
    void offsetChanged();

private:
    QCoro::Task<> measureRatio();
    void applyDefaultRatio();
    void setRatio(double ratio, bool measured);
    void plainMove(int index);

    QPointer<ImageController> _images;
    Analytics _analytics;
    int _defaultWidth = 1920;
    int _defaultHeight = 1080;
    double _ratio = 16.0 / 9.0;
    bool _ratioMeasured = false;
    double _offset = 0;
    quint64 _measureGeneration = 0;  // a measurement of an older list is dropped
};

// Shift and Control as the keyboard reports them at the moment of a click or key press.
class ModifierKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ModifierKeys(QObject *parent = nullptr) : QObject(parent) {}
    [[nodiscard]] Q_INVOKABLE static bool isShiftPressed();
    [[nodiscard]] Q_INVOKABLE static bool isControlPressed();
};

} // namespace zorv
