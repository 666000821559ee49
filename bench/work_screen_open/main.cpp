// Opens a generated project of 2,000 frames into the project work screen (offscreen, the real QML
// page over the real session) and measures how long the UI thread goes without turning its event
// loop from the moment the page is made until the project has loaded and the screen has drawn it.
//
//   bench_work_screen_open [frames=2000]
//
// Prints the time until the session has opened the project, the number of frames drawn meanwhile,
// and the longest gap between two ticks of a 1 ms timer on the UI thread.

#include "core/platform_paths.h"
#include "core/qml_screen.h"
#include "projects/log_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"
#include "settings/panel_settings_service.h"
#include "shell/main_app_bar_controller.h"
#include "workspace/work_screen_controller.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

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
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    QTemporaryDir profile;
    PlatformPaths::setRoot(profile.path());
    const QString project = profile.filePath(QStringLiteral("Bench Project"));
    generate(project, frames);

    PanelSettingsService panels(profile.filePath(QStringLiteral("panel_settings.json")));
    panels.init();
    ProjectController session;
    LogController log;
    TextFileController text;
    WorkScreenController::Dependencies deps;
    deps.session = &session;
    deps.panels = &panels;
    WorkScreenController controller(WorkScreenArguments{project, 1, QStringLiteral("Bench Project"), false, false},
                                    std::move(deps));
    MainAppBarController appBar(/*isProjectScreen=*/true, {}, [] { return std::optional<Json>(); },
                                [] { return std::optional<Json>(); });

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)},
                               {QStringLiteral("appBarController"), QVariant::fromValue(&appBar)},
                               {QStringLiteral("logController"), QVariant::fromValue(&log)},
                               {QStringLiteral("textController"), QVariant::fromValue(&text)}});
    view.resize(1280, 720);

    qint64 longest = 0;
    qint64 last = 0;
    int drawn = 0;
    // Every gap over 8 ms: where it ended (ms from the page's making) and how long it was.
    QList<std::pair<double, double>> gaps;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        if (now - last > 8'000'000) {
            gaps.append({now / 1e6, (now - last) / 1e6});
            if (qEnvironmentVariableIsSet("BENCH_MONOTONIC")) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::fprintf(stderr, "gap end monotonic %ld.%09ld length %.1f ms\n", long(ts.tv_sec), ts.tv_nsec, (now - last) / 1e6);
            }
        }
        last = now;
    });
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { ++drawn; });
    qint64 openedAt = -1;
    QObject::connect(&session, &ProjectController::projectOpened, [&] {
        openedAt = clock.nsecsElapsed();
        // Let the screen draw what the open changed before stopping.
        QTimer::singleShot(300, &app, &QGuiApplication::quit);
    });
    QTimer::singleShot(20000, &app, &QGuiApplication::quit);

    clock.start();
    view.setSource(qmlScreenUrl(u"workspace/ProjectScreenRenewal.qml"));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "the work screen did not load\n");
        return 1;
    }
    const qint64 created = clock.nsecsElapsed();
    view.show();
    // From here on the session opens the project (after the first frame) while the screen runs.
    last = clock.nsecsElapsed();
    ticker.start();
    app.exec();

    std::printf("frames in project:        %d\n", frames);
    std::printf("project opened after:     %.1f ms\n", openedAt < 0 ? -1.0 : openedAt / 1e6);
    std::printf("screen frames drawn:      %d\n", drawn);
    std::printf("page made in:             %.1f ms (one stall, before the first frame)\n", created / 1e6);
    std::printf("longest UI-thread stall:  %.1f ms (from the first frame to the end)\n", longest / 1e6);
    std::printf("inputs found:             %s\n", controller.hasInputSources() ? "yes" : "no");
    for (const auto &[at, length] : gaps)
        std::printf("  gap of %5.1f ms ending at %7.1f ms\n", length, at);
    return openedAt < 0 ? 1 : 0;
}
