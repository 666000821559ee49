#pragma once

#include "host_window.h"

#include <zorv/host_api.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace zorv::host {

// One sampled process. Times are in the platform's clock unit (100 ns on Windows, clock ticks on
// Linux), the same unit as SystemStatsSource::now().
struct ProcessSample {
    quint32 pid = 0;
    quint64 creationTime = 0;
    quint64 cpuTime = 0;     // kernel + user
    quint64 workingSet = 0;  // bytes
};

// The host's process tree, breadth first from `root` (already sampled): each child listed under a
// sampled process is sampled once and kept when it started at or after that parent, so a child
// recorded under a reused parent id is dropped.
QList<ProcessSample> walkProcessTree(const ProcessSample &root, const QHash<quint32, QList<quint32>> &children,
                                     const std::function<std::optional<ProcessSample>(quint32)> &sample);

// System-wide CPU times; kernel includes idle, as Windows reports them.
struct CpuTimes {
    quint64 idle = 0;
    quint64 kernel = 0;
    quint64 user = 0;
};

struct MemoryStatus {
    quint64 totalPhysical = 0;
    quint64 availablePhysical = 0;
};

// What the platform measures. The Linux source reads /proc and loads NVML at run time; tests
// hand a scripted one.
class SystemStatsSource
{
public:
    virtual ~SystemStatsSource() = default;
    virtual std::optional<CpuTimes> systemTimes() = 0;
    virtual std::optional<MemoryStatus> memory() = 0;
    // Now, in the unit of ProcessSample's times.
    virtual quint64 now() = 0;
    // The host process and every process below it (the host first); empty when the host itself
    // cannot be sampled.
    virtual QList<ProcessSample> processTree() = 0;
    virtual int activeProcessorCount() = 0;
    // The processor's name as the platform gives it; "" when unreadable.
    virtual QString rawCpuName() = 0;
    // GPU maps {"name", "usage", "memoryUsed", "memoryTotal"}, -1 for what is not measured.
    virtual QVariantList gpus() = 0;
};

// The "com.vux.davarezuva/system_stats" channel: "getSystemStats" answers a snapshot of CPU,
// memory, the studio's own process tree, the CPU name and the GPUs; any other method is not
// implemented. The first request answers CPU figures of 0 and sets the baselines; later ones
// measure over the time since the previous request. One thread at a time: the studio's channel
// asks it on a worker thread of its own (a request reads /proc/<pid>/stat of every process).
class SystemStats
{
public:
    explicit SystemStats(std::unique_ptr<SystemStatsSource> source);

    [[nodiscard]] MethodReply handle(const QString &method, const QVariant &arguments);
    [[nodiscard]] QVariantMap getSystemStats();

    // Removes "(R)", "(TM)" and "(tm)", leading, doubled and trailing spaces.
    [[nodiscard]] static QString cleanCpuName(const QString &name);

    struct AppUsage {
        double cpu = 0.0;
        double memory = 0.0;
    };
    [[nodiscard]] AppUsage computeAppUsage(quint64 totalPhysical);

    // The method handler to register on the host window, over the platform's source, answering
    // on the calling thread.
    [[nodiscard]] static MethodHandler channelHandler();
    // The same over `source` (the platform's when null), measured on a worker thread of its own
    // that lives as long as the handler; requests are answered in order on the UI thread.
    [[nodiscard]] static AsyncMethodHandler backgroundChannelHandler(std::unique_ptr<SystemStatsSource> source = {});
    // The platform's own source (Linux: /proc and NVML).
    [[nodiscard]] static std::unique_ptr<SystemStatsSource> platformSource();

private:
    double cpuUsage();

    std::unique_ptr<SystemStatsSource> _source;
    std::optional<CpuTimes> _previousTimes;
    std::unordered_map<quint32, std::pair<quint64, quint64>> _previousSamples;  // pid → (creation, cpu)
    std::optional<quint64> _previousSampleTime;
    std::optional<QString> _cpuName;
};

} // namespace zorv::host
