/*
 * Connects the cloud account features to the rest of the studio through small adapters that look
 * up services in the ServiceContainer and forward to them. An absent service mostly gives a
 * neutral answer (null, false, an empty string) instead of a failure. A sync runs through a
 * CloudProjectSync built on the spot, which reaches the local project list through the registry
 * adapter. registerCloudServices must run before wireCloudIntoLibrary, which has nothing to
 * connect until the thumbnail controller is in the container. registerAccountCloudRoutes ties the
 * profile and cloud project controllers to the opening and closing of their routes.
 */
#include "shell/cloud_account_wiring.h"

#include "account/auth_service.h"
#include "account/cloud_project_controller.h"
#include "account/cloud_thumbnail_controller.h"
#include "account/content_repositories.h"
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
#include "shell/shell_services.h"
#include "ui/dialog_util.h"

#include <QDesktopServices>
#include <QPointer>
#include <QQmlEngine>

namespace zorv {

namespace {

// Preference key that clearCloudDownloadCache tests and removes. It must stay equal to the key the
// cache is stored under, or clearing would miss the stored entry.
const QString kWiringDownloadCache = QStringLiteral("cloud_download_cache_v1");

// Looked up afresh on each call instead of being kept, so callers see the controller registered at
// that moment and must check for null.
CloudThumbnailController *cloudThumbnailsNow()
{
    return ServiceContainer::instance().find<CloudThumbnailController>();
}

Analytics cloudShellAnalytics()
{
    return shellAnalytics(ServiceContainer::instance());
}

// The project registry's controller as the cloud sync sees it; nothing happens once it is gone.
class StudioCloudRegistry : public CloudProjectRegistry
{
public:
    // The controller is not owned. The QPointer turns null when it is destroyed, and each method
    // below tests it before use.
    explicit StudioCloudRegistry(ProjectDatabaseController *registry) : _registry(registry) {}

    // Gives the id and path of the projects marked as cloud ones; local projects are left out, and
    // the list is empty once the controller is gone.
    QList<Row> cloudRows() const override
    {
        QList<Row> rows;
        if (_registry) {
            for (const Project &p : _registry->projects()) {
                if (p.isCloud())
                    rows.append({p.id, p.path});
            }
        }
        return rows;
    }

    // Text parameters are taken by value because the coroutine can suspend: references to a
    // caller's temporaries could dangle by the time it resumes. No id comes back both when the
    // controller is gone and when it reports an error, so the caller can't tell the two apart.
    QCoro::Task<std::optional<qint64>> addProject(QString name, QString path, bool is360, std::optional<QDateTime> created,
                                                  std::optional<QDateTime> updated) override
    {
        // The copy lives in the coroutine frame, so nothing after the suspension has to read this
        // adapter's own member.
        QPointer<ProjectDatabaseController> registry = _registry;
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

    QCoro::Task<bool> syncProject360Flag(qint64 id, bool is360) override
    {
        QPointer<ProjectDatabaseController> registry = _registry;
        if (!registry)
            co_return false;
        const Result<bool> result = co_await registry->syncProject360Flag(id, is360);
        // A failed write and a result of false both come back as false; unlike syncProjectDates,
        // this method doesn't throw on an error text.
        co_return result.ok() && result.valueOr(false);
    }

    QCoro::Task<bool> syncProjectDates(qint64 id, std::optional<QDateTime> created, std::optional<QDateTime> updated) override
    {
        QPointer<ProjectDatabaseController> registry = _registry;
        if (!registry)
            co_return false;
        const Result<bool> result = co_await registry->syncProjectDates(id, created, updated);
        // An error text becomes an exception here, so callers must be ready to catch it; a
        // controller that is gone still gives a plain false.
        if (!result.error.isEmpty())
            throw std::runtime_error(result.error.toStdString());
        co_return result.valueOr(false);
    }

    QCoro::Task<void> loadProjects() override
    {
        QPointer<ProjectDatabaseController> registry = _registry;
        if (registry)
            co_await registry->loadProjects();
    }

    QCoro::Task<int> deleteCloudProjects() override
    {
        QPointer<ProjectDatabaseController> registry = _registry;
        if (!registry)
            co_return 0;
        const Result<int> result = co_await registry->deleteCloudProjects();
        // An error counts as zero deleted projects, the same answer as when the controller is
        // gone.
        co_return result.valueOr(0);
    }

private:
    QPointer<ProjectDatabaseController> _registry;
};

// Collects the services as they are now, so each sync run gets a new object and sees what is
// registered at that moment. The thumbnails and registry entries may be null when their
// controllers aren't registered yet.
CloudProjectSync wiringCloudSync()
{
    CloudProjectSyncDependencies deps;
    deps.preferences = &PreferencesStore::instance();
    deps.api = std::make_shared<StudioCloudApi>();
    deps.thumbnails = cloudThumbnailsNow();
    deps.registry = cloudProjectRegistry();
    return CloudProjectSync(std::move(deps));
}

} // namespace

namespace {

// Stands in for AuthService::getToken when there is no account service: both arms of the
// conditional in StudioCloud::token must have the same task type.
QCoro::Task<std::optional<QString>> wiringNoToken()
{
    co_return std::nullopt;
}

QCoro::Task<bool> wiringNotRefreshed()
{
    co_return false;
}

// Finishes when the alert has been closed and then answers true whichever way it was closed, so
// the result says only that it was shown. The texts are held by value while the dialog is open.
QCoro::Task<bool> wiringAlert(QString title, QString message)
{
    co_await DialogUtil::showAlertDialog(nullptr, title, message);
    co_return true;
}

} // namespace

// Hands the service's task straight to the caller without awaiting it, so no coroutine frame is
// made here.
QCoro::Task<std::optional<QString>> StudioCloud::token()
{
    AuthService *auth = ServiceContainer::instance().find<AuthService>();
    return auth ? auth->getToken() : wiringNoToken();
}

QCoro::Task<bool> StudioCloud::refreshSession()
{
    AuthService *auth = ServiceContainer::instance().find<AuthService>();
    return auth ? auth->refreshSession() : wiringNotRefreshed();
}

QString StudioCloud::origin() const
{
    return ApiConfig::cloudWebBaseUrl();
}

// An empty string means that no settings service is registered, so callers need to treat it as an
// unknown language.
QString StudioCloud::language() const
{
    const SettingsService *settings = ServiceContainer::instance().find<SettingsService>();
    return settings ? settings->language() : QString();
}

// The argument names must match those the "/cloud_model_viewer" route reads in
// registerAccountCloudRoutes. Without a navigator the && stops early and the answer is false.
bool StudioCloud::openModelViewer(const QString &folder, const QString &fileName)
{
    Navigator *navigator = ServiceContainer::instance().find<Navigator>();
    return navigator
        && navigator->pushNamed(QStringLiteral("/cloud_model_viewer"),
                                {{QStringLiteral("folder"), folder}, {QStringLiteral("fileName"), fileName}});
}

bool StudioCloud::openRoute(const QString &route, const QVariantMap &arguments, bool replace)
{
    Navigator *navigator = ServiceContainer::instance().find<Navigator>();
    if (!navigator)
        return false;
    return replace ? navigator->replaceNamed(route, arguments) : navigator->pushNamed(route, arguments);
}

bool StudioCloud::openExternal(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> StudioCloud::showDialog(QString title, QString message)
{
    return wiringAlert(std::move(title), std::move(message));
}

void StudioCloud::refreshThumbnail(const QString &projectId)
{
    if (CloudThumbnailController *controller = cloudThumbnailsNow())
        controller->refreshFor(projectId);
}

// Reads the settings at each call, so a changed value applies to the next cloud page opened and
// not to one already open. Without a settings service the bridge keeps its own defaults.
CloudBridgeOptions studioCloudBridgeOptions()
{
    CloudBridgeOptions options;
    options.preferences = &PreferencesStore::instance();
    options.analytics = cloudShellAnalytics();
    if (const SettingsService *settings = ServiceContainer::instance().find<SettingsService>()) {
        // An unset value counts as false: loopback HTTP has to be switched on explicitly.
        options.allowLoopbackHttp = settings->getBool(QStringLiteral("cloud_download_allow_loopback_http")).value_or(false);
        // Only a positive number replaces the built-in limit: 5000000 becomes the cap, while 0, -1
        // or an unset value leaves the default in place.
        if (const auto cap = settings->getNumber(QStringLiteral("cloud_download_max_bytes")); cap && *cap > 0)
            options.maxDownloadBytes = static_cast<qint64>(*cap);
    }
    return options;
}

namespace {

QCoro::Task<void> wiringSignOut()
{
    if (auto *account = ServiceContainer::instance().find<AccountSession>())
        co_await account->signOut();
}

// With no queue registered there is nothing to ask about, so the answer is true and the sign-out
// may go on.
QCoro::Task<bool> wiringConfirmSignOut()
{
    if (auto *queue = ServiceContainer::instance().find<QueueGate>())
        co_return co_await queue->confirmSignOut();
    co_return true;
}

// The profile page's account: the session's stored records, the shell's sign-out question and
// the sign-out itself.
class StudioProfileAccount : public ProfileAccount
{
public:
    // The records are read through a QPointer, so a page that outlives the account service gets
    // empty records. The two sign-out calls don't use it; they look up their services when called.
    explicit StudioProfileAccount(AuthService *auth) : _auth(auth) {}

    std::optional<Json> userData() const override { return _auth ? _auth->getUserData() : std::nullopt; }
    std::optional<Json> profileInfo() const override { return _auth ? _auth->getProfileInfo() : std::nullopt; }
    QCoro::Task<bool> confirmSignOut() override { return wiringConfirmSignOut(); }
    QCoro::Task<void> signOut() override { return wiringSignOut(); }

private:
    QPointer<AuthService> _auth;
};

// The profile page and the menu's two cloud cache clearers.
class StudioCloudActions : public CloudActions
{
public:
    // Keeps a reference to the container, which must outlive this object; services are looked up
    // when an action runs, so they may be registered later.
    explicit StudioCloudActions(ServiceContainer &services)
        : _services(services)
    {
    }

    void showMyPage() override
    {
        if (Navigator *navigator = _services.find<Navigator>())
            navigator->pushNamed(QStringLiteral("/my_page"));
    }

    bool clearCloudDownloadCache() override
    {
        PreferencesStore &preferences = PreferencesStore::instance();
        // Asked before the removal, since afterwards the key would always be missing. The return
        // value tells whether there was anything to clear.
        const bool held = preferences.contains(kWiringDownloadCache);
        preferences.remove(kWiringDownloadCache);
        return held;
    }

    bool clearCloudThumbnails() override
    {
        auto *controller = _services.find<CloudThumbnailController>();
        if (!controller)
            return false;
        controller->clearAll();  // an empty controller is cleared all the same
        return true;
    }

private:
    ServiceContainer &_services;
};

} // namespace

// The registry adapter is made for this call, and the shared pointer keeps it alive until the
// awaited deletion ends. The number of deleted projects is dropped.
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

// Makes a new adapter on each call, so two results are separate objects over the same controller.
// Null means no project controller is registered, and callers must check for it.
std::shared_ptr<CloudProjectRegistry> cloudProjectRegistry()
{
    ProjectDatabaseController *registry = ServiceContainer::instance().find<ProjectDatabaseController>();
    if (!registry)
        return nullptr;
    return std::make_shared<StudioCloudRegistry>(registry);
}

QCoro::Task<std::optional<QString>> StudioCloudApi::token()
{
    QPointer<AuthService> auth = ServiceContainer::instance().find<AuthService>();
    if (!auth)
        co_return std::nullopt;
    co_return co_await auth->getToken();
}

QCoro::Task<std::optional<Json>> StudioCloudApi::fetchProjectPage(int page, QString token)
{
    co_return co_await StudioApiService::instance()->fetchProjectPage(page, std::move(token));
}

QCoro::Task<std::optional<Json>> StudioCloudApi::fetchProjectDetail(QString projectId, QString token)
{
    co_return co_await StudioApiService::instance()->fetchProjectDetail(std::move(projectId), std::move(token));
}

QCoro::Task<void> runCloudUserGuard()
{
    CloudProjectSync sync = wiringCloudSync();
    co_await sync.enforceCloudUserGuard();
}

// The sync object is a local of the coroutine and so lives until the awaited run ends. Nothing is
// logged when no project was added.
QCoro::Task<void> runCloudSync()
{
    CloudProjectSync sync = wiringCloudSync();
    const int added = co_await sync.syncCloudProjects();
    if (added > 0)
        LogManager::instance().info(QStringLiteral("[cloud_sync] added %1 cloud project(s)").arg(added));
}

// Does nothing without a library or a registered thumbnail controller, so calling it too early
// leaves the cards without cloud thumbnails until it is called again.
void wireCloudIntoLibrary(ServiceContainer &services, MainMyProjectController *library)
{
    if (!library)
        return;
    if (auto *cloudThumbnails = services.find<CloudThumbnailController>()) {
        // The model keeps the lambda, which may outlive the controller; the QPointer then makes it
        // answer with an empty string.
        QPointer<CloudThumbnailController> lookup(cloudThumbnails);
        library->projects()->setCloudThumbnails(
            [lookup](const QString &cloudId) { return lookup ? lookup->thumbnailFor(cloudId) : QString(); });
        // The unique connection makes a repeated call harmless: without it, each change would
        // notify the model once per call.
        QObject::connect(cloudThumbnails, &CloudThumbnailController::thumbnailsChanged, library->projects(),
                         &ProjectCardModel::cloudThumbnailsChanged, Qt::UniqueConnection);
    }
}

// Can be called again: what is already registered stays as it is.
void registerCloudServices(ServiceContainer &services)
{
    if (!services.find<CloudThumbnailController>())
        services.emplace<CloudThumbnailController>(std::make_shared<StudioCloudApi>());
    // Kept once made: the main screen holds it.
    if (!services.contains<CloudActions>())
        services.put<CloudActions>(std::make_unique<StudioCloudActions>(services));
}

// The route handlers hold the container by reference, so it must outlive the routes added to the
// navigator.
void registerAccountCloudRoutes(Navigator &navigator, ServiceContainer &services)
{
    {
        Navigator::Route page;
        page.name = QStringLiteral("/my_page");
        page.page = qmlScreenUrl(u"account/MyPage.qml");
        page.open = [&services](const QVariantMap &) {
            auto account = std::make_shared<StudioProfileAccount>(services.find<AuthService>());
            // The container gives up ownership on release, so the old controller has to be deleted
            // here, before the new one takes its place.
            if (MyPageController *previous = services.release<MyPageController>())
                previous->deleteLater();
            auto *controller = services.emplace<MyPageController>(std::move(account), services.find<Navigator>());
            // The container owns the controller. Without this mark the QML engine could take an
            // object handed to it for its own and garbage-collect it, leading to a double
            // deletion.
            QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
            return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
        };
        // Takes the controller out of the container at once, so later lookups no longer find it,
        // while its deletion is left to the navigator because the page being left may still be
        // bound to it. With no navigator, the event loop deletes it.
        page.close = [&services] {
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
        project.open = [&services](const QVariantMap &arguments) {
            if (auto *menu = services.find<PlatformMenuController>())
                menu->setProjectOpen(true);
            CloudProjectDependencies deps;
            // One object serves as both session and studio, and the shared pointers keep it alive
            // as long as the controller's dependencies do.
            auto studio = std::make_shared<StudioCloud>();
            deps.session = studio;
            deps.studio = studio;
            deps.bridge = studioCloudBridgeOptions();
            deps.analytics = cloudShellAnalytics();
            deps.navigator = services.find<Navigator>();
            // A controller left from an earlier cloud page is released before the new one is
            // stored, with its deletion handed to the navigator.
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
        project.close = [&services] {
            // Undoes the flag set on opening, even when there is no controller left to release.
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
        // A missing argument reads as an empty string, and the page gets the navigator as null if
        // none is registered. This route sets no close handler.
        viewer.open = [&services](const QVariantMap &arguments) {
            viewerPageFactory(services);
            return QVariantMap{{QStringLiteral("folder"), arguments.value(QStringLiteral("folder")).toString()},
                               {QStringLiteral("fileName"), arguments.value(QStringLiteral("fileName")).toString()},
                               {QStringLiteral("navigator"), QVariant::fromValue(services.find<Navigator>())}};
        };
        navigator.addRoute(std::move(viewer));
    }
}

} // namespace zorv
