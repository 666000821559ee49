/*
 * Turns the numbers of a SystemStatsService into translated rows of labels and values for QML. A
 * reply from the service, a new locale and a switch of service all lead to rebuild(), which works
 * out the rows afresh, compares them with the stored ones and emits changed() only on a
 * difference. The getters for rows convert the stored lists to variants at each read.
 */
#include "modeling/processing_figures.h"

#include "core/translations.h"

#include <QSet>

namespace zorv {

namespace {

// 2^30, so 8589934592 bytes print as 8.0.
constexpr double kFigureGiB = 1073741824.0;

} // namespace

ProcessingFigures::ProcessingFigures(QObject *parent)
    : QObject(parent)
{
    // The stored rows hold finished translations, so a new locale has to build them again.
    connect(&Translations::instance(), &Translations::localeChanged, this, &ProcessingFigures::rebuild);
    rebuild();
}

void ProcessingFigures::setStats(SystemStatsService *stats)
{
    if (_stats == stats)
        return;
    // Without this, replies of the previous service would go on triggering rebuilds.
    for (const auto &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _stats = stats;
    // Once a reply, not once per value it changed: each change rebuilds the panel's rows.
    if (stats)
        _connections.append(connect(stats, &SystemStatsService::replyApplied, this, &ProcessingFigures::rebuild));
    emit statsChanged();
    rebuild();
}

QString ProcessingFigures::percent(double value)
{
    return QString::number(value, 'f', 1) + QLatin1Char('%');
}

QString ProcessingFigures::namesOf(const QList<GpuStat> &gpus)
{
    QStringList names;
    for (const GpuStat &gpu : gpus)
        if (!names.contains(gpu.name))
            names.append(gpu.name);
    return names.join(QStringLiteral(" / "));
}

QList<QList<ProcessingFigure>> ProcessingFigures::gpuFigures(const QList<GpuStat> &gpus)
{
    // A lone GPU is labelled without a number; two become "GPU 0" and "GPU 1".
    const bool one = gpus.size() == 1;
    QList<QList<ProcessingFigure>> rows;
    for (qsizetype i = 0; i < gpus.size(); ++i) {
        const GpuStat &gpu = gpus[i];
        const QString index = QString::number(i);
        QList<ProcessingFigure> row;
        if (gpu.usage)
            row.append({one ? QStringLiteral("GPU") : QStringLiteral("GPU ") + index,
                        QString::number(*gpu.usage, 'f', 0) + QLatin1Char('%')});
        // Needs both values: 6442450944 used of 8589934592 gives "6.0 / 8.0 GB".
        if (gpu.memoryUsed && gpu.memoryTotal) {
            const QString label = one ? Translations::text(QStringLiteral("processing_gpu_memory"))
                                      : Translations::text(QStringLiteral("processing_gpu_n_memory"), {{QStringLiteral("index"), index}});
            row.append({label, QString::number(double(*gpu.memoryUsed) / kFigureGiB, 'f', 1) + QStringLiteral(" / ")
                                   + QString::number(double(*gpu.memoryTotal) / kFigureGiB, 'f', 1) + QStringLiteral(" GB")});
        }
        // The number comes from the position in the input, not in the output: when GPU 0 is
        // skipped here, the next row still says GPU 1.
        if (!row.isEmpty())
            rows.append(row);
    }
    return rows;
}

QList<QList<ProcessingFigure>> ProcessingFigures::machineFigures(const QString &cpuName, double cpu, double appCpu,
                                                                 double memory, double appMemory)
{
    QList<QList<ProcessingFigure>> rows;
    if (!cpuName.isEmpty())
        rows.append({{Translations::text(QStringLiteral("processing_processor")), cpuName}});
    rows.append({{Translations::text(QStringLiteral("processing_total_cpu")), percent(cpu)},
                 {Translations::text(QStringLiteral("processing_app_cpu")), percent(appCpu)}});
    rows.append({{Translations::text(QStringLiteral("processing_total_memory")), percent(memory)},
                 {Translations::text(QStringLiteral("processing_app_memory")), percent(appMemory)}});
    return rows;
}

void ProcessingFigures::rebuild()
{
    // With no service set, or after it was destroyed and the QPointer cleared, the CPU and memory
    // rows read "0.0%" and there are no GPU rows.
    const SystemStatsService *s = _stats;
    QList<GpuStat> gpus = s ? s->gpus() : QList<GpuStat>{};
    QList<QList<ProcessingFigure>> machineRows =
        s ? machineFigures(s->cpuName(), s->cpuUsage(), s->appCpuUsage(), s->memoryUsage(), s->appMemoryUsage())
          : machineFigures({}, 0, 0, 0, 0);
    QList<QList<ProcessingFigure>> gpuRows = gpuFigures(gpus);
    QString gpuNames = namesOf(gpus);
    // The same words again leave the panel's rows as they are.
    if (_built && gpus == _gpus && machineRows == _machineRows && gpuRows == _gpuRows && gpuNames == _gpuNames)
        return;
    // All members are stored before changed() goes out, so bindings that read several properties
    // in response see one consistent set.
    _built = true;
    // Kept beside the rows because hasGpu() must also hold for a GPU that yields no row.
    _gpus = std::move(gpus);
    _machineRows = std::move(machineRows);
    _gpuRows = std::move(gpuRows);
    _gpuNames = std::move(gpuNames);
    emit changed();
}

QVariantList ProcessingFigures::toVariant(const QList<QList<ProcessingFigure>> &rows)
{
    QVariantList out;
    for (const auto &row : rows) {
        QVariantList items;
        for (const ProcessingFigure &figure : row)
            items.append(QVariantMap{{QStringLiteral("label"), figure.label}, {QStringLiteral("value"), figure.value}});
        // The explicit QVariant keeps the row as one nested element; appending the bare list would
        // splice its figures into the outer list and lose the row borders.
        out.append(QVariant(items));
    }
    return out;
}

} // namespace zorv
