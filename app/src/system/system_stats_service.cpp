/*
 * Polls the host for processor, memory and GPU figures and publishes them as properties with
 * change signals. Once monitoring starts, a timer calls poll, which sends a request over the
 * host's method channel. A successful reply holding a map goes to applyReply, which checks the
 * types and signals only the values that changed. A failed or misshapen reply leaves the current
 * figures as they are.
 */
#include "system/system_stats_service.h"

#include <zorv/host_api.h>

#include <QPointer>

#include <cmath>
#include <stdexcept>

namespace zorv {

namespace {

// Checks the stored type rather than whether it converts, so the string "12" and a bool are
// refused although QVariant could turn them into numbers.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The key's number; 0.0 when absent; throws when present but not a number.
double numberOrZero(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd() || !it->isValid())
        return 0.0;
    if (!isNumber(*it))
        throw std::invalid_argument("not a number");
    return it->toDouble();
}

} // namespace

GpuStat GpuStat::fromMap(const QVariantMap &map)
{
    // An absent or null figure gives nullopt, while one of the wrong type throws and so ends the
    // whole reply in applyReply.
    const auto number = [&map](const char *key) -> std::optional<double> {
        const auto it = map.constFind(QLatin1String(key));
        if (it == map.constEnd() || !it->isValid())
            return std::nullopt;
        if (!isNumber(*it))
            throw std::invalid_argument("a GPU figure is not a number");
        return it->toDouble();
    };
    GpuStat gpu;
    gpu.name = map.value(QStringLiteral("name")).toString();
    if (const auto usage = number("usage"); usage && !std::isnan(*usage) && *usage >= 0)
        gpu.usage = *usage;
    // NaN fails this comparison as well, so it needs no test of its own. The cast drops the
    // fraction: 1023.9 is kept as 1023.
    if (const auto used = number("memoryUsed"); used && *used >= 0)
        gpu.memoryUsed = static_cast<qint64>(*used);
    // At least 1, so the total is still above zero after the cast; 0 or 0.5 leaves it unset.
    if (const auto total = number("memoryTotal"); total && *total >= 1)
        gpu.memoryTotal = static_cast<qint64>(*total);
    return gpu;
}

QVariantMap GpuStat::toVariantMap() const
{
    QVariantMap map{{QStringLiteral("name"), name}};
    // Unknown figures get no key, which keeps them distinct from a real 0.
    if (usage)
        map.insert(QStringLiteral("usage"), *usage);
    if (memoryUsed)
        map.insert(QStringLiteral("memoryUsed"), *memoryUsed);
    if (memoryTotal)
        map.insert(QStringLiteral("memoryTotal"), *memoryTotal);
    return map;
}

SystemStatsService::SystemStatsService(Host *host, QObject *parent)
    : QObject(parent)
    , _host(host)
{
    // Only the interval is set here; the timer runs once startMonitoring is called.
    _timer.setInterval(kIntervalMs);
    connect(&_timer, &QTimer::timeout, this, &SystemStatsService::poll);
}

SystemStatsService *SystemStatsService::init()
{
    startMonitoring();
    return this;
}

void SystemStatsService::startMonitoring()
{
    if (!_monitoring)
        return;
    _timer.start();  // restarts a running timer: still one
    // Asks at once, so the first figures do not wait for a full interval.
    poll();
}

void SystemStatsService::poll()
{
    if (!_host)
        return;
    // The reply may arrive after the service is gone, so the callback holds a QPointer instead of
    // this.
    QPointer<SystemStatsService> guard(this);
    _host->invokeMethod(QString::fromLatin1(kSystemStatsChannel), QStringLiteral("getSystemStats"), QVariant(),
                        [guard](const MethodReply &reply) {
                            if (!guard || reply.kind != MethodReply::Kind::Success)
                                return;
                            if (reply.value.typeId() != QMetaType::QVariantMap)
                                return;
                            guard->applyReply(reply.value.toMap());
                        });
}

// The pointers to member let one function serve all four figures, each with its own signal.
void SystemStatsService::setReal(double SystemStatsService::*field, double value, void (SystemStatsService::*changed)())
{
    if (this->*field == value)
        return;
    this->*field = value;
    emit(this->*changed)();
}

void SystemStatsService::applyReply(const QVariantMap &reply)
{
    // Values are set in order; an error ends the poll and keeps what was set before it.
    try {
        // The number is checked before setReal runs, so a bad value changes nothing itself. If
        // "appCpuUsage" is a string, the two figures before it are already updated, and everything
        // after it, GPUs included, stays as it was. An absent figure becomes 0.
        setReal(&SystemStatsService::_cpuUsage, numberOrZero(reply, QStringLiteral("cpuUsage")),
                &SystemStatsService::cpuUsageChanged);
        setReal(&SystemStatsService::_memoryUsage, numberOrZero(reply, QStringLiteral("memoryUsage")),
                &SystemStatsService::memoryUsageChanged);
        setReal(&SystemStatsService::_appCpuUsage, numberOrZero(reply, QStringLiteral("appCpuUsage")),
                &SystemStatsService::appCpuUsageChanged);
        setReal(&SystemStatsService::_appMemoryUsage, numberOrZero(reply, QStringLiteral("appMemoryUsage")),
                &SystemStatsService::appMemoryUsageChanged);
        const QVariant name = reply.value(QStringLiteral("cpuName"));
        // Unlike the figures above, an absent name keeps the old one.
        if (name.typeId() == QMetaType::QString && name.toString() != _cpuName) {
            _cpuName = name.toString();
            emit cpuNameChanged();
        }
        const QVariant gpus = reply.value(QStringLiteral("gpus"));
        if (gpus.typeId() == QMetaType::QVariantList) {
            // Built aside and assigned whole, so a bad figure in the second GPU does not leave a
            // list with just the first. Entries that are not maps are skipped.
            QList<GpuStat> list;
            for (const QVariant &entry : gpus.toList()) {
                if (entry.typeId() == QMetaType::QVariantMap)
                    list << GpuStat::fromMap(entry.toMap());
            }
            if (list != _gpus) {
                _gpus = list;
                emit gpusChanged();
            }
        }
    } catch (const std::exception &) {
        // Silent by design: the panel keeps showing the last good figures.
    }
    // Also sent after an error, so it marks the end of handling a reply, not its success.
    emit replyApplied();
}

QVariantList SystemStatsService::gpuMaps() const
{
    QVariantList list;
    for (const GpuStat &gpu : _gpus)
        list << gpu.toVariantMap();
    return list;
}

} // namespace zorv
