/*
 * Puts the main screen's controllers into the service container when the screen opens and takes
 * them out when it closes. Opening registers the project registry, finds or makes the tab
 * controller, then attaches the project session and the library and wires cloud, queue and results
 * around them. The page receives the tab and library controllers as properties, while the
 * container keeps owning them.
 */
#include "shell/main_screen_route.h"

#include "shell/cloud_account_wiring.h"

#include "shell/main_home_controller.h"
#include "projects/main_my_project_controller.h"
#include "projects/project_controller.h"
#include "projects/project_database_controller.h"
#include "results/result_registry.h"
#include "shell/masks_wiring.h"
#include "shell/modeling_wiring.h"
#include "shell/project_session_wiring.h"
#include "shell/queue_screens_wiring.h"
#include "shell/results_wiring.h"
#include "shell/shell_services.h"
#include "core/app_exit.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "shell/registered.h"

#include <QQmlEngine>

namespace zorv {

QVariantMap openMainScreen(ServiceContainer &services)
{
    // Registered first, because the library attached below points to it.
    keepRegistered<ProjectDatabaseController>(services, &AppDatabase::instance());
    auto *home = services.find<MainHomeController>();
    // The services are looked up only when the controller is made; one already registered keeps
    // the pointers it got then, so a service registered later does not reach it.
    if (!home) {
        MainHomeServices shell;
        shell.analytics = services.find<ShellAnalytics>();
        shell.updates = services.find<UpdateActions>();
        shell.cloud = services.find<CloudActions>();
        shell.account = services.find<AccountSession>();
        shell.navigator = services.find<Navigator>();
        shell.closeGuard = services.find<WindowCloseGuard>();
        home = services.emplace<MainHomeController>(shell);
    }
    attachProjectSession(services);
    auto *library = attachProjectLibrary(services, shellAnalytics(services), std::make_shared<StudioLibraryCloud>());
    wireCloudIntoLibrary(services, library);
    wireQueueIntoMainScreen(services);
    installQueueScreens(services);
    installResultScreens(services);
    // The page gets bare pointers to both, and this keeps the QML engine from deleting what the
    // container owns.
    QQmlEngine::setObjectOwnership(home, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(library, QQmlEngine::CppOwnership);
    return {{QStringLiteral("homeController"), QVariant::fromValue(home)},
            {QStringLiteral("libraryController"), QVariant::fromValue(library)}};
}

void closeMainScreen(ServiceContainer &services)
{
    // Deleted late: the screen's page is still being taken down and binds to them.
    services.removeLater<MainMyProjectController>();
    services.removeLater<MainHomeController>();
    services.removeLater<ProjectDatabaseController>();
}

} // namespace zorv
