#include "shell/app_menu.h"

#include "account/legal_links.h"
#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "projects/project_controller.h"
#include "shell/platform_menu_controller.h"
#include "shell/queue_screens_wiring.h"
#include "shell/shell_hooks.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>

namespace zorv {

namespace {

const ShellHooks *hooks()
{
    return ServiceContainer::instance().find<ShellHooks>();
}

Navigator *navigator()
{
    return ServiceContainer::instance().find<Navigator>();
}

void amplitude(const char *name)
{
    if (const ShellHooks *h = hooks())
        h->amplitude(QString::fromLatin1(name));
}

void ga(const char *name)
{
    if (const ShellHooks *h = hooks())
        h->ga(QString::fromLatin1(name));
}

void logInfo(const char *line)
{
    LogManager::instance().info(QString::fromLatin1(line));
}

// Pushes a page route unless it is already showing: a second copy would replace the screen-scope
// controller the shown page still uses.
void openPage(const QString &route)
{
    if (auto *nav = navigator(); nav && nav->currentRoute() != route)
        nav->pushNamed(route);
}

// Runs a coroutine action without waiting; its result only matters to tests and other callers.
template <typename T>
void detach(QCoro::Task<T> task)
{
    QCoro::connect(std::move(task), QCoreApplication::instance(), [](const T &) {});
}

AppMenuItem entry(const char *key, std::function<void()> action)
{
    const QString id = QString::fromLatin1(key);
    return {id, Translations::text(id), std::move(action), {}};
}

} // namespace

QList<AppMenuItem> buildAppMenus(PlatformMenuController *controller)
{
    const ShellHooks *h = hooks();
    const QPointer<PlatformMenuController> menu(controller);
    const auto when = [](bool available, std::function<void()> action) {
        return available ? std::move(action) : std::function<void()>();
    };

    AppMenuItem file{QStringLiteral("menu_file"), Translations::text(QStringLiteral("menu_file")), {}, {}};
    file.children = {
        entry("import_project", when(h && h->importProject, [] {
                  if (const ShellHooks *now = hooks(); now && now->importProject)
                      now->importProject();
              })),
        entry("close_project", when(controller && controller->isProjectOpen(), [menu] {
                  if (menu)
                      detach(AppMenuActions::closeProject(menu));
              })),
        entry("notification", when(h && h->showLastNotification, &AppMenuActions::showNotification)),
        entry("menu_settings", &AppMenuActions::openSettings),
        entry("menu_clear_cloud_cache", [menu] { detach(AppMenuActions::clearCloudCache(menu)); }),
        entry("menu_logout", when(h && h->signOut, [] { detach(AppMenuActions::logout()); })),
        entry("menu_exit", when(controller && controller->isExitEnabled() && h && h->quitApp, &AppMenuActions::exitApp)),
    };

    AppMenuItem help{QStringLiteral("help"), Translations::text(QStringLiteral("help")), {}, {}};
    AppMenuItem helpPage = entry("help", &AppMenuActions::openHelp);
    helpPage.title = Translations::text(QStringLiteral("app_name")) + QLatin1Char(' ') + Translations::text(QStringLiteral("help"));
    help.children = {
        entry("about_zorv_studio", [menu] { AppMenuActions::showAboutDialog(menu); }),
        entry("privacy_policy", [] { LegalLinks::openKey(QString::fromLatin1(LinkKeys::privacyPolicy)); }),
        entry("menu_check_update", when(h && h->checkUpdateByUser, &AppMenuActions::checkUpdate)),
        entry("bug_report", &AppMenuActions::bugReport),
        entry("menu_manage_log", &AppMenuActions::manageLog),
        helpPage,
    };
    return {file, help};
}

QVariantList toVariantList(const QList<AppMenuItem> &menus)
{
    QVariantList out;
    for (const AppMenuItem &menu : menus) {
        QVariantList items;
        for (const AppMenuItem &item : menu.children) {
            items.append(QVariantMap{{QStringLiteral("id"), item.id},
                                     {QStringLiteral("title"), item.title},
                                     {QStringLiteral("enabled"), item.enabled()}});
        }
        out.append(QVariantMap{{QStringLiteral("title"), menu.title}, {QStringLiteral("items"), items}});
    }
    return out;
}

QCoro::Task<bool> AppMenuActions::closeProject(PlatformMenuController *controller)
{
    QPointer<PlatformMenuController> menu(controller);
    const ShellHooks *h = hooks();
    if (h && h->confirmLeaveProject && navigator()) {
        const bool leave = co_await h->confirmLeaveProject();
        if (!leave)
            co_return false;
    }
    if (menu)
        menu->setProjectOpen(false);
    amplitude("menu_close_project");
    // Asked before the project goes: whether its jobs run on once it is closed.
    bool jobsGoOn = false;
    const auto *project = ServiceContainer::instance().find<ProjectController>();
    if (const auto *queue = ServiceContainer::instance().find<ModelingQueueService>(); queue && project)
        jobsGoOn = queue->activeJobFor(project->projectPath()) != nullptr;
    if (auto *nav = navigator())
        nav->pop();
    if (jobsGoOn)
        QueueNotices::showBackgroundHintOnce(queueNoticeDependencies(ServiceContainer::instance()));
    co_return true;
}

void AppMenuActions::showNotification()
{
    amplitude("menu_notification");
    logInfo("Notification button clicked");
    if (const ShellHooks *h = hooks(); h && h->showLastNotification)
        h->showLastNotification();
}

void AppMenuActions::openSettings()
{
    logInfo("Settings button clicked");
    amplitude("menu_settings");
    openPage(QStringLiteral("/settings"));
}

QCoro::Task<int> AppMenuActions::clearCloudCache(PlatformMenuController *controller)
{
    QPointer<PlatformMenuController> menu(controller);
    int cleared = 0;
    const ShellHooks *h = hooks();
    if (h && h->clearCloudDownloadCache && h->clearCloudDownloadCache())
        ++cleared;
    if (h && h->clearCloudThumbnails && h->clearCloudThumbnails())
        ++cleared;
    if (h && h->clearWebCache) {
        const bool webCleared = co_await h->clearWebCache();
        if (webCleared)
            ++cleared;
    }
    if (menu) {
        const QVariantMap args{{QStringLiteral("count"), QString::number(cleared)}};
        emit menu->transientMessage(Translations::text(QStringLiteral("menu_cloud_cache_cleared"), args), 2000);
    }
    co_return cleared;
}

QCoro::Task<bool> AppMenuActions::logout()
{
    const ShellHooks *h = hooks();
    if (!h || !h->signOut)
        co_return false;
    if (h->confirmSignOut) {
        const bool go = co_await h->confirmSignOut();
        if (!go)
            co_return false;
    }
    ga("logout");
    amplitude("menu_logout");
    logInfo("Logout button clicked");
    co_await h->signOut();
    if (auto *nav = navigator())
        nav->replaceNamed(QStringLiteral("/login"));
    co_return true;
}

void AppMenuActions::exitApp()
{
    logInfo("Exit button clicked");
    ga("exit");
    amplitude("menu_exit");
    if (const ShellHooks *h = hooks(); h && h->quitApp)
        detach(h->quitApp());
}

void AppMenuActions::showAboutDialog(PlatformMenuController *controller)
{
    amplitude("menu_about");
    if (controller)
        controller->showAboutDialog();
}

void AppMenuActions::checkUpdate()
{
    amplitude("menu_check_update");
    logInfo("Check Update button clicked");
    if (const ShellHooks *h = hooks(); h && h->checkUpdateByUser)
        h->checkUpdateByUser();
}

void AppMenuActions::bugReport()
{
    amplitude("menu_bug_report");
    LegalLinks::openKey(QString::fromLatin1(LinkKeys::community));
}

void AppMenuActions::manageLog()
{
    ga("manage_log");
    amplitude("menu_manage_log");
    openPage(QStringLiteral("/log_manager"));
}

void AppMenuActions::openHelp()
{
    amplitude("menu_open_help");
    LegalLinks::openKey(QString::fromLatin1(LinkKeys::help));
}

} // namespace zorv
