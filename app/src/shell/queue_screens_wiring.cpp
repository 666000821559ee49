#include "shell/queue_screens_wiring.h"

#include "core/log_manager.h"
#include "core/preferences_store.h"
#include "core/service_container.h"
#include "modeling/modeling_queue_service.h"
#include "net/api_config.h"
#include "projects/project_controller.h"
#include "shell/shell_hooks.h"

#include <QDesktopServices>

namespace zorv {

QueueScreenHooks queueScreenHooks(ServiceContainer &services)
{
    QueueScreenHooks hooks;
    const ShellHooks *shell = services.find<ShellHooks>();
    hooks.analytics = shell ? shell->analytics() : Analytics{};
    hooks.isProjectOnScreen = [&services](const ModelingJob &job) {
        const auto *project = services.find<ProjectController>();
        return project && !project->projectPath().isEmpty()
            && ModelingQueueService::samePath(project->projectPath(), job.projectPath);
    };
    hooks.openCloudQueue = [&services]() -> QCoro::Task<void> {
        QueueNotices::openCloudQueue(queueNoticeDependencies(services));
        co_return;
    };
    return hooks;
}

QueueNotices::Dependencies queueNoticeDependencies(ServiceContainer &services)
{
    QueueNotices::Dependencies deps;
    deps.queue = services.find<ModelingQueueService>();
    deps.preferences = &PreferencesStore::instance();
    deps.host = &QueueNoticeHost::instance();
    deps.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    deps.cloudOrigin = [] { return ApiConfig::cloudWebBaseUrl(); };
    deps.logError = [](const QString &line) { LogManager::instance().error(line); };
    const ShellHooks *shell = services.find<ShellHooks>();
    deps.analytics = shell ? shell->analytics() : Analytics{};
    return deps;
}

void installQueueScreens(ServiceContainer &services)
{
    services.emplace<QueueScreenHooks>(queueScreenHooks(services));
}

} // namespace zorv
