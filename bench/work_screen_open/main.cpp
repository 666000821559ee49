// Opens a generated project of 2,000 frames into the project work screen (offscreen, the real QML
// page over the real session) and measures how long the UI thread goes without returning to its
// event loop from the moment the page is made until the project has loaded, the page's content is
// ready and the screen has drawn both (support/ui_busy_probe.h: every event handled longer than
// 8 ms is listed).
//
//   bench_work_screen_open [frames=2000] [split] [route]
//
// "route" opens the page the way the studio does: through the studio's routes, after the library
// screen's route, which starts compiling the work screen's content while the library shows.

#include "core/platform_paths.h"
#include "core/qml_screen.h"
#include "projects/log_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"
#include "settings/panel_settings_service.h"
#include "shell/main_app_bar_controller.h"
#include "shell/routes.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "ui/dialog_host.h"
#include "ui/paced_incubation.h"
#include "workspace/work_screen_controller.h"
#include "support/ui_busy_probe.h"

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
#include <QTimer>

#include <algorithm>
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    bench::ProbedApplication<QGuiApplication> app(argc, argv);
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
    ProjectController ownSession;
    LogController log;
    TextFileController text;
    WorkScreenController::Dependencies deps;
    deps.session = &ownSession;
    deps.panels = &panels;
    WorkScreenController ownController(WorkScreenArguments{project, 1, QStringLiteral("Bench Project"), false, false},
                                       std::move(deps));
    MainAppBarController appBar(/*isProjectScreen=*/true, {}, [] { return std::optional<Json>(); },
                                [] { return std::optional<Json>(); });

    // Made before the routes: the library's route finds the engine to compile the screen ahead with.
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    PacedIncubation::install(view.engine());  // as the studio's engine
    // The page takes the window's size, as the studio's page stack gives its pages theirs (sized
    // by the root, the view would shrink to the page's zero size).
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 720);
    if (route)
        DialogHost::instance().setWindow(&view, view.engine());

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
    ProjectController *session = route ? ProjectController::to() : &ownSession;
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
    view.show();

    // An idle loop first: what the machine itself costs the UI thread.
    app.probe.start();
    {
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    app.probe.stop();
    app.probe.print("idle for 1 s (baseline)");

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
    clock.start();
    app.exec();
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
    return openedAt < 0 || readyAt < 0 ? 1 : 0;
}
