/*
 * Connects the start of a modeling job to the queue, the project folder, the alignment history and
 * the studio's notices, mostly by forwarding to the helpers that own the work. The part with logic
 * of its own is the queue-add path: askQueueAdd has buildQueueAddSummary compare the new job with
 * the last one ahead, shows the result in a dialog and turns the answer into an alignment choice.
 * The queue and the log are weak pointers that can go null while a task is suspended, so they are
 * tested before use, and again after a wait where they are still needed.
 */
#include "workspace/modeling_start_wiring.h"

#include "alignment/alignment_history.h"
#include "alignment/panorama360_v2_preprocessing_service.h"
#include "inputs/frame_selection.h"
#include "inputs/image_orientation_normalizer.h"
#include "masks/mask_sets.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "modeling/engine_launch.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/queue_add_dialog.h"
#include "projects/log_controller.h"
#include "projects/project_metadata.h"
#include "training/training_args_builder.h"
#include "training/training_settings_schema.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// The keys are the frame names and the values are ignored. A set lets buildQueueAddSummary take
// differences in both directions.
QSet<QString> fileKeys(const Json &files)
{
    QSet<QString> keys;
    for (auto it = files.begin(); it != files.end(); ++it)
        keys.insert(QString::fromStdString(it.key()));
    return keys;
}

// Same keys as fileKeys, but as a list in QString order, which goes by UTF-16 code unit and not by
// locale.
QStringList sortedFileKeys(const Json &files)
{
    QStringList keys;
    for (auto it = files.begin(); it != files.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    keys.sort();
    return keys;
}

// Matching is exact and case-sensitive, so an unknown name, or "Error" with a capital, falls
// through to Info.
QueueInfoSeverity queueSeverityOf(const QString &name)
{
    if (name == u"error")
        return QueueInfoSeverity::Error;
    if (name == u"warning")
        return QueueInfoSeverity::Warning;
    if (name == u"success")
        return QueueInfoSeverity::Success;
    return QueueInfoSeverity::Info;
}

// The alignment options a job will run with: its own settings, planned for its project.
QStringList alignmentArgsOf(const ModelingJob &job)
{
    const std::optional<TrainingSettingsSchema> schema = TrainingSettingsSchema::loadWindows();
    // A schema that doesn't load gives the same empty list as a plan that throws below. The caller
    // then scans the job's inputs with no alignment options instead of giving up on the summary.
    if (!schema)
        return {};
    try {
        const TrainingArgsBuilder builder(*schema);
        return builder
            .plan(job.customized, QDateTime::currentDateTime(), job.training.presetId(), job.projectPath,
                  job.training.settings())
            .colmapArgs;
    } catch (const TrainingArgsError &) {
        return {};
    }
}

} // namespace

QCoro::Task<QueueAddSummary> buildQueueAddSummary(ModelingQueueService *queueService, QueueAddQuestion question,
                                                  TrainingSettings currentSettings)
{
    // The raw parameter can dangle once this coroutine suspends. The weak pointer is what the code
    // after the waits tests before it counts the queued jobs.
    QPointer<ModelingQueueService> queue(queueService);
    QueueAddSummary summary;
    const QSet<QString> nowFrames = fileKeys(question.inputs.files);
    summary.frames = int(nowFrames.size());

    // Only the last job ahead matters, because the new one would follow it directly. With jobs A
    // and B ahead, the comparison is with B. The reference stays null when nothing is ahead or the
    // queue is gone, and the parts that need it are then skipped.
    const ModelingJobRef ahead = queue && !question.jobsAhead.isEmpty() ? queue->job(question.jobsAhead.constLast())
                                                                         : ModelingJobRef();
    // Stays empty when the job ahead has no frame list, which means it takes the whole input.
    // SameAsAhead can't be predicted then.
    std::optional<AlignmentInputs> aheadInputs;
    if (ahead && ahead->frames) {
        // The job ahead aligns with its frozen mask set when it has one.
        const bool aheadAlignMasks = ahead->masks && ahead->masks->alignMasks;
        // Stays empty when the job froze no mask set or when that set can no longer be found by
        // its id.
        std::optional<QString> aheadStamp;
        if (ahead->maskSetId) {
            if (const std::optional<MaskSet> set = MaskSets::byId(question.projectPath, *ahead->maskSetId))
                aheadStamp = set->stamp;
        }
        auto scanning = AlignmentInputs::scan(question.projectPath, alignmentArgsOf(*ahead), *ahead->frames,
                                              aheadAlignMasks, aheadStamp);
        aheadInputs = co_await std::move(scanning);
    }

    auto loading = AlignmentHistory::load(question.projectPath);
    const Result<AlignmentHistory> loaded = co_await std::move(loading);
    // A failed load counts as an empty history, so the summary is still built but has no
    // restorable alignments to list.
    const AlignmentHistory history = loaded.value.value_or(AlignmentHistory{});

    // The order of these tests decides the answer. The job ahead comes first because it runs
    // before the new one: if its fingerprint equals the new job's and the current alignment
    // matches as well, the prediction is SameAsAhead and no entry is set. The current alignment
    // counts only while aligned data is present; otherwise the history is searched for a match,
    // and Realign is what remains.
    if (aheadInputs && aheadInputs->fingerprint == question.inputs.fingerprint) {
        summary.prediction = QueueAlignPrediction::SameAsAhead;
    } else if (const std::optional<AlignmentEntry> current = history.current();
               question.hasAlignedData && current && question.inputs.matches(*current)) {
        summary.prediction = QueueAlignPrediction::Current;
        summary.entry = current;
    } else if (const std::optional<AlignmentEntry> kept = history.matchFor(question.inputs)) {
        summary.prediction = QueueAlignPrediction::Kept;
        summary.entry = kept;
    } else {
        summary.prediction = QueueAlignPrediction::Realign;
    }

    if (ahead && ahead->frames) {
        // With frames a, b, c now and b, c, d, e in the job ahead, added is 1 (a) and removed is 2
        // (d, e). A job ahead without a frame list leaves both counts untouched.
        const QSet<QString> aheadFrames(ahead->frames->begin(), ahead->frames->end());
        summary.added = int((nowFrames - aheadFrames).size());
        summary.removed = int((aheadFrames - nowFrames).size());
    }
    // With masks in the new job, they count as unchanged only if the job ahead froze the very set
    // that the working masks match now. No job ahead, no frozen set or no matching set each make
    // them changed. Without masks in the new job, they changed only if the job ahead had a set.
    if (question.maskStamp) {
        const std::optional<MaskSet> working = MaskSets::matchingWorking(question.projectPath);
        summary.maskSet = working ? working->label() : QString();
        summary.masksChanged = !(ahead && ahead->maskSetId && working && *ahead->maskSetId == working->id);
    } else {
        summary.masksChanged = ahead && ahead->maskSetId.has_value();
    }
    if (ahead)
        summary.settingChanges = QueueAddDialog::settingChanges(ahead->training.settings(), currentSettings);
    // The new job goes behind the visible waiting ones: two waiting gives position 3. The queue is
    // tested again because it may have gone during the waits above, which gives 1.
    summary.position = queue ? int(queue->visibleQueued().size()) + 1 : 1;

    for (const AlignmentEntry &entry : history.entries) {
        // Restorable: every frame the alignment was made from is there, unchanged.
        const QStringList files = sortedFileKeys(entry.files);
        // Scans the entry's own frame list, not the frames chosen for the new job, so an alignment
        // made from a different selection can still be offered.
        const AlignmentInputs exact = AlignmentInputs::scanNow(question.projectPath, {}, files);
        if (AlignmentHistory::missingInputs(entry, exact) == 0)
            summary.restorable.append(entry);
    }
    co_return summary;
}

StudioStartQueue::StudioStartQueue(ModelingQueueService *queue)
    : _queue(queue)
{
}

bool StudioStartQueue::running() const
{
    return _queue && _queue->currentJob() != nullptr;
}

// A missing queue answers true here and false in running(). StartDecision::waitingPosition gives
// no position for that pair, so nothing is reported as waiting.
bool StudioStartQueue::autoStart() const
{
    return !_queue || _queue->autoStartNext();
}

int StudioStartQueue::queuedCount() const
{
    return _queue ? int(_queue->visibleQueued().size()) : 0;
}

// Empty both when the queue is gone and when the dialog ends without an answer, so the caller
// can't tell these apart.
QCoro::Task<std::optional<AlignmentChoice>> StudioStartQueue::askQueueAdd(QQuickItem *context, QueueAddQuestion question,
                                                                        TrainingSettings current)
{
    QPointer<ModelingQueueService> queue = _queue;
    if (!queue)
        co_return std::nullopt;
    auto building = buildQueueAddSummary(queue, std::move(question), std::move(current));
    QueueAddSummary summary = co_await std::move(building);
    auto asking = QueueAddDialog::askQueueAdd(context, std::move(summary));
    const std::optional<QueueAddChoice> answer = co_await std::move(asking);
    if (!answer)
        co_return std::nullopt;
    co_return AlignmentChoice{answer->mode, answer->restoreId};
}

QCoro::Task<std::optional<QueuedStart>> StudioStartQueue::enqueue(ModelingEnqueueRequest request)
{
    // This copy lives in the coroutine frame, so the test after the wait doesn't have to reach
    // through this object.
    QPointer<ModelingQueueService> queue = _queue;
    if (!queue)
        co_return std::nullopt;
    auto queuing = queue->enqueue(std::move(request));
    const ModelingJobRef queued = co_await std::move(queuing);
    // The queue may have gone while the request was being handled, and positionOf below needs it.
    if (!queued || !queue)
        co_return std::nullopt;
    co_return QueuedStart{queued->id, queue->positionOf(queued->id)};
}

ProjectJobs::References StudioStartQueue::references(const QString &projectPath) const
{
    References references;
    if (!_queue)
        return references;
    const ProjectReferences named = _queue->referencesFor(projectPath);
    references.frames = named.frames;
    references.restoreAlignmentIds = named.restoreAlignmentIds;
    references.activeJobs = named.activeJobs;
    // One job without a frame list is enough to set the flag, since such a job takes the whole
    // input and its needs can't be named frame by frame. Two jobs with lists and one without give
    // true.
    for (const ModelingJobRef &job : _queue->activeJobsFor(projectPath))
        references.someJobUsesWholeInput = references.someJobUsesWholeInput || !job->frames;
    return references;
}

// A queue that has gone answers false, the same value the queue itself may return.
QCoro::Task<bool> StudioStartQueue::cancel(QString jobId, bool keepPartial)
{
    QPointer<ModelingQueueService> queue = _queue;
    if (!queue)
        co_return false;
    co_return co_await queue->cancel(std::move(jobId), keepPartial);
}

bool StudioStartFolder::hasAlignedData(const QString &project) const
{
    return AlignmentHandoff::hasAlignedData(project);
}

QCoro::Task<> StudioStartFolder::turnPhotosUpright(QString project, Log log)
{
    // Unlike the queue, the command service is held by a plain pointer that isn't tested, so it
    // must outlive this object.
    auto turning = ImageOrientationNormalizer::normalizeProject(*_commands, std::move(project), std::move(log));
    co_await std::move(turning);
}

void StudioStartFolder::migrateMaskSettings(const QString &project, const std::optional<QString> &legacyMaskMode)
{
    MaskSettings::migrateLegacy(project, legacyMaskMode);
}

JobMaskUse StudioStartFolder::liveMasks(const QString &project, const std::optional<QString> &legacyMaskMode) const
{
    return AlignmentHandoff::liveMasks(project, legacyMaskMode);
}

int StudioStartFolder::importedMasks(const QString &project) const
{
    return TrainingMaskService::countImported(project);
}

QStringList StudioStartFolder::includedFrames(const QString &project) const
{
    return FrameInclusion::included(project);
}

QString StudioStartFolder::maskStamp(const QString &project) const
{
    return MaskSets::stampOf(project);
}

std::optional<PanoramaFrameDiff> StudioStartFolder::panoramaChanges(const QString &project, bool equirectangular) const
{
    return PanoramaFrames::sinceAlignment(project, equirectangular);
}

// An empty result means the inputs were not refused. Otherwise the refusal's reason is turned into
// text here, so callers need not know its type.
QCoro::Task<std::optional<QString>> StudioStartFolder::panoramaInputsError(QString project)
{
    auto checking = Panorama360V2PreprocessingService::inputsRefusal(*_commands, std::move(project));
    const std::optional<SceneReason> refusal = co_await std::move(checking);
    if (!refusal)
        co_return std::nullopt;
    co_return refusal->text();
}

std::optional<QString> StudioStartFolder::lidarInitError(const QString &project, const QStringList &trainingArgs) const
{
    return EngineLaunch::lidarInitError(project, trainingArgs);
}

QCoro::Task<std::optional<MaskSet>> StudioStartFolder::freezeMasks(QString project)
{
    return MaskSets::freeze(std::move(project));
}

// Starts the save and lets its future go. Destroying a QFuture neither waits nor cancels, so this
// may return before the save has finished, and its result is not passed on.
void StudioStartFolder::saveMetadata(const ProjectMetadata &metadata)
{
    QFuture<bool> saving = metadata.save();
    Q_UNUSED(saving);
}

// Not a coroutine itself: it hands on the task it gets from the scan, with the arguments moved in.
// loadHistory, applyFrameSync and freezeMasks work the same way.
QCoro::Task<AlignmentInputs> StudioStartAlignments::scanInputs(QString project, QStringList alignmentArgs,
                                                               std::optional<QStringList> frames,
                                                               std::optional<bool> alignMasks,
                                                               std::optional<QString> maskStamp)
{
    return AlignmentInputs::scan(std::move(project), std::move(alignmentArgs), std::move(frames), alignMasks,
                                 std::move(maskStamp));
}

QCoro::Task<Result<AlignmentHistory>> StudioStartAlignments::loadHistory(QString project)
{
    return AlignmentHistory::load(std::move(project));
}

// Only makes the plan; it is carried out when the caller passes it to applyFrameSync.
FrameSyncPlan StudioStartAlignments::planFrameSync(const QString &project, const AlignmentEntry &entry,
                                                   const AlignmentInputs &inputs) const
{
    return AlignmentFrameSync::plan(project, entry, inputs);
}

QCoro::Task<int> StudioStartAlignments::applyFrameSync(QString project, FrameSyncPlan plan)
{
    return AlignmentFrameSync::apply(std::move(project), std::move(plan));
}

StudioProjectNotices::StudioProjectNotices(LogController *log)
    : _log(log)
{
}

void StudioProjectNotices::infoBar(const QString &title, const QString &message, const QString &severity)
{
    ModelingQueueUi::info(title, message, queueSeverityOf(severity));
}

// Lines are dropped while there is no log.
void StudioProjectNotices::jobLog(const QString &line)
{
    if (_log)
        _log->addLog(line);
}

} // namespace zorv
