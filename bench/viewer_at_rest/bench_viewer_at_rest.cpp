// The CPU a splat result takes while it sits still in the studio's viewer page (the screen, its
// controller, the bundled page in a web view in a real window, as the studio shows a result).
// From `settle` seconds after the model was shown, the CPU of this process and of every process
// below it (the web engine's renderer, GPU and helper processes) is read from /proc once a second
// for `seconds` seconds: per run the mean in percent of one core with the spread of the one-second
// samples, the split by process kind, the frames the page drew meanwhile and, with --threads, the
// busiest threads; over the runs min / median / max of the means.
//
//   QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --ignore-gpu-blocklist"
//   scripts/with-xvfb.sh dbus-run-session -- bench_viewer_at_rest [runs=3] [gaussians=1000000]
//       [--settle=5] [--seconds=20] [--threads] [--room[=shot.png]]
//
// --room shows the room scene (a 14 m room captured from inside around a group of objects) as a
// project result with its registered photos instead of a ball of `gaussians` splats, and saves a
// grab of the window once the view has settled.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>

#include "../support/spread.h"
#include "core/qml_screen.h"
#include "results/local_file_server.h"
#include "results/qwil_service.h"
#include "results/viewer_page_controller.h"
#include "room_scene_fixture.h"
#include "screenshot.h"
#include "splat_ply_fixture.h"
#include "ui/frame_pacer.h"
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

void sleepWithEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;  // the loop's only own event: it sleeps in between, never spins
    wake.start(50);
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU seconds so far of each thread of this process and every process below it, keyed by
// "<process kind>/<thread name>/<tid>"; `byProcess` gets the same per process kind.
struct CpuSample {
    std::map<QString, double> threads;
    std::map<QString, double> kinds;
    double total = 0;
};

QString processKind(qint64 pid, qint64 self)
{
    if (pid == self)
        return QStringLiteral("studio");
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("other");
    for (const QByteArray &arg : file.readAll().split('\0'))
        if (arg.startsWith("--type="))
            return QString::fromLatin1(arg.mid(7));
    return QStringLiteral("other");
}

CpuSample sampleCpu()
{
    CpuSample sample;
    QHash<qint64, qint64> parentOf;
    const auto statFields = [](const QString &path) {
        QFile stat(path);
        if (!stat.open(QIODevice::ReadOnly))
            return std::pair<QByteArray, QList<QByteArray>>();
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        return std::pair<QByteArray, QList<QByteArray>>(line.mid(open + 1, close - open - 1), line.mid(close + 2).split(' '));
    };
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const auto [name, fields] = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
        if (fields.size() < 13)
            continue;
        parentOf.insert(pid, fields.at(1).toLongLong());
        pids.append(pid);
    }
    const qint64 self = getpid();
    const double ticks = double(sysconf(_SC_CLK_TCK));
    for (qint64 pid : pids) {
        bool mine = false;
        for (qint64 p = pid; p > 1; p = parentOf.value(p, 0))
            if (p == self) {
                mine = true;
                break;
            }
        if (!mine)
            continue;
        const QString kind = processKind(pid, self);
        for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const auto [name, fields] = statFields(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(task));
            if (fields.size() < 13)
                continue;
            const double seconds = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ticks;
            sample.threads[kind + u'/' + QString::fromUtf8(name) + u'/' + task] = seconds;
            sample.kinds[kind] += seconds;
            sample.total += seconds;
        }
    }
    return sample;
}

// The page's drawing state: frames drawn so far (-1 when unknown) and whether it draws now.
std::pair<qint64, bool> drawState(QObject *web, QQmlEngine *engine)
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
    QMetaObject::invokeMethod(web, "runJavaScript",
                              Q_ARG(QString, QStringLiteral("JSON.stringify(window.viewerDrawState ? window.viewerDrawState() : {})")),
                              Q_ARG(QJSValue, callback));
    if (!waitFor([&] { return answered; }, 20000))
        return {-1, false};
    const QJsonObject state = QJsonDocument::fromJson(answer.toUtf8()).object();
    return {state.contains(QStringLiteral("frames")) ? qint64(state.value(QStringLiteral("frames")).toDouble()) : -1,
            state.value(QStringLiteral("drawing")).toBool()};
}

struct Run {
    double meanPercent = -1;
    std::vector<double> perSecond;
    std::map<QString, double> kindPercent;
    std::vector<std::pair<double, QString>> busiestThreads;
    qint64 framesDuring = -1;
    bool drawingAtEnd = false;
};

Run atRest(const QString &folder, const QString &name, const ViewerFileSource *source, int settleS, int seconds,
           const QString &shot)
{
    Run run;
    ViewerPageController controller(folder, name, QwilService::instance(), testCommands(), /*studio=*/nullptr);
    if (source)
        controller.setFileSource(*source);
    else
        controller.startFileServer();
    test::ScreenHarness harness(QSize(1280, 720));
    FramePacer::install(harness.view());  // as the studio's window
    if (!harness.load(ViewerPageController::screenUrl(), {{QStringLiteral("controller"), QVariant::fromValue(&controller)}})) {
        std::fprintf(stderr, "%s\n", qPrintable(harness.errors()));
        return run;
    }
    if (!waitFor([&] { return controller.modelShown() || !controller.errorText().isEmpty(); }, 300000) || !controller.modelShown()) {
        std::fprintf(stderr, "the model was not shown: %s\n", qPrintable(controller.errorText()));
        return run;
    }
    QObject *web = harness.find(QStringLiteral("viewerWebView"));
    sleepWithEvents(settleS * 1000);
    const auto framesBefore = drawState(web, harness.engine());
    CpuSample last = sampleCpu();
    const CpuSample first = last;
    QElapsedTimer clock;
    clock.start();
    qint64 lastMs = 0;
    for (int i = 0; i < seconds; ++i) {
        sleepWithEvents(int(1000 * (i + 1) - clock.elapsed()));
        const CpuSample now = sampleCpu();
        const qint64 ms = clock.elapsed();
        // Threads in both samples only: one that ended in between would take its CPU out of the sum.
        double used = 0;
        for (const auto &[thread, cpu] : now.threads)
            used += cpu - (last.threads.count(thread) ? last.threads.at(thread) : 0.0);
        run.perSecond.push_back(100.0 * used / (double(ms - lastMs) / 1000.0));
        last = now;
        lastMs = ms;
    }
    const double wall = double(lastMs) / 1000.0;
    run.meanPercent = 0;
    for (double percent : run.perSecond)
        run.meanPercent += percent / double(run.perSecond.size());
    for (const auto &[kind, cpu] : last.kinds)
        run.kindPercent[kind] = 100.0 * (cpu - (first.kinds.count(kind) ? first.kinds.at(kind) : 0.0)) / wall;
    for (const auto &[thread, cpu] : last.threads) {
        const double used = 100.0 * (cpu - (first.threads.count(thread) ? first.threads.at(thread) : 0.0)) / wall;
        if (used >= 0.5)
            run.busiestThreads.emplace_back(used, thread);
    }
    std::sort(run.busiestThreads.rbegin(), run.busiestThreads.rend());
    const auto framesAfter = drawState(web, harness.engine());
    if (framesBefore.first >= 0 && framesAfter.first >= 0)
        run.framesDuring = framesAfter.first - framesBefore.first;
    run.drawingAtEnd = framesAfter.second;
    if (!shot.isEmpty())
        harness.view()->grabWindow().save(shot);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    FramePacer::prepareProcess();  // as the studio starts
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int settle = 5;
    int seconds = 20;
    bool threads = false;
    bool room = false;
    QString shot;
    for (qsizetype i = args.size() - 1; i >= 0; --i) {
        const QString arg = args.at(i);
        if (arg.startsWith(QLatin1String("--settle=")))
            settle = arg.mid(9).toInt();
        else if (arg.startsWith(QLatin1String("--seconds=")))
            seconds = std::max(1, arg.mid(10).toInt());
        else if (arg == QLatin1String("--threads"))
            threads = true;
        else if (arg.startsWith(QLatin1String("--room"))) {
            room = true;
            shot = arg.startsWith(QLatin1String("--room=")) ? arg.mid(7) : QStringLiteral("viewer_room.png");
        } else
            continue;
        args.removeAt(i);
    }
    const int runs = args.isEmpty() ? 3 : std::max(1, args.at(0).toInt());
    const int count = args.size() > 1 ? args.at(1).toInt() : 1000000;

    QTemporaryDir dir;
    QString folder;
    QString name;
    std::optional<ViewerFileSource> source;
    LocalFileServer store(QwilService::instance());
    if (room) {
        // A project: the result in "output", the alignment's registered photos in "colmap".
        folder = QDir(dir.path()).filePath(QStringLiteral("Room/output"));
        name = QStringLiteral("room.ply");
        if (!test::writeModelFile(folder + u'/' + name, test::RoomScene::ply())
            || !test::writeModelFile(QDir(dir.path()).filePath(QStringLiteral("Room/colmap/sparse/0/images.bin")),
                                     test::imagesBin(test::RoomScene::photos())))
            return 1;
    } else {
        folder = dir.path();
        name = QStringLiteral("splat_%1.ply").arg(count);
        if (!test::writeSplatPly(QDir(folder).filePath(name), count))
            return 1;
        store.setAllowedOrigins({ViewerPageController::pageOrigin()});
        QString error;
        if (!store.startServer(folder, &error, /*preferredPort=*/0)) {
            std::fprintf(stderr, "the file server did not start: %s\n", qPrintable(error));
            return 1;
        }
        store.serveFile(name);
        source = ViewerFileSource{store.baseUrl().resolved(QUrl(QStringLiteral("/"))), store.token()};
    }

    std::printf("%s at rest, from %d s after shown, %d s a run, %d runs\n",
                room ? "room scene" : qPrintable(QStringLiteral("%1 Gaussians").arg(count)), settle, seconds, runs);
    std::vector<double> means;
    for (int i = 0; i < runs; ++i) {
        const Run run = atRest(folder, name, source ? &*source : nullptr, settle, seconds, i == runs - 1 ? shot : QString());
        if (run.meanPercent < 0)
            return 1;
        means.push_back(run.meanPercent);
        std::vector<double> sorted = run.perSecond;
        std::sort(sorted.begin(), sorted.end());
        std::printf("run %d: %.1f %% of one core (1 s samples min/median/max %.1f / %.1f / %.1f); frames drawn %lld, drawing at "
                    "the end: %s\n  by process:",
                    i + 1, run.meanPercent, sorted.front(), bench::medianOf(sorted), sorted.back(),
                    static_cast<long long>(run.framesDuring), run.drawingAtEnd ? "yes" : "no");
        for (const auto &[kind, percent] : run.kindPercent)
            std::printf(" %s %.1f", qPrintable(kind), percent);
        std::printf("\n");
        if (threads)
            for (size_t t = 0; t < std::min<size_t>(run.busiestThreads.size(), 12); ++t)
                std::printf("    %5.1f %%  %s\n", run.busiestThreads[t].first, qPrintable(run.busiestThreads[t].second));
        std::fflush(stdout);
    }
    std::sort(means.begin(), means.end());
    std::printf("at rest, %% of one core over the runs, min/median/max: %.1f / %.1f / %.1f\n", means.front(), bench::medianOf(means),
                means.back());
    if (room)
        std::printf("window grab of the last run: %s\n", qPrintable(QFileInfo(shot).absoluteFilePath()));
    return 0;
}
