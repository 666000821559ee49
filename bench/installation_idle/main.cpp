// What the engine installation screen costs while it waits for the user and while it installs:
// frames drawn per second and the share of one core the process uses, each over a few seconds,
// also while the window is out of sight.
//
//   xvfb-run -a bench_installation_idle [seconds=3]

#include "engine/engine_installation_controller.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

using namespace zorv;

namespace {

// An installation that reports a download and then never ends.
class EndlessInstall : public QObject
{
    Q_OBJECT

signals:
    void never();
};

QCoro::Task<bool> endlessInstall(EndlessInstall *install, EngineStatusCallback status, EngineProgressCallback progress)
{
    status({QStringLiteral("engine_progress_downloading_total"), QStringLiteral("Downloading"), 1, 10});
    progress(0.3);
    co_await qCoro(install, &EndlessInstall::never);
    co_return true;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void measure(const char *label, QQuickView &view, int seconds)
{
    int frames = 0;
    const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // A real event loop that sleeps between events: processEvents with a time limit never waits,
    // so it would count its own spinning as the screen's.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = double(clock.elapsed()) / 1000.0;
    QObject::disconnect(connection);
    std::printf("%-12s %6.1f frames/s, %5.1f %% of a core\n", label, frames / wall,
                (cpuSeconds() - cpuBefore) / wall * 100.0);
}

} // namespace

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    EndlessInstall install;
    EngineInstallationController controller(
        [] {}, [&install](EngineStatusCallback status, EngineProgressCallback progress) {
            return endlessInstall(&install, std::move(status), std::move(progress));
        },
        [] { return std::optional<QString>(); });
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
    view.setSource(EngineInstallationController::pageUrl());
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "screen did not load\n");
        return 1;
    }
    view.resize(1280, 720);
    view.show();
    // Settle after the first frames.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    measure("idle", view, seconds);
    // The window out of sight (hidden here; minimised on a desktop): nothing to draw, and nothing
    // should tick either.
    view.hide();
    measure("idle hidden", view, seconds);
    view.show();
    controller.startInstallation();
    measure("installing", view, seconds);
    return 0;
}

#include "main.moc"
