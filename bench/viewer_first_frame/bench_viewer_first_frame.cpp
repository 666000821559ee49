// Time to the first frame of a splat model: the studio's viewer page (controller, bridge, load
// scripts, keyboard focus) against the bare bundled page loading the same file by itself, in the
// same kind of web view, from the same local file server (the studio's own, on its own thread).
// Runs alternate (each side first in every other pair) so both see the same machine load;
// min/median/max of each are printed with the ratio of the medians, and the medians of the page's
// milestones (script run, load asked, the result's size check answered, its download asked and
// done, model parsed, first frame, shown).
//
// Needs an X server for WebGL:
//   QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --ignore-gpu-blocklist"
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bench_viewer_first_frame [runs] [counts...]
// Default: 3 runs each of 20000 and 1000000 Gaussians. "--only=studio" or "--only=bare" runs
// one side alone, for profiling it. "--idle" adds, per count, the CPU the process and its web
// engine processes use while the drawn model sits still: measured over 10 s from 5 s after it was
// shown, in percent of one core, for each side, `runs` times in turn, as min / median / max with
// the ratio pair by pair. Under an X server the pages show in real windows (the xcb platform and
// the threaded render loop, as the studio's).
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QQmlEngine>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <QHash>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "core/qml_screen.h"
#include "results/local_file_server.h"
#include "results/qwil_service.h"
#include "results/viewer_page_controller.h"
#include "ui/frame_pacer.h"
#include "screenshot.h"
#include "splat_ply_fixture.h"
#include "system/command_service.h"

namespace {

// The real runner the code under test starts its programs through, kept for the whole program.
zorv::CommandService &testCommands()
{
    static zorv::CommandService runner;
    return runner;
}

} // namespace


using namespace zorv;

namespace {

constexpr int kTimeoutMs = 300000;

// Sleeps between events rather than polling: a spinning loop would take one of the two cores the
// page, its renderer and the file server share, and slow both sides by chance.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;  // for the time-out alone: every change waited for arrives as an event
    wake.start(100);
    while (!done()) {
        if (timer.elapsed() > kTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Seconds of CPU used so far by this process and every process below it (the web engine's
// zygote, GPU and renderer processes), from /proc.
double treeCpuSeconds()
{
    QHash<qint64, qint64> parentOf;
    QHash<qint64, double> cpuOf;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        parentOf.insert(pid, fields.at(1).toLongLong());
        cpuOf.insert(pid, double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ticks);
    }
    const qint64 self = getpid();
    double total = 0;
    for (auto it = cpuOf.cbegin(); it != cpuOf.cend(); ++it) {
        for (qint64 pid = it.key(); pid > 1; pid = parentOf.value(pid, 0)) {
            if (pid == self) {
                total += it.value();
                break;
            }
        }
    }
    return total;
}

void sleepWithEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;  // the loop's only own event: it sleeps in between, never spins
    wake.start(50);
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Percent of one core used by the process tree while nothing happens, from 5 s after now.
double idleCpuPercent()
{
    sleepWithEvents(5000);
    const double before = treeCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    sleepWithEvents(10000);
    return 100.0 * (treeCpuSeconds() - before) / (double(timer.elapsed()) / 1000.0);
}

// One run: the time to the first frame as the host saw it, and the page's milestones on the same
// clock (milliseconds from the start of the run; -1 for a milestone the page did not reach).
struct Run {
    qint64 total = -1;
    QMap<QString, qint64> marks;
};

const QStringList kMilestones{QStringLiteral("navigation"), QStringLiteral("viewer:script"), QStringLiteral("viewer:started"),
                              QStringLiteral("viewer:load"), QStringLiteral("result:checked"), QStringLiteral("result:asked"),
                              QStringLiteral("result:received"), QStringLiteral("viewer:parsed"), QStringLiteral("viewer:frame"),
                              QStringLiteral("viewer:shown")};

// Reads the page's "viewer:…" performance marks and the timing of its requests for the result
// (".ply"; the last is the download, an earlier one the studio's size check) and places them on
// the run's clock, whose zero is `startEpochMs` (wall-clock milliseconds; the page's time origin
// is on the same clock).
void readMilestones(QObject *web, QQmlEngine *engine, qint64 startEpochMs, Run &run)
{
    QString answer;
    bool answered = false;
    QObject receiver;
    QJSValue take = engine->newQObject(&receiver);
    QQmlEngine::setObjectOwnership(&receiver, QQmlEngine::CppOwnership);
    QJSValue callback = engine->evaluate(QStringLiteral("(function (sink) { return function (value) { sink.objectName = value; }; })"))
                            .call({take});
    QObject::connect(&receiver, &QObject::objectNameChanged, &receiver, [&](const QString &value) {
        answer = value;
        answered = true;
    });
    const QString script = QStringLiteral(
        "JSON.stringify({origin: performance.timeOrigin, marks: performance.getEntriesByType('mark')"
        ".filter((m) => m.name.startsWith('viewer:')).map((m) => [m.name, m.startTime]).concat((() => {"
        "  const asked = performance.getEntriesByType('resource').filter((r) => r.name.includes('.ply'));"
        "  const marks = [];"
        "  if (asked.length > 1) marks.push(['result:checked', asked[0].responseEnd]);"
        "  if (asked.length > 0) marks.push(['result:asked', asked[asked.length - 1].startTime],"
        "                                   ['result:received', asked[asked.length - 1].responseEnd]);"
        "  return marks; })())})");
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, script), Q_ARG(QJSValue, callback));
    if (!waitFor([&] { return answered; }))
        return;
    const QJsonObject page = QJsonDocument::fromJson(answer.toUtf8()).object();
    const double origin = page.value(QStringLiteral("origin")).toDouble();
    run.marks.insert(QStringLiteral("navigation"), qint64(origin) - startEpochMs);
    for (const QJsonValue &mark : page.value(QStringLiteral("marks")).toArray()) {
        const QJsonArray pair = mark.toArray();
        run.marks.insert(pair.at(0).toString(), qint64(origin + pair.at(1).toDouble()) - startEpochMs);
    }
}

// From creating the studio's viewer page to its report of the drawn model.
Run studioRun(const QString &folder, const QString &name, const ViewerFileSource &source, double *idleCpu = nullptr)
{
    Run run;
    const qint64 startEpoch = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer timer;
    timer.start();
    ViewerPageController controller(folder, name, QwilService::instance(), testCommands(), /*studio=*/nullptr);
    controller.setFileSource(source);
    test::ScreenHarness harness(QSize(1280, 720));
    FramePacer::install(harness.view());  // as the studio's window
    if (!harness.load(ViewerPageController::screenUrl(),
                      {{QStringLiteral("controller"), QVariant::fromValue(&controller)}})) {
        std::fprintf(stderr, "%s\n", qPrintable(harness.errors()));
        return run;
    }
    if (!waitFor([&] { return controller.modelShown() || !controller.errorText().isEmpty(); }) || !controller.modelShown())
        return run;
    run.total = timer.elapsed();
    readMilestones(harness.find(QStringLiteral("viewerWebView")), harness.engine(), startEpoch, run);
    if (idleCpu)
        *idleCpu = idleCpuPercent();
    return run;
}

// The same for the bare page given the file's address; it sets its title once the model is drawn.
Run bareRun(const QUrl &fileUrl, double *idleCpu = nullptr)
{
    Run run;
    const qint64 startEpoch = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer timer;
    timer.start();
    QUrl page = ViewerPageController::viewerPageUrl();
    page.setQuery(QStringLiteral("file=") + QString::fromLatin1(QUrl::toPercentEncoding(fileUrl.toString(QUrl::FullyEncoded))));
    test::ScreenHarness harness(QSize(1280, 720));
    const QByteArray qml = "import QtQuick\nimport QtWebEngine\n"
                           "WebEngineView { required property url pageUrl; backgroundColor: '#1c1d21'; url: pageUrl }\n";
    if (!harness.loadText(qml, {{QStringLiteral("pageUrl"), page}})) {
        std::fprintf(stderr, "%s\n", qPrintable(harness.errors()));
        return run;
    }
    QObject *web = harness.root();
    if (!waitFor([&] { return web->property("title").toString() == QLatin1String("Splat viewer: shown"); }))
        return run;
    run.total = timer.elapsed();
    readMilestones(web, harness.engine(), startEpoch, run);
    if (idleCpu)
        *idleCpu = idleCpuPercent();
    return run;
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

struct Spread {
    qint64 min = -1;
    qint64 median = -1;
    qint64 max = -1;
};

Spread spread(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty() || values.first() < 0)
        return {};
    return {values.first(), values.at(values.size() / 2), values.last()};
}

QList<qint64> totals(const QList<Run> &runs)
{
    QList<qint64> values;
    for (const Run &run : runs)
        values.append(run.total);
    return values;
}

// The median of each page milestone over the runs, on one line.
void printMilestones(const char *label, const QList<Run> &runs)
{
    std::printf("  %-7s", label);
    for (const QString &name : kMilestones) {
        QList<qint64> values;
        for (const Run &run : runs)
            values.append(run.marks.value(name, -1));
        std::printf(" %s %lld", qPrintable(name.section(u':', -1)), static_cast<long long>(median(values)));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    FramePacer::prepareProcess();  // as the studio starts: every window of this process, baselines too
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // "--only=studio" or "--only=bare" runs one side alone (for profiling one of them).
    QString only;
    bool idle = false;
    for (qsizetype i = args.size() - 1; i >= 0; --i) {
        if (args.at(i).startsWith(QLatin1String("--only="))) {
            only = args.takeAt(i).mid(7);
        } else if (args.at(i) == QLatin1String("--idle")) {
            args.removeAt(i);
            idle = true;
        }
    }
    const bool runStudio = only.isEmpty() || only == QLatin1String("studio");
    const bool runBare = only.isEmpty() || only == QLatin1String("bare");
    const int runs = args.isEmpty() ? 3 : std::max(1, args.at(0).toInt());
    QList<int> counts;
    for (const QString &arg : args.mid(1))
        counts.append(arg.toInt());
    if (counts.isEmpty())
        counts = {20000, 1000000};

    QTemporaryDir dir;
    LocalFileServer store(QwilService::instance());
    store.setAllowedOrigins({ViewerPageController::pageOrigin()});
    QString error;
    if (!store.startServer(dir.path(), &error, /*preferredPort=*/0)) {
        std::fprintf(stderr, "the file server did not start: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("gaussians  studio_ms min/median/max  bare_ms min/median/max  ratio(medians)  runs\n");
    for (int count : counts) {
        const QString name = QStringLiteral("splat_%1.ply").arg(count);
        const QByteArray bytes = test::makeSplatPly(count);
        QFile file(QDir(dir.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        store.serveFile(name);
        const QUrl server = store.baseUrl().resolved(QUrl(QStringLiteral("/")));
        const ViewerFileSource source{server, store.token()};
        QList<Run> studio, bare;
        // One warm-up of each: the first web view of the process starts the browser process.
        if (runBare)
            bareRun(source.urlFor(name));
        if (runStudio)
            studioRun(dir.path(), name, source);
        // Each side goes first in every other pair, so neither always starts while the other's
        // page is being torn down.
        for (int i = 0; i < runs; ++i) {
            if (runBare && i % 2 == 1)
                bare.append(bareRun(source.urlFor(name)));
            if (runStudio)
                studio.append(studioRun(dir.path(), name, source));
            if (runBare && i % 2 == 0)
                bare.append(bareRun(source.urlFor(name)));
        }
        const Spread s = spread(totals(studio));
        const Spread b = spread(totals(bare));
        std::printf("%9d  %7lld/%lld/%lld  %7lld/%lld/%lld  %5.2f  %d (%.1f MB)\n", count, static_cast<long long>(s.min),
                    static_cast<long long>(s.median), static_cast<long long>(s.max), static_cast<long long>(b.min),
                    static_cast<long long>(b.median), static_cast<long long>(b.max),
                    b.median > 0 && s.median > 0 ? double(s.median) / double(b.median) : 0.0, runs, bytes.size() / 1e6);
        // Where the time went: medians of the page's milestones, in ms from the start of a run.
        printMilestones("studio", studio);
        printMilestones("bare", bare);
        if (idle) {
            // In turn, as the first-frame runs: each pair sees the same machine load.
            QList<double> studioIdle;
            QList<double> bareIdle;
            for (int i = 0; i < runs; ++i) {
                double cpu = -1;
                if (runStudio) {
                    studioRun(dir.path(), name, source, &cpu);
                    studioIdle.append(cpu);
                }
                if (runBare) {
                    bareRun(source.urlFor(name), &cpu);
                    bareIdle.append(cpu);
                }
            }
            const auto row = [](const char *label, QList<double> values) {
                std::sort(values.begin(), values.end());
                if (values.isEmpty())
                    return;
                std::printf("  idle CPU %-6s %% of one core (5-15 s after shown) min/median/max: %.1f / %.1f / %.1f\n", label,
                            values.first(), values.at(values.size() / 2), values.last());
            };
            row("studio", studioIdle);
            row("bare", bareIdle);
            if (runStudio && runBare) {
                QList<double> ratio;
                for (qsizetype i = 0; i < studioIdle.size(); ++i)
                    ratio.append(bareIdle.at(i) > 0 ? studioIdle.at(i) / bareIdle.at(i) : 0);
                std::sort(ratio.begin(), ratio.end());
                std::printf("  idle CPU studio / bare, pair by pair, min/median/max: %.2f / %.2f / %.2f x\n", ratio.first(),
                            ratio.at(ratio.size() / 2), ratio.last());
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
