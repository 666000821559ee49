// Opens a generated project of 2,000 frames into the project work screen (the real QML page over
// the real session, in a real window: the xcb platform, the threaded render loop and the GL the X
// server offers, as the studio runs) and measures the UI thread's stalls from the moment the page
// is made until the project has loaded, the page's content is ready and the screen has drawn both.
// Three probes watch at once: the X window-manager ping answered by the window
// (support/wm_ping_probe.h), an event posted every 5 ms from another thread
// (support/posted_event_probe.h), and the UI thread's own longest event (support/ui_busy_probe.h:
// every event handled longer than 8 ms is listed, which says where a stall's time went).
//
//   scripts/with-xvfb.sh dbus-run-session -- bench_work_screen_open [frames=2000] [split] [route]
//   scripts/with-xvfb.sh dbus-run-session -- bench_work_screen_open series [runs=5] [frames=2000,20000,blank]
//   scripts/with-xvfb.sh dbus-run-session -- bench_work_screen_open blank
//
// "route" opens the page the way the studio does: through the studio's routes, after the library
// screen's route, which starts compiling the work screen's content while the library shows.
// "series" starts one process per opening (route), `runs` times for each project size in turn, and
// prints each probe's longest stall and its count of stalls over 16 ms as min / median / max, with
// the idle second before the opening as the baseline. "blank" in the sizes (or alone) measures a
// blank window of the same size redrawn every frame: the stall floor that one software swap of
// the whole window sets.

#include "core/platform_paths.h"
#include "core/qml_screen.h"
#include "projects/log_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"
#include "results/qwil_service.h"
#include "results/viewer_page_factory.h"
#include "settings/panel_settings_service.h"
#include "shell/main_app_bar_controller.h"
#include "shell/routes.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "system/command_service.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "ui/frame_pacer.h"
#include "ui/paced_incubation.h"
#include "workspace/work_screen_controller.h"
#include "support/ui_busy_probe.h"
#include "support/posted_event_probe.h"
#include "support/wm_ping_probe.h"
#include "support/spread.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <vector>
#include <cstdio>
#include <memory>

using namespace zorv;

namespace {

void generate(const QString &project, int frames)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    for (int i = 0; i < frames; ++i) {
        const QString path = QStringLiteral("%1/colmap/input/input%2/IMG_%3.jpg")
                                 .arg(project)
                                 .arg(i % 4 + 1)
                                 .arg(i, 5, 10, QLatin1Char('0'));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(jpeg);
    }
}

// The figures a child prints on its "figures" lines, in this order.
constexpr int kFigureCount = 5;
const char *const kFigureNames[kFigureCount] = {"ping: longest stall ms", "ping: stalls over 16 ms",
                                                 "posted event: longest wait ms", "posted event: stalls over 16 ms",
                                                 "UI thread: longest single event ms"};

void printFigures(const char *tag, const bench::WmPingProbe::Figures &ping, const bench::PostedEventProbe &posted,
                  const bench::UiBusyProbe &busy)
{
    std::printf("%s %.1f %d %.1f %zu %.1f\n", tag, ping.longestMs, ping.stallsOver16, posted.worstMs(),
                posted.stalls().size(), busy.longest().wallMs);
}

// Shows the window and waits until it is on the screen and has drawn, so the probes see the page,
// not the map; then finds it for the ping. 0 (said on the error output) without an X server.
xcb_window_t showForProbes(QQuickView &view, bench::WmPingProbe &ping)
{
    view.show();
    {
        QEventLoop shown;
        QTimer::singleShot(500, &shown, &QEventLoop::quit);
        shown.exec();
    }
    xcb_window_t window = 0;
    if (ping.connect())
        window = ping.findWindow(getpid());
    if (!window)
        std::fprintf(stderr, "the window was not found on an X server: the ping probe needs one\n");
    return window;
}

int runSeries(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QStringList sizes = QString::fromLatin1(argc > 3 ? argv[3] : "2000,20000,blank").split(QLatin1Char(','));
    std::printf("opening a project in the work screen through the studio's route; %d runs per size, sizes in turn; "
                "min / median / max\n", runs);
    // [size][phase: 0 idle, 1 opening][figure] -> one value per run
    std::vector<std::vector<std::vector<std::vector<double>>>> values(
        sizes.size(), std::vector<std::vector<std::vector<double>>>(2, std::vector<std::vector<double>>(kFigureCount)));
    for (int run = 0; run < runs; ++run) {
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const QStringList args = sizes[i] == QLatin1String("blank") ? QStringList{sizes[i]}
                                                                         : QStringList{sizes[i], QStringLiteral("route")};
            child.start(QCoreApplication::applicationFilePath(), args);
            child.waitForFinished(300000);
            const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
            for (const QByteArray &line : lines) {
                const int phase = line.startsWith("figures-idle ") ? 0 : line.startsWith("figures-open ") ? 1 : -1;
                if (phase < 0)
                    continue;
                const QList<QByteArray> fields = line.split(' ');
                for (int f = 0; f < kFigureCount && f + 1 < fields.size(); ++f)
                    values[i][phase][f].push_back(fields[f + 1].toDouble());
            }
        }
    }
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        for (int phase = 0; phase < 2; ++phase) {
            if (sizes[i] == QLatin1String("blank"))
                std::printf("blank window of the same size, %s\n",
                            phase == 0 ? "idle second" : "redrawn every frame for 1.5 s (the floor: one whole-window swap)");
            else
                std::printf("%s frames, %s\n", qPrintable(sizes[i]),
                            phase == 0 ? "idle second before the opening (baseline)" : "opening (goal: no stall over 16 ms)");
            for (int f = 0; f < kFigureCount; ++f) {
                std::vector<double> v = values[i][phase][f];
                if (v.empty()) {
                    std::printf("  %-38s no figures (a run failed)\n", kFigureNames[f]);
                    continue;
                }
                std::sort(v.begin(), v.end());
                std::printf("  %-38s %7.1f / %7.1f / %7.1f  (%zu runs)\n", kFigureNames[f], v.front(), bench::medianOf(v), v.back(),
                            v.size());
            }
        }
    }
    return 0;
}

// The floor under the opening's figures: a window of the same size, platform and render loop that
// does nothing but draw a new frame every vsync, so every frame costs one swap of the whole window
// and nothing else. Same probes, same idle second first.
int runBlank(int argc, char **argv)
{
    bench::ProbedApplication<QGuiApplication> app(argc, argv);
    QTemporaryDir folder;
    const QString page = folder.filePath(QStringLiteral("Blank.qml"));
    {
        QFile file(page);
        file.open(QIODevice::WriteOnly);
        file.write("import QtQuick\n"
                   "Rectangle {\n"
                   "    id: root\n"
                   "    property bool animating: false\n"
                   "    color: \"#1c1c1c\"\n"
                   "    // A one-pixel change each frame: the window is redrawn and swapped whole.\n"
                   "    Rectangle { width: 1; height: 1; color: \"#1d1d1d\"\n"
                   "        NumberAnimation on x { running: root.animating; from: 0; to: 100;\n"
                   "                               duration: 1000; loops: Animation.Infinite } }\n"
                   "}\n");
    }
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 720);
    view.setSource(QUrl::fromLocalFile(page));
    if (view.status() != QQuickView::Ready)
        return 1;
    int drawn = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { ++drawn; });
    bench::WmPingProbe ping;
    const xcb_window_t window = showForProbes(view, ping);
    if (!window)
        return 1;
    QObject receiver;
    bench::PostedEventProbe posted(&receiver);
    const auto measure = [&](const char *tag, bool animating, int ms) {
        view.rootObject()->setProperty("animating", animating);
        drawn = 0;
        app.probe.start();
        posted.start();
        ping.start(window);
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        const bench::WmPingProbe::Figures figures = ping.stop();
        posted.stop();
        app.probe.stop();
        std::printf("%s: %d frames drawn\n", tag, drawn);
        printFigures(tag, figures, posted, app.probe);
    };
    measure("figures-idle", false, 1000);
    measure("figures-open", true, 1500);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    FramePacer::prepareProcess();  // as the studio starts: every window of this process, baselines too
    if (argc > 1 && qstrcmp(argv[1], "series") == 0)
        return runSeries(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "blank") == 0)
        return runBlank(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    bench::ProbedApplication<QGuiApplication> app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        std::fprintf(stderr, "warning: platform %s is not the studio's; run under an X server\n",
                     qPrintable(QGuiApplication::platformName()));
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    QTemporaryDir profile;
    PlatformPaths::setRoot(profile.path());
    const QString project = profile.filePath(QStringLiteral("Bench Project"));
    generate(project, frames);

    // "route": the page comes from the studio's own route, with the image controller, the frame
    // strip and the input sources panel the studio gives it; otherwise from the controllers alone.
    bool split = false;
    bool route = false;
    for (int i = 2; i < argc; ++i) {
        split = split || qstrcmp(argv[i], "split") == 0;
        route = route || qstrcmp(argv[i], "route") == 0;
    }

    PanelSettingsService panels(profile.filePath(QStringLiteral("panel_settings.json")));
    panels.init();
    CommandService commands;
    ProjectController ownSession(commands);
    LogController log(commands);
    TextFileController text;
    ViewerPageFactory viewers(QwilService::instance(), commands, /*studio=*/nullptr, nullptr);
    WorkScreenController::Dependencies deps;
    deps.session = &ownSession;
    deps.panels = &panels;
    deps.viewers = &viewers;
    WorkScreenController ownController(WorkScreenArguments{project, 1, QStringLiteral("Bench Project"), false, false},
                                       std::move(deps));
    MainAppBarController appBar(/*isProjectScreen=*/true, {}, [] { return std::optional<Json>(); },
                                [] { return std::optional<Json>(); });

    // Made before the routes: the library's route finds the engine to compile the screen ahead with.
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    PacedIncubation::install(view.engine());  // as the studio's engine
    FramePacer::install(&view);               // and window
    // The page takes the window's size, as the studio's page stack gives its pages theirs (sized
    // by the root, the view would shrink to the page's zero size).
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 720);
    if (route)
        studioDialogHost().setWindow(&view, view.engine());

    QUrl page = qmlScreenUrl(u"workspace/ProjectScreenRenewal.qml");
    QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue(&ownController)},
                           {QStringLiteral("appBarController"), QVariant::fromValue(&appBar)},
                           {QStringLiteral("logController"), QVariant::fromValue(&log)},
                           {QStringLiteral("textController"), QVariant::fromValue(&text)}};
    if (route) {
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        QObject::connect(navigator, &Navigator::stackRequest,
                         [&](Navigator::Operation, const QUrl &url, const QVariantMap &given) {
                             page = url;
                             properties = given;
                         });
        navigator->pushNamed(QStringLiteral("/new_project"));
        navigator->pushNamed(QStringLiteral("/project"), {{QStringLiteral("projectPath"), project},
                                                          {QStringLiteral("projectId"), 1},
                                                          {QStringLiteral("projectName"), QStringLiteral("Bench Project")}});
    }
    auto *controller = qobject_cast<WorkScreenController *>(properties.value(QStringLiteral("controller")).value<QObject *>());
    ProjectController *session = route ? ServiceContainer::instance().find<ProjectController>() : &ownSession;
    if (!controller || !session) {
        std::fprintf(stderr, "the work screen's route gave no controller\n");
        return 1;
    }

    view.setInitialProperties(properties);

    QElapsedTimer clock;
    int drawn = 0;
    qint64 openedAt = -1;
    qint64 firstFrameAt = -1;
    qint64 readyAt = -1;
    // Stops once the project is open and the content made, after the screen has drawn them.
    const auto stopWhenSettled = [&] {
        if (openedAt >= 0 && readyAt >= 0)
            QTimer::singleShot(300, &app, &QGuiApplication::quit);
    };
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
        ++drawn;
        if (firstFrameAt < 0)
            firstFrameAt = clock.nsecsElapsed();
    });
    QObject::connect(session, &ProjectController::projectOpened, [&] {
        openedAt = clock.nsecsElapsed();
        stopWhenSettled();
    });
    QTimer::singleShot(20000, &app, &QGuiApplication::quit);

    // The window is up before the page comes, as the studio's is when a project opens: its first
    // expose is not the page's cost.
    bench::WmPingProbe ping;
    const xcb_window_t window = showForProbes(view, ping);
    if (!window)
        return 1;
    QObject receiver;
    bench::PostedEventProbe posted(&receiver);

    // An idle loop first: what the machine itself costs the UI thread.
    app.probe.start();
    posted.start();
    ping.start(window);
    {
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const bench::WmPingProbe::Figures idlePing = ping.stop();
    posted.stop();
    app.probe.stop();
    app.probe.print("idle for 1 s (baseline)");
    printFigures("figures-idle", idlePing, posted, app.probe);

    // The page is made from an event, as the studio's navigation makes it, so making it counts.
    // With "split", the page's types are loaded in one event first (what a later page of the same
    // kind no longer pays), and the page is made from them in the next.
    std::unique_ptr<QQmlComponent> types;
    qint64 typesLoaded = 0;
    if (split) {
        QTimer::singleShot(0, &app, [&] {
            types = std::make_unique<QQmlComponent>(view.engine(), page);
            typesLoaded = clock.nsecsElapsed();
        });
    }
    bool loaded = true;
    qint64 created = 0;
    QTimer::singleShot(0, &app, [&] {
        view.setSource(page);
        created = clock.nsecsElapsed();
        if (view.status() != QQuickView::Ready) {
            loaded = false;
            QGuiApplication::quit();
            return;
        }
        QObject *root = view.rootObject();
        const auto readyNow = [&, root] {
            if (readyAt < 0 && root->property("ready").toBool()) {
                readyAt = clock.nsecsElapsed();
                stopWhenSettled();
            }
        };
        // Read a loop pass after the change, which is when the screen can draw it.
        auto *readyCheck = new QTimer(root);
        readyCheck->setSingleShot(true);
        readyCheck->setInterval(0);
        QObject::connect(readyCheck, &QTimer::timeout, root, readyNow);
        QQmlProperty(root, "ready").connectNotifySignal(readyCheck, SLOT(start()));
        readyNow();
        view.show();
    });
    app.probe.start();
    posted.start();
    ping.start(window);
    clock.start();
    app.exec();
    const bench::WmPingProbe::Figures openPing = ping.stop();
    posted.stop();
    app.probe.stop();
    if (!loaded) {
        std::fprintf(stderr, "the work screen did not load\n");
        return 1;
    }

    std::printf("frames in project:        %d\n", frames);
    if (split)
        std::printf("page types loaded in:     %.1f ms\n", typesLoaded / 1e6);
    std::printf("page made by:             %.1f ms\n", created / 1e6);
    std::printf("first frame drawn after:  %.1f ms\n", firstFrameAt < 0 ? -1.0 : firstFrameAt / 1e6);
    std::printf("project opened after:     %.1f ms\n", openedAt < 0 ? -1.0 : openedAt / 1e6);
    std::printf("content ready after:      %.1f ms\n", readyAt < 0 ? -1.0 : readyAt / 1e6);
    std::printf("screen frames drawn:      %d\n", drawn);
    std::printf("inputs found:             %s\n", controller->hasInputSources() ? "yes" : "no");
    std::printf("page size:                %.0f x %.0f\n", view.rootObject()->width(), view.rootObject()->height());
    app.probe.print("from the page's making to the end (goal: busy span <= 16 ms)");
    std::printf("ping stalls over 16 ms:");
    for (double ms : openPing.stallsMs)
        std::printf(" %.0f", ms);
    std::printf("\nposted-event stalls over 16 ms:");
    for (double ms : posted.stalls())
        std::printf(" %.0f", ms);
    std::printf("\n");
    printFigures("figures-open", openPing, posted, app.probe);
    return openedAt < 0 || readyAt < 0 ? 1 : 0;
}
