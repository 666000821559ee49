#pragma once

#include "core/job_state.h"
#include "results/result_metrics_service.h"
#include "results/result_registry.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

class QQuickItem;

namespace zorv {

// What the metrics dialog measures with: the queue's say, and an evaluation of its own for each
// opening (a cancel is final for an evaluation).
class ResultMetricsRunner
{
public:
    virtual ~ResultMetricsRunner() = default;
    // True while the modeling queue runs a job; measuring waits for it to end.
    [[nodiscard]] virtual bool queueIsRunning() const = 0;
    [[nodiscard]] virtual std::unique_ptr<ResultMetricsEvaluation> newEvaluation() = 0;
};

// The metrics dialog of one result (ResultMetricsDialog.qml): shows the record's stored quality,
// or measures it with the training engine and stores it in the folder's registry. Measuring is
// refused while the modeling queue runs a job. The record is the one found when the dialog opened.
class ResultMetricsDialogController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by showResultMetricsDialog")
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY stageChanged FINAL)
    // The quality section of the done stage ({title, rows, note}); empty before.
    Q_PROPERTY(QVariantMap quality READ quality NOTIFY stageChanged FINAL)
    // The measurement: running from the engine's start to its end, then finished once with the
    // outcome (a stored measurement, or the failure the dialog shows).
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)

public:
    enum class Stage { Checking, Running, Done, Unavailable, Failed };
    Q_ENUM(Stage)

    // `runner` measures; without one a measurement fails at once.
    ResultMetricsDialogController(QString resultFile, std::shared_ptr<ResultMetricsRunner> runner, QObject *parent = nullptr);
    ~ResultMetricsDialogController() override;

    [[nodiscard]] Stage stage() const { return _stage; }
    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] QVariantMap quality() const;
    [[nodiscard]] std::optional<ResultMetrics> metrics() const { return _metrics; }
    [[nodiscard]] JobState *job() const { return _job; }
    [[nodiscard]] bool isClosed() const { return _closed; }
    [[nodiscard]] bool isEvaluating() const { return _evaluating; }
    [[nodiscard]] const std::optional<ResultRecord> &record() const { return _record; }

    // Stored metrics show at once; otherwise the measurement starts.
    void open();
    // "Evaluate again" and "Try again".
    Q_INVOKABLE void evaluate();
    // The dialog closed: a running measurement is stopped, nothing is stored and later stage
    // changes are dropped. Emits `finished` once nothing runs any more.
    Q_INVOKABLE void closeDialog();

signals:
    void stageChanged();
    // emitted once, after closeDialog, when no measurement runs
    void finished();

private:
    QCoro::Task<void> runEvaluation();
    void set(Stage stage, const QString &message = {}, std::optional<ResultMetrics> metrics = {});

    QString _file;
    std::shared_ptr<ResultMetricsRunner> _runner;
    std::unique_ptr<ResultMetricsEvaluation> _evaluation;
    std::optional<ResultRecord> _record;
    JobState *_job = nullptr;
    Stage _stage = Stage::Checking;
    QString _message;
    std::optional<ResultMetrics> _metrics;
    bool _closed = false;
    bool _evaluating = false;
    bool _finishedSent = false;
};

// Opens the metrics dialog of `resultFile` and returns when it has closed and nothing runs.
QCoro::Task<void> showResultMetricsDialog(QQuickItem *context, QString resultFile,
                                          std::shared_ptr<ResultMetricsRunner> runner);

} // namespace zorv
