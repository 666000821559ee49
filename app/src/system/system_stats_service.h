#pragma once

#include "core/qml_service.h"

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace zorv {

class Host;

// One GPU of the host's statistics.
struct GpuStat {
    QString name;
    std::optional<double> usage;        // percent; none when not measured
    std::optional<qint64> memoryUsed;   // bytes; none when not measured
    std::optional<qint64> memoryTotal;  // bytes; none when not measured (or below 1)

    // Negative figures (the host's "not measured") read as none. A value that is present but
    // not a number throws std::invalid_argument.
    [[nodiscard]] static GpuStat fromMap(const QVariantMap &map);
    // For QML: absent figures are left out of the map.
    [[nodiscard]] QVariantMap toVariantMap() const;

    bool operator==(const GpuStat &) const = default;
};

// How busy the machine is: asks the host's "com.vux.davarezuva/system_stats" channel at once
// and every 3 s, and keeps the answers for the processing panel. Errors are silent: the values
// keep what they had. Registered for the application's lifetime; QML reaches it as the singleton
// `SystemStats`.
class SystemStatsService : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SystemStats)
    QML_SINGLETON
    ZORV_QML_SERVICE(SystemStatsService)
    Q_PROPERTY(double cpuUsage READ cpuUsage NOTIFY cpuUsageChanged FINAL)
    Q_PROPERTY(double memoryUsage READ memoryUsage NOTIFY memoryUsageChanged FINAL)
    Q_PROPERTY(double appCpuUsage READ appCpuUsage NOTIFY appCpuUsageChanged FINAL)
    Q_PROPERTY(double appMemoryUsage READ appMemoryUsage NOTIFY appMemoryUsageChanged FINAL)
    Q_PROPERTY(QString cpuName READ cpuName NOTIFY cpuNameChanged FINAL)
    Q_PROPERTY(QVariantList gpus READ gpuMaps NOTIFY gpusChanged FINAL)
    Q_PROPERTY(bool monitoring READ monitoring NOTIFY monitoringChanged FINAL)

public:
    static constexpr int kIntervalMs = 3000;

    // `host` answers the channel; null leaves every value at its start value.
    explicit SystemStatsService(Host *host, QObject *parent = nullptr);


    // Starts monitoring (a first poll at once) and answers the service.
    SystemStatsService *init();
    // (Re)starts the 3 s poll timer and polls at once; never leaves two timers running.
    void startMonitoring();

    [[nodiscard]] double cpuUsage() const { return _cpuUsage; }
    [[nodiscard]] double memoryUsage() const { return _memoryUsage; }
    [[nodiscard]] double appCpuUsage() const { return _appCpuUsage; }
    [[nodiscard]] double appMemoryUsage() const { return _appMemoryUsage; }
    [[nodiscard]] QString cpuName() const { return _cpuName; }
    [[nodiscard]] const QList<GpuStat> &gpus() const { return _gpus; }
    [[nodiscard]] QVariantList gpuMaps() const;
    [[nodiscard]] bool monitoring() const { return _monitoring; }
    [[nodiscard]] bool timerActive() const { return _timer.isActive(); }

    // One request to the host and the update of the values from its reply.
    void poll();
    // The update alone (tests drive it with scripted replies).
    void applyReply(const QVariantMap &reply);

signals:
    void cpuUsageChanged();
    void memoryUsageChanged();
    void appCpuUsageChanged();
    void appMemoryUsageChanged();
    void cpuNameChanged();
    void gpusChanged();
    // A reply was applied, after the signals of the values it changed: once a poll, for those who
    // show several values together and would otherwise redo their work once per value.
    void replyApplied();
    void monitoringChanged();

private:
    void setReal(double SystemStatsService::*field, double value, void (SystemStatsService::*changed)());

    Host *_host = nullptr;
    QTimer _timer;
    double _cpuUsage = 0.0;
    double _memoryUsage = 0.0;
    double _appCpuUsage = 0.0;
    double _appMemoryUsage = 0.0;
    QString _cpuName;
    QList<GpuStat> _gpus;
    bool _monitoring = true;
};

} // namespace zorv
