#pragma once

#include "account/cloud_bridge.h"
#include "account/cloud_project_sync.h"
#include "account/cloud_studio.h"
#include "shell/modeling_wiring.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace zorv {

class MainMyProjectController;
class Navigator;
class ServiceContainer;

// The account's sign-out clean-up of cloud data: the queue's stop, then the project registry's
// cloud rows and the cloud thumbnails.
class StudioAccountSignOutHooks : public StudioSignOutHooks
{
public:
    QCoro::Task<> deleteCloudProjects() override;
    void clearCloudThumbnails() override;
};

// Start-up: the cloud thumbnails (registered, not permanent) and the shell's `CloudActions`
// (the profile page, the menu's two cloud cache clearers).
void registerCloudServices(ServiceContainer &services);

// The project registry as the cloud sync sees it, while one is registered; null otherwise.
[[nodiscard]] std::shared_ptr<CloudProjectRegistry> cloudProjectRegistry();

// The studio API as the cloud side reads it: the registered account session's token and the
// studio API service, looked up at each call.
class StudioCloudApi : public CloudApi
{
public:
    QCoro::Task<std::optional<QString>> token() override;
    QCoro::Task<std::optional<Json>> fetchProjectPage(int page, QString token) override;
    QCoro::Task<std::optional<Json>> fetchProjectDetail(QString projectId, QString token) override;
};
// The library's cloud steps at each start of its list: the user guard, then (after the list is
// loaded) the sync. Errors are swallowed.
QCoro::Task<void> runCloudUserGuard();
QCoro::Task<void> runCloudSync();

// The library's cloud cards' thumbnails.
void wireCloudIntoLibrary(ServiceContainer &services, MainMyProjectController *library);

// The studio's side of the cloud screens, over what is registered at each call: the signed-in
// session's token, the cloud origin setting, the navigator's routes and viewer, the desktop's
// browser, the alert dialog and the library's cloud thumbnails.
class StudioCloud : public CloudSession, public CloudStudio
{
public:
    QCoro::Task<std::optional<QString>> token() override;
    QCoro::Task<bool> refreshSession() override;
    [[nodiscard]] QString origin() const override;
    [[nodiscard]] QString language() const override;
    bool openModelViewer(const QString &folder, const QString &fileName) override;
    bool openRoute(const QString &route, const QVariantMap &arguments, bool replace) override;
    bool openExternal(const QUrl &url) override;
    QCoro::Task<bool> showDialog(QString title, QString message) override;
    void refreshThumbnail(const QString &projectId) override;
};

// Each cloud bridge's download rules ("cloud_download_allow_loopback_http",
// "cloud_download_max_bytes") and analytics, over the application's preferences.
[[nodiscard]] CloudBridgeOptions studioCloudBridgeOptions();

// "/my_page", "/cloud_project" and "/cloud_model_viewer".
void registerAccountCloudRoutes(Navigator &navigator, ServiceContainer &services);

} // namespace zorv
