#include "shell/queue_screens_wiring.h"

#include "core/log_manager.h"
#include "core/preferences_store.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "net/api_config.h"
#include "settings/settings_service.h"
#include "shell/shell_services.h"

#include <QDesktopServices>

namespace zorv {

QueueScreenHooks queueScreenHooks(ServiceContainer &services)
{
    QueueScreenHooks hooks;
    hooks.analytics = shellAnalytics(services);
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
    deps.analytics = shellAnalytics(services);
    return deps;
}

namespace {

// A settings save that failed is shown in the main window's notice bar; one made while no bar is
// live (the sign-in screen) is shown once the bar comes up, and only while it still stands.
void showSettingsSaveProblems(SettingsService *settings)
{
    static const QString marker = QStringLiteral("settingsSaveProblemNotices");
    if (!settings || settings->findChild<QObject *>(marker, Qt::FindDirectChildrenOnly))
        return;
    auto *watcher = new QObject(settings);
    watcher->setObjectName(marker);
    const auto show = [settings] {
        const QString problem = settings->saveProblem();
        if (problem.isEmpty())
            return;
        QueueNotice notice;
        notice.title = Translations::text(QStringLiteral("settings_save_problem_title"));
        notice.message = problem;
        notice.severity = QStringLiteral("error");
        notice.durationMs = 15000;
        QueueNoticeHost::instance().show(std::move(notice));
    };
    QObject::connect(settings, &SettingsService::saveProblemChanged, watcher, show);
    QObject::connect(&QueueNoticeHost::instance(), &QueueNoticeHost::liveChanged, watcher, [show] {
        if (QueueNoticeHost::instance().live())
            show();
    });
    show();
}

} // namespace

void installQueueScreens(ServiceContainer &services)
{
    showSettingsSaveProblems(services.find<SettingsService>());
    services.emplace<QueueScreenHooks>(queueScreenHooks(services));
    // The queue's own info bars (job ends, a missing project folder) show in the same bar as its
    // notices.
    ModelingQueueUi::setInfoBarSink([](const QueueInfoBar &bar) {
        static const char *const severities[] = {"info", "success", "warning", "error"};
        QueueNotice notice;
        notice.title = bar.title;
        notice.message = bar.message;
        notice.severity = QString::fromLatin1(severities[int(bar.severity)]);
        notice.durationMs = bar.durationMs;
        if (const ModelingJobRef job = bar.openJob) {
            notice.actionLabel = Translations::text(QStringLiteral("open"));
            notice.action = [job] { QCoro::connect(ModelingQueueUi::openProject(job), &QueueNoticeHost::instance(), [] {}); };
        }
        return QueueNoticeHost::instance().show(std::move(notice));
    });
}

} // namespace zorv
