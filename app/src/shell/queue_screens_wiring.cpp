/*
 * Gives the modeling queue and its screens their access to the rest of the studio, and sends their
 * messages to the window's notice bar. Two host classes forward questions about the engine, the
 * open project and the cloud queue to services looked up at the time of the call.
 * installQueueScreens ties it together: it makes the shared host first, then the controllers that
 * take it, and last the sink that turns the queue's info bars into notices. Failed settings saves
 * reach the same bar through a watcher object tied to the settings service.
 */
#include "shell/queue_screens_wiring.h"

#include "core/log_manager.h"
#include "core/preferences_store.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "engine/installation_manager.h"
#include "modeling/live_preview_settings.h"
#include "core/navigator.h"
#include "projects/project_controller.h"
#include "projects/project_database_controller.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/queue_indicator.h"
#include "modeling/training_detail_controller.h"
#include "net/api_config.h"
#include "settings/settings_service.h"
#include "shell/process_services.h"
#include "shell/shell_services.h"
#include "ui/dialog_host.h"

#include <QDesktopServices>

namespace zorv {

StudioRunnerHost::StudioRunnerHost(ServiceContainer &services)
    : _services(services)
{
}

bool StudioRunnerHost::engineInstalled() const
{
    return InstallationManager::isGsplatEngineInstalled();
}

std::optional<QString> StudioRunnerHost::engineVersion() const
{
    return InstallationManager::getInstalledEngineVersion();
}

bool StudioRunnerHost::livePreviewEnabled() const
{
    return LivePreviewSettings::enabled(_services.find<SettingsService>());
}

QCoro::Task<QString> StudioRunnerHost::stampProject(qint64 projectId)
{
    // The returned text is the error of the update. Without a project registry nothing is stamped
    // and the text is empty, so the caller sees no error in that case.
    ProjectDatabaseController *database = _services.find<ProjectDatabaseController>();
    if (!database)
        co_return QString();
    const Result<int> result = co_await database->updateProjectModifiedDate(projectId);
    co_return result.error;
}

void StudioRunnerHost::sessionLog(LogLevel level, const QString &line)
{
    LogManager::instance().log(level, line);
}

void StudioRunnerHost::errorReport(const QString &jobId, const QString &error)
{
    LogManager::instance().logError(QStringLiteral("modeling job ") + jobId + QStringLiteral(": ") + error);
}

StudioQueueScreens::StudioQueueScreens(ServiceContainer &services)
    : _services(services)
{
}

QString StudioQueueScreens::displayName(const ModelingJob &job) const
{
    return ModelingQueueUi::displayName(job, _services.find<ProjectDatabaseController>());
}

bool StudioQueueScreens::isProjectOnScreen(const ModelingJob &job) const
{
    return ModelingQueueUi::isProjectOnScreen(job, _services.find<ProjectController>());
}

QCoro::Task<void> StudioQueueScreens::openProject(ModelingJobRef job)
{
    // The three services are looked up now, when the job is opened, and passed on as they are
    // found; the job reference is moved into the task.
    return ModelingQueueUi::openProject(std::move(job), _services.find<Navigator>(), _services.find<ProjectController>(),
                                        _services.find<ProjectDatabaseController>());
}

void StudioQueueScreens::reloadProjectTree()
{
    if (ProjectController *project = _services.find<ProjectController>())
        QCoro::connect(project->loadDirectoryTree(), project, [] {});
}

QCoro::Task<void> StudioQueueScreens::openCloudQueue()
{
    // The dependencies are gathered anew for each call. The opening itself is a plain call, so the
    // task has nothing to wait for and co_return is there to make this a coroutine.
    QueueNotices::openCloudQueue(queueNoticeDependencies(_services));
    co_return;
}

Analytics StudioQueueScreens::analytics() const
{
    return shellAnalytics(_services);
}

namespace {

class DesktopCloudQueueBrowser : public CloudQueueBrowser
{
public:
    QString cloudOrigin() const override { return ApiConfig::cloudWebBaseUrl(); }
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    void logError(const QString &line) override { LogManager::instance().error(line); }
};

} // namespace

QueueNotices::Dependencies queueNoticeDependencies(ServiceContainer &services)
{
    // Static because the dependencies carry a plain pointer to it, which may be used long after
    // this function has returned. The object has no state, so sharing it between callers is fine.
    static DesktopCloudQueueBrowser browser;
    QueueNotices::Dependencies deps;
    // Null while no queue is registered. The notice host and the preferences are process-wide
    // instances, and the analytics sink is the one in force at this call.
    deps.queue = services.find<ModelingQueueService>();
    deps.preferences = &PreferencesStore::instance();
    deps.host = &QueueNoticeHost::instance();
    deps.browser = &browser;
    deps.analytics = shellAnalytics(services);
    return deps;
}

namespace {

// A settings save that failed is shown in the main window's notice bar; one made while no bar is
// live (the sign-in screen) is shown once the bar comes up, and only while it still stands.
void showSettingsSaveProblems(SettingsService *settings)
{
    // The named child object marks settings that are already watched. A second call finds it and
    // returns, otherwise each failed save would show one notice per call.
    static const QString marker = QStringLiteral("settingsSaveProblemNotices");
    if (!settings || settings->findChild<QObject *>(marker, Qt::FindDirectChildrenOnly))
        return;
    // As a child of the settings the watcher is deleted with them, and both connections below end
    // with it. That matters for the one to the notice host, whose lambda holds a plain pointer to
    // the settings.
    auto *watcher = new QObject(settings);
    watcher->setObjectName(marker);
    // Reads the problem when it runs, not when the signal was connected: a problem that has since
    // been cleared gives an empty text and no notice.
    const auto show = [settings] {
        const QString problem = settings->saveProblem();
        if (problem.isEmpty())
            return;
        QueueNotice notice;
        notice.title = Translations::text(QStringLiteral("settings_save_problem_title"));
        notice.message = problem;
        notice.severity = QStringLiteral("error");
        // Fifteen seconds.
        notice.durationMs = 15000;
        QueueNoticeHost::instance().show(std::move(notice));
    };
    QObject::connect(settings, &SettingsService::saveProblemChanged, watcher, show);
    // The signal marks a change in either direction, so the state is checked and only a bar that
    // has come up gets the notice.
    QObject::connect(&QueueNoticeHost::instance(), &QueueNoticeHost::liveChanged, watcher, [show] {
        if (QueueNoticeHost::instance().live())
            show();
    });
    // Covers a save that failed before the connections were made, whose signal nobody here
    // received.
    show();
}

} // namespace

StudioQueueScreens &studioQueueScreens(ServiceContainer &services)
{
    if (StudioQueueScreens *host = services.find<StudioQueueScreens>())
        return *host;
    // Registered in the container, so the lookup above finds the same host next time and
    // references to it stay valid as long as the container keeps it.
    return *services.emplace<StudioQueueScreens>(services);
}

void installQueueScreens(ServiceContainer &services)
{
    showSettingsSaveProblems(services.find<SettingsService>());
    // The host has to exist before the controllers and the sink below, which all keep its pointer.
    QueueScreenHost *host = &studioQueueScreens(services);
    ModelingQueueService *queue = services.find<ModelingQueueService>();
    // The chip and the badges need the queue. If it is not registered yet they are left out, and
    // since each has its own check a later call can still add them without making the others
    // twice.
    if (queue && !services.contains<ModelingQueueIndicator>())
        services.emplace<ModelingQueueIndicator>(queue, host, &studioDialogHost());
    if (queue && !services.contains<ProjectQueueBadges>())
        services.emplace<ProjectQueueBadges>(queue, host, &studioDialogHost());
    if (!services.contains<RunningViewAnalytics>())
        services.emplace<RunningViewAnalytics>(host);
    // The queue's own info bars (job ends, a missing project folder) show in the same bar as its
    // notices.
    ModelingQueueUi::setInfoBarSink([host](const QueueInfoBar &bar) {
        // Indexed by the numeric value of the bar's severity, so the order must match that enum:
        // value 2 gives warning. A new severity needs its entry here as well, because the index is
        // not checked.
        static const char *const severities[] = {"info", "success", "warning", "error"};
        QueueNotice notice;
        notice.title = bar.title;
        notice.message = bar.message;
        notice.severity = QString::fromLatin1(severities[int(bar.severity)]);
        notice.durationMs = bar.durationMs;
        // Only a bar that names a job gets a button. The lambda keeps its own copy of the job
        // reference, as the bar is gone by the time the button is pressed.
        if (const ModelingJobRef job = bar.openJob) {
            notice.actionLabel = Translations::text(QStringLiteral("open"));
            notice.action = [host, job] { QCoro::connect(host->openProject(job), &QueueNoticeHost::instance(), [] {}); };
        }
        return QueueNoticeHost::instance().show(std::move(notice));
    });
}

} // namespace zorv
