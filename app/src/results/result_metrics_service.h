#pragma once

#include "results/result_registry.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

class CommandService;

// Whether a result can be measured: the checkpoint to evaluate, or the translated reason why not.
struct CheckpointLookup {
    std::optional<QString> checkpoint;
    QString reason;  // set when `checkpoint` is none
};

// The end of one evaluation: metrics, or a failure. `userMessage` tells an expected failure whose
// `message` is a translated text for the user (engine missing, cancelled, no statistics, another
// model's checkpoint) from a general error whose `message` is the technical text.
struct MetricsOutcome {
    std::optional<ResultMetrics> metrics;
    QString message;
    bool userMessage = false;

    [[nodiscard]] bool ok() const { return metrics.has_value(); }
};

// One measurement of a result's quality, as the metrics dialog runs it.
class ResultMetricsEvaluation
{
public:
    virtual ~ResultMetricsEvaluation() = default;
    virtual QCoro::Task<MetricsOutcome> evaluate(QString checkpoint, std::optional<qint64> expectedGaussians,
                                                 QString projectPath) = 0;
    // Stops the running evaluation; the waiting evaluate() then ends cancelled.
    virtual QCoro::Task<void> cancel() = 0;
};

// Measures a trained result by running the training engine in its evaluation mode on the
// checkpoint that made it. One evaluation at a time; each owner makes its own service (the runner
// per measurement, the metrics dialog per opening). A cancel is final for the object's life.
// The evaluation folder ("zorv_metrics_*" in the temporary folder) exists only while evaluate()
// runs; after every ending, a cancel included, no engine process and no folder is left.
// UI thread.
class ResultMetricsService : public QObject, public ResultMetricsEvaluation
{
    Q_OBJECT

public:
    static constexpr qint64 kTimeToleranceSeconds = 600;
    static constexpr int kKeptOutputPieces = 40;

    explicit ResultMetricsService(CommandService &commands, QObject *parent = nullptr);
    ~ResultMetricsService() override;

    [[nodiscard]] static QCoro::Task<CheckpointLookup> findCheckpoint(QString resultFile,
                                                                      std::optional<ResultRecord> record = {});
    // The lookup itself, blocking (a few directory listings).
    [[nodiscard]] static CheckpointLookup findCheckpointNow(const QString &resultFile,
                                                            const std::optional<ResultRecord> &record = {});
    // The step count at the end of a result name ("…_7000.ply"); none for "_stopped" names.
    [[nodiscard]] static std::optional<qint64> stepsFromName(const QString &fileName);

    QCoro::Task<MetricsOutcome> evaluate(QString checkpoint, std::optional<qint64> expectedGaussians,
                                         QString projectPath) override;
    // Stops a running engine's whole process tree; the waiting evaluate() then ends cancelled.
    QCoro::Task<void> cancel() override;

    [[nodiscard]] static QStringList engineArgs(const QString &checkpoint, const QString &projectPath,
                                                const QString &evaluationFolder);
    // The statistics an evaluation left in `folder`: none when there is no "stats/val_step*.json"
    // (`error` stays empty); none with `error` when that file is damaged or lacks a value. An
    // "lpips" of null means the engine could not measure it: the metrics then have none.
    [[nodiscard]] static std::optional<ResultMetrics> readEvaluation(const QString &folder, const QDateTime &at,
                                                                     QString *error = nullptr);

    [[nodiscard]] bool isRunning() const { return !_process.isNull(); }
    [[nodiscard]] bool isCancelled() const { return _cancelled; }
    // The folder of the running evaluation (empty when none), for tests.
    [[nodiscard]] QString evaluationFolder() const { return _folder; }

private:
    CommandService &_commands;
    QPointer<QProcess> _process;
    QString _folder;
    bool _cancelled = false;
};

} // namespace zorv
