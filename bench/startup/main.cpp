// Time from starting a process to its first drawn frame: the studio (started the way the host
// program starts it, with the application library from the build) against a blank Qt Quick
// window. Each is a fresh process, so library loading and the engine's start are counted.
//
//   xvfb-run -a bench_startup [runs=5]
//   ZORV_BENCH_STEPS=1 xvfb-run -a bench_startup studio   (one start, with where its time goes,
//                                                          each start-up step's time included)
//   ZORV_BENCH_STEPS=1 xvfb-run -a bench_startup blank    (the same for the blank window)
//   ZORV_BENCH_STEPS=1 ZORV_BENCH_QML=/abs/file.qml xvfb-run -a bench_startup blank
//                                     (the blank window drawing that file: prices first-frame content)
//
// Prints the median of each and their ratio. The studio runs with a temporary home folder.

#include "host_window.h"
#include "system_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace zorv::host;

namespace {

// Tells the parent at the first frame and ends the process at once, as the host does. The frame is
// swapped on the render thread; the report goes from there, so a busy UI thread does not delay
// the time of a frame that is already on screen.
void reportFirstFrame(QQuickWindow *window)
{
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        std::printf("frame\n");
        std::fflush(stdout);
        std::_Exit(0);
    }, Qt::DirectConnection);
}

int runBlank(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    QGuiApplication app(argc, argv);
    const qint64 appMade = clock.elapsed();
    QQuickView view;
    view.setColor(QColor(0x16, 0x16, 0x16));
    view.setGeometry(10, 10, 1280, 720);
    if (qEnvironmentVariableIsSet("ZORV_BENCH_STEPS")) {
        QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&clock, appMade] {
            std::fprintf(stderr, "application object %lld ms, first frame %lld ms\n", static_cast<long long>(appMade),
                         static_cast<long long>(clock.elapsed()));
        }, Qt::DirectConnection);
    }
    // What a first frame's content costs on its own: the blank window drawing a given QML file.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    if (qEnvironmentVariableIsSet("ZORV_BENCH_QML"))
        view.setSource(QUrl::fromLocalFile(qEnvironmentVariable("ZORV_BENCH_QML")));
    reportFirstFrame(&view);
    view.show();
    return app.exec();
}

int runStudio(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    if (qEnvironmentVariableIsSet("ZORV_BENCH_STEPS"))
        QLoggingCategory::setFilterRules(QStringLiteral("studio.shell.startup.debug=true"));
    QtWebEngineQuick::initialize();
    const qint64 webInitialized = clock.elapsed();
    QGuiApplication app(argc, argv);
    const qint64 appMade = clock.elapsed();
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    auto *window = new HostWindow(HostProject::fromDataFolder(QStringLiteral(ZORV_BENCH_DATA_DIR)));
    window->registerAsyncChannel(QString::fromLatin1(kSystemStatsChannel), SystemStats::backgroundChannelHandler());
    if (!window->create(QStringLiteral("zorv_studio"), QPoint(10, 10), QSize(1280, 720)))
        return 1;
    const qint64 created = clock.elapsed();
    // Where the time goes, on the child's error output (ZORV_BENCH_STEPS=1).
    if (qEnvironmentVariableIsSet("ZORV_BENCH_STEPS")) {
        QObject::connect(window->window(), &QQuickWindow::frameSwapped, window->window(), [&clock, webInitialized, appMade, created] {
            std::fprintf(stderr, "web engine initialize %lld ms, application object %lld ms, window and library %lld ms, "
                         "first frame %lld ms\n",
                         static_cast<long long>(webInitialized), static_cast<long long>(appMade), static_cast<long long>(created),
                         static_cast<long long>(clock.elapsed()));
        }, Qt::DirectConnection);
    }
    reportFirstFrame(window->window());
    return app.exec();
}

double runOnce(const QString &mode, const QString &home)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {mode});
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
        child.waitForReadyRead(50);
        if (child.readAll().contains("frame"))
            break;
        if (clock.elapsed() > 60000)
            break;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    child.waitForFinished(5000);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "blank")
        return runBlank(argc, argv);
    if (mode == "studio")
        return runStudio(argc, argv);

    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir home;
    std::vector<double> blank;
    std::vector<double> studio;
    runOnce(QStringLiteral("studio"), home.path());  // the first start makes the profile's folders
    for (int i = 0; i < runs; ++i) {
        blank.push_back(runOnce(QStringLiteral("blank"), home.path()));
        studio.push_back(runOnce(QStringLiteral("studio"), home.path()));
    }
    const double b = median(blank);
    const double s = median(studio);
    std::printf("runs %d\nblank window first frame  %8.1f ms\nstudio first frame        %8.1f ms\nratio %.2fx\n",
                runs, b, s, s / b);
    return 0;
}
