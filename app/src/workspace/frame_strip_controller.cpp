/*
 * Keeps the frame strip's thumbnail ratio and scroll offset, does the slot geometry and turns key
 * presses into calls on the image controller. A new image controller or a change of its visible
 * frames starts a ratio measurement on a worker thread; until one succeeds, the ratio comes from
 * the default width and height or stays as it was. Key handling moves the preview or selection
 * itself but only reports where to scroll, leaving the scrolling to the caller. Code that resumes
 * after an await checks that its objects still exist before using them.
 */
#include "workspace/frame_strip_controller.h"

#include "core/background_work.h"
#include "inputs/image_controller.h"
#include "ui/dialog_util.h"

#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QImageReader>
#include <QQuickItem>

#include <algorithm>
#include <cmath>

namespace zorv {

namespace {

// Width over height of an image from its header; none for an unreadable file or a ratio outside
// 0.1 to 10 (a broken header more likely than a real picture).
std::optional<double> headerRatio(const QString &file)
{
    QImageReader reader(file);
    // The format is judged by the file's bytes, so a picture with the wrong extension can still be
    // measured.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // An unreadable file gives an invalid size of -1 by -1, which this catches together with a
    // zero height that would divide by zero below.
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    const double ratio = double(size.width()) / double(size.height());
    if (ratio < 0.1 || ratio > 10)
        return std::nullopt;
    return ratio;
}

} // namespace

FrameStripController::FrameStripController(QObject *parent) : QObject(parent) {}

void FrameStripController::setImageController(ImageController *images)
{
    if (_images == images)
        return;
    // Drops every connection from the old lists to this object; otherwise changes in the old
    // controller's frames would go on triggering measurements here.
    if (_images)
        disconnect(_images->lists(), nullptr, this, nullptr);
    _images = images;
    if (_images) {
        connect(_images->lists(), &ImageSourceLists::visibleFramesChanged, this, [this] {
            // An emptied list is ignored, so the strip keeps its last ratio instead of jumping
            // back to the default.
            if (_images && _images->lists()->frameCount() > 0)
                remeasureRatio();
        });
    }
    emit imageControllerChanged();
    if (_images && _images->lists()->frameCount() > 0)
        remeasureRatio();
    else
        applyDefaultRatio();
}

void FrameStripController::setDefaultWidth(int width)
{
    if (_defaultWidth == width)
        return;
    _defaultWidth = width;
    emit defaultSizeChanged();
    // A measured ratio outranks the defaults; new default sizes are stored but change the ratio
    // only while none is measured.
    if (!_ratioMeasured)
        applyDefaultRatio();
}

void FrameStripController::setDefaultHeight(int height)
{
    if (_defaultHeight == height)
        return;
    _defaultHeight = height;
    emit defaultSizeChanged();
    if (!_ratioMeasured)
        applyDefaultRatio();
}

void FrameStripController::setOffset(double offset)
{
    // qFuzzyCompare is relative and hardly ever matches when one side is 0, the usual offset at
    // the left edge; adding 1 to both sides makes the comparison work there.
    if (qFuzzyCompare(_offset + 1.0, offset + 1.0))
        return;
    _offset = offset;
    emit offsetChanged();
}

void FrameStripController::setRatio(double ratio, bool measured)
{
    // The flag counts as a change too, because both properties share one signal: a measurement
    // that confirms the current ratio must still announce that it is now measured.
    if (qFuzzyCompare(_ratio, ratio) && _ratioMeasured == measured)
        return;
    _ratio = ratio;
    _ratioMeasured = measured;
    emit thumbnailRatioChanged();
}

void FrameStripController::applyDefaultRatio()
{
    if (_defaultWidth > 0 && _defaultHeight > 0)
        setRatio(double(_defaultWidth) / double(_defaultHeight), /*measured=*/false);
}

double FrameStripController::itemExtent(double listHeight, double ratio)
{
    // A list 106 high at 16:9 leaves 106 - 16 = 90 for the thumbnail, so 160 wide plus the gap of
    // 8 gives 168. A list lower than the two margins counts as height 0 and gives 8.
    return std::max(1.0, std::max(0.0, listHeight - 2 * kMargin) * ratio + kMargin);
}

double FrameStripController::rescaledOffset(double offset, double oldExtent, double newExtent)
{
    if (oldExtent <= 0)
        return std::max(0.0, offset);
    // Scales by slots: offset 840 at extent 168 is five slots in, and at extent 88 becomes 440,
    // again five slots.
    return std::max(0.0, offset * newExtent / oldExtent);
}

double FrameStripController::scrollTarget(int index, double extent, double viewport, double from, double maxOffset)
{
    // With extent 168, frame 5 spans 848 to 1008, the gap left out. In a viewport of 500, starting
    // from 0 scrolls to 1008 + 20 - 500 = 528, starting from 900 scrolls back to 848 - 20 = 828,
    // and starting from 528 stays put.
    const double left = kMargin + index * extent;
    const double right = left + extent - kMargin;
    double target = from;
    if (left - kKeepVisible < from)
        target = left - kKeepVisible;
    else if (right + kKeepVisible > from + viewport)
        target = right + kKeepVisible - viewport;
    // The inner max keeps the upper bound from falling below 0 when the content is narrower than
    // the viewport; std::clamp requires ordered bounds.
    return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

void FrameStripController::remeasureRatio()
{
    // Must be cleared first, as measureRatioIfNeeded returns at once while the flag is set. The
    // old ratio stays in use until the read ends.
    _ratioMeasured = false;
    measureRatioIfNeeded();
}

void FrameStripController::measureRatioIfNeeded()
{
    if (_ratioMeasured)
        return;
    if (!_images || _images->lists()->frameCount() == 0) {
        applyDefaultRatio();
        return;
    }
    // The task is not awaited: a QCoro task starts right away and runs on by itself. The check
    // above ensures there is a first frame to read.
    measureRatio();
}

QCoro::Task<> FrameStripController::measureRatio()
{
    const quint64 generation = ++_measureGeneration;
    QPointer<FrameStripController> self(this);
    // The path is copied before the await, so the worker needs neither the controller nor its
    // list, which may change meanwhile.
    const QString first = _images->lists()->visibleFrames().first();
    QFuture<std::optional<double>> reading = runInBackground(&headerRatio, first);
    const std::optional<double> ratio = co_await reading;
    // Applied only while the strip still exists and no newer list asked again; a failed read keeps
    // the ratio and is tried again after the next build.
    if (!self || generation != _measureGeneration || !ratio)
        co_return;
    setRatio(*ratio, /*measured=*/true);
}

void FrameStripController::plainMove(int index)
{
    // Callers must have checked _images beforehand, as goToBlurryFrame and handleKey do.
    if (_images->selection()->multiSelectMode())
        _images->selection()->moveFramePreview(index);
    else
        _images->selection()->selectFrameOnly(index);
}

int FrameStripController::goToBlurryFrame(bool forward)
{
    if (!_images)
        return -1;
    const int index = _images->blur()->adjacentBlurryFrame(forward);
    // A negative index means there is nowhere to go: nothing moves, and handleKey passes the -1 on
    // as "don't scroll".
    if (index >= 0)
        plainMove(index);
    return index;
}

QVariantMap FrameStripController::handleKey(int key, int modifiers, bool autoRepeat)
{
    QVariantMap result{{QStringLiteral("handled"), false},
                       {QStringLiteral("scrollTo"), -1},
                       {QStringLiteral("animated"), false}};
    // With no frames every key is left unhandled, so the strip doesn't swallow keys it can't act
    // on.
    if (!_images || _images->lists()->frameCount() == 0)
        return result;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    const auto handled = [&result](int scrollTo = -1, bool animated = false) {
        result[QStringLiteral("handled")] = true;
        result[QStringLiteral("scrollTo")] = scrollTo;
        result[QStringLiteral("animated")] = animated;
        return result;
    };

    switch (key) {
    case Qt::Key_Space:
        // Holding the key down toggles once; the repeats are still reported as handled so that
        // they don't pass on.
        if (!autoRepeat)
            _images->selection()->toggleFramePreview();
        return handled();
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Without a blur result Tab stays unhandled and keeps its normal job of moving the focus.
        if (!_images->blur()->hasBlurResult())
            return result;
        if (autoRepeat)
            return handled();
        // Shift+Tab can arrive as Backtab or as Tab with Shift set; both go backwards.
        const bool forward = key == Qt::Key_Tab && !shift;
        return handled(goToBlurryFrame(forward), /*animated=*/true);
    }
    case Qt::Key_Escape:
        if (!_images->selection()->multiSelectMode())
            return result;
        if (!autoRepeat)
            _images->selection()->exitMultiSelectMode();
        return handled();
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int preview = _images->selection()->previewIndex();
        int target = 0;
        // With no preview yet, either arrow starts at frame 0, with or without Shift.
        if (preview < 0) {
            plainMove(0);
        } else {
            // Held within the list: with 10 frames, Right on index 9 gives min(9, 10) = 9, which
            // equals the preview, so the key is handled without a move or a scroll.
            target = key == Qt::Key_Left ? std::max(0, preview - 1)
                                         : std::min(_images->lists()->frameCount() - 1, preview + 1);
            if (target == preview)
                return handled();
            if (shift)
                _images->selection()->extendFrameSelection(target);
            else
                plainMove(target);
        }
        // A held arrow asks for direct jumps; only the first press is animated.
        return handled(target, /*animated=*/!autoRepeat);
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        return handled();
    default:
        return result;
    }
}

QCoro::Task<bool> FrameStripController::useAsThumbnail(QQuickItem *context)
{
    QPointer<FrameStripController> self(this);
    QPointer<QQuickItem> view(context);
    if (!_images || _images->shown()->file().isEmpty()) {
        co_await DialogUtil::showAlertDialog(context, QStringLiteral("warning"),
                                             QStringLiteral("frame_thumbnail_select_first"));
        co_return false;
    }
    _analytics.ga(QStringLiteral("click_save_thumbnail"));
    _analytics.amplitude(QStringLiteral("click_save_thumbnail"));
    // Kept apart from _images, which may be set to another controller during the save; the reload
    // must go to the one that saved.
    QPointer<ImageController> images = _images.data();
    const bool saved = co_await images->thumbnail()->saveSelectedImageAsThumbnail();
    // A null context is allowed, so only a context that was given and has since been destroyed
    // counts as gone. The result is still returned, just without a dialog.
    if (!self || !images || (context && !view))
        co_return saved;
    if (saved) {
        images->lists()->reloadDirectoryTree();
        co_await DialogUtil::showAlertDialog(context, QStringLiteral("success"),
                                             QStringLiteral("image_saved_as_thumbnail"));
    } else {
        co_await DialogUtil::showAlertDialog(context, QStringLiteral("error"),
                                             QStringLiteral("frame_thumbnail_save_failed"));
    }
    co_return saved;
}

QCoro::QmlTask FrameStripController::useAsThumbnailQml(QQuickItem *context)
{
    return useAsThumbnail(context);
}

bool ModifierKeys::isShiftPressed()
{
    // Asks the window system for the present state, unlike keyboardModifiers(), which reflects the
    // last events received.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool ModifierKeys::isControlPressed()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

} // namespace zorv
