/*
 * Builds the File and Help menus as plain data, converts them for QML and runs the actions behind
 * their entries. Whether an entry is enabled is settled when buildAppMenus() runs, from the
 * registered services and the controller's state, so the menus must be built again once those
 * change. The actions look their services up again when they run and skip the part whose service
 * is missing. Coroutine actions start through detach(), and those that need the controller hold it
 * in a QPointer while they wait.
 */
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
#include "shell/shell_services.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>

namespace zorv {

namespace {

// The menus are built before the account and the queue exist, and their actions outlive any one
// screen: each looks its owner up when it runs.
template <typename T>
T *service()
{
    return ServiceContainer::instance().find<T>();
}

Navigator *navigator()
{
    return service<Navigator>();
}

// Does nothing while ShellAnalytics is not registered, so an action still works before analytics
// exists; ga() follows the same rule.
void amplitude(const char *name)
{
    if (auto *analytics = service<ShellAnalytics>())
        analytics->amplitude(QString::fromLatin1(name));
}

void ga(const char *name)
{
    if (auto *analytics = service<ShellAnalytics>())
        analytics->ga(QString::fromLatin1(name));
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
    // The application is the context because the menu or screen that started the task may be gone
    // before it ends.
    QCoro::connect(std::move(task), QCoreApplication::instance(), [](const T &) {});
}

// One key serves as both the entry's id and its translation key. An empty `action` makes the entry
// disabled.
AppMenuItem entry(const char *key, std::function<void()> action)
{
    const QString id = QString::fromLatin1(key);
    return {id, Translations::text(id), std::move(action), {}};
}

} // namespace

QList<AppMenuItem> buildAppMenus(PlatformMenuController *controller)
{
    // These three are a snapshot. If the menus are built before the AccountSession is registered,
    // "menu_logout" stays disabled until the next build, even though the lookup inside its action
    // would succeed by then.
    const bool studio = service<StudioActions>() != nullptr;
    const bool updates = service<UpdateActions>() != nullptr;
    const bool account = service<AccountSession>() != nullptr;
    // An entry can be triggered after the controller is destroyed; the QPointer then reads null
    // instead of dangling.
    const QPointer<PlatformMenuController> menu(controller);
    // An unavailable entry gets an empty function, which is exactly what AppMenuItem::enabled()
    // tests for.
    const auto when = [](bool available, std::function<void()> action) {
        return available ? std::move(action) : std::function<void()>();
    };

    AppMenuItem file{QStringLiteral("menu_file"), Translations::text(QStringLiteral("menu_file")), {}, {}};
    // Settings and the cache entry carry no condition: the first needs no optional service, and
    // the second counts just the stores it could clear. Exit needs both the controller's
    // permission and StudioActions, which performs the quit.
    file.children = {
        entry("import_project", when(studio, [] {
                  if (auto *actions = service<StudioActions>())
                      actions->importProject();
              })),
        entry("close_project", when(controller && controller->isProjectOpen(), [menu] {
                  if (menu)
                      detach(AppMenuActions::closeProject(menu));
              })),
        entry("notification", when(updates, &AppMenuActions::showNotification)),
        entry("menu_settings", &AppMenuActions::openSettings),
        entry("menu_clear_cloud_cache", [menu] { detach(AppMenuActions::clearCloudCache(menu)); }),
        entry("menu_logout", when(account, [] { detach(AppMenuActions::logout()); })),
        entry("menu_exit", when(controller && controller->isExitEnabled() && studio, &AppMenuActions::exitApp)),
    };

    AppMenuItem help{QStringLiteral("help"), Translations::text(QStringLiteral("help")), {}, {}};
    // entry() would title this the same as the menu that holds it, so the title is rebuilt below
    // as the app name, a space and the help text. The id stays "help".
    AppMenuItem helpPage = entry("help", &AppMenuActions::openHelp);
    helpPage.title = Translations::text(QStringLiteral("app_name")) + QLatin1Char(' ') + Translations::text(QStringLiteral("help"));
    help.children = {
        entry("about_zorv_studio", [menu] { AppMenuActions::showAboutDialog(menu); }),
        entry("privacy_policy", [] { LegalLinks::openKey(QString::fromLatin1(LinkKeys::privacyPolicy)); }),
        entry("menu_check_update", when(updates, &AppMenuActions::checkUpdate)),
        entry("bug_report", &AppMenuActions::bugReport),
        entry("menu_manage_log", &AppMenuActions::manageLog),
        helpPage,
    };
    return {file, help};
}

// Goes exactly two levels deep, menus and their entries. Functions cannot travel in the maps, so
// each entry carries its id and a plain enabled flag instead.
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
    // The controller may be destroyed while the question below is open, so it is held weakly and
    // tested again afterwards.
    QPointer<PlatformMenuController> menu(controller);
    // Without a queue gate or a navigator nothing is asked and the close goes ahead.
    if (QueueGate *queue = service<QueueGate>(); queue && navigator()) {
        const bool leave = co_await queue->confirmLeaveProject();
        if (!leave)
            co_return false;
    }
    if (menu)
        menu->setProjectOpen(false);
    amplitude("menu_close_project");
    // Asked before the project goes: whether its jobs run on once it is closed.
    bool jobsGoOn = false;
    // With either service missing, or no active job for this project's path, `jobsGoOn` stays
    // false and no hint follows the close.
    const auto *project = service<ProjectController>();
    if (const auto *queue = service<ModelingQueueService>(); queue && project)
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
    if (auto *updates = service<UpdateActions>())
        updates->showLastNotification();
}

void AppMenuActions::openSettings()
{
    logInfo("Settings button clicked");
    amplitude("menu_settings");
    openPage(QStringLiteral("/settings"));
}

// Each store adds one only when its call reports success: both cloud stores and the web cache give
// 3, while a failed thumbnail clearing gives 2. A missing service adds nothing.
QCoro::Task<int> AppMenuActions::clearCloudCache(PlatformMenuController *controller)
{
    QPointer<PlatformMenuController> menu(controller);
    int cleared = 0;
    if (CloudActions *cloud = service<CloudActions>()) {
        if (cloud->clearCloudDownloadCache())
            ++cleared;
        if (cloud->clearCloudThumbnails())
            ++cleared;
    }
    if (StudioActions *studio = service<StudioActions>()) {
        const bool webCleared = co_await studio->clearWebCache();
        if (webCleared)
            ++cleared;
    }
    // Tested after the wait for the web cache, during which the controller may have gone. The
    // message appears for a count of 0 too; without a controller the count is still returned.
    if (menu) {
        const QVariantMap args{{QStringLiteral("count"), QString::number(cleared)}};
        emit menu->transientMessage(Translations::text(QStringLiteral("menu_cloud_cache_cleared"), args), 2000);
    }
    co_return cleared;
}

QCoro::Task<bool> AppMenuActions::logout()
{
    AccountSession *account = service<AccountSession>();
    if (!account)
        co_return false;
    // Without a queue gate there is nothing to confirm and the sign-out proceeds at once.
    if (QueueGate *queue = service<QueueGate>()) {
        const bool go = co_await queue->confirmSignOut();
        if (!go)
            co_return false;
    }
    ga("logout");
    amplitude("menu_logout");
    logInfo("Logout button clicked");
    // Awaited before the route changes, so the login page does not open while the sign-out is
    // still running.
    co_await account->signOut();
    if (auto *nav = navigator())
        nav->replaceNamed(QStringLiteral("/login"));
    co_return true;
}

void AppMenuActions::exitApp()
{
    logInfo("Exit button clicked");
    ga("exit");
    amplitude("menu_exit");
    // The quit is a coroutine that may wait for an answer or for the queue to stop, so it runs
    // detached and this call returns straight away.
    if (auto *studio = service<StudioActions>())
        detach(studio->quitApp());
}

void AppMenuActions::showAboutDialog(PlatformMenuController *controller)
{
    amplitude("menu_about");
    // Without a controller the event is still sent, but no dialog opens.
    if (controller)
        controller->showAboutDialog();
}

void AppMenuActions::checkUpdate()
{
    amplitude("menu_check_update");
    logInfo("Check Update button clicked");
    if (auto *updates = service<UpdateActions>())
        updates->checkUpdateByUser();
}

void AppMenuActions::bugReport()
{
    amplitude("menu_bug_report");
    // Leads to the community link; no report form opens in the studio.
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
