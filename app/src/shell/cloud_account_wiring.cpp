#include "shell/cloud_account_wiring.h"

#include "account/auth_service.h"
#include "account/cloud_project_controller.h"
#include "account/cloud_thumbnail_controller.h"
#include "account/my_page_controller.h"
#include "core/navigator.h"
#include "core/preferences_store.h"
#include "core/qml_screen.h"
#include "core/service_container.h"
#include "net/api_config.h"
#include "projects/main_my_project_controller.h"
#include "projects/project_database_controller.h"
#include "results/viewer_page_factory.h"
#include "shell/results_wiring.h"
#include "settings/settings_service.h"
#include "shell/platform_menu_controller.h"
#include "shell/shell_hooks.h"
#include "ui/dialog_util.h"

#include <QDesktopServices>
#include <QPointer>
#include <QQmlEngine>

namespace zorv {

namespace {

const QString kWiringDownloadCache = QStringLiteral("cloud_download_cache_v1");

CloudThumbnailController *cloudThumbnailsNow()
{
    return ServiceContainer::instance().find<CloudThumbnailController>();
}

Analytics cloudShellAnalytics()
{
    const ShellHooks *hooks = ServiceContainer::instance().find<ShellHooks>();
    return hooks ? hooks->analytics() : Analytics{};
}

QCoro::Task<std::optional<qint64>> wiringAddCloudRow(QPointer<ProjectDatabaseController> registry, QString name, QString path,
                                               bool is360, std::optional<QDateTime> created,
                                               std::optional<QDateTime> updated)
{
    if (!registry)
        co_return std::nullopt;
    ProjectDatabaseController::AddOptions options;
    options.is360Panorama = is360;
    options.createDate = created;
    options.updateDate = updated;
    const Result<qint64> result = co_await registry->addProject(name, path, options);
    if (!result.error.isEmpty())
        co_return std::nullopt;
    co_return result.value;
}

QCoro::Task<bool> wiringSyncFlag(QPointer<ProjectDatabaseController> registry, qint64 id, bool is360)
{
    if (!registry)
        co_return false;
    const Result<bool> result = co_await registry->syncProject360Flag(id, is360);
    co_return result.ok() && result.valueOr(false);
}

QCoro::Task<bool> wiringSyncDates(QPointer<ProjectDatabaseController> registry, qint64 id, std::optional<QDateTime> created,
                            std::optional<QDateTime> updated)
{
    if (!registry)
        co_return false;
    const Result<bool> result = co_await registry->syncProjectDates(id, created, updated);
    if (!result.error.isEmpty())
        throw std::runtime_error(result.error.toStdString());
    co_return result.valueOr(false);
}

QCoro::Task<void> wiringReload(QPointer<ProjectDatabaseController> registry)
{
    if (registry)
        co_await registry->loadProjects();
}

QCoro::Task<int> wiringDeleteRows(QPointer<ProjectDatabaseController> registry)
{
    if (!registry)
        co_return 0;
    const Result<int> result = co_await registry->deleteCloudProjects();
    co_return result.valueOr(0);
}

CloudProjectSync wiringCloudSync()
{
    CloudProjectSyncDependencies deps;
    deps.thumbnails = cloudThumbnailsNow;
    deps.registry = cloudProjectRegistry;
    return CloudProjectSync(std::move(deps));
}

} // namespace

CloudBridgeHooks studioCloudBridgeHooks()
{
    CloudBridgeHooks hooks;
    hooks.origin = [] { return ApiConfig::cloudWebBaseUrl(); };
    hooks.token = []() -> QCoro::Task<std::optional<QString>> {
        return ServiceContainer::instance().find<AuthService>()
            ? ServiceContainer::instance().find<AuthService>()->getToken()
            : []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    };
    hooks.refreshSession = []() -> QCoro::Task<bool> {
        return ServiceContainer::instance().find<AuthService>()
            ? ServiceContainer::instance().find<AuthService>()->refreshSession()
            : []() -> QCoro::Task<bool> { co_return false; }();
    };
    hooks.language = [] {
        const SettingsService *settings = ServiceContainer::instance().find<SettingsService>();
        return settings ? settings->language() : QString();
    };
    hooks.openModelViewer = [](const QString &folder, const QString &fileName) {
        Navigator *navigator = ServiceContainer::instance().find<Navigator>();
        return navigator
            && navigator->pushNamed(QStringLiteral("/cloud_model_viewer"),
                                    {{QStringLiteral("folder"), folder}, {QStringLiteral("fileName"), fileName}});
    };
    hooks.openRoute = [](const QString &route, const QVariantMap &arguments, bool replace) {
        Navigator *navigator = ServiceContainer::instance().find<Navigator>();
        if (!navigator)
            return false;
        return replace ? navigator->replaceNamed(route, arguments) : navigator->pushNamed(route, arguments);
    };
    hooks.openExternal = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    hooks.showDialog = [](QString title, QString message) -> QCoro::Task<bool> {
        return [](QString t, QString m) -> QCoro::Task<bool> {
            co_await DialogUtil::showAlertDialog(nullptr, t, m);
            co_return true;
        }(std::move(title), std::move(message));
    };
    hooks.analytics = cloudShellAnalytics();
    if (const SettingsService *settings = ServiceContainer::instance().find<SettingsService>()) {
        hooks.allowLoopbackHttp = settings->getBool(QStringLiteral("cloud_download_allow_loopback_http")).value_or(false);
        if (const auto cap = settings->getNumber(QStringLiteral("cloud_download_max_bytes")); cap && *cap > 0)
            hooks.maxDownloadBytes = static_cast<qint64>(*cap);
    }
    return hooks;
}

namespace {

QCoro::Task<void> wiringSignOut()
{
    const ShellHooks *hooks = ServiceContainer::instance().find<ShellHooks>();
    if (hooks && hooks->signOut)
        co_await hooks->signOut();
}

QCoro::Task<bool> wiringConfirmSignOut()
{
    const ShellHooks *hooks = ServiceContainer::instance().find<ShellHooks>();
    if (hooks && hooks->confirmSignOut)
        co_return co_await hooks->confirmSignOut();
    co_return true;
}

} // namespace

QCoro::Task<> StudioAccountSignOutHooks::deleteCloudProjects()
{
    if (const auto registry = cloudProjectRegistry())
        co_await registry->deleteCloudProjects();
}

void StudioAccountSignOutHooks::clearCloudThumbnails()
{
    if (CloudThumbnailController *controller = cloudThumbnailsNow())
        controller->clearAll();
}

std::optional<CloudProjectRegistry> cloudProjectRegistry()
{
    QPointer<ProjectDatabaseController> registry = ServiceContainer::instance().find<ProjectDatabaseController>();
    if (!registry)
        return std::nullopt;
    CloudProjectRegistry access;
    access.cloudRows = [registry] {
        QList<CloudProjectRegistry::Row> rows;
        if (registry) {
            for (const Project &p : registry->projects()) {
                if (p.isCloud())
                    rows.append({p.id, p.path});
            }
        }
        return rows;
    };
    access.addProject = [registry](QString name, QString path, bool is360, std::optional<QDateTime> created,
                                   std::optional<QDateTime> updated) {
        return wiringAddCloudRow(registry, std::move(name), std::move(path), is360, created, updated);
    };
    access.syncProject360Flag = [registry](qint64 id, bool is360) { return wiringSyncFlag(registry, id, is360); };
    access.syncProjectDates = [registry](qint64 id, std::optional<QDateTime> created, std::optional<QDateTime> updated) {
        return wiringSyncDates(registry, id, created, updated);
    };
    access.loadProjects = [registry] { return wiringReload(registry); };
    access.deleteCloudProjects = [registry] { return wiringDeleteRows(registry); };
    return access;
}

QCoro::Task<void> runCloudUserGuard()
{
    CloudProjectSync sync = wiringCloudSync();
    co_await sync.enforceCloudUserGuard();
}

QCoro::Task<void> runCloudSync()
{
    CloudProjectSync sync = wiringCloudSync();
    const int added = co_await sync.syncCloudProjects();
    if (added > 0)
        LogManager::instance().info(QStringLiteral("[cloud_sync] added %1 cloud project(s)").arg(added));
}

void wireCloudIntoLibrary(ServiceContainer &services, MainMyProjectController *library)
{
    if (!library)
        return;
    if (auto *cloudThumbnails = services.find<CloudThumbnailController>()) {
        QPointer<CloudThumbnailController> lookup(cloudThumbnails);
        library->projects()->setCloudThumbnails(
            [lookup](const QString &cloudId) { return lookup ? lookup->thumbnailFor(cloudId) : QString(); });
        QObject::connect(cloudThumbnails, &CloudThumbnailController::thumbnailsChanged, library->projects(),
                         &ProjectCardModel::cloudThumbnailsChanged, Qt::UniqueConnection);
    }
}

void registerCloudServices(ServiceContainer &services, ShellHooks *hooks)
{
    if (!services.find<CloudThumbnailController>())
        services.emplace<CloudThumbnailController>();
    if (!hooks)
        return;
    hooks->showMyPage = [] {
        if (Navigator *navigator = ServiceContainer::instance().find<Navigator>())
            navigator->pushNamed(QStringLiteral("/my_page"));
    };
    hooks->clearCloudDownloadCache = [] {
        PreferencesStore &preferences = PreferencesStore::instance();
        const bool held = preferences.contains(kWiringDownloadCache);
        preferences.remove(kWiringDownloadCache);
        return held;
    };
    hooks->clearCloudThumbnails = [] {
        CloudThumbnailController *controller = cloudThumbnailsNow();
        if (!controller)
            return false;
        controller->clearAll();  // an empty controller is cleared all the same
        return true;
    };
}

void registerAccountCloudRoutes(Navigator &navigator)
{
    {
        Navigator::Route page;
        page.name = QStringLiteral("/my_page");
        page.page = qmlScreenUrl(u"account/MyPage.qml");
        page.open = [](ServiceContainer &services, const QVariantMap &) {
            MyPageDependencies deps;
            QPointer<AuthService> auth = services.find<AuthService>();
            deps.userData = [auth] { return auth ? auth->getUserData() : std::nullopt; };
            deps.profileInfo = [auth] { return auth ? auth->getProfileInfo() : std::nullopt; };
            deps.confirmSignOut = wiringConfirmSignOut;
            deps.signOut = wiringSignOut;
            deps.navigator = services.find<Navigator>();
            if (MyPageController *previous = services.release<MyPageController>())
                previous->deleteLater();
            auto *controller = services.emplace<MyPageController>(std::move(deps));
            QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
            return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
        };
        page.close = [](ServiceContainer &services) {
            if (MyPageController *controller = services.release<MyPageController>()) {
                if (auto *nav = services.find<Navigator>())
                    nav->deleteAfterLeavingPages(controller);
                else
                    controller->deleteLater();
            }
        };
        navigator.addRoute(std::move(page));
    }
    {
        // A cloud project's page: while it is open, File › Close project leads back from it.
        Navigator::Route project;
        project.name = QStringLiteral("/cloud_project");
        project.page = qmlScreenUrl(u"account/CloudProjectScreen.qml");
        project.open = [](ServiceContainer &services, const QVariantMap &arguments) {
            if (auto *menu = services.find<PlatformMenuController>())
                menu->setProjectOpen(true);
            CloudProjectDependencies deps;
            deps.origin = [] { return ApiConfig::cloudWebBaseUrl(); };
            deps.analytics = cloudShellAnalytics();
            deps.navigator = services.find<Navigator>();
            deps.thumbnails = cloudThumbnailsNow;
            deps.openExternal = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
            deps.bridgeHooks = studioCloudBridgeHooks;
            if (CloudProjectController *previous = services.release<CloudProjectController>()) {
                if (auto *nav = services.find<Navigator>())
                    nav->deleteAfterLeavingPages(previous);
                else
                    previous->deleteLater();
            }
            auto *controller = services.emplace<CloudProjectController>(std::move(deps), arguments);
            QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
            return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
        };
        project.close = [](ServiceContainer &services) {
            if (auto *menu = services.find<PlatformMenuController>())
                menu->setProjectOpen(false);
            if (CloudProjectController *controller = services.release<CloudProjectController>()) {
                if (auto *nav = services.find<Navigator>())
                    nav->deleteAfterLeavingPages(controller);
                else
                    controller->deleteLater();
            }
        };
        navigator.addRoute(std::move(project));
    }
    {
        // A model the cloud page downloaded, in the splat viewer over the cloud page.
        Navigator::Route viewer;
        viewer.name = QStringLiteral("/cloud_model_viewer");
        viewer.page = qmlScreenUrl(u"shell/CloudModelViewerPage.qml");
        viewer.open = [](ServiceContainer &services, const QVariantMap &arguments) {
            viewerPageFactory(services);
            return QVariantMap{{QStringLiteral("folder"), arguments.value(QStringLiteral("folder")).toString()},
                               {QStringLiteral("fileName"), arguments.value(QStringLiteral("fileName")).toString()},
                               {QStringLiteral("navigator"), QVariant::fromValue(services.find<Navigator>())}};
        };
        navigator.addRoute(std::move(viewer));
    }
}

} // namespace zorv
