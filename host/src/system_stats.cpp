/*
 * Turns a platform source's raw readings into the percentages that the channel answers. CPU
 * figures are differences between two requests, so the object keeps the last system times, process
 * times and clock, and calls must not overlap. A request passes the method check and becomes a
 * snapshot, either on the caller's thread or on a worker that queues the reply back to the
 * application object's thread.
 */
#include "system_stats.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <QRegularExpression>

#include <algorithm>

namespace zorv::host {

// The result list is also the queue: children are appended while the index moves on, and the
// parent is copied because appending may move the elements. A child is marked before it is
// sampled, so a cycle of ids ends. With a parent started at 500, a child started at 480 is dropped
// and its own children are not followed from it.
QList<ProcessSample> walkProcessTree(const ProcessSample &root, const QHash<quint32, QList<quint32>> &children,
                                     const std::function<std::optional<ProcessSample>(quint32)> &sample)
{
    QList<ProcessSample> result{root};
    QSet<quint32> visited{root.pid};
    for (qsizetype i = 0; i < result.size(); ++i) {
        const ProcessSample parent = result.at(i);
        for (const quint32 child : children.value(parent.pid)) {
            if (visited.contains(child))
                continue;
            visited.insert(child);
            const auto childSample = sample(child);
            if (childSample && childSample->creationTime >= parent.creationTime)
                result << *childSample;
        }
    }
    return result;
}

SystemStats::SystemStats(std::unique_ptr<SystemStatsSource> source)
    : _source(std::move(source))
{
}

MethodReply SystemStats::handle(const QString &method, const QVariant &arguments)
{
    Q_UNUSED(arguments);
    if (method != QLatin1String("getSystemStats"))
        return MethodReply::notImplemented();
    return MethodReply::success(getSystemStats());
}

QString SystemStats::cleanCpuName(const QString &name)
{
    QString text = name;
    // The marks go first, since removing one can leave two spaces: "Abc (R) X" turns into "Abc  X"
    // and then "Abc X".
    text.remove(QStringLiteral("(R)"));
    text.remove(QStringLiteral("(TM)"));
    text.remove(QStringLiteral("(tm)"));
    QString out;
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        if (c == QLatin1Char(' ') && (out.isEmpty() || out.endsWith(QLatin1Char(' '))))
            continue;
        out += c;
    }
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

double SystemStats::cpuUsage()
{
    const std::optional<CpuTimes> times = _source->systemTimes();
    if (!times)
        return 0.0;
    double usage = 0.0;
    if (_previousTimes) {
        const quint64 idle = times->idle - _previousTimes->idle;
        // Kernel time already holds the idle time, so idle is not added again. With idle up 600,
        // kernel up 700 and user up 300, the total is 1000 and the usage 40.
        const quint64 total = (times->kernel - _previousTimes->kernel) + (times->user - _previousTimes->user);
        if (total != 0)
            usage = 100.0 - static_cast<double>(idle) / static_cast<double>(total) * 100.0;
    }
    _previousTimes = times;
    return std::clamp(usage, 0.0, 100.0);
}

SystemStats::AppUsage SystemStats::computeAppUsage(quint64 totalPhysical)
{
    // Read before the tree: a process that starts during the walk and is missed has a creation
    // time no earlier than this, so the next request counts it as new.
    const quint64 now = _source->now();
    const QList<ProcessSample> samples = _source->processTree();
    std::unordered_map<quint32, std::pair<quint64, quint64>> current;
    quint64 cpuSum = 0;
    quint64 memorySum = 0;
    for (const ProcessSample &sample : samples) {
        current[sample.pid] = {sample.creationTime, sample.cpuTime};
        const auto previous = _previousSamples.find(sample.pid);
        // The creation time tells a reused pid from the same process. One that is neither known
        // nor new adds no CPU time, as its share of the interval is unknown.
        if (previous != _previousSamples.end() && previous->second.first == sample.creationTime) {
            if (sample.cpuTime > previous->second.second)
                cpuSum += sample.cpuTime - previous->second.second;
        } else if (_previousSampleTime && sample.creationTime >= *_previousSampleTime) {
            cpuSum += sample.cpuTime;  // started since the last request: all its time is new
        }
        memorySum += sample.workingSet;
    }
    AppUsage usage;
    if (_previousSampleTime && *_previousSampleTime < now) {
        const int processors = std::max(1, _source->activeProcessorCount());
        // 200 units of CPU time over an interval of 100 on 4 processors give 50: the scale is the
        // whole machine, not one core.
        usage.cpu = static_cast<double>(cpuSum) / static_cast<double>(now - *_previousSampleTime) / processors * 100.0;
        usage.cpu = std::min(usage.cpu, 100.0);
    }
    if (totalPhysical != 0)
        usage.memory = static_cast<double>(memorySum) / static_cast<double>(totalPhysical) * 100.0;
    // Replaced, not merged, so ended processes drop out.
    _previousSamples = std::move(current);
    _previousSampleTime = now;
    return usage;
}

QVariantMap SystemStats::getSystemStats()
{
    if (!_cpuName)
        _cpuName = cleanCpuName(_source->rawCpuName());
    const QVariantList gpus = _source->gpus();

    double memoryUsage = 0.0;
    quint64 totalPhysical = 0;
    if (const std::optional<MemoryStatus> memory = _source->memory(); memory && memory->totalPhysical != 0) {
        totalPhysical = memory->totalPhysical;
        // The minimum keeps the unsigned subtraction from wrapping if more is reported available
        // than exists.
        const quint64 used = memory->totalPhysical - std::min(memory->availablePhysical, memory->totalPhysical);
        memoryUsage = static_cast<double>(used) / static_cast<double>(memory->totalPhysical) * 100.0;
    }
    const AppUsage app = computeAppUsage(totalPhysical);
    const double cpu = cpuUsage();

    return {{QStringLiteral("cpuUsage"), cpu},
            {QStringLiteral("memoryUsage"), memoryUsage},
            {QStringLiteral("appCpuUsage"), app.cpu},
            {QStringLiteral("appMemoryUsage"), app.memory},
            {QStringLiteral("cpuName"), *_cpuName},
            {QStringLiteral("gpus"), gpus}};
}

MethodHandler SystemStats::channelHandler()
{
    auto stats = std::make_shared<SystemStats>(platformSource());
    return [stats](const QString &method, const QVariant &arguments) { return stats->handle(method, arguments); };
}

namespace {

// The statistics and the thread they are measured on; the thread ends with the handler.
struct StatsWorker {
    explicit StatsWorker(std::unique_ptr<SystemStatsSource> source)
        : stats(std::move(source))
    {
        thread.setObjectName(QStringLiteral("system stats"));
        context.moveToThread(&thread);
        thread.start(QThread::LowPriority);
    }
    // Waits for a measurement in progress: a QThread must not be destroyed while it runs, and the
    // statistics it uses go right after it.
    ~StatsWorker()
    {
        thread.quit();
        thread.wait();
    }

    SystemStats stats;
    QThread thread;
    QObject context;  // lives on `thread`: queued calls to it run there
};

} // namespace

AsyncMethodHandler SystemStats::backgroundChannelHandler(std::unique_ptr<SystemStatsSource> source)
{
    auto worker = std::make_shared<StatsWorker>(source ? std::move(source) : platformSource());
    return [worker](const QString &method, const QVariant &arguments,
                    std::function<void(const MethodReply &)> done) {
        // A request still queued when the handler goes is dropped with the thread's events and
        // never answered; the answer goes back to the application object's (UI) thread.
        StatsWorker *measuring = worker.get();
        // The queued call holds a plain pointer on purpose. As last owner of a shared one, it
        // would run the worker's destructor on the worker's own thread, which would then wait for
        // itself. The pointer stays valid because the destructor joins the thread first.
        QMetaObject::invokeMethod(
            &worker->context,
            [measuring, method, arguments, done = std::move(done)]() mutable {
                const MethodReply reply = measuring->stats.handle(method, arguments);
                QMetaObject::invokeMethod(QCoreApplication::instance(),
                                          [done = std::move(done), reply] { done(reply); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    };
}

} // namespace zorv::host
