// How the modeling queue panel copes with a long queue.
//
//   bench_queue_panel [jobs=500] [history=50] [idle_ms=1500]
//            (every UI-thread event over 8 ms, with its CPU time, on the error output)
//
// Writes a queue file of `jobs` waiting jobs and `history` finished ones, then on the UI thread:
// loads the queue, shows the studio's window as it is after sign-in (its root view with the menu
// strip and the queue's notice, the home screen whose app bar holds the queue chip), starts the web
// views' profile as the studio does once that screen has settled, and lets it idle for `idle_ms` (0: the
// panel opens at once and warms its fonts itself), opens the panel with a click on the
// chip as a user does (the rows made for the first time in that click's wake, the panel in the
// background while frames go on) and waits for its first frame, moves the last job to the top (one row move),
// scrolls to the end, lets the panel follow 200 changes of the job list in a row, opens it a
// second time, and last slides a bare surface of the panel's size in over a bare dimmer (the floor
// any full-window slide meets here). For each step it
// prints the wall time and the longest stall of the UI thread (the longest gap between the ticks
// of a 1 ms timer) while the step ran; for the panel's opening and the job's move also what the
// window's UI thread answers: the X window-manager ping (support/wm_ping_probe.h) and an event
// posted every 5 ms from another thread (support/posted_event_probe.h), longest stall and count of
// stalls over 16 ms. It runs in a real window (xcb, the threaded render loop, as the studio runs);
// QT_QPA_PLATFORM=offscreen gives the old offscreen figures, without the ping.
//
//   scripts/with-xvfb.sh dbus-run-session -- bench_queue_panel [jobs=500] [history=50] [idle_ms=1500]
//   scripts/with-xvfb.sh dbus-run-session -- bench_queue_panel series [runs=5]
//            (one process per run; the probes' figures as min / median / max, with an idle
//             stretch of the same length before the opening as the baseline)
//   bench_queue_panel queue-file <path> [jobs=500] [history=50]
//            (writes the same queue as a queue file for the shipped studio: studio.py beside this)

#include "core/navigator.h"
#include "core/qml_screen.h"
#include "core/service_container.h"
#include "net/api_config.h"
#include "projects/main_my_project_controller.h"
#include "shell/app_startup.h"
#include "shell/main_home_controller.h"
#include "shell/platform_menu_controller.h"
#include "modeling/modeling_queue_panel_controller.h"
#include "modeling/queue_indicator.h"
#include "modeling/modeling_queue_service.h"
#include "system/command_service.h"
#include "modeling/modeling_queue_store.h"
#include "ui/app_theme.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"
#include "ui/frame_pacer.h"
#include "ui/paced_incubation.h"
#include "support/posted_event_probe.h"
#include "support/wm_ping_probe.h"
#include "support/spread.h"
#include "screenshot.h"  // the tests' support library

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QDir>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QFile>
#include <QMetaEnum>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QProcess>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <cstdio>

using namespace zorv;

namespace {

// The longest gap between ticks of a 1 ms timer since the last reset, in full and without the
// time the scene graph spent drawing inside it. Offscreen, the software renderer draws on the UI
// thread (a full 1280 x 720 frame under the panel's dimmer takes tens of milliseconds there); the
// studio's window draws on its render thread, so the second figure is the one its users feel.
class StallMeter
{
public:
    struct Stall {
        qint64 full = 0;
        qint64 withoutDrawing = 0;
    };

    StallMeter()
    {
        _ticker.setInterval(1);
        _ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_ticker, &QTimer::timeout, [this] {
            const qint64 gapNs = _gap.nsecsElapsed();
            _gap.restart();
            _longest.full = std::max(_longest.full, gapNs / 1000000);
            _longest.withoutDrawing = std::max(_longest.withoutDrawing, (gapNs - _drawingNs) / 1000000);
            _drawingNs = 0;
        });
        _gap.start();
        _ticker.start();
    }

    // Counts the drawing of `window` (its render loop must draw on this thread to be subtracted).
    void watch(QQuickWindow *window)
    {
        // From the end of the sync to the swap: the drawing alone (polish and sync stay counted).
        QObject::connect(window, &QQuickWindow::afterSynchronizing, window, [this] { _drawing.start(); }, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            if (QThread::currentThread() == _ticker.thread())
                _drawingNs += _drawing.nsecsElapsed();
        }, Qt::DirectConnection);
    }

    void reset()
    {
        _longest = {};
        _drawingNs = 0;
        _gap.restart();
    }

    // Lets the ticker see the end of the step's last piece of work.
    QCoro::Task<Stall> longest()
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return _longest;
    }

private:
    QTimer _ticker;
    QElapsedTimer _gap;
    QElapsedTimer _drawing;
    qint64 _drawingNs = 0;
    Stall _longest;
};

// The longest single event the application delivered since the last reset, with what it was: a
// stall names its cause. Events whose handling ran an event loop of its own (it went idle inside)
// are no stall and are passed over.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class EventTimingApp : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    struct Longest {
        qint64 ns = 0;
        QString what;
    };

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!_watchingIdle && QAbstractEventDispatcher::instance()) {
            _watchingIdle = true;
            QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [this] { ++_idles; });
        }
        const int type = event->type();
        // A timer alone says little (the incubation's slices and every resumed coroutine are
        // timers): its owner's name says whose it is.
        QString receiverClass = QString::fromLatin1(receiver->metaObject()->className());
        if (const QObject *owner = receiver->parent(); owner && !owner->objectName().isEmpty())
            receiverClass += QStringLiteral(" of ") + owner->objectName();
        const quint64 idlesBefore = _idles;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuBefore = threadCpuNs();
        const bool handled = QGuiApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        // Every event over 8 ms on the error output, to line up with the render loop's timings.
        if (ns > 8000000 && _idles == idlesBefore)
            qInfo("event over 8 ms: %.1f ms (%.1f ms CPU) in %s %s", double(ns) / 1e6, double(threadCpuNs() - cpuBefore) / 1e6,
                  qPrintable(receiverClass), QMetaEnum::fromType<QEvent::Type>().valueToKey(type));
        if (ns > _longest.ns && _idles == idlesBefore)
            _longest = {ns, receiverClass + u' ' + QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(type))};
        return handled;
    }

    void reset() { _longest = {}; }
    [[nodiscard]] QString longestText() const
    {
        return QStringLiteral("%1 ms in %2").arg(double(_longest.ns) / 1e6, 0, 'f', 1).arg(_longest.what);
    }

private:
    bool _watchingIdle = false;
    quint64 _idles = 0;
    Longest _longest;
};

EventTimingApp *g_app = nullptr;

// The window's answers to the ping and to posted events over one step; off without an X server.
struct WindowProbes {
    bench::WmPingProbe ping;
    xcb_window_t window = 0;
    QObject receiver;
    bench::PostedEventProbe posted{&receiver};

    void find()
    {
        if (ping.connect())
            window = ping.findWindow(getpid());
    }
    void start()
    {
        posted.start();
        if (window)
            ping.start(window);
    }
    // Prints "figures-<tag> ping-longest ping-stalls posted-longest posted-stalls" for the series.
    void stop(const char *tag)
    {
        const bench::WmPingProbe::Figures f = window ? ping.stop() : bench::WmPingProbe::Figures{};
        posted.stop();
        std::printf("  window's answers: ping longest %.1f ms, %d stalls over 16 ms; posted event longest %.1f ms, %zu "
                    "stalls over 16 ms\n",
                    window ? f.longestMs : -1.0, f.stallsOver16, posted.worstMs(), posted.stalls().size());
        std::printf("figures-%s %.1f %d %.1f %zu\n", tag, window ? f.longestMs : -1.0, window ? f.stallsOver16 : -1,
                    posted.worstMs(), posted.stalls().size());
    }
};
std::unique_ptr<WindowProbes> g_probes;

ModelingJob job(int index, ModelingJobStatus status, const QDateTime &base)
{
    ModelingJob job;
    job.id = QStringLiteral("job-%1").arg(index, 4, 10, QLatin1Char('0'));
    job.ownerUserId = QStringLiteral("bench-user");
    job.projectPath = QStringLiteral("/projects/project-%1").arg(index % 40);
    job.projectName = QStringLiteral("Project %1").arg(index % 40);
    job.training = AppliedTrainingSettings(std::nullopt, TrainingSettings(QStringLiteral("default"), Json::object(), Json::object()), base);
    job.alignMode = index % 3 == 0 ? AlignMode::Realign : AlignMode::Auto;
    job.frames = QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    if (index % 5 == 0)
        job.maskSetId = QStringLiteral("set-1");
    job.createdAt = base.addSecs(index);
    job.status = status;
    if (status != ModelingJobStatus::Queued) {
        job.finishedAt = base.addSecs(index + 600);
        job.failureReason = status == ModelingJobStatus::Failed ? std::optional<StoredText>(StoredText(QStringLiteral("COLMAP stopped."))) : std::nullopt;
    }
    return job;
}

// Frames the window has shown. frameSwapped comes from the render thread when the render loop is
// threaded, so it is counted through a queued connection to an object that lives as long as the
// window, never awaited directly.
int g_framesShown = 0;

QCoro::Task<qint64> framesFor(QQuickView &view, int frames)
{
    QElapsedTimer clock;
    clock.start();
    const int target = g_framesShown + frames;
    while (g_framesShown < target) {
        view.update();
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    co_return clock.elapsed();
}

// `jobs` waiting jobs after `history` finished ones.
ModelingQueueSnapshot queueOf(int jobs, int history)
{
    const QDateTime base(QDate(2026, 12, 1), QTime(9, 0));
    ModelingQueueSnapshot snapshot;
    snapshot.autoStartNext = false;
    for (int i = 0; i < history; ++i)
        snapshot.jobs.append(job(i, i % 4 == 0 ? ModelingJobStatus::Failed : ModelingJobStatus::Completed, base));
    for (int i = history; i < history + jobs; ++i)
        snapshot.jobs.append(job(i, ModelingJobStatus::Queued, base));
    return snapshot;
}

bool writeQueueFile(const QString &path, const ModelingQueueSnapshot &snapshot)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ModelingQueueStore::encode(snapshot)) > 0;
}

QCoro::Task<int> run(int jobs, int history, int idleMs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("modeling_queue.json"));
    const ModelingQueueSnapshot snapshot = queueOf(jobs, history);
    if (!writeQueueFile(path, snapshot))
        co_return 1;

    StallMeter meter;
    QElapsedTimer clock;

    meter.reset();
    clock.start();
    ModelingQueueService::Dependencies deps;
    deps.store = std::make_unique<ModelingQueueStore>(path);
    deps.userId = [] { return std::optional<QString>(QStringLiteral("bench-user")); };
    deps.log = [](LogLevel, const QString &) {};
    CommandService commands;
    ModelingQueueService queue(commands, std::move(deps));
    co_await queue.init();
    const qint64 took1 = clock.elapsed();
    const StallMeter::Stall stall1 = co_await meter.longest();
    std::printf("load %d queued + %d finished jobs: %lld ms, longest UI-thread stall %lld ms (%lld ms without drawing)\n", jobs, history,
                took1, stall1.full, stall1.withoutDrawing);

    clock.restart();
    const QByteArray encoded = ModelingQueueStore::encode(snapshot);
    std::printf("encoding the queue file alone (every change saves it): %lld ms for %lld bytes\n", clock.elapsed(),
                qlonglong(encoded.size()));

    // The rows are first made by the click that opens the panel, as in the studio, where nothing
    // made them before: timed alone after that opening, not before it (which warmed their memory
    // and hid a third of the studio's stall).
    QueueScreenDefaults host;

    // The panel opens over the main screen, whose app bar holds the queue chip: the screen has
    // drawn text before the chip can be clicked, and the chip warms the panel's fonts in the
    // background once it shows.
    ServiceContainer::instance().putUnowned(&queue);
    // The chip as the studio's main screen has it: shown, warming the panel's fonts a second after
    // it shows, and opening the panel when clicked.
    ServiceContainer::instance().emplace<ModelingQueueIndicator>(&queue, &host, &studioDialogHost());
    // The window as the studio's: its root view (menu strip, page stack, the queue's notices) with
    // the home screen on it, whose app bar holds the chip. The panel opens over all of it, and
    // every frame of its opening draws all of it: on a software renderer that doubles a frame's
    // cost against a bare screen, and the rasteriser's threads share the cores with the UI thread.
    ServiceContainer &services = ServiceContainer::instance();
    auto *navigator = services.emplace<Navigator>();
    services.emplace<PlatformMenuController>(nullptr);
    MainHomeController home(MainHomeServices{});  // no analytics, account or cloud: an inert profile
    QQmlEngine::setObjectOwnership(&home, QQmlEngine::CppOwnership);
    navigator->addRoute({QStringLiteral("/home"), qmlScreenUrl(u"shell/MainAppScreen.qml"),
                         [&home](const QVariantMap &) {
                             return QVariantMap{{QStringLiteral("homeController"), QVariant::fromValue(&home)},
                                                // The library tab is made only when it is chosen.
                                                {QStringLiteral("libraryController"),
                                                 QVariant::fromValue(static_cast<MainMyProjectController *>(nullptr))}};
                         },
                         {}});
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    FramePacer::install(&view);  // as the studio's window
    PacedIncubation::install(view.engine());  // as the studio's engine, from the start
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 720);
    QObject frameCounter;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &frameCounter, [] { ++g_framesShown; }, Qt::QueuedConnection);
    view.setSource(qmlScreenUrl(u"shell/RootView.qml"));
    if (!view.rootObject()) {
        std::printf("the root view did not load: %s\n", qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
        co_return 1;
    }
    view.show();
    meter.watch(&view);
    studioDialogHost().setWindow(&view, view.engine());
    co_await framesFor(view, 2);
    g_probes = std::make_unique<WindowProbes>();
    g_probes->find();

    meter.reset();
    g_app->reset();
    clock.restart();
    navigator->pushNamed(QStringLiteral("/home"));
    QQuickItem *mainScreen = nullptr;
    while (!(mainScreen = test::findItem(view.contentItem(), QStringLiteral("mainAppScreen"))) && clock.elapsed() < 20000)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (!mainScreen) {
        std::printf("the home screen did not show\n");
        co_return 1;
    }
    co_await framesFor(view, 1);
    const qint64 screenShown = clock.elapsed();
    // Loading the studio's fonts and the chip's types belongs to the main screen's start.
    std::printf("home screen with the queue chip (the first text drawn): first frame after %lld ms\n", screenShown);
    // Once the first screen has settled the studio starts the web views' profile, and with it the
    // web engine's processes: forks of this process, whose cost the next frame would pay.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    startWebViewProfile(&view);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1000));  // its start goes on a while

    meter.reset();
    g_app->reset();
    co_await QCoro::sleepFor(std::chrono::milliseconds(idleMs));  // the user finds the chip
    // The same stretch as the opening below, nothing asked of the screen: the baseline.
    g_probes->start();
    co_await QCoro::sleepFor(std::chrono::milliseconds(400));
    g_probes->stop("idle");
    const StallMeter::Stall stallScreen = co_await meter.longest();
    std::printf("idle %d ms while the chip warms the panel's fonts: longest UI-thread stall %lld ms (%lld ms without drawing)\n",
                idleMs, stallScreen.full, stallScreen.withoutDrawing);
    std::printf("  longest event: %s\n", qPrintable(g_app->longestText()));


    meter.reset();
    g_app->reset();
    clock.restart();
    qInfo("step: open the panel");
    g_probes->start();
    // As the user does: the pointer comes to the chip and clicks it, each a window event of its
    // own, and the chip's click opens the panel the way the studio's does.
    QObject *panel = nullptr;
    if (auto *chip = test::findItem(mainScreen, QStringLiteral("queueIndicator")); chip && chip->isVisible()) {
        const QPoint at = chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint();
        QTest::mouseMove(&view, at);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at);
        // A popup: the window's root item owns it, and its surface lies in the window's overlay.
        while (!(panel = view.contentItem()->findChild<QObject *>(QStringLiteral("modelingQueuePanel"), Qt::FindDirectChildrenOnly))
               && clock.elapsed() < 20000)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    if (!panel) {
        auto *chip = test::findItem(mainScreen, QStringLiteral("queueIndicator"));
        std::printf("the panel did not open from the chip (%s)\n",
                    !chip ? "no chip" : chip->isVisible() ? "the click opened nothing" : "the chip is hidden");
        co_return 1;
    }
    std::unique_ptr<ModelingQueuePanelController> controller;  // the click's own goes with its panel
    const qint64 created = clock.elapsed();
    co_await framesFor(view, 1);
    const qint64 firstFrame = clock.elapsed();
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));  // the slide-in
    const StallMeter::Stall stall2 = co_await meter.longest();
    std::printf("open the panel: made in %lld ms, first frame after %lld ms, longest UI-thread stall %lld ms (%lld ms without drawing)\n",
                created, firstFrame, stall2.full, stall2.withoutDrawing);
    std::printf("  longest event: %s\n", qPrintable(g_app->longestText()));
    g_probes->stop("open");

    QQuickItem *list = test::findItem(view.contentItem(), QStringLiteral("queueBody"));

    co_await QCoro::sleepFor(std::chrono::milliseconds(300));  // past the slide-in
    meter.reset();
    g_app->reset();
    clock.restart();
    g_probes->start();
    qInfo("step: move the last job to the top");
    const QString last = queue.visibleQueued().last()->id;
    co_await queue.moveToTop(last);
    co_await framesFor(view, 2);
    const qint64 took3 = clock.elapsed();
    const StallMeter::Stall stall3 = co_await meter.longest();
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));  // the save that follows a move
    std::printf("move the last job to the top: %lld ms, longest UI-thread stall %lld ms (%lld ms without drawing)\n", took3,
                stall3.full, stall3.withoutDrawing);
    std::printf("  longest event: %s\n", qPrintable(g_app->longestText()));
    g_probes->stop("move");

    if (list) {
        meter.reset();
        clock.restart();
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        co_await framesFor(view, 2);
        const qint64 tookScroll = clock.elapsed();
        const StallMeter::Stall stallScroll = co_await meter.longest();
        std::printf("scroll to the end: %lld ms, longest UI-thread stall %lld ms (%lld ms without drawing)\n", tookScroll, stallScroll.full, stallScroll.withoutDrawing);
    }

    meter.reset();
    clock.restart();
    for (int i = 0; i < 200; ++i) {
        const QList<ModelingJobRef> queued = queue.visibleQueued();
        co_await queue.move(queued.first()->id, int(queued.size()) - 1);
        co_await framesFor(view, 1);
    }
    const qint64 took4 = clock.elapsed();
    const StallMeter::Stall stall4 = co_await meter.longest();
    std::printf("200 moves, a frame after each: %lld ms, longest UI-thread stall %lld ms (%lld ms without drawing)\n", took4,
                stall4.full, stall4.withoutDrawing);
    delete panel;
    co_await framesFor(view, 2);

    clock.restart();
    const QList<QueuePanelRow> rows = ModelingQueuePanelController::buildRows(queue, host);
    std::printf("building the panel's %lld rows alone, again: %lld ms\n", qlonglong(rows.size()), clock.elapsed());

    // Once the panel's types are loaded, an open costs only its objects.
    meter.reset();
    g_app->reset();
    clock.restart();
    controller = std::make_unique<ModelingQueuePanelController>(&queue, host);
    QObject *again = co_await ModelingQueuePanelController::openPanel(view.contentItem(), controller.get(), studioDialogHost());
    const qint64 createdAgain = clock.elapsed();
    co_await framesFor(view, 1);
    const qint64 firstFrameAgain = clock.elapsed();
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    const StallMeter::Stall stall5 = co_await meter.longest();
    std::printf("open the panel again: made in %lld ms, first frame after %lld ms, longest UI-thread stall %lld ms (%lld ms without drawing)\n",
                createdAgain, firstFrameAgain, stall5.full, stall5.withoutDrawing);
    std::printf("  longest event: %s\n", qPrintable(g_app->longestText()));
    queue.waitForSaves();
    delete again;
    co_await framesFor(view, 2);

    // The floor: the same 180 ms slide of a bare surface of the panel's size over a bare dimmer.
    // Every frame of it is a full-window software frame, whatever the panel holds. After the
    // openings: frames just before the click would take costs the studio's first opening pays.
    {
        QQmlComponent bareComponent(view.engine());
        bareComponent.setData("import QtQuick\n"
                              "Rectangle { color: '#40000000'\n"
                              "  Rectangle { id: sheet; width: 440; height: parent.height; color: '#202020'\n"
                              "    NumberAnimation on x { from: 1280; to: 840; duration: 180; easing.type: Easing.OutCubic } } }\n",
                              QUrl(QStringLiteral("qrc:/bench/BareSlide.qml")));
        meter.reset();
        g_app->reset();
        g_probes->start();
        std::unique_ptr<QObject> bare(bareComponent.create());
        if (auto *bareItem = qobject_cast<QQuickItem *>(bare.get())) {
            bareItem->setParentItem(view.contentItem());
            bareItem->setSize(view.contentItem()->size());
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(400));
        g_probes->stop("bare");
        const StallMeter::Stall stallBare = co_await meter.longest();
        std::printf("a bare surface slides in over a bare dimmer (the floor): longest UI-thread stall %lld ms (%lld ms without drawing)\n",
                    stallBare.full, stallBare.withoutDrawing);
        std::printf("  longest event: %s\n", qPrintable(g_app->longestText()));
        bare.reset();
        co_await framesFor(view, 2);
    }
    (void)ServiceContainer::instance().release<ModelingQueueService>();
    g_probes.reset();
    co_return 0;
}

int runSeries(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const char *const tags[] = {"idle", "bare", "open", "move"};
    const char *const titles[] = {"idle 400 ms over the main screen (baseline)",
                                  "a bare surface sliding in over a bare dimmer, 400 ms (the floor of any full-window slide)",
                                  "opening the queue panel (500 + 50 jobs)", "moving the last job to the top"};
    const char *const names[] = {"ping: longest stall ms", "ping: stalls over 16 ms", "posted event: longest wait ms",
                                 "posted event: stalls over 16 ms"};
    std::vector<std::vector<std::vector<double>>> values(4, std::vector<std::vector<double>>(4));
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        child.waitForFinished(300000);
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            for (int t = 0; t < 4; ++t) {
                if (!line.startsWith(QByteArray("figures-") + tags[t] + ' '))
                    continue;
                const QList<QByteArray> fields = line.split(' ');
                for (int f = 0; f < 4 && f + 1 < fields.size(); ++f)
                    values[t][f].push_back(fields[f + 1].toDouble());
            }
        }
    }
    std::printf("queue panel in a real window, %d runs (one process each); min / median / max; goal: no stall over 16 ms\n", runs);
    for (int t = 0; t < 4; ++t) {
        std::printf("%s\n", titles[t]);
        for (int f = 0; f < 4; ++f) {
            std::vector<double> v = values[t][f];
            if (v.empty()) {
                std::printf("  %-34s no figures (a run failed)\n", names[f]);
                continue;
            }
            std::sort(v.begin(), v.end());
            std::printf("  %-34s %7.1f / %7.1f / %7.1f  (%zu runs)\n", names[f], v.front(), bench::medianOf(v), v.back(), v.size());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    FramePacer::prepareProcess();  // as the studio starts: every window of this process, baselines too
    // The home screen keeps its feed in the profile and asks the account service for its cards:
    // a profile of the run's own, and a service root on loopback where nothing answers.
    QTemporaryDir profile;
    for (const char *folder : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(folder, QDir(profile.path()).filePath(QString::fromLatin1(folder)).toLocal8Bit());
    ApiConfig::Roots roots;
    roots.apiProd = roots.apiDev = QStringLiteral("http://127.0.0.1:9/v1");
    roots.cloudWebProd = roots.cloudWebDev = QStringLiteral("http://127.0.0.1:9");
    ApiConfig::setRoots(roots);
    if (argc > 1 && qstrcmp(argv[1], "series") == 0)
        return runSeries(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "queue-file") == 0) {
        // The same queue for the shipped studio (studio.py): jobs of nobody in particular, which
        // every signed-in user sees, as a queue made while nobody was signed in.
        QCoreApplication app(argc, argv);
        ModelingQueueSnapshot snapshot = queueOf(argc > 3 ? atoi(argv[3]) : 500, argc > 4 ? atoi(argv[4]) : 50);
        for (ModelingJob &queued : snapshot.jobs)
            queued.ownerUserId.reset();
        return writeQueueFile(QString::fromLocal8Bit(argv[2]), snapshot) ? 0 : 1;
    }
    // The web engine's processes start as in the studio; they load no page here, and a run as
    // root (a container) has them refuse their sandbox.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QtWebEngineQuick::initialize();  // as the studio starts: its windows share one GL context with the viewer's
    EventTimingApp app(argc, argv);
    g_app = &app;
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    AppTheme::installFonts();
    const int jobs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    const int history = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 50;
    const int idleMs = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 1500;
    return QCoro::waitFor(run(jobs, history, idleMs));
}
