#include "workspace/modeling_start_wiring.h"

#include "alignment/alignment_history.h"
#include "masks/mask_sets.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "modeling/alignment_handoff.h"
#include "modeling/engine_launch.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/queue_add_dialog.h"
#include "projects/log_controller.h"
#include "projects/project_controller.h"
#include "training/training_args_builder.h"
#include "training/training_settings_schema.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

QSet<QString> fileKeys(const Json &files)
{
    QSet<QString> keys;
    for (auto it = files.begin(); it != files.end(); ++it)
        keys.insert(QString::fromStdString(it.key()));
    return keys;
}

QStringList sortedFileKeys(const Json &files)
{
    QStringList keys;
    for (auto it = files.begin(); it != files.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    keys.sort();
    return keys;
}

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

QCoro::Task<std::optional<AlignmentChoice>> askQueueAddFor(QPointer<ModelingQueueService> queue,
                                                           QPointer<ProjectController> session, QQuickItem *context,
                                                           QueueAddQuestion question)
{
    if (!queue || !session)
        co_return std::nullopt;
    const TrainingSettings current = session->currentTraining().second;
    auto building = buildQueueAddSummary(queue, std::move(question), current);
    QueueAddSummary summary = co_await std::move(building);
    auto asking = QueueAddDialog::askQueueAdd(context, std::move(summary));
    const std::optional<QueueAddChoice> answer = co_await std::move(asking);
    if (!answer)
        co_return std::nullopt;
    co_return AlignmentChoice{answer->mode, answer->restoreId};
}

QCoro::Task<std::optional<QueuedStart>> enqueueOn(QPointer<ModelingQueueService> queue, StartJobRequest request)
{
    if (!queue)
        co_return std::nullopt;
    ModelingEnqueueRequest job;
    job.alignMode = request.alignMode;
    job.alignOnly = request.alignOnly;
    job.customized = request.customized;
    job.frames = request.frames;
    job.is360Panorama = request.is360Panorama;
    job.is360V2Pipeline = request.is360V2Pipeline;
    job.maskSetId = request.maskSetId;
    if (const auto *masks = std::any_cast<JobMaskUse>(&request.masks))
        job.masks = JobMaskSnapshot{masks->alignMasks, masks->modeling, masks->engineMode};
    job.projectId = request.projectId;
    job.projectName = request.projectName;
    job.projectPath = request.projectPath;
    job.restoreAlignmentId = request.restoreAlignmentId;
    job.training = request.training;
    auto queuing = queue->enqueue(std::move(job));
    const ModelingJobRef queued = co_await std::move(queuing);
    if (!queued || !queue)
        co_return std::nullopt;
    co_return QueuedStart{queued->id, queue->positionOf(queued->id)};
}

QCoro::Task<bool> cancelOn(QPointer<ModelingQueueService> queue, QString jobId, bool keepPartial)
{
    if (!queue)
        co_return false;
    co_return co_await queue->cancel(std::move(jobId), keepPartial);
}

} // namespace

QCoro::Task<QueueAddSummary> buildQueueAddSummary(ModelingQueueService *queueService, QueueAddQuestion question,
                                                  TrainingSettings currentSettings)
{
    QPointer<ModelingQueueService> queue(queueService);
    QueueAddSummary summary;
    const QSet<QString> nowFrames = fileKeys(question.inputs.files);
    summary.frames = int(nowFrames.size());

    const ModelingJobRef ahead = queue && !question.jobsAhead.isEmpty() ? queue->job(question.jobsAhead.constLast())
                                                                         : ModelingJobRef();
    std::optional<AlignmentInputs> aheadInputs;
    if (ahead && ahead->frames) {
        // The job ahead aligns with its frozen mask set when it has one.
        const bool aheadAlignMasks = ahead->masks && ahead->masks->alignMasks;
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
    const AlignmentHistory history = loaded.value.value_or(AlignmentHistory{});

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
        const QSet<QString> aheadFrames(ahead->frames->begin(), ahead->frames->end());
        summary.added = int((nowFrames - aheadFrames).size());
        summary.removed = int((aheadFrames - nowFrames).size());
    }
    if (question.maskStamp) {
        const std::optional<MaskSet> working = MaskSets::matchingWorking(question.projectPath);
        summary.maskSet = working ? working->label() : QString();
        summary.masksChanged = !(ahead && ahead->maskSetId && working && *ahead->maskSetId == working->id);
    } else {
        summary.masksChanged = ahead && ahead->maskSetId.has_value();
    }
    if (ahead)
        summary.settingChanges = QueueAddDialog::settingChanges(ahead->training.settings(), currentSettings);
    summary.position = queue ? int(queue->visibleQueued().size()) + 1 : 1;

    for (const AlignmentEntry &entry : history.entries) {
        // Restorable: every frame the alignment was made from is there, unchanged.
        const QStringList files = sortedFileKeys(entry.files);
        const AlignmentInputs exact = AlignmentInputs::scanNow(question.projectPath, {}, files);
        if (AlignmentHistory::missingInputs(entry, exact) == 0)
            summary.restorable.append(entry);
    }
    co_return summary;
}

void installModelingStartHooks(ProjectController &session, ModelingQueueService *queueService)
{
    ModelingStartHooks &hooks = session.startHooks();
    QPointer<ModelingQueueService> queue(queueService);
    QPointer<ProjectController> self(&session);
    if (!hooks.hasAlignedData)
        hooks.hasAlignedData = &AlignmentHandoff::hasAlignedData;
    if (!hooks.migrateLegacyMasks) {
        hooks.migrateLegacyMasks = [](const QString &project, const std::optional<QString> &mode) {
            MaskSettings::migrateLegacy(project, mode);
        };
    }
    if (!hooks.liveMasks) {
        hooks.liveMasks = [](const QString &project, const std::optional<QString> &mode) {
            const JobMaskUse use = AlignmentHandoff::liveMasks(project, mode);
            return StartMasks{use.alignMasks, use.modeling, use};
        };
    }
    if (!hooks.countImportedMasks)
        hooks.countImportedMasks = &TrainingMaskService::countImported;
    if (!hooks.lidarInitError)
        hooks.lidarInitError = &EngineLaunch::lidarInitError;
    if (!hooks.infoBar) {
        hooks.infoBar = [](const QString &title, const QString &message, const QString &severity) {
            ModelingQueueUi::info(title, message, queueSeverityOf(severity));
        };
    }
    if (!hooks.jobLog) {
        hooks.jobLog = [](const QString &line) {
            if (LogController *log = LogController::to())
                log->addLog(line);
        };
    }
    if (!queue)
        return;
    if (!hooks.askQueueAdd) {
        hooks.askQueueAdd = [queue, self](QQuickItem *context, QueueAddQuestion question) {
            return askQueueAddFor(queue, self, context, std::move(question));
        };
    }
    if (!hooks.queueRunning)
        hooks.queueRunning = [queue] { return queue && queue->currentJob() != nullptr; };
    if (!hooks.queueAutoStart)
        hooks.queueAutoStart = [queue] { return !queue || queue->autoStartNext(); };
    if (!hooks.queuedCount)
        hooks.queuedCount = [queue] { return queue ? int(queue->visibleQueued().size()) : 0; };
    if (!hooks.presetName)
        hooks.presetName = &ModelingQueueUi::presetName;
    if (!hooks.enqueue)
        hooks.enqueue = [queue](StartJobRequest request) { return enqueueOn(queue, std::move(request)); };
    if (!hooks.cancel)
        hooks.cancel = [queue](QString jobId, bool keep) { return cancelOn(queue, std::move(jobId), keep); };
    if (!hooks.references) {
        hooks.references = [queue](const QString &project) {
            ModelingStartHooks::References references;
            if (!queue)
                return references;
            const ProjectReferences named = queue->referencesFor(project);
            references.frames = named.frames;
            references.restoreAlignmentIds = named.restoreAlignmentIds;
            references.activeJobs = named.activeJobs;
            for (const ModelingJobRef &job : queue->activeJobsFor(project))
                references.someJobUsesWholeInput = references.someJobUsesWholeInput || !job->frames;
            return references;
        };
    }
}

} // namespace zorv
