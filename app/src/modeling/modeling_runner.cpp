/*
 * Carries one modeling job from its project folder to a recorded result: checks, plan, inputs,
 * alignment (reused, restored or computed), training masks, engine run, then recording and
 * measuring. run() wraps runSteps(), which awaits align() or restoreAlignment() and then train(),
 * whose trainSteps() starts the engine. The steps share one Run, held by shared pointer so that it
 * stays alive while a coroutine is suspended. The session is a weak pointer that can turn null
 * across an await, so the steps test it again after waiting. Failures travel as outcomes or
 * exceptions, and run() turns the latter into outcomes.
 */
#include "modeling/modeling_runner.h"

#include "alignment/alignment_history.h"
#include "alignment/alignment_restore.h"
#include "alignment/camera_poses_converter.h"
#include "alignment/colmap_preprocessing_service.h"
#include "alignment/colmap_run_options.h"
#include "alignment/panorama360_v2_preprocessing_service.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_view_alignment.h"
#include "alignment/panorama_preprocessing_service.h"
#include "alignment/training_model_folder.h"
#include "core/exception_text.h"
#include "core/logging.h"
#include "engine/installation_manager.h"
#include "engine/runtime_version_service.h"
#include "inputs/image_orientation_normalizer.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "modeling/engine_launch.h"
#include "modeling/live_preview_records.h"
#include "modeling/live_preview_watcher.h"
#include "modeling/modeling_run_gate.h"
#include "modeling/modeling_session.h"
#include "modeling/queue_text.h"
#include "modeling/runner_events.h"
#include "modeling/runner_result_store.h"
#include "modeling/stopped_results.h"
#include "modeling/training_engine.h"
#include "system/command_service.h"
#include "training/training_settings_schema.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace zorv {

// The state of one run, shared by the run's steps (each a coroutine that takes it by value).
struct ModelingRunner::Run {
    ModelingJobRef job;
    // Becomes null when the session object is destroyed, which the run treats like a stop.
    QPointer<ModelingSession> session;
    QString project;
    TrainingLaunchPlan plan;
    std::optional<QString> legacyMaskMode;
    std::optional<JobInputs> inputs;
    // Set for an ordinary photo job that does not ask for reuse. Its presence also decides whether
    // a fresh alignment is kept in the history afterwards.
    std::optional<AlignmentInputs> alignmentInputs;
    AlignMode mode = AlignMode::Realign;
    // When set, and the mode is not Reuse, this kept alignment is restored instead of aligning
    // anew.
    std::optional<AlignmentEntry> entry;
    // Whole seconds spent aligning or restoring; stays empty when the alignment is reused.
    std::optional<qint64> alignSeconds;
    // Empty means training without masks.
    std::optional<QString> maskMode;
    QDateTime trainingStart;
    // Counted from just before the engine starts until it has exited, for stopped runs too.
    qint64 modelingSeconds = 0;
    qint64 totalSteps = 0;
    // Filled once training has completed. While it is empty, recordResult() reads the session's
    // timer instead, as happens for a stopped run.
    QString elapsed;
    QStringList engineArgs;  // the list the engine was started with
    std::optional<StoredText> alignFailure;  // why the alignment failed, for the user; none: the log tells
    std::optional<StoredText> alignNote;     // what a completed run's user should know of its alignment

    // A session that has gone counts as a stop request, so one test covers both cases.
    [[nodiscard]] bool cancelled() const { return !session || session->cancelRequested(); }
    void jobLog(const QString &line) const
    {
        if (session)
            session->log().addLog(line);
    }
    [[nodiscard]] std::function<void(const QString &)> jobLogSink() const
    {
        // The sink captures the weak session pointer and not the Run, so a service that holds on
        // to it neither keeps the run alive nor writes to a closed session.
        QPointer<ModelingSession> s = session;
        return [s](const QString &line) {
            if (s)
                s->log().addLog(line);
        };
    }
    // Uses the decided mode and entry, so it is meaningful once runSteps() has settled both.
    [[nodiscard]] QString label() const { return alignLabel(mode, entry.has_value()); }
};

// A stopped run's lines go to its job log and the session's log; a kept file is recorded for it.
class ModelingRunner::StoppedSink : public StoppedRunSink
{
public:
    StoppedSink(ModelingRunner &runner, std::shared_ptr<Run> run)
        : _runner(runner)
        , _run(std::move(run))
    {
    }
    void jobLog(const QString &line) override { _run->jobLog(line); }
    void sessionLog(const QString &line) override { _runner.sessionInfo(line); }
    void sessionWarning(const QString &line) override { _runner.sessionWarning(line); }
    QCoro::Task<void> record(QString keptFile, int step, int plannedSteps) override
    {
        // Passes on the task of recordStopped() itself. That coroutine takes the run and the file
        // name by value, so it needs nothing from this sink once it has been called.
        return _runner.recordStopped(_run, std::move(keptFile), step, plannedSteps);
    }

private:
    // A plain reference: the runner has to outlive the sink, which lives in trainSteps() while the
    // stopped result is settled.
    ModelingRunner &_runner;
    std::shared_ptr<Run> _run;
};

namespace {

// A reason the alignment gave, kept by the queue in the words of whatever language is shown.
StoredText storedReason(const SceneReason &reason)
{
    return StoredText::of(reason.key, reason.english, reason.args);
}

// The stops offered to the session. Free coroutines that own what they stop: a stop can still be
// in flight when the step it belongs to has ended.
QCoro::Task<void> cancelPipeline(std::shared_ptr<ToolPipeline> pipeline)
{
    co_await pipeline->cancel();
}

// The engine's lines for one run: its job log, and the session's live viewer and masks.
class SessionOutputTarget : public EngineOutput::Target
{
public:
    SessionOutputTarget(LineSink jobLog, QPointer<ModelingSession> session)
        : _jobLog(std::move(jobLog))
        , _session(std::move(session))
    {
    }
    void jobLog(const QString &line) override { sendLine(_jobLog, line); }
    // Read anew at each call, because the session can close and its plan is set shortly before the
    // engine starts; a missing session or plan reads as not interactive.
    bool interactive() const override { return _session && _session->livePlan() && _session->livePlan()->interactive; }
    void setViewerUrl(const QUrl &url) override
    {
        if (_session)
            _session->setViewerUrl(url);
    }
    int preparedMasks() const override { return _session ? _session->preparedMasks() : 0; }

private:
    LineSink _jobLog;
    QPointer<ModelingSession> _session;
};

// Takes both arguments by value, so the engine object lives until stop() has finished even if
// trainSteps() has returned by then.
QCoro::Task<void> stopEngine(std::shared_ptr<EngineRun> engine, QPointer<ModelingSession> session)
{
    // Logged ahead of the wait, since the session may be gone by the time the engine has stopped.
    if (session)
        session->log().addLog(QStringLiteral("⚠️ Try cancel"));
    co_await engine->stop();
}

qint64 secondsSince(const QElapsedTimer &timer)
{
    // Integer division drops the fraction: 1999 ms gives 1 second.
    return timer.elapsed() / 1000;
}

// The session's stop while a result is measured; the session may close first.
class SessionStopOffer final : public StopOffer
{
public:
    explicit SessionStopOffer(QPointer<ModelingSession> session)
        : _session(std::move(session))
    {
    }
    void offerStop(std::function<QCoro::Task<void>()> stop) override
    {
        // Without a session no stop is offered, and the measurement simply runs to its end.
        if (_session)
            _session->setCancelHook(std::move(stop));
    }
    void withdrawStop() override
    {
        if (_session)
            _session->clearCancelHook();
    }

private:
    QPointer<ModelingSession> _session;
};

// These labels go into log lines such as "start pre-processing". align() picks one of the first
// three and restoreAlignment() uses the last.
const QString kStandardLabel = QStringLiteral("pre-processing");
const QString kRigLabel = QStringLiteral("360 Panorama Pre-processing");
const QString kV2Label = QStringLiteral("360 Panorama v2 Pre-processing");
const QString kRestoreLabel = QStringLiteral("alignment restore");

// An exception's text as a reason kept for later: keyed where the studio made it from its own
// texts, so it follows a switch of language; an outside message as it is.
StoredText exceptionReason(const std::exception_ptr &failure, const QString &words)
{
    // Rethrowing is the way to recover the type behind an exception_ptr. A mask build failure
    // brings its own keyed reason; for other types the given words are kept.
    try {
        std::rethrow_exception(failure);
    } catch (const EngineMaskBuildFailure &error) {
        return error.reason;
    } catch (...) {
        return StoredText(words);
    }
}

} // namespace

// The command service is kept by address, and the pipelines and the engine run are built on it, so
// it has to outlive the runs.
ModelingRunner::ModelingRunner(CommandService &commands, ModelingRunnerHost &host, RunnerMasks &masks,
                               ModelingRunnerOptions options)
    : _commands(&commands)
    , _host(host)
    , _masks(masks)
    , _options(std::move(options))
{
}

ModelingRunner::~ModelingRunner() = default;

// Reuse is tested first, so a kept entry does not matter then. Otherwise an entry gives "restore"
// and none gives "realign"; recordResult() stores the same words with the result.
QString ModelingRunner::alignLabel(AlignMode mode, bool restored)
{
    if (mode == AlignMode::Reuse)
        return QStringLiteral("reuse");
    return restored ? QStringLiteral("restore") : QStringLiteral("realign");
}

JobMaskUse ModelingRunner::maskUseOf(const JobMaskSnapshot &snapshot)
{
    // Filled by position, so the order of fields in JobMaskUse is part of this mapping;
    // snapshotOf() is its mirror image.
    return {snapshot.alignMasks, snapshot.modeling, snapshot.engineMode};
}

JobMaskSnapshot ModelingRunner::snapshotOf(const JobMaskUse &use)
{
    return {use.alignMasks, use.modeling, use.engineMode};
}

QualityFigures ModelingRunner::figuresOf(const ResultMetrics &metrics)
{
    return {metrics.psnr, metrics.ssim, metrics.lpips, metrics.gaussians};
}

// The figures carry no time of their own, so the caller passes the moment at which they were
// measured.
ResultMetrics ModelingRunner::metricsOf(const QualityFigures &figures, const QDateTime &evaluatedAt)
{
    ResultMetrics metrics;
    metrics.psnr = figures.psnr;
    metrics.ssim = figures.ssim;
    metrics.lpips = figures.lpips;
    metrics.gaussians = figures.gaussians;
    metrics.evaluatedAt = evaluatedAt;
    return metrics;
}

// Goes to the host's session log, not to the job's own log that Run::jobLog() writes. The host
// gets the line even if the modeling session has closed.
void ModelingRunner::sessionInfo(const QString &line) const
{
    _host.sessionLog(LogLevel::Info, line);
}

void ModelingRunner::sessionWarning(const QString &line) const
{
    _host.sessionLog(LogLevel::Warning, line);
}

void ModelingRunner::sessionError(const QString &line) const
{
    _host.sessionLog(LogLevel::Error, line);
}

void ModelingRunner::track(const Run &run, const QString &name, bool ga) const
{
    RunnerEvents::trackEvent(_options.analytics, name, run.job->projectName, run.job->projectId, {}, ga);
}

// ---------------------------------------------------------------------------------------------
// The run

QCoro::Task<ModelingOutcome> ModelingRunner::run(ModelingJobRef job, ModelingSession *session)
{
    // The raw session pointer becomes a weak one here, which lets the later steps notice that the
    // session has closed.
    auto state = std::make_shared<Run>();
    state->job = job;
    state->session = session;
    state->project = job->projectPath;

    // Uses the raw pointer directly: nothing has been awaited yet, but the caller must pass a
    // session that is not null.
    session->setPhase(ModelingPhase::Preparing);
    session->steps().reset();

    ModelingOutcome outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await runSteps(state);
    } catch (...) {
        failure = std::current_exception();
    }
    // Exceptions of the steps end here. The log lines and the error report are written even if the
    // run was stopped, but a stopped run still ends as cancelled. Otherwise the cause is nested in
    // the reason: a message "disk full" is shown as "Unexpected error: disk full".
    if (failure) {
        const QString error = exceptionText(failure);
        state->jobLog(QStringLiteral("❌ Error: ") + error);
        sessionError(QStringLiteral("error modeling job ") + error);
        _host.errorReport(job->id, error);
        if (state->cancelled())
            outcome = ModelingOutcome::cancelled();
        else
            outcome = ModelingOutcome::failed(
                StoredText::of(QStringLiteral("queue_reason_unexpected_error"), QStringLiteral("Unexpected error: {error}"))
                    .with(QStringLiteral("error"), exceptionReason(failure, error)));
    }
    // The note is attached here and not where it is found, because a run can learn it during the
    // alignment and still fail or be stopped later, and then it is not shown.
    if (outcome.status == ModelingJobStatus::Completed)
        outcome.note = state->alignNote;
    // Cancelled outcomes carry nothing but their status.
    if (outcome.status == ModelingJobStatus::Cancelled)
        outcome = ModelingOutcome::cancelled();

    // Reached after success, failure and cancel alike. The hook goes first, so that a late stop is
    // not sent to a pipeline or engine that has already ended.
    if (state->session) {
        state->session->clearCancelHook();
        state->session->timer().stopTask();
        // Closed once the job has said its last line, an unexpected error's among them.
        state->session->log().closeCurrentLog();
        state->session->setPhase(ModelingPhase::Finished);
    }
    co_return outcome;
}

QCoro::Task<ModelingOutcome> ModelingRunner::runSteps(std::shared_ptr<Run> run)
{
    // The session is read through the run at every step: the queue can close it while a step is
    // awaited, and a job whose session went ends as cancelled without touching it.
    const ModelingJob &job = *run->job;

    // isDir() is also false when the path names a plain file, so that case ends with the same
    // reason as a missing folder.
    if (!QFileInfo(run->project).isDir())
        co_return ModelingOutcome::failed(StoredText::of(QStringLiteral("queue_reason_project_folder_not_found"),
                                                         QStringLiteral("The project folder was not found.")));

    const bool engineInstalled = _host.engineInstalled();
    if (!engineInstalled) {
        run->jobLog(QStringLiteral("❌ Zorv Studio Engine not found! Please restart the application to install it."));
        co_return ModelingOutcome::failed(
            StoredText::of(QStringLiteral("queue_reason_engine_not_installed"),
                           QStringLiteral("Zorv Studio Engine is not installed. Restart the app to install it.")));
    }

    // The plan.
    QString schemaError;
    const std::optional<TrainingSettingsSchema> schema = TrainingSettingsSchema::loadWindows(&schemaError);
    // Thrown instead of returned as an outcome, so run() also sends it to the host's error report,
    // with the schema's message in the text.
    if (!schema)
        throw std::runtime_error(("training options could not be read: " + schemaError).toStdString());
    const QDateTime now = QDateTime::currentDateTime();
    // The plan splits the job's settings into COLMAP arguments, engine arguments and messages for
    // the user. The later steps read them from here and not from the job.
    run->plan = TrainingArgsBuilder(*schema).plan(job.customized, now, job.training.presetId(), run->project,
                                                 job.training.settings());
    RunnerEvents::trackStart(_options.analytics, run->plan, job.projectName, job.projectId);
    for (const QString &line : RunnerEvents::startLines(job.id, alignModeName(job.alignMode), job.is360Panorama, run->plan))
        sessionInfo(line);

    // The inputs.
    run->legacyMaskMode = job.training.settings().modelingValue(TrainingEngine::maskMode);
    // Runs before resolveInputs(), which is given the same legacy mode and works on the project as
    // the migration left it.
    MaskSettings::migrateLegacy(run->project, run->legacyMaskMode);
    JobInputsRequest request;
    request.projectPath = run->project;
    request.is360 = job.is360Panorama;
    request.maskSetId = job.maskSetId;
    request.frames = job.frames;
    // A job without a mask snapshot leaves this part of the request unset, and resolveInputs()
    // then has to settle the use of masks without it.
    if (job.masks)
        request.masks = maskUseOf(*job.masks);
    // Settles which frames and masks this run uses. The callback looks up a frozen mask set by
    // project and id; a set that is not found is reported through maskSetMissing, and the run goes
    // on with a warning instead of failing.
    run->inputs = AlignmentHandoff::resolveInputs(
        request, run->legacyMaskMode,
        [this](const QString &project, const QString &id) { return _masks.maskSet(project, id); });
    if (job.maskSetId && run->inputs->maskSetMissing)
        run->jobLog(QStringLiteral("⚠️ The masks kept for this job were not found. Using the masks in the project instead."));

    // The alignment decision.
    if (!job.is360Panorama && job.alignMode != AlignMode::Reuse) {
        // Describes what would be aligned now, as a basis for the decision below. 360 jobs and
        // those that ask for reuse go without the scan, and therefore also without a history entry
        // at the end of the alignment.
        run->alignmentInputs = co_await AlignmentInputs::scan(run->project, run->plan.colmapArgs, run->inputs->frames,
                                                              run->inputs->alignMasks, run->inputs->maskStamp);
        if (!run->session)
            co_return ModelingOutcome::cancelled();
    }
    {
        const AlignmentHandoff::Sink jobLog = run->jobLogSink();
        const AlignmentHandoff::Sink info = [this](const QString &line) { sessionInfo(line); };
        const auto decided = co_await AlignmentHandoff::resolveMode(job.id, run->project, job.is360Panorama, job.alignMode,
                                                                    job.restoreAlignmentId, run->alignmentInputs, jobLog,
                                                                    info);
        // From here on the decided mode counts, not job.alignMode, which is what was asked for. An
        // entry names the kept alignment to restore.
        run->mode = decided.first;
        run->entry = decided.second;
    }
    if (!run->session)
        co_return ModelingOutcome::cancelled();

    if (run->mode != AlignMode::Reuse) {
        // Aligning (or restoring) on top of an old model would mix the two; a folder that cannot be
        // cleared stops the job here.
        if (const std::optional<QString> error = AlignmentHandoff::deleteColmapData(run->project, job.is360Panorama,
                                                                                     job.is360V2Pipeline)) {
            run->jobLog(QStringLiteral("❌ ") + *error);
            sessionWarning(QStringLiteral("failed to clear the previous alignment: ") + *error);
            co_return ModelingOutcome::failed(AlignmentHandoff::colmapNotClearedReason(*error));
        }
        // The current id is dropped together with the data it stood for, so a run that breaks off
        // during the alignment leaves no id pointing at a cleared model. After a successful
        // restore the id is set again further down.
        AlignmentHandoff::setCurrentAlignment(run->project, job.is360Panorama, std::nullopt,
                                              [this](const QString &line) { sessionWarning(line); });
    }

    // Started after the checks and the clearing, so the elapsed time covers alignment, masks and
    // training but not this preparation.
    run->session->timer().startTask();

    if (run->mode == AlignMode::Reuse) {
        // align() writes the plan's messages into its own log. A reused alignment never gets
        // there, so they are written here.
        for (const QString &message : std::as_const(run->plan.messages))
            run->jobLog(QStringLiteral("⚠️ ") + message);
    } else {
        run->session->setPhase(ModelingPhase::Aligning);
        run->session->steps().setStep(ProcessingStep::Start);
        // An elapsed timer and not two clock readings, so that a change of the system time does
        // not distort the duration.
        QElapsedTimer alignTimer;
        alignTimer.start();
        bool aligned = false;
        if (run->entry) {
            const AlignmentEntry entry = *run->entry;
            aligned = co_await restoreAlignment(run, entry);
        } else {
            aligned = co_await align(run);
        }
        // Measured for a restore as well, so the recorded alignment time can be that of a restore.
        run->alignSeconds = secondsSince(alignTimer);
        // Tested before the result: align() and restoreAlignment() also return false when stopped,
        // and the job would otherwise end as failed instead of cancelled.
        if (run->cancelled())
            co_return ModelingOutcome::cancelled();
        // alignFailure is filled when the 360 services could blame the scene itself. In the other
        // cases the general reason sends the user to the log.
        if (!aligned)
            co_return ModelingOutcome::failed(
                run->alignFailure ? *run->alignFailure
                                  : StoredText::of(QStringLiteral("queue_reason_alignment_failed"),
                                                   QStringLiteral("Alignment failed. Check the log for details.")));
        // A restored alignment is in the history already, so it is just marked as current again. A
        // fresh one is saved there if the inputs were scanned, which leaves 360 jobs out.
        if (run->entry) {
            AlignmentHandoff::setCurrentAlignment(run->project, job.is360Panorama, run->entry->id,
                                                  [this](const QString &line) { sessionWarning(line); });
        } else if (run->alignmentInputs) {
            co_await keepAlignment(run);
        }
    }

    if (run->cancelled())
        co_return ModelingOutcome::cancelled();

    // An align-only job completes here, with no training log, masks or engine run. Nothing is
    // awaited after the test above, so the session can be used without another check.
    if (job.alignOnly) {
        track(*run, run->entry ? QStringLiteral("success_use_alignment") : QStringLiteral("success_align_only"));
        co_return ModelingOutcome::completed(run->session->timer().completeTask());
    }

    // The training stage's log opens before its first line: the masks' preparation, a check that
    // keeps the engine from starting, and what training itself writes all land in it.
    co_await run->session->log().start3DGSLog(run->project);
    if (!run->session)
        co_return ModelingOutcome::cancelled();

    // A kept alignment of cut views names the panoramas it left out, as the run that made it did.
    if (run->mode == AlignMode::Reuse && job.is360Panorama && job.is360V2Pipeline) {
        // The model is read on a pool thread, so the event loop stays free meanwhile. The folder
        // and the image list are worked out on the calling thread before that.
        QFuture<std::optional<PanoramaModelCheck>> reading =
            QtConcurrent::run(&PanoramaModelCheck::ofKeptModel, trainingModelFolder(run->project + QStringLiteral("/colmap")),
                              PanoramaViewAlignment::imagesIn(TrainingMaskService::inputDir(run->project)));
        const std::optional<PanoramaModelCheck> kept = co_await reading;
        if (!run->session)
            co_return ModelingOutcome::cancelled();
        // Without a check result, or with no panorama left out, the note stays unset and the run
        // goes on.
        if (kept && !kept->leftOut.isEmpty()) {
            run->alignNote = storedReason(kept->leftOutNote());
            run->jobLog(QStringLiteral("⚠️ The kept alignment: ") + run->alignNote->words());
        }
    }

    // The engine's arguments.
    QStringList args = run->plan.modelingArgs;
    if (run->plan.isKelvra) {
        const std::function<void(const QString &)> info = [this](const QString &line) { sessionInfo(line); };
        const std::optional<int> registered = co_await EngineLaunch::countColmapImages(run->project, *_commands, info);
        // If the registered images could not be counted, 0 is passed and the run goes on.
        const KelvraInjection kelvra = TrainingArgsBuilder::finishKelvra(args, QDateTime::currentDateTime(),
                                                                         registered.value_or(0));
        sessionInfo(QStringLiteral("kelvra: total steps=") + QString::number(kelvra.steps));
        if (!run->session)
            co_return ModelingOutcome::cancelled();
    }
    // Checked before the masks are prepared, so that arguments the training cannot start with end
    // the job ahead of that work.
    if (const std::optional<StoredText> reason = EngineLaunch::lidarInitReason(run->project, args)) {
        run->jobLog(QStringLiteral("❌ ") + reason->words() + QStringLiteral(" Modeling was not started."));
        co_return ModelingOutcome::failed(*reason);
    }

    // Training masks.
    run->maskMode = AlignmentHandoff::maskModeFor(*run->inputs);
    EngineLaunch::applyMaskMode(args, run->maskMode);
    if (!run->maskMode) {
        // Engine masks from an earlier run are removed, so that a training without masks does not
        // find them in the project.
        TrainingMaskService::removeEngineMasks(run->project);
    } else {
        run->session->setPhase(ModelingPhase::PreparingMasks);
        const std::optional<StoredText> reason = co_await prepareTrainingMasks(run);
        if (!run->session)
            co_return ModelingOutcome::cancelled();
        if (reason)
            co_return ModelingOutcome::failed(*reason);
    }
    QString masksLine = QStringLiteral("modeling masks: ") + run->maskMode.value_or(QStringLiteral("off"));
    if (run->maskMode)
        masksLine += QStringLiteral(" (") + QString::number(run->session->preparedMasks()) + QStringLiteral(" prepared)");
    sessionInfo(masksLine);

    // The mask step sets no cancel hook on the session, so a stop requested while it ran takes
    // effect here, before the engine stage begins.
    if (run->cancelled())
        co_return ModelingOutcome::cancelled();

    co_return co_await train(run, args);
}

// ---------------------------------------------------------------------------------------------
// Alignment

QCoro::Task<bool> ModelingRunner::align(std::shared_ptr<Run> run)
{
    // The coroutine's own copy of run keeps this reference valid across the awaits below.
    const ModelingJob &job = *run->job;
    const bool is360 = job.is360Panorama;
    // The v2 flag counts only together with the panorama flag; on its own the job is aligned like
    // ordinary photos.
    const bool v2 = is360 && job.is360V2Pipeline;
    const QString label = v2 ? kV2Label : is360 ? kRigLabel : kStandardLabel;
    const QString event = v2 ? QStringLiteral("run_360_v2_preprocessing")
                        : is360 ? QStringLiteral("run_360_preprocessing")
                                : QStringLiteral("run_colmap");
    track(*run, event, /*ga=*/true);

    // One of the three, kept by its own type for its run and its reasons; `pipeline` is the same
    // service as the session stops it.
    std::shared_ptr<Panorama360V2PreprocessingService> equirectangular;
    std::shared_ptr<PanoramaPreprocessingService> rig;
    std::shared_ptr<ColmapPreprocessingService> standard;
    std::shared_ptr<ToolPipeline> pipeline;
    if (v2)
        pipeline = equirectangular = std::make_shared<Panorama360V2PreprocessingService>(*_commands);
    else if (is360)
        pipeline = rig = std::make_shared<PanoramaPreprocessingService>(*_commands);
    else
        pipeline = standard = std::make_shared<ColmapPreprocessingService>(*_commands);
    // The stop reaches the pipeline from now on; a stop that came first keeps it from starting.
    const bool stoppable = run->session->setCancelHook([pipeline] { return cancelPipeline(pipeline); });

    const ColmapRunOptions options = ColmapRunOptions::parse(run->plan.colmapArgs, run->project + QStringLiteral("/colmap"));
    // Opened even if a stop came first, so that the cancel line below lands in the alignment's own
    // log.
    co_await run->session->log().startPreprocessingLog(run->project);
    // Shared by the ways out below. It drops the hook, which holds the pipeline alive and would
    // still offer a stop for it, and closes the session log's start line with a matching end line.
    auto finish = [&]() {
        if (run->session)
            run->session->clearCancelHook();
        sessionInfo(QStringLiteral("end ") + label);
    };
    if (!stoppable || run->cancelled()) {
        run->jobLog(QStringLiteral("⚠️ ") + label + QStringLiteral(" was cancelled"));
        finish();
        co_return false;
    }
    for (const QString &warning : std::as_const(run->plan.messages))
        run->jobLog(QStringLiteral("⚠️ ") + warning);

    // COLMAP and the engine read pixels as stored: sideways photos are turned upright first,
    // their masks and prompts with them.
    QList<TurnedPhoto> turnedPhotos;
    if (!is360 && !options.skipMatching) {
        const LineSink orientationLog = run->jobLogSink();
        const std::function<bool()> orientationCancelled = [run] { return run->cancelled(); };
        auto turning = ImageOrientationNormalizer::normalizeProject(*_commands, run->project, orientationLog,
                                                                  orientationCancelled);
        turnedPhotos = co_await std::move(turning);
        // normalizeProject() was given the same cancel test and may have returned early, so the
        // stop is tested again before the masks and the pipeline work with the photos.
        if (run->cancelled()) {
            run->jobLog(QStringLiteral("⚠️ ") + label + QStringLiteral(" was cancelled"));
            finish();
            co_return false;
        }
    }

    // Empty means no mask folder. A v2 job takes the project's alignment masks, an ordinary one
    // those its resolved inputs name, provided they are on for alignment. The first-generation 360
    // pipeline gets none from here.
    std::optional<QString> maskFolder;
    if (v2) {
        maskFolder = MaskSettings::alignMaskPath(run->project);
    } else if (!is360) {
        if (!run->inputs)
            maskFolder = MaskSettings::alignMaskPath(run->project);
        else if (run->inputs->alignMasks)
            maskFolder = run->inputs->maskDir;
    }
    // A frozen mask set the job aligns with was drawn on the stored pixels too.
    const QString workingMasks = QDir::cleanPath(run->project + QStringLiteral("/colmap/mask_input"));
    // Masks in colmap/mask_input were turned together with the photos above, and a second turn
    // would leave them wrong again. So a frozen set in a folder of its own is turned here, while
    // <project>/colmap/mask_input is skipped. cleanPath() makes spellings that differ by a
    // trailing slash or a ".." compare equal.
    if (!turnedPhotos.isEmpty() && maskFolder && QDir::cleanPath(*maskFolder) != workingMasks) {
        // Turning image files takes time, so it runs on a pool thread, with its own copies of the
        // folder name and the photo list.
        QFuture<int> turningMasks = QtConcurrent::run(&ImageOrientationNormalizer::rotateMasks, *maskFolder, turnedPhotos);
        const int turnedMasks = co_await turningMasks;
        if (turnedMasks > 0)
            run->jobLog(QStringLiteral("🎭 Turned %1 alignment masks with their photos").arg(turnedMasks));
    }
    if (maskFolder) {
        if (run->inputs && run->inputs->maskSetLabel)
            run->jobLog(QStringLiteral("🎭 Using masks ") + *run->inputs->maskSetLabel + QStringLiteral(" for alignment"));
        else
            run->jobLog(QStringLiteral("🎭 Using masks for alignment"));
        // The frame list goes along for ordinary photos with resolved inputs; a 360 job passes
        // none.
        const std::optional<QStringList> frames = is360 || !run->inputs ? std::nullopt : run->inputs->frames;
        // Gaps are filled before the pipeline starts, so that an image without a mask is used
        // whole. With 10 images and 8 masks, filled would be 2, and the log says so.
        const int filled = co_await _masks.fillMissingAlignmentMasks(run->project, frames, *maskFolder);
        if (filled > 0)
            run->jobLog(QStringLiteral("🎭 ") + QString::number(filled)
                        + QStringLiteral(" images had no mask — they are used in full"));
    }

    run->jobLog(QStringLiteral("🚀 Start ") + label);
    if (!is360)
        run->jobLog(QStringLiteral("📌 Arguments: ") + run->plan.colmapArgs.join(QLatin1Char(' ')));
    sessionInfo(QStringLiteral("start ") + label);

    const LineSink log = run->jobLogSink();
    QPointer<ModelingSession> session = run->session;
    // Holds the weak session pointer, so a progress report that arrives after the session has
    // closed is dropped.
    const AlignmentStepSink step = [session](ProcessingStep s) {
        if (session)
            session->steps().setStep(s);
    };

    JobOutcome outcome;
    // The exception is held back until the hook is cleared and the closing line written; then it
    // goes on to run().
    std::exception_ptr failure;
    try {
        if (equirectangular) {
            // Only the sanitized alignment map of the plan reaches the pipeline's command lines.
            const Json alignOptions = AlignmentHandoff::panoramaAlignOptions(job.customized, run->plan).value_or(Json());
            const QString v2Masks = AlignmentHandoff::align360MaskPath(run->project).value_or(QString());
            outcome = co_await equirectangular->runPreprocessing(alignOptions, v2Masks, log, step, run->project);
        } else if (rig) {
            const Json alignOptions = AlignmentHandoff::panoramaAlignOptions(job.customized, run->plan).value_or(Json());
            outcome = co_await rig->runPanoramaPreprocessing(alignOptions, log, step, run->project);
        } else {
            ColmapPreprocessingRequest request;
            // The mask folder chosen above reaches the pipeline through the option map, merged
            // with the advanced options, not as a field set on the request here.
            request.optionMap = AlignmentHandoff::withAlignMasks(options.advancedOptions, maskFolder).value_or(Json());
            request.aligner = options.aligner;
            request.defaultCameraModel = options.cameraModel;
            // Without resolved inputs no frame list is set on the request.
            request.frames = run->inputs ? run->inputs->frames : std::nullopt;
            request.matcherKind = options.matcher;
            request.log = log;
            request.step = step;
            request.resize = options.resize;
            request.skipMatching = options.skipMatching;
            request.globalMapper = options.globalMapper;
            request.useGpu = options.useGpu;
            for (const auto &[source, model] : options.cameraModels)
                request.cameraModelsBySource.insert(source, model);
            request.workspace = options.source;
            outcome = co_await standard->runColmapPreprocessing(request);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared as soon as the pipeline has returned, before its outcome is judged, so a stop from
    // now on is no longer sent to it.
    if (run->session)
        run->session->clearCancelHook();
    if (failure) {
        finish();
        std::rethrow_exception(failure);
    }

    bool result = false;
    // Comes before the outcome: a stopped pipeline may also report that it did not succeed, and
    // that must not be logged as a failure or leave a reason behind.
    if (run->cancelled()) {
        run->jobLog(QStringLiteral("⚠️ ") + label + QStringLiteral(" was cancelled"));
        sessionInfo(QStringLiteral("cancelled ") + label);
    } else if (!outcome.ok) {
        run->jobLog(QStringLiteral("❌ ") + label + QStringLiteral(" failed"));
        sessionWarning(QStringLiteral("failed ") + label);
        // The scene, not a tool, failed the run (names that would share views, no pair of views
        // matched, too few panoramas aligned): that is the reason to give.
        const std::optional<SceneReason> scene = equirectangular ? equirectangular->sceneFailure()
                                                 : rig           ? rig->sceneFailure()
                                                                 : std::nullopt;
        // Ordinary photo runs have no scene reason here, so runSteps() falls back to its general
        // message for them.
        if (scene)
            run->alignFailure = storedReason(*scene);
    } else {
        // Panoramas left out of a model that is still good to train on: the job completes, and
        // names them beside its completion, not only in the log.
        if (equirectangular) {
            const auto &check = equirectangular->panoramaCheck();
            if (check && !check->leftOut.isEmpty())
                run->alignNote = storedReason(check->leftOutNote());
        }
        // The camera poses are derived from a 360 alignment that has already succeeded, so a
        // conversion that fails gives a warning and the step still returns true.
        if (is360) {
            run->jobLog(QStringLiteral("📄 Converting images.bin to camera_poses.json..."));
            if (!CameraPosesConverter().convert(run->project + QStringLiteral("/colmap"), log)) {
                run->jobLog(QStringLiteral("⚠️ ") + label + QStringLiteral(" completed but camera_poses.json conversion failed"));
                sessionWarning(label + QStringLiteral(": convert_to_json failed"));
            }
        }
        run->jobLog(QStringLiteral("✅ ") + label + QStringLiteral(" completed"));
        sessionInfo(QStringLiteral("success ") + label);
        result = true;
    }
    finish();
    co_return result;
}

QCoro::Task<bool> ModelingRunner::restoreAlignment(std::shared_ptr<Run> run, AlignmentEntry entry)
{
    RunnerEvents::trackEvent(_options.analytics, QStringLiteral("restore_alignment"), run->job->projectName,
                             run->job->projectId);
    co_await run->session->log().startPreprocessingLog(run->project);
    // No hook has been set yet, so a stop requested up to now is noticed by this test and not by a
    // callback.
    if (run->cancelled()) {
        run->jobLog(QStringLiteral("⚠️ The alignment restore was cancelled"));
        co_return false;
    }
    run->jobLog(QStringLiteral("♻️ Restoring the alignment kept in alignment_history/") + entry.id
                + QStringLiteral(" (no feature matching or mapping)"));
    sessionInfo(QStringLiteral("start ") + kRestoreLabel + QLatin1Char(' ') + entry.id);

    bool result = false;
    std::exception_ptr failure;
    try {
        // Yields the path of the kept model, from which the restore below works. An error result
        // is thrown, so that it joins the other failures in the handler at the end.
        const Result<QString> placed = co_await AlignmentHistory::placeForRestore(run->project, entry);
        if (!placed.ok())
            throw std::runtime_error(placed.error.toStdString());
        const ColmapRunOptions options = ColmapRunOptions::parse(run->plan.colmapArgs,
                                                                 run->project + QStringLiteral("/colmap"));
        // Resize, source and undistorter options come from this job's plan, not from the run that
        // made the kept alignment.
        const Json undistorter = AlignmentHandoff::undistorterOptions(run->plan.colmapArgs).value_or(Json());
        // Shared, because the cancel hook and a stop still in flight can hold the service longer
        // than this block lasts.
        auto service = std::make_shared<ColmapPreprocessingService>(*_commands);
        // Placing the kept model was awaited: the session may have gone meanwhile.
        const bool stoppable = run->session && run->session->setCancelHook([service] { return cancelPipeline(service); });
        QPointer<ModelingSession> session = run->session;
        // Stays as constructed when the stop came first and the service is not run. The
        // cancelled() test below is reached before outcome.ok, so its value does not matter then.
        JobOutcome outcome;
        if (stoppable) {
            const LineSink log = run->jobLogSink();
            const AlignmentStepSink step = [session](ProcessingStep s) {
                if (session)
                    session->steps().setStep(s);
            };
            const QString keptModel = *placed.value;
            // The qualified name picks the free function; unqualified, the member of the same name
            // would hide it.
            outcome = co_await zorv::restoreAlignment(*service, keptModel, log, step, options.resize, options.source,
                                                      undistorter);
        }
        if (run->session)
            run->session->clearCancelHook();
        if (run->cancelled()) {
            run->jobLog(QStringLiteral("⚠️ The alignment restore was cancelled"));
        } else if (outcome.ok) {
            run->jobLog(QStringLiteral("✅ Alignment restored"));
            result = true;
        } else {
            run->jobLog(QStringLiteral("❌ The alignment restore failed"));
            sessionWarning(QStringLiteral("failed alignment restore"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Unlike in align(), an exception does not leave this coroutine: it is logged and becomes
    // false, and runSteps() then reports a failed alignment, or a cancel if one was requested.
    if (failure) {
        run->jobLog(QStringLiteral("❌ The ") + kRestoreLabel + QStringLiteral(" failed: ") + exceptionText(failure));
        result = false;
    }
    // Needed for the exception path, which jumps past the clearing inside the try block.
    if (run->session)
        run->session->clearCancelHook();
    sessionInfo(QStringLiteral("end alignment restore"));
    co_return result;
}

QCoro::Task<void> ModelingRunner::keepAlignment(std::shared_ptr<Run> run)
{
    std::exception_ptr failure;
    // Nothing thrown in here reaches the caller: an alignment that cannot be kept costs a warning,
    // and the run trains on the one in the project either way.
    try {
        const std::function<void(const QString &)> info = [this](const QString &line) { sessionInfo(line); };
        const std::optional<int> registered = co_await EngineLaunch::countColmapImages(run->project, *_commands, info);
        // The kept entry names the frames as they are after the alignment.
        const AlignmentInputs inputs = co_await AlignmentInputs::scan(run->project, run->plan.colmapArgs,
                                                                      run->inputs->frames, run->inputs->alignMasks,
                                                                      run->inputs->maskStamp);
        // The mask set is named if the alignment used masks; a set that serves the training alone
        // has no part in this entry.
        const std::optional<QString> maskSetId = run->inputs->alignMasks ? run->inputs->maskSetId : std::nullopt;
        // Stays empty when the images could not be counted, since 0 would claim a model without
        // images.
        std::optional<qint64> count;
        if (registered)
            count = *registered;
        const std::optional<QString> jobId = run->job->id;
        const Result<AlignmentEntry> entry = co_await AlignmentHistory::snapshot(run->project, inputs, jobId,
                                                                                        maskSetId, count);
        // Thrown to share the handler below with the failures of the scan and the count.
        if (!entry.ok())
            throw std::runtime_error(entry.error.toStdString());
        run->jobLog(QStringLiteral("🗂️ Kept this alignment in alignment_history/") + entry.value->id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        sessionWarning(QStringLiteral("failed to keep alignment: ") + exceptionText(failure));
}

// ---------------------------------------------------------------------------------------------
// Training masks

QCoro::Task<std::optional<StoredText>> ModelingRunner::prepareTrainingMasks(std::shared_ptr<Run> run)
{
    run->jobLog(QStringLiteral("🎭 Preparing training masks..."));
    // Reset first, so that a failed build does not leave an earlier count on the session.
    if (run->session)
        run->session->setPreparedMasks(0);
    // Taken from the same COLMAP arguments as the alignment, so the masks can be matched to the
    // images as they were undistorted.
    const std::optional<Json> undistorter = AlignmentHandoff::undistorterOptions(run->plan.colmapArgs);
    // Stays empty on success. A value ends the job before the engine starts, because training
    // without the masks the user asked for would give a different result.
    std::optional<StoredText> failure;
    try {
        const std::function<void(const QString &)> jobLog = run->jobLogSink();
        const EngineMaskBuild built = co_await _masks.buildEngineMasks(run->inputs->maskDir, jobLog, run->project,
                                                                      undistorter);
        if (run->session)
            run->session->setPreparedMasks(built.count);
        // A reused build prepared nothing new, so it gets no such line, though its count is still
        // set on the session above.
        if (!built.reused) {
            QString line = QStringLiteral("✅ Prepared ") + QString::number(built.count) + QStringLiteral(" training masks");
            if (built.undistorted)
                line += QStringLiteral(" (matched to the aligned images)");
            run->jobLog(line);
        }
        if (!built.normalized)
            run->jobLog(QStringLiteral("⚠️ Masks were used as-is. Soft edges may leak into training."));
    } catch (const EngineMaskBuildFailure &error) {
        failure = error.reason;
    }
    if (!failure)
        co_return std::nullopt;
    run->jobLog(QStringLiteral("❌ ") + failure->text()
                + QStringLiteral(" Modeling was not started. Turn off Modeling in the Mask window to train without masks."));
    sessionWarning(QStringLiteral("fail preparing training masks: ") + failure->words());
    // The cause is nested as an argument of the reason, not pasted in as finished text, so both
    // parts can follow a switch of language.
    co_return StoredText::of(QStringLiteral("queue_reason_masks_not_prepared"),
                             QStringLiteral("Training masks could not be prepared: {error}"))
        .with(QStringLiteral("error"), *failure);
}

// ---------------------------------------------------------------------------------------------
// Training

QCoro::Task<ModelingOutcome> ModelingRunner::train(std::shared_ptr<Run> run, QStringList args)
{
    if (!run->session)
        co_return ModelingOutcome::cancelled();
    run->session->setPhase(ModelingPhase::Training);
    track(*run, QStringLiteral("run_modeling"), /*ga=*/true);
    sessionInfo(QStringLiteral("start 3dgs modeling"));
    run->session->steps().setStep(ProcessingStep::Modeling);

    // The step count is read from whichever option the arguments carry: maxSteps if it is among
    // them, otherwise totalTrainIters.
    const QString stepsKey = args.contains(TrainingEngine::maxSteps) ? TrainingEngine::maxSteps : TrainingEngine::totalTrainIters;
    run->totalSteps = TrainingArgsBuilder::totalSteps(args, stepsKey);
    // The session and its steps count in int, while the run keeps the wide value that goes into
    // the result record.
    run->session->setTotalSteps(static_cast<int>(run->totalSteps));
    run->session->steps().setModelingSteps(static_cast<int>(run->totalSteps));

    const QString outputFolder = run->project + QStringLiteral("/output");
    // Also creates missing parent folders, and a folder that is already there is no error.
    QDir().mkpath(outputFolder);

    // Filled by trainSteps() but owned jointly, because the cleanup below needs the plan after
    // that coroutine has ended, even if it ended by throwing.
    auto livePlan = std::make_shared<std::optional<LivePreviewPlan>>();
    // The cleanup below awaits, and C++ allows no co_await inside a catch handler. So the
    // exception is parked here and rethrown once the viewer and the preview files are gone.
    std::exception_ptr failure;
    ModelingOutcome outcome;
    try {
        outcome = co_await trainSteps(run, std::move(args), outputFolder, livePlan);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every way out: no viewer, no side files of the preview.
    if (run->session)
        run->session->setViewerUrl(std::nullopt);
    // Still empty if trainSteps() returned before it had prepared a plan.
    const std::optional<LivePreviewPlan> finishedPlan = *livePlan;
    co_await StoppedResults::removePreviewLeftovers(outputFolder, finishedPlan);
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

QCoro::Task<ModelingOutcome> ModelingRunner::trainSteps(std::shared_ptr<Run> run, QStringList args, QString outputFolder,
                                                        std::shared_ptr<std::optional<LivePreviewPlan>> livePlan)
{
    QPointer<ModelingSession> session = run->session;
    if (!session)
        co_return ModelingOutcome::cancelled();

    const bool enabled = _host.livePreviewEnabled();
    const std::optional<QString> version = _host.engineVersion();
    // Both preview features need the host's setting and an engine version that supports them. A
    // plan is asked for even with the setting off, which is why the setting is passed along as
    // well.
    const bool timed = enabled && LivePreviewPlan::engineSupportsTimedSnapshots(version);
    const bool interactive = enabled && LivePreviewPlan::engineSupportsViewer(version);
    *livePlan = LivePreviewPlan::prepare(args, enabled, outputFolder, timed, interactive);
    session->setLivePlan(*livePlan);
    // Cleared before the engine starts, since its output and the watcher set these two again.
    session->setLiveSnapshot(std::nullopt);
    session->setViewerUrl(std::nullopt);

    if (run->maskMode)
        run->jobLog(QStringLiteral("🎭 Training masks: ") + *run->maskMode + QStringLiteral(" (")
                    + QString::number(session->preparedMasks()) + QStringLiteral(" prepared)"));
    else
        run->jobLog(QStringLiteral("🎭 Training masks: off"));
    // livePlan points to an optional: *livePlan tells whether there is a plan, and **livePlan is
    // the plan itself.
    if (*livePlan && (*livePlan)->enabled)
        run->jobLog(QStringLiteral("👁 Live preview: the model is saved ") + QString::number((*livePlan)->steps.size())
                    + QStringLiteral(" times while it trains"));
    // With the setting on, 5 snapshots and a timed engine, the line reads "live preview: on,
    // snapshots=5, timed".
    QString previewLine = QStringLiteral("live preview: ");
    if (!*livePlan) {
        previewLine += QStringLiteral("n/a");
    } else {
        previewLine += enabled ? QStringLiteral("on") : QStringLiteral("off");
        previewLine += QStringLiteral(", snapshots=") + QString::number((*livePlan)->steps.size());
        if (timed)
            previewLine += QStringLiteral(", timed");
        if (interactive)
            previewLine += QStringLiteral(", interactive");
    }
    sessionInfo(previewLine);

    // Copied after the preview has been planned, so it is the very list handed to the engine;
    // recordResult() passes it on with the result.
    run->engineArgs = args;
    // Taken before the engine can write anything, as recordResult() hands this time on together
    // with the output folder.
    run->trainingStart = QDateTime::currentDateTime();
    QElapsedTimer modelingTimer;
    modelingTimer.start();

    auto engine = std::make_shared<EngineRun>(*_commands);
    // EngineOutput is built on a reference to the target, so the output callback below captures
    // both and keeps them alive together.
    auto target = std::make_shared<SessionOutputTarget>(run->jobLogSink(), session);
    auto output = std::make_shared<EngineOutput>(*target);
    // The stop is offered before the engine starts: a stop that lands while the start is still
    // computing its environment keeps the engine from running instead of being lost.
    session->setCancelHook([engine, session] { return stopEngine(engine, session); });
    // Arguments of awaited calls are named: g++ 12 destroys some temporaries of a co_await
    // expression twice.
    const LineSink onOutput = [output, target](const QString &line) { output->logEngineLine(line); };
    const std::optional<QProcessEnvironment> environment = _options.engineEnvironment;
    const bool started = co_await engine->start(args, onOutput, environment);

    std::unique_ptr<LivePreviewWatcher> watcher;
    // The watcher exists if the engine runs and there is a plan. Its callbacks hold the weak
    // session pointer: a closed session reads as step 0, and a snapshot that comes late is
    // dropped.
    if (started && *livePlan) {
        watcher = std::make_unique<LivePreviewWatcher>(
            **livePlan, [session] { return session ? session->steps().modelingStep() : 0; },
            [session](const LivePreviewSnapshot &snapshot) {
                if (session)
                    session->setLiveSnapshot(snapshot);
            });
        watcher->start();
    }

    // Also reached when start() returned false; the branch below then goes by started and not by
    // the exit code.
    const int exitCode = co_await engine->waitForExit();
    // Read right after the exit, so settling, recording and measuring do not count towards it.
    run->modelingSeconds = secondsSince(modelingTimer);
    if (session)
        session->clearCancelHook();
    // Stopped before the session's snapshot is read below, so that no new one arrives while a
    // stopped result is settled.
    if (watcher)
        watcher->stop();
    if (!session)
        co_return ModelingOutcome::cancelled();

    // A stop that kept the engine from starting leaves started false and takes this path too. The
    // exit code is looked at later, because an engine that was stopped would otherwise be taken
    // for one that failed.
    if (session->cancelRequested() || !started) {
        run->jobLog(QStringLiteral("✓ Modeling cancelled"));
        sessionInfo(QStringLiteral("cancelled 3dgs modeling"));
        // What the session knows is copied before the wait, as the session may close while the
        // result is settled.
        StoppedRun stopped;
        stopped.plan = *livePlan;
        stopped.keepPartial = session->keepPartial();
        stopped.liveSnapshot = session->liveSnapshot();
        stopped.currentStep = session->steps().modelingStep();
        StoppedSink sink(*this, run);
        // If a partial file is kept, the sink's record() leads back to recordResult() with the
        // step reached and the steps planned.
        co_await StoppedResults::settleStoppedResult(std::move(stopped), sink);
        co_return ModelingOutcome::cancelled();
    }

    if (exitCode != 0) {
        const QString code = CommandService::describeExitCode(exitCode);
        run->jobLog(QStringLiteral("❌ Failed (Exit code: ") + code + QStringLiteral(")"));
        sessionWarning(QStringLiteral("failed 3dgs modeling: exit ") + code);
        sessionInfo(QStringLiteral("failed_3dgs_modeling"));
        co_return ModelingOutcome::failed(EngineLaunch::engineExitReason(code));
    }

    run->jobLog(QStringLiteral("✅ Complete modeling!"));
    sessionInfo(QStringLiteral("success 3dgs modeling"));
    session->setPhase(ModelingPhase::Finishing);
    const QString stampError = co_await _host.stampProject(run->job->projectId);
    // A project that cannot be stamped costs a warning; the run still completes.
    if (!stampError.isEmpty())
        sessionWarning(QStringLiteral("failed to stamp project modified date: ") + stampError);
    track(*run, QStringLiteral("success_3dgs_modeling"));
    // stampProject() was awaited, so the session has to be tested again before its timer is used.
    if (!session)
        co_return ModelingOutcome::cancelled();
    // Fixed before recording and measuring, so neither of them adds to the time shown for the job.
    run->elapsed = session->timer().completeTask();
    const QString config = outputFolder + QLatin1Char('/') + TrainingEngine::configFile;
    if (QFileInfo::exists(config))
        QFile::remove(config);

    // A completed run names no result file, unlike a stopped one, and has no separate planned
    // count because its steps are the full total.
    const std::optional<QString> noFile;
    const std::optional<qint64> noPlannedSteps;
    const std::optional<QString> resultFile = co_await recordResult(run, noFile, run->totalSteps, noPlannedSteps);
    std::optional<Json> metrics;
    // Without a recorded file or a session there is nothing to measure, and the job completes
    // without metrics.
    if (resultFile && session) {
        std::unique_ptr<QualityEvaluation> evaluation = makeRegistryQualityEvaluation(*_commands);
        // Lives in this coroutine's frame, which stays suspended until the measurement that offers
        // its stop through it has ended.
        SessionStopOffer stop(session);
        const ResultRecording::Sink jobLog = run->jobLogSink();
        const ResultRecording::Sink warning = [this](const QString &line) { sessionWarning(line); };
        const QString measured = *resultFile;
        const std::optional<QualityFigures> figures = co_await ResultRecording::measureQuality(
            measured, run->project, evaluation.get(), jobLog, warning, stop);
        // Missing figures do not fail the job: the model is recorded by then, and the outcome
        // simply carries no metrics.
        if (figures)
            metrics = metricsOf(*figures, QDateTime::currentDateTime()).toJson();
    }
    co_return ModelingOutcome::completed(run->elapsed, metrics);
}

QCoro::Task<std::optional<QString>> ModelingRunner::recordResult(std::shared_ptr<Run> run, std::optional<QString> file,
                                                                 qint64 steps, std::optional<qint64> plannedSteps)
{
    const ModelingJob &job = *run->job;
    ResultRecordFacts facts;
    facts.jobId = job.id;
    facts.preset = ResultRecording::presetName(run->plan.builtInIndex);
    facts.model = run->plan.settings.model();
    facts.steps = steps;
    facts.plannedSteps = plannedSteps;
    // A completed run has its time fixed already; a stopped one takes what the timer shows now.
    facts.elapsed = run->elapsed.isEmpty() && run->session ? run->session->timer().getFormattedTime() : run->elapsed;
    facts.align = ResultRecording::recordableAlign(run->plan.settings.align());
    // Settings that are not a JSON object, such as null, are recorded as an empty object, so the
    // field has one shape.
    facts.changedModeling = run->plan.settings.modeling().is_object() ? run->plan.settings.modeling() : Json::object();
    // Without resolved inputs, the existence of an alignment mask path in the project answers
    // instead.
    facts.alignMasks = run->inputs ? run->inputs->alignMasks : MaskSettings::alignMaskPath(run->project).has_value();
    // The engine's mode is recorded as a purpose: "segment" becomes "keep" and another mode
    // "remove". Without masks the field stays unset.
    if (run->maskMode)
        facts.maskPurpose = *run->maskMode == QStringLiteral("segment") ? QStringLiteral("keep") : QStringLiteral("remove");
    facts.maskCount = run->maskMode && run->session ? run->session->preparedMasks() : 0;
    facts.inputImages = ModelingRunGate::countSourceImages(job);
    const std::function<void(const QString &)> info = [this](const QString &line) { sessionInfo(line); };
    // Recorded beside the number of source images: for ordinary photos, 120 images with 113
    // registered show that 7 found no place in the model.
    facts.registeredImages = co_await EngineLaunch::countColmapImages(run->project, *_commands, info);
    facts.appVersion = co_await RuntimeVersions::appVersion();
    if (!job.is360Panorama) {
        // Names the alignment that is current in the project. A history that cannot be loaded
        // leaves the id unset, and the result is recorded all the same.
        const Result<AlignmentHistory> history = co_await AlignmentHistory::load(run->project);
        if (history.ok() && history.value)
            facts.alignmentId = history.value->currentId;
    }
    facts.alignMode = alignLabel(run->mode, run->entry.has_value());
    // A reused alignment took no time in this run, so the field stays empty instead of showing 0.
    facts.alignmentSeconds = run->mode == AlignMode::Reuse ? std::nullopt : run->alignSeconds;
    facts.modelingSeconds = run->modelingSeconds;
    // The mask set is named if the training or the alignment used masks; a set with both uses off
    // had no effect on the result.
    if (run->inputs && (run->maskMode || run->inputs->alignMasks))
        facts.maskSetId = run->inputs->maskSetId;

    std::unique_ptr<ResultRecorder> recorder = makeRegistryResultRecorder(run->project);
    const QString outputFolder = run->project + QStringLiteral("/output");
    const ResultRecording::Sink warning = [this](const QString &line) { sessionWarning(line); };
    // An empty answer means there is no recorded file, and trainSteps() then skips the
    // measurement.
    const std::optional<QString> recorded = co_await ResultRecording::recordResult(
        file, outputFolder, run->engineArgs, run->trainingStart, facts, recorder.get(), warning);
    co_return recorded;
}

QCoro::Task<void> ModelingRunner::recordStopped(std::shared_ptr<Run> run, QString keptFile, int step, int plannedSteps)
{
    // Unlike a completed run, a stopped one names its file and both counts: stopped at step 7000
    // of 30000, it is recorded with 7000 steps and 30000 planned.
    const std::optional<QString> file = keptFile;
    const std::optional<qint64> planned = plannedSteps;
    co_await recordResult(run, file, step, planned);
}

} // namespace zorv
