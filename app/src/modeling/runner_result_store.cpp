/*
 * Backs the result recording interfaces with the result registry and the metrics service. The
 * recorder fingerprints the result and saves a full record; the evaluation runs the metrics
 * service and later adds its figures to the registry. Both find the registry from the folder of
 * the result file and load it anew for each write, so the second write sees what the first one
 * saved. Failures that come back as error texts are turned into exceptions, as the interfaces
 * promise.
 */
#include "modeling/runner_result_store.h"

#include "modeling/modeling_runner.h"
#include "results/result_metrics_service.h"
#include "results/result_registry.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QFileInfo>

#include <stdexcept>

namespace zorv {

namespace {

// Writes a result's facts, with the fingerprints of the file and of the project's alignment, into
// the registry beside the file.
class RegistryResultRecorder : public ResultRecorder
{
public:
    explicit RegistryResultRecorder(QString project)
        : _project(std::move(project))
    {
    }

    QCoro::Task<void> put(QString resultFile, ResultRecordFacts facts) override
    {
        QString error;
        // Taken before anything is written, so an unreadable result file leaves the registry
        // untouched.
        const std::optional<ResultFingerprint> fingerprint = ResultFingerprint::of(resultFile, &error);
        if (!fingerprint)
            throw std::runtime_error(("cannot read " + QFileInfo(resultFile).fileName() + ": " + error).toStdString());
        ResultRecord record = ResultRecord::bare(facts.fileName, *fingerprint, QDateTime::currentDateTime());
        record.jobId = facts.jobId;
        record.preset = facts.preset;
        record.model = facts.model;
        record.steps = facts.steps;
        record.plannedSteps = facts.plannedSteps;
        record.elapsed = facts.elapsed;
        record.align = facts.align;
        record.changedModeling = facts.changedModeling;
        record.alignMasks = facts.alignMasks;
        record.maskPurpose = facts.maskPurpose;
        record.maskCount = facts.maskCount;
        // The record's field is assigned only when the count is known; otherwise it keeps what
        // bare() gave it.
        if (facts.inputImages)
            record.inputImages = *facts.inputImages;
        if (facts.registeredImages)
            record.registeredImages = *facts.registeredImages;
        record.platform = facts.platform;
        record.appVersion = facts.appVersion;
        record.alignmentId = facts.alignmentId;
        record.alignment = AlignmentFingerprint::of(_project);
        record.alignMode = facts.alignMode;
        record.alignmentSeconds = facts.alignmentSeconds;
        record.modelingSeconds = facts.modelingSeconds;
        record.maskSetId = facts.maskSetId;

        // Load, change and save run without a co_await in between, so no other coroutine on this
        // thread can slip in its own write and have it overwritten.
        ResultRegistry registry = ResultRegistry::load(QFileInfo(resultFile).absolutePath());
        if (!registry.put(record, &error))
            throw std::runtime_error(error.toStdString());
        // Makes the function a coroutine, so the exceptions above reach the caller where it awaits
        // the task.
        co_return;
    }

private:
    QString _project;
};

// Remembers the last successful measurement between evaluate() and putMetrics(), because
// QualityFigures carries less than the registry can store.
class RegistryQualityEvaluation : public QualityEvaluation
{
public:
    explicit RegistryQualityEvaluation(CommandService &commands)
        : _service(commands)
    {
    }

    std::variant<QString, Skip> findCheckpoint(const QString &resultFile) override
    {
        const CheckpointLookup lookup = ResultMetricsService::findCheckpointNow(resultFile);
        if (lookup.checkpoint)
            return *lookup.checkpoint;
        return Skip{lookup.reason};
    }

    QCoro::Task<QualityFigures> evaluate(QString checkpoint, std::optional<qint64> expectedGaussians,
                                         QString projectFolder) override
    {
        // Held in a local because a temporary would be destroyed at the end of the awaiting
        // statement, before the zero-length sleep has let the event loop finish the process's
        // event.
        QCoro::Task<MetricsOutcome> running = _service.evaluate(checkpoint, expectedGaussians, projectFolder);
        const MetricsOutcome outcome = co_await running;
        // The evaluation ends inside its engine process's own finished event; its frame owns that
        // process, so it is released only once that event has returned.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!outcome.metrics)
            throw std::runtime_error(outcome.message.toStdString());
        // Set only on success; a failed evaluation throws before this line and leaves the earlier
        // value, which is why putMetrics() compares the figures before using it.
        _measured = outcome.metrics;
        co_return ModelingRunner::figuresOf(*outcome.metrics);
    }

    QCoro::Task<void> cancel() override
    {
        // Goes to the same service object that evaluate() is waiting on, so it can be called while
        // that task is suspended.
        co_await _service.cancel();
    }

    QCoro::Task<void> putMetrics(QString resultFile, QualityFigures figures) override
    {
        // The evaluation's own record (its time and image count) when these are its figures.
        ResultMetrics metrics = ModelingRunner::metricsOf(figures, QDateTime::currentDateTime());
        // Exact comparison of doubles works here because measureQuality() hands back the very
        // figures evaluate() returned, with no rounding. Figures from elsewhere are stored with
        // the current time instead.
        if (_measured && ModelingRunner::figuresOf(*_measured).psnr == figures.psnr
            && _measured->ssim == figures.ssim && _measured->gaussians == figures.gaussians)
            metrics = *_measured;
        QString error;
        ResultRegistry registry = ResultRegistry::load(QFileInfo(resultFile).absolutePath());
        if (!registry.putMetrics(resultFile, metrics, &error))
            throw std::runtime_error(("could not store the metrics: " + error).toStdString());
        co_return;
    }

private:
    ResultMetricsService _service;
    std::optional<ResultMetrics> _measured;
};

} // namespace

std::unique_ptr<ResultRecorder> makeRegistryResultRecorder(const QString &projectFolder)
{
    return std::make_unique<RegistryResultRecorder>(projectFolder);
}

std::unique_ptr<QualityEvaluation> makeRegistryQualityEvaluation(CommandService &commands)
{
    return std::make_unique<RegistryQualityEvaluation>(commands);
}

} // namespace zorv
