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

// A mask build that cannot be done; `what()` is the user's sentence.
struct EngineMaskBuildFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the runner works with; every member has a studio default.
struct ModelingRunnerDependencies {
    // Starts every outside program (COLMAP, model_analyzer, the engine); the shared one when null.
    CommandService *commands = nullptr;
    Analytics analytics;
    // The session log; LogManager when empty.
    std::function<void(LogLevel, const QString &)> sessionLog;
    // The error report of an unexpected error; LogManager::logError when empty.
    std::function<void(const QString &)> errorReport;
    // Engine installed and recent enough; InstallationManager when empty.
    std::function<bool()> engineInstalled;
    // The installed engine's version (live-preview gates); InstallationManager when empty.
    std::function<std::optional<QString>()> engineVersion;
    // The "live_preview" setting; off when empty.
    std::function<bool()> livePreviewEnabled;
    // Stamps the project's modified date after a successful training; nothing when empty.
    // Answers an error text, empty on success.
    std::function<QCoro::Task<QString>(qint64 projectId)> stampProject;
    // Kept mask sets by id (the job's named set).
    MaskSetLookup maskSets;
    // Writes an all-white mask for each included image that has none; answers how many.
    // Nothing is filled when empty (COLMAP then reads such an image without a mask).
    std::function<QCoro::Task<int>(QString project, std::optional<QStringList> frames, QString maskFolder)>
        fillMissingAlignmentMasks;
    // Builds colmap/masks for the engine from the mask folder; throws EngineMaskBuildFailure.
    // A job that trains with masks fails with a clear reason when empty.
    std::function<QCoro::Task<EngineMaskBuild>(QString maskFolder, std::function<void(const QString &)> jobLog,
                                               QString project, std::optional<Json> undistorterOptions)>
        buildEngineMasks;
    // Where results are recorded and measured; the output folder's result registry and the
    // engine's evaluation when empty.
    std::function<std::unique_ptr<ResultRecorder>(const QString &project)> recorder;
    std::function<std::unique_ptr<QualityEvaluation>(CommandService &commands)> evaluation;
    // The engine's environment; the GPU environment of the settings when none (tests).
    std::optional<QProcessEnvironment> engineEnvironment;
    // The time training result names are made from; the local clock when empty.
    std::function<QDateTime()> clock;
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
    using Dependencies = ModelingRunnerDependencies;

    explicit ModelingRunner(Dependencies dependencies = {});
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

    QCoro::Task<ModelingOutcome> runSteps(std::shared_ptr<Run> run);
    QCoro::Task<bool> align(std::shared_ptr<Run> run);
    QCoro::Task<bool> restoreAlignment(std::shared_ptr<Run> run, AlignmentEntry entry);
    QCoro::Task<void> keepAlignment(std::shared_ptr<Run> run);
    QCoro::Task<std::optional<QString>> prepareTrainingMasks(std::shared_ptr<Run> run);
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

    Dependencies _deps;
    CommandService *_commands;
};

} // namespace zorv
