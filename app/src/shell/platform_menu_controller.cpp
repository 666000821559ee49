#include "shell/platform_menu_controller.h"

#include "core/translations.h"
#include "core/navigator.h"
#include "shell/shell_hooks.h"
#include "core/log_manager.h"
#include "core/build_info.h"
#include "account/legal_links.h"

#include <QCoreApplication>
#include <QPointer>

namespace zorv {

namespace {

struct Entry {
    const char *id;
    const char *titleKey;
};

constexpr Entry kFileMenu[] = {
    {"import_project", "import_project"},       {"close_project", "close_project"},
    {"notification", "notification"},           {"menu_settings", "menu_settings"},
    {"menu_clear_cloud_cache", "menu_clear_cloud_cache"}, {"menu_logout", "menu_logout"},
    {"menu_exit", "menu_exit"},
};

constexpr Entry kHelpMenu[] = {
    {"about_zorv_studio", "about_zorv_studio"}, {"privacy_policy", "privacy_policy"},
    {"menu_check_update", "menu_check_update"}, {"bug_report", "bug_report"},
    {"menu_manage_log", "menu_manage_log"},     {"help", nullptr},
};

Navigator *navigator()
{
    return ServiceContainer::instance().find<Navigator>();
}

// Pushes a page route unless it is already showing: a second copy would replace the screen-scope
// controller the shown page still uses.
void openPage(const QString &route)
{
    if (auto *nav = navigator(); nav && nav->currentRoute() != route)
        nav->pushNamed(route);
}

// Runs a coroutine action without waiting; its result only matters to tests and other callers.
void detach(QCoro::Task<bool> task)
{
    QCoro::connect(std::move(task), QCoreApplication::instance(), [](bool) {});
}

void detach(QCoro::Task<int> task)
{
    QCoro::connect(std::move(task), QCoreApplication::instance(), [](int) {});
}

} // namespace

PlatformMenuController::PlatformMenuController(QObject *parent)
    : QObject(parent)
{
    connect(&Translations::instance(), &Translations::localeChanged, this, &PlatformMenuController::rebuild);
    rebuild();
}

PlatformMenuController *PlatformMenuController::to()
{
    return ServiceContainer::instance().find<PlatformMenuController>();
}

const ShellHooks *PlatformMenuController::hooks() const
{
    return ServiceContainer::instance().find<ShellHooks>();
}

void PlatformMenuController::setProjectOpen(bool open)
{
    if (_projectOpen == open)
        return;
    _projectOpen = open;
    emit flagsChanged();
    rebuild();
}

bool PlatformMenuController::isAvailable(const QString &id) const
{
    const ShellHooks *h = hooks();
    if (id == QLatin1String("close_project"))
        return _projectOpen;
    if (id == QLatin1String("menu_exit"))
        return _exitEnabled && h && h->quitApp;
    if (id == QLatin1String("import_project"))
        return h && h->importProject;
    if (id == QLatin1String("notification"))
        return h && h->showLastNotification;
    if (id == QLatin1String("menu_logout"))
        return h && h->signOut;
    if (id == QLatin1String("menu_check_update"))
        return h && h->checkUpdateByUser;
    return true;
}

void PlatformMenuController::rebuild()
{
    const auto build = [this](const char *titleKey, const auto &entries) {
        QVariantList items;
        for (const Entry &entry : entries) {
            const QString id = QString::fromLatin1(entry.id);
            const QString title = entry.titleKey
                ? Translations::text(QString::fromLatin1(entry.titleKey))
                : Translations::text(QStringLiteral("app_name")) + QLatin1Char(' ') + Translations::text(QStringLiteral("help"));
            items.append(QVariantMap{{QStringLiteral("id"), id},
                                     {QStringLiteral("title"), title},
                                     {QStringLiteral("enabled"), isAvailable(id)}});
        }
        return QVariantMap{{QStringLiteral("title"), Translations::text(QString::fromLatin1(titleKey))},
                           {QStringLiteral("items"), items}};
    };
    _menus = {build("menu_file", kFileMenu), build("help", kHelpMenu)};
    emit menusChanged();
}

bool PlatformMenuController::trigger(const QString &id)
{
    if (!isAvailable(id))
        return false;
    const ShellHooks *h = hooks();
    auto &log = LogManager::instance();
    const auto amp = [h](const char *name) {
        if (h)
            h->amplitude(QString::fromLatin1(name));
    };
    const auto ga = [h](const char *name) {
        if (h)
            h->ga(QString::fromLatin1(name));
    };

    if (id == QLatin1String("import_project")) {
        h->importProject();
    } else if (id == QLatin1String("close_project")) {
        detach(closeProject());
    } else if (id == QLatin1String("notification")) {
        amp("menu_notification");
        log.info(QStringLiteral("Notification button clicked"));
        h->showLastNotification();
    } else if (id == QLatin1String("menu_settings")) {
        log.info(QStringLiteral("Settings button clicked"));
        amp("menu_settings");
        openPage(QStringLiteral("/settings"));
    } else if (id == QLatin1String("menu_clear_cloud_cache")) {
        detach(clearCloudCache());
    } else if (id == QLatin1String("menu_logout")) {
        detach(logout());
    } else if (id == QLatin1String("menu_exit")) {
        log.info(QStringLiteral("Exit button clicked"));
        ga("exit");
        amp("menu_exit");
        detach(h->quitApp());
    } else if (id == QLatin1String("about_zorv_studio")) {
        amp("menu_about");
        showAboutDialog();
    } else if (id == QLatin1String("privacy_policy")) {
        LegalLinks::openKey(QString::fromLatin1(LinkKeys::privacyPolicy));
    } else if (id == QLatin1String("menu_check_update")) {
        amp("menu_check_update");
        log.info(QStringLiteral("Check Update button clicked"));
        h->checkUpdateByUser();
    } else if (id == QLatin1String("bug_report")) {
        amp("menu_bug_report");
        LegalLinks::openKey(QString::fromLatin1(LinkKeys::community));
    } else if (id == QLatin1String("menu_manage_log")) {
        ga("manage_log");
        amp("menu_manage_log");
        openPage(QStringLiteral("/log_manager"));
    } else if (id == QLatin1String("help")) {
        amp("menu_open_help");
        LegalLinks::openKey(QString::fromLatin1(LinkKeys::help));
    } else {
        return false;
    }
    return true;
}

QCoro::Task<bool> PlatformMenuController::closeProject()
{
    QPointer<PlatformMenuController> self(this);
    const ShellHooks *h = hooks();
    if (h && h->confirmLeaveProject && navigator()) {
        const bool leave = co_await h->confirmLeaveProject();
        if (!leave || !self)
            co_return false;
    }
    self->setProjectOpen(false);
    if (const ShellHooks *after = self->hooks())
        after->amplitude(QStringLiteral("menu_close_project"));
    if (auto *nav = navigator())
        nav->pop();
    co_return true;
}

QCoro::Task<bool> PlatformMenuController::logout()
{
    const ShellHooks *h = hooks();
    if (!h || !h->signOut)
        co_return false;
    if (h->confirmSignOut) {
        const bool go = co_await h->confirmSignOut();
        if (!go)
            co_return false;
    }
    h->ga(QStringLiteral("logout"));
    h->amplitude(QStringLiteral("menu_logout"));
    LogManager::instance().info(QStringLiteral("Logout button clicked"));
    co_await h->signOut();
    if (auto *nav = navigator())
        nav->replaceNamed(QStringLiteral("/login"));
    co_return true;
}

QCoro::Task<int> PlatformMenuController::clearCloudCache()
{
    QPointer<PlatformMenuController> self(this);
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
    if (self) {
        const QVariantMap args{{QStringLiteral("count"), QString::number(cleared)}};
        emit self->transientMessage(Translations::text(QStringLiteral("menu_cloud_cache_cleared"), args), 2000);
    }
    co_return cleared;
}

QVariantMap PlatformMenuController::aboutInfo() const
{
    return {
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("build"), QStringLiteral(ZORV_BUILD_NUMBER)},
        {QStringLiteral("buildDate"), BuildInfo::buildDateLabel().value_or(QString())},
        {QStringLiteral("contactEmail"), LegalLinks::address(QString::fromLatin1(LinkKeys::contactEmail))},
    };
}

void PlatformMenuController::showAboutDialog()
{
    emit aboutRequested(aboutInfo());
}

} // namespace zorv
