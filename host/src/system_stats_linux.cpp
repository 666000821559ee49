// The statistics source of Linux: /proc for the CPU, memory and the process tree, and the NVIDIA
// Management Library loaded at run time when the driver provides it.
#include "nvml_api.h"
#include "system_stats.h"

#ifdef Q_OS_LINUX

#include <QFile>
#include <QDir>
#include <QHash>

#include <dlfcn.h>
#include <unistd.h>

namespace zorv::host {

namespace {

// Loaded once; the library stays loaded and NVML is never shut down.
const NvmlApi &nvml()
{
    // A failed load is remembered too: the empty table is kept and the library is not tried again.
    static const NvmlApi api = [] {
        void *library = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return NvmlApi();
        return NvmlApi::resolve([library](const char *symbol) { return dlsym(library, symbol); });
    }();
    return api;
}

// Fields of /proc/<pid>/stat from the state on (field 3 is index 0); the command name before it
// may hold blanks and parentheses.
std::optional<QList<QByteArray>> statFields(const QString &pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // The last parenthesis ends the name: in "42 (a) b) S 1" the fields start at "S", two
    // characters further on.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return std::nullopt;
    QList<QByteArray> fields = line.mid(close + 2).trimmed().split(' ');
    // 22 entries reach up to field 24, the highest number read below.
    if (fields.size() < 22)
        return std::nullopt;
    return fields;
}

// `number` counts as the stat file's documentation does, from 3 up: field 14 is at index 11. Text
// that is not an unsigned number gives 0.
quint64 field(const QList<QByteArray> &fields, int number)
{
    return fields.at(number - 3).toULongLong();
}

std::optional<ProcessSample> sampleProcess(quint32 pid)
{
    const auto fields = statFields(QString::number(pid));
    if (!fields)
        return std::nullopt;
    ProcessSample sample;
    sample.pid = pid;
    sample.cpuTime = field(*fields, 14) + field(*fields, 15);
    sample.creationTime = field(*fields, 22);
    // The file counts resident memory in pages: 250 pages of 4096 bytes are 1024000 bytes.
    sample.workingSet = field(*fields, 24) * static_cast<quint64>(sysconf(_SC_PAGESIZE));
    return sample;
}

class LinuxSource final : public SystemStatsSource
{
public:
    std::optional<CpuTimes> systemTimes() override
    {
        QFile file(QStringLiteral("/proc/stat"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QList<QByteArray> parts = file.readLine().simplified().split(' ');
        if (parts.size() < 5 || parts.first() != "cpu")
            return std::nullopt;
        // Columns that the kernel does not report count as 0.
        const auto at = [&parts](int i) { return i < parts.size() ? parts.at(i).toULongLong() : 0ull; };
        // user nice system idle iowait irq softirq steal
        const quint64 idle = at(4) + at(5);
        CpuTimes times;
        times.idle = idle;
        times.user = at(1) + at(2);
        // Idle is added to kernel time because CpuTimes expects it there. "cpu 10 0 5 80 5" gives
        // idle 85, user 10 and kernel 90, so kernel and user add up to the full 100. Waiting for
        // I/O counts as idle.
        times.kernel = at(3) + at(6) + at(7) + at(8) + idle;
        return times;
    }

    std::optional<MemoryStatus> memory() override
    {
        QFile file(QStringLiteral("/proc/meminfo"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        MemoryStatus status;
        bool haveAvailable = false;
        // Read whole, since files in /proc report a size of 0 and a loop on atEnd() would stop at
        // once. The values are in units of 1024 bytes.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts.first() == "MemTotal:")
                status.totalPhysical = parts.at(1).toULongLong() * 1024;
            else if (parts.first() == "MemAvailable:") {
                status.availablePhysical = parts.at(1).toULongLong() * 1024;
                haveAvailable = true;
            }
        }
        // Without both values no percentage can be formed, so a partial reading counts as none.
        if (status.totalPhysical == 0 || !haveAvailable)
            return std::nullopt;
        return status;
    }

    quint64 now() override
    {
        // Seconds since boot, in clock ticks: the unit and origin of a process's start time.
        QFile file(QStringLiteral("/proc/uptime"));
        // A result of 0 makes computeAppUsage() leave the studio's CPU figure at 0, as its clock
        // has not moved forward.
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const double seconds = file.readLine().split(' ').value(0).toDouble();
        // 1234.5 seconds at 100 ticks a second give 123450.
        return static_cast<quint64>(seconds * static_cast<double>(sysconf(_SC_CLK_TCK)));
    }

    QList<ProcessSample> processTree() override
    {
        const auto self = sampleProcess(static_cast<quint32>(getpid()));
        if (!self)
            return {};

        // One pass over /proc records who is whose child; the figures are read afterwards, just
        // for processes the walk reaches. A process that ends in between gives no sample and is
        // left out.
        QHash<quint32, QList<quint32>> children;  // parent → children in listing order
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool ok = false;
            const quint32 pid = entry.toUInt(&ok);
            if (!ok)
                continue;
            const auto fields = statFields(entry);
            if (!fields)
                continue;
            const auto parent = static_cast<quint32>(field(*fields, 4));
            // A process listed as its own parent is not entered as a child.
            if (parent != pid)
                children[parent].append(pid);
        }
        return walkProcessTree(*self, children, [](quint32 pid) { return sampleProcess(pid); });
    }

    int activeProcessorCount() override
    {
        const long count = sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf() gives -1 on failure; the fallback of 1 keeps the count usable as a divisor.
        return count > 0 ? static_cast<int>(count) : 1;
    }

    QString rawCpuName() override
    {
        QFile file(QStringLiteral("/proc/cpuinfo"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = line.left(colon).trimmed();
            // The key differs between processor architectures; the first matching line wins. The
            // split is at the first colon, so the name may hold others.
            if (key == "model name" || key == "Processor" || key == "cpu model")
                return QString::fromUtf8(line.mid(colon + 1).trimmed());
        }
        return {};
    }

    QVariantList gpus() override
    {
        // The library is loaded at the first request for GPUs, not when the source is made;
        // without it the list is empty.
        return nvml().queryGpus();
    }
};

} // namespace

std::unique_ptr<SystemStatsSource> SystemStats::platformSource()
{
    return std::make_unique<LinuxSource>();
}

} // namespace zorv::host

#endif // Q_OS_LINUX
