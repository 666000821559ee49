// Opens a source of 2,000 full-HD frames into the frame strip and walks through it, measuring how
// long the UI thread goes without turning its event loop.
//
//   bench_frame_strip [frames=2000] [width=1920] [height=1080] [viewWidth=1280]
//
// For each step it prints the wall time and the longest stall of the UI thread (a 1 ms timer
// measures the gaps between its ticks): loading and showing the source until the visible
// thumbnails are decoded, walking 300 frames with the arrow key held (auto-repeat), selecting all
// frames and back, and walking with single presses that glide the list.

#include "core/json.h"
#include "core/qml_screen.h"
#include "inputs/frame_selection.h"
#include "inputs/image_controller.h"
#include "ui/app_theme.h"
#include "workspace/frame_strip_controller.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <cstdio>

using namespace zorv;

namespace {

// A plain folder as the open project: the bench times the strip, not the session.
class BenchProject : public FrameProject
{
public:
    explicit BenchProject(QString path) : _path(std::move(path)) {}
    [[nodiscard]] QString projectPath() const override { return _path; }
    [[nodiscard]] QString sourceImageFolder() const override { return {}; }
    // Unlocked inputs and the unconditional yes from canRemoveFrames mean this stub never refuses
    // an edit, so no question to the user can hold up a run.
    [[nodiscard]] bool inputsLocked() const override { return false; }
    [[nodiscard]] bool is360Project() const override { return false; }
    void loadDirectoryTree() override {}
    QCoro::Task<bool> canRemoveFrames(QQuickItem *, QStringList) override { co_return true; }
    void showRestoreConflict(int) override {}
    void clearResultSelection() override {}

private:
    QString _path;
};

// No camera facts: exiftool runs would swamp the figures.
class NoTags : public MediaTags
{
public:
    QCoro::Task<Json> imageTags(QString) override { co_return Json::object(); }
    QCoro::Task<Json> groupedTags(QString) override { co_return Json::object(); }
    QCoro::Task<std::vector<Json>> groupedTagsOfMany(QStringList) override { co_return std::vector<Json>{}; }
    QCoro::Task<std::optional<VideoResolution>> videoResolution(QString) override { co_return std::nullopt; }
};

// Both controllers are required properties, so the root can only be created with them supplied as
// initial properties. run() finds the strip by the object name set here, so the two must change
// together.
const QByteArray kScreen = R"(
import QtQuick
import Zorv.Studio

Rectangle {
    required property ImageController imageController
    required property FrameStripController stripController
    color: "#161616"
    FrameListRenewal {
        objectName: "strip"
        anchors.fill: parent
        imageController: parent.imageController
        scrollController: parent.stripController
    }
}
)";

// The longest gap between ticks of a 1 ms timer since the last reset.
class StallMeter
{
public:
    StallMeter()
    {
        _ticker.setInterval(1);
        _ticker.setTimerType(Qt::PreciseTimer);
        // A busy UI thread delivers the tick late, and restart() returns the whole time since the
        // previous one. If the thread is blocked for 40 ms, the next tick reads about 40 and
        // _longest rises to that; undisturbed ticks read about 1.
        QObject::connect(&_ticker, &QTimer::timeout, [this] { _longest = std::max(_longest, _gap.restart()); });
        _gap.start();
        _ticker.start();
    }
    void reset()
    {
        _longest = 0;
        // Restarting the gap as well keeps time from before the step out of its first tick.
        _gap.restart();
    }
    QCoro::Task<qint64> longest()
    {
        // A stall at the very end of a step is recorded only when the next tick is delivered, so
        // the event loop gets 20 ms to deliver it before the figure is read. The figure is not
        // cleared here; the next step has to call reset().
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return _longest;
    }

private:
    QTimer _ticker;
    QElapsedTimer _gap;
    qint64 _longest = 0;
};

// Resumes after the window has presented count more frames. The update() request matters: a scene
// in which nothing changes draws no frame, and the wait for frameSwapped would not end.
QCoro::Task<> frames(QQuickView &view, int count)
{
    for (int i = 0; i < count; ++i) {
        view.update();
        co_await qCoro(&view, &QQuickWindow::frameSwapped);
    }
}

// Visible tiles whose picture is decoded, and visible tiles in all.
std::pair<int, int> decodedTiles(QQuickItem *list)
{
    int ready = 0;
    int shown = 0;
    QList<QQuickItem *> images;
    QList<QQuickItem *> pending{list};
    // Walks the visual tree with an explicit stack, because delegates sit at varying depths below
    // the list. The order of the visit does not matter, as the tiles are only counted.
    while (!pending.isEmpty()) {
        QQuickItem *next = pending.takeLast();
        images << next;
        pending << next->childItems();
    }
    for (QQuickItem *item : std::as_const(images)) {
        // The image type is matched by class name because its C++ class is private to Qt Quick;
        // subclasses match too. isVisible() is also false when an ancestor is hidden.
        if (!item->inherits("QQuickImage") || !item->isVisible())
            continue;
        const QString source = item->property("source").toUrl().toString();
        if (!source.endsWith(u".jpg") || source.contains(u"ic_checkbox"))
            continue;
        const QPointF inList = item->mapToItem(list, QPointF(0, 0));
        // Tiles the list keeps outside its viewport are skipped, by horizontal position only. In a
        // list 1,280 wide, a tile 120 wide at x = -121 is left out, while one at x = -50 counts as
        // shown.
        if (inList.x() + item->width() < 0 || inList.x() > list->width())
            continue;
        ++shown;
        // Status 1 is Image.Ready. A picture that is still loading or has failed counts as shown
        // but not as ready, so it keeps the caller waiting.
        if (item->property("status").toInt() == 1)
            ++ready;
    }
    return {ready, shown};
}

// sendEvent() delivers synchronously, so the key handlers have run by the time this returns, and
// the events can live on the stack. The window passes them to the item with active focus, which
// run() sets beforehand.
void pressKey(QQuickView &view, int key, bool autoRepeat)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(&view, &release);
}

// Runs the steps in a fixed order on one window, each starting from the state the last one left.
// Gives 0 when all steps ran and 1 when the files, the screen or its items could not be set up; a
// long stall is only printed and does not change the result.
QCoro::Task<int> run(int count, QSize size, int viewWidth)
{
    QTemporaryDir dir;
    const QString project = dir.path();
    const QString folder = project + QStringLiteral("/colmap/input/input1");
    QDir().mkpath(folder);
    {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, QColor(30, 90, 160));
        gradient.setColorAt(1, QColor(220, 160, 40));
        painter.fillRect(image.rect(), gradient);
        for (int i = 0; i < 200; ++i)
            painter.drawLine((i * 97) % size.width(), 0, (i * 57) % size.width(), size.height());
        painter.end();
        // The picture is encoded once and the same bytes are written to every file, so the frames
        // differ in name only and the setup avoids thousands of encodes.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 85);
        QDir().mkpath(project + QStringLiteral("/colmap/input/input2"));
        for (int i = 0; i < 200; ++i) {
            // The number is padded to five digits, so 7 gives frame_2_00007.jpg and sorting by
            // name keeps the frames in numeric order.
            QFile file(project + QStringLiteral("/colmap/input/input2/frame_2_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
                co_return 1;
        }
        for (int i = 0; i < count; ++i) {
            QFile file(folder + QStringLiteral("/frame_1_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
                co_return 1;
        }
        std::printf("%d frames of %dx%d, %lld KiB each\n", count, size.width(), size.height(),
                    qint64(jpeg.size() / 1024));
    }

    ImageController::Dependencies hooks;
    hooks.project = std::make_shared<BenchProject>(project);
    hooks.tags = std::make_shared<NoTags>();
    // The controllers are declared before the view, so they are destroyed after it and outlive the
    // QML that refers to them.
    ImageController images(hooks);
    FrameStripController strip;

    QQuickView view;
    // Has to come before setData(), since the import of Zorv.Studio is resolved when the component
    // is compiled.
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(viewWidth, 240);
    QQmlComponent component(view.engine());
    component.setData(kScreen, qmlScreenUrl(u"BenchInline.qml"));
    QObject *root = component.createWithInitialProperties(
        {{QStringLiteral("imageController"), QVariant::fromValue(&images)},
         {QStringLiteral("stripController"), QVariant::fromValue(&strip)}});
    // Null when the QML did not compile or the root could not be created; the component's error
    // text then says why.
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        co_return 1;
    }
    view.setContent(component.url(), &component, item);
    view.show();
    co_await frames(view, 2);
    // The object name frameListView is not in kScreen, so it has to come from inside
    // FrameListRenewal. Renaming it there ends the bench with 1.
    QQuickItem *list = item->findChild<QQuickItem *>(QStringLiteral("frameListView"));
    QQuickItem *stripItem = item->findChild<QQuickItem *>(QStringLiteral("strip"));
    if (!list || !stripItem)
        co_return 1;
    // Without active focus the simulated arrow keys would not reach the strip, and the walking
    // steps would time an idle list.
    stripItem->forceActiveFocus();

    StallMeter meter;
    QElapsedTimer clock;
    qint64 worst = 0;

    {
        // The parts of showing a source that run on the UI thread, without a view.
        ImageController bare(hooks);
        QElapsedTimer part;
        part.start();
        co_await bare.loadExistingImages(project);
        // restart() returns the elapsed time and begins again at zero, so each figure covers only
        // the call before it.
        const qint64 loadMs = part.restart();
        const std::vector<bool> flags = FrameExclusion::excludedFlags(project, bare.lists()->sourceMap().value(QStringLiteral("input1")));
        const qint64 flagsMs = part.restart();
        bare.selectSource(QStringLiteral("input1"));
        const qint64 selectMs = part.restart();
        std::printf("  without a view: load %lld ms, excluded flags of %zu frames %lld ms, select %lld ms\n", loadMs,
                    flags.size(), flagsMs, selectMs);
    }

    // 1. Open the source and wait until the thumbnails on show are decoded.
    meter.reset();
    clock.start();
    co_await images.loadExistingImages(project);
    const qint64 listed = clock.elapsed();
    QElapsedTimer selecting;
    selecting.start();
    images.selectSource(QStringLiteral("input1"));
    std::printf("  listed after %lld ms; selecting the source took %lld ms on the UI thread\n", listed,
                selecting.elapsed());
    std::pair<int, int> tiles{0, 0};
    // Ends once every tile on show is ready, or after 2,000 frames, in which case the line below
    // prints the incomplete count. The test for more than zero tiles matters: before the first
    // delegates exist the pair is {0, 0}, which would otherwise pass as finished.
    for (int i = 0; i < 2000; ++i) {
        co_await frames(view, 1);
        tiles = decodedTiles(list);
        if (tiles.second > 0 && tiles.first == tiles.second)
            break;
    }
    // Read before longest(), whose 20 ms wait would otherwise be added to the step's time.
    const qint64 openTook = clock.elapsed();
    const qint64 openStall = co_await meter.longest();
    worst = std::max(worst, openStall);
    std::printf("open %d frames into the strip: %lld ms until %d of %d visible thumbnails are decoded, "
                "longest UI-thread stall %lld ms\n",
                images.lists()->frameCount(), openTook, tiles.first, tiles.second, openStall);

    // 1b. Switch between the sources of 2,000 and 200 frames, as the explorer does.
    {
        meter.reset();
        qint64 slowest = 0;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer one;
            one.start();
            // input1 is on show at this point, so the even rounds start with input2 and each call
            // is a real switch. Round 9 selects input1 again, which the later steps rely on for
            // the long list.
            images.selectSource(i % 2 == 0 ? QStringLiteral("input2") : QStringLiteral("input1"));
            co_await frames(view, 1);
            slowest = std::max(slowest, one.elapsed());
        }
        const qint64 switchStall = co_await meter.longest();
        worst = std::max(worst, switchStall);
        std::printf("switch sources 10 times: slowest switch and frame %lld ms, longest UI-thread stall %lld ms\n",
                    slowest, switchStall);
    }

    // 2. Hold the right arrow: 300 auto-repeat presses, a frame after each.
    meter.reset();
    clock.restart();
    // The next press waits for a presented frame, so the pace is set by rendering and not by a
    // keyboard's repeat rate.
    for (int i = 0; i < 300; ++i) {
        pressKey(view, Qt::Key_Right, /*autoRepeat=*/true);
        co_await frames(view, 1);
    }
    const qint64 walkTook = clock.elapsed();
    const qint64 walkStall = co_await meter.longest();
    worst = std::max(worst, walkStall);
    std::printf("hold the arrow key for 300 frames (now at frame %d): %lld ms, longest UI-thread stall %lld ms\n",
                images.selection()->previewIndex() + 1, walkTook, walkStall);

    // 3. Select all frames and back.
    meter.reset();
    clock.restart();
    // The first call flips the selection and the second flips it back, with a frame after each so
    // that the redrawing of the tiles is measured too.
    images.selection()->toggleSelectAll();
    co_await frames(view, 1);
    images.selection()->toggleSelectAll();
    co_await frames(view, 1);
    const qint64 allTook = clock.elapsed();
    const qint64 allStall = co_await meter.longest();
    worst = std::max(worst, allStall);
    std::printf("select all %d frames and back: %lld ms, longest UI-thread stall %lld ms\n", images.lists()->frameCount(),
                allTook, allStall);

    // 4. Single presses glide the list; 40 of them, 50 ms apart.
    meter.reset();
    clock.restart();
    for (int i = 0; i < 40; ++i) {
        pressKey(view, Qt::Key_Right, /*autoRepeat=*/false);
        // Waits by time rather than by frame, which leaves the animation free to run between
        // presses. The step therefore takes at least 40 x 50 = 2,000 ms, and the stall is the
        // figure to read.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    const qint64 glideTook = clock.elapsed();
    const qint64 glideStall = co_await meter.longest();
    worst = std::max(worst, glideStall);
    std::printf("40 single presses with gliding scrolls: %lld ms, longest UI-thread stall %lld ms\n", glideTook,
                glideStall);

    // 5. Jump to the far end of the list (a drag of the scroll bar) and wait for its thumbnails.
    meter.reset();
    clock.restart();
    strip.setOffset(0);
    // The largest offset that still fills the viewport: with a content width of 200,000 and a list
    // 1,280 wide, contentX becomes 198,720. It is set by property name because the list's C++
    // class is private to Qt Quick.
    list->setProperty("contentX", list->property("contentWidth").toDouble() - list->width());
    // A frame is awaited before the first count, so the tiles counted belong to the new position
    // and not to the one just left.
    for (int i = 0; i < 2000; ++i) {
        co_await frames(view, 1);
        tiles = decodedTiles(list);
        if (tiles.second > 0 && tiles.first == tiles.second)
            break;
    }
    const qint64 jumpTook = clock.elapsed();
    const qint64 jumpStall = co_await meter.longest();
    worst = std::max(worst, jumpStall);
    std::printf("jump to the end: %lld ms until %d of %d visible thumbnails are decoded, longest UI-thread "
                "stall %lld ms\n",
                jumpTook, tiles.first, tiles.second, jumpStall);

    std::printf("longest UI-thread stall over all steps: %lld ms (goal: at most 16 ms)\n", worst);
    // The root goes first, while the component, the view and the controllers its bindings use
    // still exist.
    delete root;
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is read when QGuiApplication is constructed, so the default has to be in place
    // before that. A value already set in the environment wins, which allows a run in a real
    // window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    AppTheme::installFonts();
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int width = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1920;
    const int height = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 1080;
    const int viewWidth = argc > 4 ? QString::fromLocal8Bit(argv[4]).toInt() : 1280;
    // waitFor() turns an event loop until the coroutine finishes, so timers, key handling and
    // rendering work without app.exec(). The result of run() becomes the exit code.
    return QCoro::waitFor(run(count, QSize(width, height), viewWidth));
}
