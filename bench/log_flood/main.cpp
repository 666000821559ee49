// A real COLMAP alignment's output poured through the studio's job log while the log shows in a real
// window, and the window's answers timed from outside. The record (colmap_30_photos.tsv, made by
// record_colmap.py: feature extraction, exhaustive matching and mapping of 30 rendered photos by
// COLMAP 3.8) is printed again by a child process, as COLMAP printed it, and read through the
// runner's line sink into a job's LogController (with the modeling progress parser, writing its job
// log file), whose LogArea fills the lower right of a 1600x1000 window as the work screen's progress
// view does.
//
//   scripts/with-xvfb.sh dbus-run-session -- bench_log_flood [rounds=5] [paced|fast|both|busy|press] [record]
//   bench_log_flood window   (an empty window of the same size until the standard input ends)
//
// `record`: "plain" (the default), "korean-emoji" (each line with Korean words and two colour
// emoji, as the studio's step lines carry), "rtl" (each line running right to left, Hebrew or
// Arabic words and numbers before COLMAP's text) or the path of a record; rewrite_record.py makes
// the other two from the plain one, at the same times.
//
// "paced" prints each line at the time it was recorded (COLMAP's own pace, about 31 s a round);
// "fast" prints the whole record as fast as the pipe takes it. "busy" is the paced replay beside
// CPU burners, one per hardware thread, started through the studio's runner (CommandService) as
// COLMAP is: each round the window empty (the replay's lines read and dropped), then showing the
// log, so that the log's cost stands beside the window's own under the same burners. Run it
// pinned to the cores the burners share with it: `taskset -c 0,1 scripts/with-xvfb.sh ...`. Each round pings the window every
// 5 ms from the probe's own X connection (support/wm_ping_probe.h) and times the UI thread's
// events (support/ui_busy_probe.h); it prints the longest answer, the 99th percentile of the
// answers and the longest busy event, then min / median / max over the rounds.
// "press" drags over the log's rows during the paced replay beside the burners, and over a bare
// read-only text edit in the log's place, and times each drag's move to the frame that shows it.
// Goal: longest answer under 50 ms, 99th percentile under 16 ms.

#include "modeling/engine_progress_parser.h"
#include "projects/log_controller.h"
#include "projects/processing_step_controller.h"
#include "system/command_service.h"
#include "ui/frame_pacer.h"
#include "support/spread.h"
#include "support/ui_busy_probe.h"
#include "support/wm_ping_probe.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QMouseEvent>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <cmath>
#include <cstdio>
#include <vector>

#include <unistd.h>

using namespace zorv;
using namespace zorv::bench;

namespace {

const QByteArray kScreen = R"(
import QtQuick
import Zorv.Studio

Rectangle {
    required property LogController logController
    property bool showLog: true
    property bool showTextEdit: false
    color: AppColors.background
    // The press mode's baseline: a bare read-only text edit where the log would be.
    TextEdit {
        objectName: "bareTextEdit"
        visible: parent.showTextEdit
        x: 360
        y: 470
        width: parent.width - 380
        height: parent.height - 490
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        color: AppColors.textBody
        font.family: "monospace"
        font.pixelSize: 12
    }
    Loader {
        x: 360
        y: 470
        width: parent.width - 380
        height: parent.height - 490
        active: parent.showLog
        sourceComponent: LogArea {
            controller: logController
        }
    }
}
)";

struct RecordedChunk {
    qint64 ms = 0;
    int fd = 1;
    QByteArray bytes;
};

// The record's lines, those of one stream at one time joined into one write as COLMAP's read came.
std::vector<RecordedChunk> readRecord(const QString &path)
{
    std::vector<RecordedChunk> chunks;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return chunks;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype tab1 = line.indexOf('\t');
        const qsizetype tab2 = tab1 < 0 ? -1 : line.indexOf('\t', tab1 + 1);
        if (tab2 < 0)
            continue;
        const qint64 ms = line.left(tab1).toLongLong();
        const int fd = line.mid(tab1 + 1, tab2 - tab1 - 1) == "e" ? 2 : 1;
        if (chunks.empty() || chunks.back().ms != ms || chunks.back().fd != fd)
            chunks.push_back({ms, fd, {}});
        chunks.back().bytes += line.mid(tab2 + 1) + '\n';
    }
    return chunks;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A burner: spins until it is stopped.
int burn()
{
    volatile unsigned long long spin = 0;
    for (;;)
        spin = spin + 1;
}

// The child: prints the record again, at its pace or as fast as the pipes take it.
int replay(const QString &path, bool paced)
{
    const std::vector<RecordedChunk> chunks = readRecord(path);
    if (chunks.empty())
        return 1;
    QElapsedTimer clock;
    clock.start();
    for (const RecordedChunk &chunk : chunks) {
        if (paced) {
            const qint64 wait = chunk.ms - clock.elapsed();
            if (wait > 0)
                QThread::msleep(static_cast<unsigned long>(wait));
        }
        if (!writeAll(chunk.fd, chunk.bytes))
            return 1;
    }
    return 0;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Round {
    double longestMs = 0;
    double p99Ms = 0;
    double busyMs = 0;
    double seconds = 0;
    int answered = 0;
    int unanswered = 0;
    int over16 = 0;
    double framesPerSecond = 0;  // the window's frames while the replay ran
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = size_t(std::ceil(share * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// `log` null: the replay's lines are read and dropped.
Round pour(ProbedApplication<QGuiApplication> &app, WmPingProbe &ping, xcb_window_t window, QQuickWindow &view,
           CommandService &commands, LogController *shown, LogController &log, const QString &record, bool paced, const QString &folder)
{
    QCoro::waitFor(log.start3DGSLog(folder));
    waitMs(500);  // the cleared view's frame
    app.probe.start();
    ping.start(window, 5);
    std::atomic<int> frames = 0;  // counted on the render thread where there is one
    const QMetaObject::Connection counting =
        QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; }, Qt::DirectConnection);
    QElapsedTimer clock;
    clock.start();
    const QStringList args{QStringLiteral("replay"), record, paced ? QStringLiteral("paced") : QStringLiteral("fast")};
    QCoro::waitFor(commands.runCommand(QCoreApplication::applicationFilePath(), args, QStringLiteral("replay failed"),
                                       QStringLiteral("▶ replay"), QStringLiteral("✅ replay done"), QString(),
                                       shown ? shown->sink() : LineSink([](const QString &) {})));
    Round round;
    round.seconds = double(clock.elapsed()) / 1000.0;
    QObject::disconnect(counting);
    round.framesPerSecond = frames.load() / std::max(0.001, round.seconds);
    waitMs(500);  // the last lines' flush, the view's follow and their frames
    const WmPingProbe::Figures figures = ping.stop();
    app.probe.stop();
    log.closeCurrentLog();
    std::vector<double> answers;
    for (const WmPingProbe::Ping &p : figures.pings) {
        if (p.latencyMs >= 0)
            answers.push_back(p.latencyMs);
    }
    // An unanswered ping counts as the longest wait the probe saw.
    for (int i = 0; i < figures.unanswered; ++i)
        answers.push_back(figures.longestMs);
    round.longestMs = figures.longestMs;
    round.p99Ms = percentile(answers, 0.99);
    round.busyMs = app.probe.longest().wallMs;
    round.answered = figures.answered;
    round.unanswered = figures.unanswered;
    round.over16 = figures.stallsOver16;
    return round;
}

// One burner per hardware thread, started through the runner as the studio starts its tools.
std::vector<std::unique_ptr<QProcess>> startBurners(CommandService &commands)
{
    std::vector<std::unique_ptr<QProcess>> burners;
    const long threads = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < threads; ++i)
        burners.push_back(commands.runCommandAndGetProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("burn")}, {}));
    return burners;
}

void stopBurners(std::vector<std::unique_ptr<QProcess>> &burners)
{
    for (auto &burner : burners) {
        if (burner) {
            burner->kill();
            burner->waitForFinished(5000);
        }
    }
    burners.clear();
}

void printSpread(const char *name, const std::vector<Round> &rounds, double Round::*field)
{
    std::vector<double> v;
    for (const Round &r : rounds)
        v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    std::printf("  %-36s %9.1f / %9.1f / %9.1f\n", name, v.front(), medianOf(v), v.back());
}

// Calls `call` when a signal comes that only a string names (a QML item's, a model's).
class SignalRelay : public QObject
{
    Q_OBJECT

public:
    std::function<void()> call;

public slots:
    void fire() { call(); }
};

// Drags over the window from another thread at moments unrelated to the UI thread's work, as a
// user's hand does, and times each drag from its first move to the frame that shows its highlight:
// the selection's change seen on the UI thread, then the first frame synchronised after it.
class DragTimer
{
public:
    using Clock = std::chrono::steady_clock;

    DragTimer(QQuickWindow &window, QPointF from, QPointF to)
        : _window(window)
        , _from(from)
        , _to(to)
    {
        QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [this] {
            const std::lock_guard lock(_mutex);
            if (_changed)
                _synced = true;
        }, Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
            const std::lock_guard lock(_mutex);
            if (!_synced)
                return;
            _times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - _moved).count());
            _changed = _synced = _waiting = false;
        }, Qt::DirectConnection);
    }
    ~DragTimer() { stop(); }

    // Called on the UI thread when the selection changed and holds text.
    void selectionShown()
    {
        const std::lock_guard lock(_mutex);
        if (_waiting)
            _changed = true;
    }

    void start()
    {
        _stop = false;
        _thread = std::thread([this] { run(); });
    }
    std::vector<double> stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        const std::lock_guard lock(_mutex);
        return std::exchange(_times, {});
    }

private:
    void post(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QCoreApplication::postEvent(&_window, new QMouseEvent(type, at, at, _window.mapToGlobal(at), button, buttons,
                                                              Qt::NoModifier));
    }
    void run()
    {
        std::mt19937 random(7);
        while (!_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 300));
            if (_stop)
                break;
            post(QEvent::MouseButtonPress, _from, Qt::LeftButton, Qt::LeftButton);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            {
                const std::lock_guard lock(_mutex);
                _moved = Clock::now();
                _waiting = true;
                _changed = _synced = false;
            }
            post(QEvent::MouseMove, _to, Qt::NoButton, Qt::LeftButton);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            post(QEvent::MouseButtonRelease, _to, Qt::LeftButton, Qt::NoButton);
        }
    }

    QQuickWindow &_window;
    QPointF _from;
    QPointF _to;
    std::thread _thread;
    std::atomic<bool> _stop = false;
    std::mutex _mutex;
    Clock::time_point _moved;
    bool _waiting = false;
    bool _changed = false;
    bool _synced = false;
    std::vector<double> _times;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && qstrcmp(argv[1], "replay") == 0)
        return replay(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "paced") == 0);
    if (argc > 1 && qstrcmp(argv[1], "burn") == 0)
        return burn();

    FramePacer::prepareProcess();  // as the studio starts
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    ProbedApplication<QGuiApplication> app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "window") == 0) {
        // An empty window of the same size, shown until the standard input ends: what the studio's
        // figures are held against beside the same work.
        QQuickView empty;
        empty.setColor(QColor(0x16, 0x16, 0x16));
        FramePacer::install(&empty);
        empty.resize(1600, 1000);
        empty.show();
        QThread *reader = QThread::create([] {
            while (std::fgetc(stdin) != EOF) {
            }
        });
        QObject::connect(reader, &QThread::finished, &app, &QCoreApplication::quit);
        reader->start();
        const int code = app.exec();
        reader->wait();
        delete reader;
        return code;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray("both");
    QString record = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("plain");
    if (record == QLatin1String("plain"))
        record = QStringLiteral(ZORV_COLMAP_RECORD);
    else if (record == QLatin1String("korean-emoji") || record == QLatin1String("rtl"))
        record = QStringLiteral(ZORV_LOG_RECORDS_DIR "/colmap_30_photos_%1.tsv").arg(record.replace(u'-', u'_'));
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs the xcb platform (an X server), got %s\n", qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    const std::vector<RecordedChunk> chunks = readRecord(record);
    if (chunks.empty()) {
        std::fprintf(stderr, "no record at %s\n", qPrintable(record));
        return 1;
    }
    qsizetype recordLines = 0;
    for (const RecordedChunk &chunk : chunks)
        recordLines += chunk.bytes.count('\n');

    CommandService commands;
    ProcessingStepController steps;
    auto log = LogController::forJob(commands, ModelingProgressParser::forSteps(steps, [] { return 30000; }));
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(view.engine());
    component.setData(kScreen, QUrl());
    QObject *root = component.createWithInitialProperties({{QStringLiteral("logController"), QVariant::fromValue(log.get())}});
    if (!root) {
        std::fprintf(stderr, "the log did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &component, root);
    FramePacer::install(&view);  // as the studio's window
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1600, 1000);
    view.show();
    waitMs(1500);

    WmPingProbe ping;
    const xcb_window_t window = ping.connectToOwnWindow();
    if (!window)
        return 1;

    QTemporaryDir folder;
    std::printf("a recorded COLMAP 3.8 alignment (%s: %lld lines, %.1f s) through the job log in a 1600x1000 window, "
                "platform %s; %d rounds each, min / median / max; load %s\n",
                qPrintable(QFileInfo(record).fileName()), qlonglong(recordLines), double(chunks.back().ms) / 1000.0,
                qPrintable(QGuiApplication::platformName()), rounds, loadAverage().constData());
    std::fflush(stdout);
    if (mode == "press") {
        // Drags over the log's rows during the paced replay, and over a bare read-only text edit
        // holding the record's first lines while the replay's lines are read and dropped, both
        // beside the burners.
        QQuickItem *edit = root->findChild<QQuickItem *>(QStringLiteral("bareTextEdit"));
        QStringList firstLines;
        for (const RecordedChunk &chunk : chunks) {
            for (const QByteArray &line : chunk.bytes.split('\n'))
                firstLines << QString::fromUtf8(line);
            if (firstLines.size() > 60)
                break;
        }
        edit->setProperty("text", firstLines.join(QLatin1Char('\n')));
        std::vector<double> logTimes;
        std::vector<double> editTimes;
        for (int i = 0; i < rounds; ++i) {
            for (const bool withLog : {false, true}) {
                root->setProperty("showLog", withLog);
                root->setProperty("showTextEdit", !withLog);
                // The log's rows begin below its heading; the edit's first line at its top.
                DragTimer drags(view, QPointF(380, withLog ? 700 : 480), QPointF(760, withLog ? 700 : 480));
                SignalRelay relay;
                relay.call = [&] {
                    const bool selected = withLog ? !log->lines()->selectedText().isEmpty()
                                                  : !edit->property("selectedText").toString().isEmpty();
                    if (selected)
                        drags.selectionShown();
                };
                if (withLog)
                    QObject::connect(log->lines(), SIGNAL(dataChanged(QModelIndex,QModelIndex,QList<int>)), &relay, SLOT(fire()));
                else
                    QObject::connect(edit, SIGNAL(selectedTextChanged()), &relay, SLOT(fire()));
                std::vector<std::unique_ptr<QProcess>> burners = startBurners(commands);
                waitMs(1000);
                drags.start();
                pour(app, ping, window, view, commands, withLog ? log.get() : nullptr, *log, record, true, folder.path());
                std::vector<double> times = drags.stop();
                stopBurners(burners);
                std::sort(times.begin(), times.end());
                std::printf("  press round %d, %s: %zu drags, move to highlight median %.1f ms, max %.1f ms\n", i + 1,
                            withLog ? "the log during the replay" : "a bare read-only text edit", times.size(),
                            times.empty() ? 0.0 : medianOf(times), times.empty() ? 0.0 : times.back());
                std::fflush(stdout);
                (withLog ? logTimes : editTimes).insert((withLog ? logTimes : editTimes).end(), times.begin(), times.end());
            }
        }
        std::sort(logTimes.begin(), logTimes.end());
        std::sort(editTimes.begin(), editTimes.end());
        std::printf("drag to highlight beside the burners, all drags, median / p90 / max ms:\n");
        for (const auto &[name, times] : {std::pair{"the log during the replay", &logTimes},
                                          std::pair{"a bare read-only text edit", &editTimes}}) {
            if (times->empty())
                continue;
            std::printf("  %-28s %7.1f / %7.1f / %7.1f (%zu drags)\n", name, medianOf(*times), percentile(*times, 0.9),
                        times->back(), times->size());
        }
        return 0;
    }
    if (mode == "busy") {
        std::vector<Round> empty;
        std::vector<Round> shown;
        for (int i = 0; i < rounds; ++i) {
            for (const bool withLog : {false, true}) {
                root->setProperty("showLog", withLog);
                std::vector<std::unique_ptr<QProcess>> burners = startBurners(commands);
                const size_t burning = burners.size();
                waitMs(1000);  // the burners at work
                const Round r = pour(app, ping, window, view, commands, withLog ? log.get() : nullptr, *log, record, true,
                                     folder.path());
                stopBurners(burners);
                std::printf("  busy round %d, %s: %zu burners, %.1f s, longest answer %.1f ms, p99 %.1f ms, "
                            "%d stalls over 16 ms, longest UI event %.1f ms (%s), %d pings answered, %d unanswered, "
                            "%.1f frames a second; load %s\n",
                            i + 1, withLog ? "the log" : "empty window", burning, r.seconds, r.longestMs,
                            r.p99Ms, r.over16, r.busyMs, app.probe.longest().what.constData(), r.answered,
                            r.unanswered, r.framesPerSecond, loadAverage().constData());
                std::fflush(stdout);
                (withLog ? shown : empty).push_back(r);
            }
        }
        std::printf("beside a CPU burner per hardware thread (%ld), at the pace it was printed\n",
                    ::sysconf(_SC_NPROCESSORS_ONLN));
        printSpread("empty window: longest answer ms", empty, &Round::longestMs);
        printSpread("empty window: 99th percentile ms", empty, &Round::p99Ms);
        printSpread("the log: longest answer ms", shown, &Round::longestMs);
        printSpread("the log: 99th percentile ms", shown, &Round::p99Ms);
        printSpread("the log: longest UI-thread event ms", shown, &Round::busyMs);
        printSpread("the log: frames a second", shown, &Round::framesPerSecond);
        std::vector<Round> ratios;
        for (size_t i = 0; i < shown.size(); ++i)
            ratios.push_back({shown[i].longestMs / std::max(0.1, empty[i].longestMs),
                              shown[i].p99Ms / std::max(0.1, empty[i].p99Ms)});
        printSpread("the log / empty, longest, round by round", ratios, &Round::longestMs);
        printSpread("the log / empty, p99, round by round", ratios, &Round::p99Ms);
        std::printf("goal: the log's longest answer and p99 within 1.5x the empty window's, p99 under 16 ms\n");
        return 0;
    }
    for (const bool paced : {true, false}) {
        if ((paced && mode == "fast") || (!paced && mode == "paced"))
            continue;
        std::vector<Round> results;
        for (int i = 0; i < rounds; ++i) {
            const Round r = pour(app, ping, window, view, commands, log.get(), *log, record, paced, folder.path());
            std::printf("  %s round %d: %.1f s, longest answer %.1f ms, p99 %.1f ms, %d stalls over 16 ms, "
                        "longest UI event %.1f ms (%s), %d pings answered, %d unanswered, %.1f frames a second\n",
                        paced ? "paced" : "fast", i + 1, r.seconds, r.longestMs, r.p99Ms, r.over16, r.busyMs,
                        app.probe.longest().what.constData(), r.answered, r.unanswered, r.framesPerSecond);
            std::fflush(stdout);
            results.push_back(r);
        }
        std::printf("%s\n", paced ? "at the pace it was printed" : "as fast as it can");
        printSpread("longest answer ms", results, &Round::longestMs);
        printSpread("99th percentile answer ms", results, &Round::p99Ms);
        printSpread("longest UI-thread event ms", results, &Round::busyMs);
        printSpread("frames a second", results, &Round::framesPerSecond);
        printSpread("the replay's wall time s", results, &Round::seconds);
    }
    std::printf("goal: longest answer under 50 ms, 99th percentile under 16 ms\n");
    return 0;
}

#include "main.moc"
