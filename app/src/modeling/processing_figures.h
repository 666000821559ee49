#pragma once

#include "system/system_stats_service.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace zorv {

// One figure of the processing panel: a muted label and a bright value.
struct ProcessingFigure {
    QString label;
    QString value;
    bool operator==(const ProcessingFigure &) const = default;
};

// The machine's figures as the processing panel words them, read from the system statistics and
// rebuilt once per statistics reply that changes them. Rows are lists of figures; a row with
// several figures shares its width evenly.
class ProcessingFigures : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zorv::SystemStatsService *stats READ stats WRITE setStats NOTIFY statsChanged FINAL)
    // Left column: each row a list of {label, value}.
    Q_PROPERTY(QVariantList machineRows READ machineRows NOTIFY changed FINAL)
    // Right column: the names row, then one row per GPU that has a figure to show.
    Q_PROPERTY(bool hasGpu READ hasGpu NOTIFY changed FINAL)
    Q_PROPERTY(QString gpuNames READ gpuNames NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList gpuRows READ gpuRows NOTIFY changed FINAL)

public:
    explicit ProcessingFigures(QObject *parent = nullptr);

    [[nodiscard]] SystemStatsService *stats() const { return _stats; }
    void setStats(SystemStatsService *stats);

    [[nodiscard]] QVariantList machineRows() const { return toVariant(_machineRows); }
    [[nodiscard]] bool hasGpu() const { return !_gpus.isEmpty(); }
    [[nodiscard]] QString gpuNames() const { return _gpuNames; }
    [[nodiscard]] QVariantList gpuRows() const { return toVariant(_gpuRows); }

    // "37.5%": one decimal.
    [[nodiscard]] static QString percent(double value);
    // Each name once, in first-seen order, joined by " / ".
    [[nodiscard]] static QString namesOf(const QList<GpuStat> &gpus);
    // One row per GPU in the reported order; a GPU with neither figure known gives no row.
    [[nodiscard]] static QList<QList<ProcessingFigure>> gpuFigures(const QList<GpuStat> &gpus);
    // The processor (when named), then total and app CPU, then total and app memory.
    [[nodiscard]] static QList<QList<ProcessingFigure>> machineFigures(const QString &cpuName, double cpu, double appCpu,
                                                                      double memory, double appMemory);

signals:
    void statsChanged();
    void changed();

private:
    void rebuild();
    [[nodiscard]] static QVariantList toVariant(const QList<QList<ProcessingFigure>> &rows);

    QPointer<SystemStatsService> _stats;
    QList<QMetaObject::Connection> _connections;
    QList<GpuStat> _gpus;
    QList<QList<ProcessingFigure>> _machineRows;
    QList<QList<ProcessingFigure>> _gpuRows;
    QString _gpuNames;
    bool _built = false;
};

} // namespace zorv
