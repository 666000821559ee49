/*
 * Joins the open project's session and the project library to the controllers, the modeling queue
 * and the cloud steps around them. The adapter classes translate between the interfaces the two
 * controllers call and the services that do the work, with a neutral answer where a service is not
 * registered. The two attach functions build these adapters, hand them over as parts and register
 * the finished controller, which a later call then finds and returns. Adapters that look services
 * up keep a reference to the container, so it must outlive the controllers holding them.
 */
#include "shell/project_session_wiring.h"
#include "shell/process_services.h"

#include "account/studio_cloud_project_api.h"
#include "account/content_repositories.h"
#include "alignment/kept_alignments_reader.h"
#include "core/navigator.h"
#include "core/preferences_store.h"
#include "core/service_container.h"
#include "inputs/image_controller.h"
#include "inputs/video_controller.h"
#include "masks/mask_sets.h"
#include "modeling/modeling_queue_service.h"
#include "projects/log_controller.h"
#include "projects/main_my_project_controller.h"
#include "projects/processing_step_controller.h"
#include "projects/project_database_controller.h"
#include "projects/project_controller.h"
#include "system/command_service.h"
#include "projects/task_timer_controller.h"
#include "projects/text_file_controller.h"
#include "results/result_registry.h"
#include "settings/settings_service.h"
#include "shell/cloud_account_wiring.h"
#include "ui/choice_dialog.h"
#include "shell/registered.h"

#include <QMap>
#include <QQmlEngine>

namespace zorv {

void StudioProjectFrames::setImageSources(const ImageSources &sources)
{
    ImageController *images = _services.find<ImageController>();
    if (!images)
        return;
    // The sources arrive as pairs and leave as a map: the entries end up sorted by name, and if a
    // name occurs twice the later file list replaces the earlier one.
    QMap<QString, QStringList> map;
    for (const auto &[name, files] : sources)
        map.insert(name, files);
    images->lists()->setSources(std::move(map));
}

void StudioProjectFrames::setVideoFiles(const QStringList &existingVideoFiles)
{
    if (VideoController *videos = _services.find<VideoController>())
        videos->initializeVideoFiles(existingVideoFiles);
}

void StudioProjectFrames::saveImageAsThumbnail(const QString &imagePath)
{
    if (ImageController *images = _services.find<ImageController>())
        images->thumbnail()->saveImageAsThumbnail(imagePath);
}

void StudioProjectFrames::resetImages()
{
    if (ImageController *images = _services.find<ImageController>())
        images->reset();
}

void StudioProjectFrames::resetVideos()
{
    if (VideoController *videos = _services.find<VideoController>())
        videos->reset();
}

std::optional<QStringList> StudioProjectMaskSets::namedByJobsAndResults(const QString &projectPath)
{
    // Without a queue the answer is std::nullopt, not an empty list: an empty list would say that
    // no set is in use, while here that is simply unknown.
    ModelingQueueService *queue = _services.find<ModelingQueueService>();
    if (!queue)
        return std::nullopt;
    const QSet<QString> named = queue->referencesFor(projectPath).maskSetIds;
    // The two lists are joined without removing duplicates, so a set named by both a job and a
    // result appears twice. That does no harm to a membership test, but the length is not a count
    // of sets.
    QStringList ids(named.begin(), named.end());
    ids += maskSetsNamedByResults(projectPath);
    return ids;
}

int StudioProjectMaskSets::deleteExcept(const QString &projectPath, const QStringList &keep)
{
    return MaskSets::deleteExcept(projectPath, keep);
}

QString StudioProjectMaskSets::settleInterruptedLoad(const QString &projectPath)
{
    // An exception from the settlement ends here and becomes a line of text, so the caller gets a
    // message for a failure just as for a finished or undone load. An empty string means there was
    // nothing to settle.
    try {
        switch (MaskSets::settleInterruptedLoad(projectPath)) {
        case MaskLoadSettlement::Nothing:
            return {};
        case MaskLoadSettlement::RolledForward:
            return QStringLiteral("masks: finished a mask load that was interrupted");
        case MaskLoadSettlement::RolledBack:
            return QStringLiteral("masks: undid a mask load that was interrupted; the masks from before it stay");
        }
    } catch (const std::exception &failure) {
        return QStringLiteral("masks: could not settle an interrupted mask load: ") + QString::fromUtf8(failure.what());
    }
    // Reached only if the settlement is none of the three values handled above; it then counts as
    // nothing to report.
    return {};
}

std::optional<OpenJobsView> StudioProjectQueueView::openJobs(const QString &projectPath)
{
    ModelingQueueService *queue = _services.find<ModelingQueueService>();
    if (!queue)
        return std::nullopt;
    // Gathers the view in three steps: the ids of the active jobs, the queue position of the first
    // one still waiting, and the phase of a live session. With a running job a and waiting jobs b
    // and c, in that order, jobIds is a, b, c and openJobPosition is that of b.
    OpenJobsView view;
    const QList<ModelingJobRef> active = queue->activeJobsFor(projectPath);
    for (const ModelingJobRef &job : active)
        view.jobIds.append(job->id);
    // The position stays at its default when no active job has the status Queued, for example when
    // the project's single job is already running.
    for (const ModelingJobRef &job : active) {
        if (job->status == ModelingJobStatus::Queued) {
            view.openJobPosition = queue->positionOf(job->id);
            break;
        }
    }
    // The queue's current job is reported only when this project has a session, so a run that
    // belongs to another project does not show up as this one's.
    if (ModelingSession *session = queue->sessionFor(projectPath)) {
        view.runningPhase = session->phaseName();
        view.stopping = session->stopping();
        view.runningJobId = queue->currentJobId();
    }
    return view;
}

LibraryQueueState StudioLibraryQueue::activeJobFor(const QString &projectPath) const
{
    ModelingQueueService *queue = _services.find<ModelingQueueService>();
    // A missing queue and a project without an active job both end as a null job, and so as None.
    const ModelingJobRef job = queue ? queue->activeJobFor(projectPath) : nullptr;
    if (!job)
        return LibraryQueueState::None;
    // An active job in a state other than Running is reported as Queued, since the library only
    // tells these two apart.
    return job->status == ModelingJobStatus::Running ? LibraryQueueState::Running : LibraryQueueState::Queued;
}

bool StudioLibraryQueue::releaseProject(const QString &projectPath)
{
    ModelingQueueService *queue = _services.find<ModelingQueueService>();
    // True without a queue, because there is nothing that could hold on to the project; otherwise
    // the queue decides.
    return !queue || queue->releaseProjectNow(projectPath);
}

QCoro::Task<> StudioLibraryCloud::userGuard()
{
    return runCloudUserGuard();
}

QCoro::Task<> StudioLibraryCloud::sync()
{
    return runCloudSync();
}

ProjectController *attachProjectSession(ServiceContainer &services)
{
    // The check comes first so that a repeated call neither builds new parts nor registers further
    // controllers.
    if (ProjectController *existing = services.find<ProjectController>())
        return existing;
    ProjectSessionParts parts;
    parts.frames = std::make_shared<StudioProjectFrames>(services);
    parts.maskSets = std::make_shared<StudioProjectMaskSets>(services);
    parts.queue = std::make_shared<StudioProjectQueueView>(services);
    parts.keptAlignments = std::make_shared<HistoryKeptAlignmentsReader>();
    parts.dialogs = services.find<ChoiceDialogService>();
    // Fetched before the job log because the log's constructor takes it.
    ProcessingStepController *steps = keepRegistered<ProcessingStepController>(services);
    parts.jobLog = services.find<LogController>();
    // A log that is already registered is used as it stands; only one made here gets its ownership
    // set.
    if (!parts.jobLog) {
        parts.jobLog = services.emplace<LogController>(studioCommands(), Analytics{}, steps);
        // Without this the QML engine may claim a parentless QObject that reaches it through a
        // method call and delete it during garbage collection, while the container still points to
        // it.
        QQmlEngine::setObjectOwnership(parts.jobLog, QQmlEngine::CppOwnership);
    }
    parts.taskTimer = keepRegistered<TaskTimerController>(services);
    parts.textFiles = keepRegistered<TextFileController>(services);
    parts.preferences = &PreferencesStore::instance();
    // The parts are moved into the session, so nothing may read them after this line.
    auto *session = services.emplace<ProjectController>(studioCommands(), std::move(parts));
    QQmlEngine::setObjectOwnership(session, QQmlEngine::CppOwnership);
    session->queueChanged();  // the queue's view starts current, not at the first change
    return session;
}

MainMyProjectController *attachProjectLibrary(ServiceContainer &services, Analytics analytics,
                                              std::shared_ptr<ProjectLibraryCloud> cloud)
{
    // The registry and the cloud API are filled in before the check for an existing library, so a
    // repeated call still adds whichever of them is absent.
    auto *registry = services.find<ProjectDatabaseController>();
    if (!registry)
        registry = services.emplace<ProjectDatabaseController>(&AppDatabase::instance());
    if (!services.find<CloudProjectApi>())
        services.put<CloudProjectApi>(std::make_unique<StudioCloudProjectApi>(StudioApiService::instance()));
    // For a library that already exists the analytics and cloud arguments of this call go unused;
    // it keeps those it was made with.
    if (auto *existing = services.find<MainMyProjectController>())
        return existing;
    ProjectLibraryParts parts;
    parts.queue = std::make_shared<StudioLibraryQueue>(services);
    parts.cloud = std::move(cloud);
    auto *samples = new SampleProjectService(SampleProjectService::storeRootFrom(services.find<SettingsService>()));
    auto *library = services.emplace<MainMyProjectController>(registry, services.find<Navigator>(), samples,
                                                              std::move(analytics), std::move(parts));
    // The library's constructor needs the sample service, so the service is made first without a
    // parent. Parenting it here makes the library delete it along with itself.
    samples->setParent(library);
    library->setCloudApi(services.find<CloudProjectApi>());
    return library;
}

} // namespace zorv
