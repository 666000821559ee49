// What the engine installation screen costs while it waits for the user and while it installs, in
// a real window: the platform and render loop the program itself gets (xcb under an X server, the
// threaded render loop, whatever GL the server offers), never the offscreen platform.
//
//   scripts/with-xvfb.sh dbus-run-session -- bench_installation_idle [runs=5] [seconds=3] [page.qml]
//
// Each round measures, one window on screen at a time and in turn: a blank window of the same size
// (the baseline: what any shown window costs here), the screen waiting for the user, the screen
// installing, and, when a page file is given, that page waiting and installing (to set an older or
// a trial page beside the built one in the same run). Per window: frames per second, the share of one core the
// whole process used (render thread included), and the UI thread's answer time to an event posted
// every 10 ms from another thread (a stall shows as a late answer). Printed as min / median / max
// over the rounds, with each series' CPU against the blank window's.

#include "engine/engine_installation_controller.h"
#include "ui/frame_pacer.h"
#include "support/posted_event_probe.h"
#include "support/spread.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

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

struct Sample {
    double fps = 0;
    double cpu = 0;  // % of one core
    double stallMs = 0;
    int late = 0;
};

struct Series {
    QString label;
    QQuickView *view = nullptr;
    std::vector<Sample> samples;
};

void waitMs(int ms)
{
    // A real event loop that sleeps between events: processEvents with a time limit never waits,
    // so it would count its own spinning as the screen's.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Sample measure(QQuickView &view, int seconds, bench::PostedEventProbe &probe)
{
    int frames = 0;
    const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; },
                                             Qt::DirectConnection);
    probe.start();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    waitMs(seconds * 1000);
    const double wall = double(clock.elapsed()) / 1000.0;
    const double cpu = (cpuSeconds() - cpuBefore) / wall * 100.0;
    probe.stop();
    QObject::disconnect(connection);
    return {frames / wall, cpu, probe.worstMs(), probe.late()};
}

template<typename Get>
void printRow(const char *name, const std::vector<Sample> &samples, Get get, const char *format)
{
    std::vector<double> values;
    for (const Sample &s : samples)
        values.push_back(get(s));
    std::sort(values.begin(), values.end());
    const double median = bench::medianOf(values);
    std::printf("    %-26s", name);
    std::printf(format, values.front());
    std::printf(" / ");
    std::printf(format, median);
    std::printf(" / ");
    std::printf(format, values.back());
    std::printf("\n");
}

QString renderLoopNote;
QtMessageHandler previousHandler = nullptr;

// Keeps the scene graph's own words about which render loop and GL renderer it picked.
void keepSceneGraphInfo(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "qt.scenegraph.general") == 0) {
        if (message.contains(QLatin1String("render loop")) || message.startsWith(QLatin1String("GL_RENDERER")))
            renderLoopNote += (renderLoopNote.isEmpty() ? QString() : QStringLiteral("; ")) + message.trimmed();
        return;
    }
    previousHandler(type, context, message);
}

std::unique_ptr<QQuickView> screenView(EngineInstallationController &controller, const QUrl &page)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    FramePacer::install(view.get());  // as the studio's window
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
    view->setSource(page);
    if (view->status() != QQuickView::Ready) {
        for (const QQmlError &error : view->errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return nullptr;
    }
    view->resize(1280, 720);
    return view;
}

} // namespace

int main(int argc, char **argv)
{
    FramePacer::prepareProcess();  // as the studio starts: every window of this process, baselines too
    QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.general.debug=true"));
    previousHandler = qInstallMessageHandler(keepSceneGraphInfo);
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = std::max(1, args.value(1, QStringLiteral("5")).toInt());
    const int seconds = std::max(1, args.value(2, QStringLiteral("3")).toInt());
    const QString trialPage = args.value(3);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        std::fprintf(stderr, "warning: the offscreen platform draws nothing the user would see; run under an X server\n");

    EndlessInstall install;
    const auto makeController = [&install] {
        return std::make_unique<EngineInstallationController>(
            [] {}, [&install](EngineStatusCallback status, EngineProgressCallback progress) {
                return endlessInstall(&install, std::move(status), std::move(progress));
            },
            [] { return std::optional<QString>(); });
    };
    auto idleController = makeController();
    auto installingController = makeController();
    auto trialController = makeController();

    QQuickView blank;
    blank.setColor(QColor("#1E2330"));
    blank.setResizeMode(QQuickView::SizeRootObjectToView);
    blank.resize(1280, 720);

    std::unique_ptr<QQuickView> idle = screenView(*idleController, EngineInstallationController::pageUrl());
    std::unique_ptr<QQuickView> installing = screenView(*installingController, EngineInstallationController::pageUrl());
    auto trialInstallingController = makeController();
    std::unique_ptr<QQuickView> trial;
    std::unique_ptr<QQuickView> trialInstalling;
    if (!trialPage.isEmpty()) {
        trial = screenView(*trialController, QUrl::fromLocalFile(trialPage));
        trialInstalling = screenView(*trialInstallingController, QUrl::fromLocalFile(trialPage));
    }
    if (!idle || !installing || (!trialPage.isEmpty() && (!trial || !trialInstalling))) {
        std::fprintf(stderr, "screen did not load\n");
        return 1;
    }
    installingController->startInstallation();
    if (trialInstalling)
        trialInstallingController->startInstallation();

    std::vector<Series> series{{QStringLiteral("blank window"), &blank, {}},
                               {QStringLiteral("screen waiting"), idle.get(), {}},
                               {QStringLiteral("screen installing"), installing.get(), {}}};
    if (trial) {
        series.push_back({QStringLiteral("page %1 waiting").arg(trialPage), trial.get(), {}});
        series.push_back({QStringLiteral("page %1 installing").arg(trialPage), trialInstalling.get(), {}});
    }

    // The GL the render thread got, asked on that thread within its first frame.
    QString glRenderer;
    QObject::connect(idle.get(), &QQuickWindow::beforeRendering, idle.get(), [&glRenderer, view = idle.get()] {
        if (!glRenderer.isEmpty())
            return;
        if (QOpenGLContext *context = QOpenGLContext::currentContext()) {
            glRenderer = QString::fromLatin1(reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER)));
        } else {
            glRenderer = QStringLiteral("no GL context (graphics API %1)").arg(int(view->rendererInterface()->graphicsApi()));
        }
    }, Qt::DirectConnection);

    QObject receiver;
    bench::PostedEventProbe probe(&receiver, 10);
    for (int round = 0; round < runs; ++round) {
        for (Series &s : series) {
            s.view->show();
            waitMs(1000);  // past the first frames and the window manager's settling
            s.samples.push_back(measure(*s.view, seconds, probe));
            s.view->hide();
            waitMs(200);
        }
    }

    std::printf("platform %s, %s, GL renderer %s; window 1280x720; %d rounds of %d s, min / median / max\n",
                qPrintable(QGuiApplication::platformName()),
                renderLoopNote.isEmpty() ? "render loop not reported" : qPrintable(renderLoopNote),
                qPrintable(glRenderer), runs, seconds);
    const std::vector<Sample> &base = series.front().samples;
    for (const Series &s : series) {
        std::printf("  %s\n", qPrintable(s.label));
        printRow("frames/s", s.samples, [](const Sample &x) { return x.fps; }, "%6.1f");
        printRow("% of a core", s.samples, [](const Sample &x) { return x.cpu; }, "%6.1f");
        if (&s != &series.front()) {
            // Round by round against the blank window measured just before it.
            std::vector<Sample> extra;
            for (size_t i = 0; i < s.samples.size(); ++i)
                extra.push_back({0, s.samples[i].cpu - base[i].cpu, 0, 0});
            printRow("% of a core over blank", extra, [](const Sample &x) { return x.cpu; }, "%6.1f");
        }
        printRow("worst posted-event wait ms", s.samples, [](const Sample &x) { return x.stallMs; }, "%6.1f");
        printRow("waits over 16 ms", s.samples, [](const Sample &x) { return double(x.late); }, "%6.0f");
    }
    return 0;
}

#include "main.moc"
