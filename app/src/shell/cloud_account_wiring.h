#pragma once

#include "account/cloud_bridge.h"
#include "account/cloud_project_sync.h"
#include "shell/modeling_wiring.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace zorv {

class MainMyProjectController;
class Navigator;
class ServiceContainer;
struct ShellHooks;

// The account's sign-out clean-up of cloud data: the queue's stop, then the project registry's
// cloud rows and the cloud thumbnails.
class StudioAccountSignOutHooks : public StudioSignOutHooks
{
public:
    QCoro::Task<> deleteCloudProjects() override;
    void clearCloudThumbnails() override;
};

// Start-up: the cloud thumbnails (registered, not permanent) and the shell's cloud and profile
// hooks (the profile page, the menu's two cloud cache clearers).
void registerCloudServices(ServiceContainer &services, ShellHooks *hooks);

// The project registry as the cloud sync sees it, while one is registered.
[[nodiscard]] std::optional<CloudProjectRegistry> cloudProjectRegistry();
// The library's cloud steps at each start of its list: the user guard, then (after the list is
// loaded) the sync. Errors are swallowed.
QCoro::Task<void> runCloudUserGuard();
QCoro::Task<void> runCloudSync();

// The library's cloud cards' thumbnails.
void wireCloudIntoLibrary(ServiceContainer &services, MainMyProjectController *library);

// The studio's part of each cloud page bridge: the session's token, the allowed routes, the
// viewer, dialogs and the download settings ("cloud_download_allow_loopback_http",
// "cloud_download_max_bytes").
[[nodiscard]] CloudBridgeHooks studioCloudBridgeHooks();

// "/my_page", "/cloud_project" and "/cloud_model_viewer".
void registerAccountCloudRoutes(Navigator &navigator);

} // namespace zorv
