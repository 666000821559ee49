#pragma once

#include "alignment/alignment_entry.h"
#include "alignment/alignment_inputs.h"
#include "analytics/analytics.h"
#include "core/log_manager.h"
#include "modeling/alignment_handoff.h"
#include "modeling/live_preview_records.h"
#include "modeling/modeling_job_runner.h"
#include "modeling/result_recording.h"
#include "results/result_registry.h"
#include "training/training_args_builder.h"

#include <QCoroTask>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class CommandService;
class ModelingSession;

// What a build of the engine's mask folder came to.
struct EngineMaskBuild {
    int count = 0;
    bool undistorted = false;  // the masks were matched to the undistorted images
    bool normalized = true;    // soft edges were made hard
    bool reused = false;       // the previous build still held
};

// A mask build that cannot be done; `what()` is the user's sentence, `reason` the same sentence
// kept as its key and arguments where it has them.
struct EngineMaskBuildFailure : std::runtime_error {
    explicit EngineMaskBuildFailure(StoredText why)
        : std::runtime_error(why.text().toStdString())
        , reason(std::move(why))
    {
    }
    StoredText reason;
};

// What a run asks of the studio around it: the engine, the settings, the project registry and
// the logs. The studio's answers read the live services at each call (settings may come later than
// the queue); tests give a small double.
class ModelingRunnerHost
{
public:
    virtual ~ModelingRunnerHost() = default;

    // Engine installed and recent enough.
    [[nodiscard]] virtual bool engineInstalled() const = 0;
    // The installed engine's version (live-preview gates); none when it cannot be read.
    [[nodiscard]] virtual std::optional<QString> engineVersion() const = 0;
    // The "live_preview" setting.
    [[nodiscard]] virtual bool livePreviewEnabled() const = 0;
    // Stamps the project's modified date after a successful training. Answers an error text,
    // empty on success.
    virtual QCoro::Task<QString> stampProject(qint64 projectId) = 0;
    virtual void sessionLog(LogLevel level, const QString &line) = 0;
    // The error report of an unexpected error of job `jobId`.
    virtual void errorReport(const QString &jobId, const QString &error) = 0;
};

// The masks a run reads: kept sets, the white fill before a masked alignment, and the engine's
// mask folder.
class RunnerMasks
{
public:
    virtual ~RunnerMasks() = default;

    // A kept mask set by id (the job's named set); none when it is gone.
    [[nodiscard]] virtual std::optional<MaskSetInfo> maskSet(const QString &project, const QString &id) const = 0;
    // Writes an all-white mask for each included image that has none; answers how many.
    virtual QCoro::Task<int> fillMissingAlignmentMasks(QString project, std::optional<QStringList> frames,
                                                       QString maskFolder) = 0;
    // Builds colmap/masks for the engine from the mask folder; throws EngineMaskBuildFailure.
    virtual QCoro::Task<EngineMaskBuild> buildEngineMasks(QString maskFolder, std::function<void(const QString &)> jobLog,
                                                          QString project, std::optional<Json> undistorterOptions) = 0;
};

// Plain values a run is given beside its collaborators.
struct ModelingRunnerOptions {
    Analytics analytics;
    // The engine's environment; the GPU environment of the settings when none.
    std::optional<QProcessEnvironment> engineEnvironment;
};

// Carries one queued job from its first check to its outcome: the checks, the training plan, the
// alignment (reuse, restore or a new COLMAP run), the training masks, the engine run with its
// progress and live preview, and the end (stopped result kept or discarded, failure reason, or the
// recorded and measured result). An ordinary failure is an outcome, never an exception.
//
// UI thread. One runner per run; the session outlives the run.
class ModelingRunner : public ModelingJobRunner
{
public:
    // `commands` starts every outside program (COLMAP, model_analyzer, the engine). All three
    // collaborators outlive the runner.
    ModelingRunner(CommandService &commands, ModelingRunnerHost &host, RunnerMasks &masks,
                   ModelingRunnerOptions options = {});
    ~ModelingRunner() override;

    QCoro::Task<ModelingOutcome> run(ModelingJobRef job, ModelingSession *session) override;

    // The alignment label of the record and of training: "reuse", "restore" or "realign".
    [[nodiscard]] static QString alignLabel(AlignMode mode, bool restored);

    // The job's mask snapshot as the hand-off reads it, and back.
    [[nodiscard]] static JobMaskUse maskUseOf(const JobMaskSnapshot &snapshot);
    [[nodiscard]] static JobMaskSnapshot snapshotOf(const JobMaskUse &use);
    // The evaluation's figures as the registry stores them, and back.
    [[nodiscard]] static QualityFigures figuresOf(const ResultMetrics &metrics);
    [[nodiscard]] static ResultMetrics metricsOf(const QualityFigures &figures, const QDateTime &evaluatedAt);

private:
    struct Run;
    class StoppedSink;

    QCoro::Task<ModelingOutcome> runSteps(std::shared_ptr<Run> run);
    QCoro::Task<bool> align(std::shared_ptr<Run> run);
    QCoro::Task<bool> restoreAlignment(std::shared_ptr<Run> run, AlignmentEntry entry);
    QCoro::Task<void> keepAlignment(std::shared_ptr<Run> run);
    QCoro::Task<std::optional<StoredText>> prepareTrainingMasks(std::shared_ptr<Run> run);
    QCoro::Task<ModelingOutcome> train(std::shared_ptr<Run> run, QStringList args);
    QCoro::Task<ModelingOutcome> trainSteps(std::shared_ptr<Run> run, QStringList args, QString outputFolder,
                                            std::shared_ptr<std::optional<LivePreviewPlan>> livePlan);
    QCoro::Task<std::optional<QString>> recordResult(std::shared_ptr<Run> run, std::optional<QString> file,
                                                     qint64 steps, std::optional<qint64> plannedSteps);
    QCoro::Task<void> recordStopped(std::shared_ptr<Run> run, QString keptFile, int step, int plannedSteps);

    void sessionInfo(const QString &line) const;
    void sessionWarning(const QString &line) const;
    void sessionError(const QString &line) const;
    void track(const Run &run, const QString &name, bool ga = false) const;

    CommandService *_commands;
    ModelingRunnerHost &_host;
    RunnerMasks &_masks;
    ModelingRunnerOptions _options;
};

} // namespace zorv
