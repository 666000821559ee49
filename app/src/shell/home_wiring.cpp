#include "shell/home_wiring.h"

#include "account/auth_service.h"
#include "core/preferences_store.h"
#include "core/service_container.h"
#include "home/home_feed_controller.h"
#include "home/main_screen_tabs.h"
#include "shell/main_home_controller.h"
#include "settings/settings_service.h"
#include "shell/shell_services.h"

#include <QDesktopServices>
#include <QQmlEngine>

namespace zorv {

namespace {

// The feed lives for the run and main screens come and go: the tab switch goes to the one open
// at the time of the call.
class OpenMainScreenTabs final : public MainScreenTabs
{
public:
    void showTab(int index) override
    {
        if (MainHomeController *main = ServiceContainer::instance().find<MainHomeController>())
            main->setTabIndex(index);
    }
};

} // namespace

HomeFeedController *studioHomeFeed(ServiceContainer &services)
{
    if (auto *existing = services.find<HomeFeedController>())
        return existing;
    if (const auto *settings = services.find<SettingsService>())
        HomeLinkPolicy::configure(settings->getString(QStringLiteral("home_allowed_hosts")).value_or(QString()));
    HomeFeedController::Dependencies deps;
    deps.data = std::make_shared<StudioHomeFeedData>(services.find<AuthService>(), HomeFeedController::cacheDir());
    deps.preferences = &PreferencesStore::instance();
    deps.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // Looked up per event: analytics may be set up after the feed was made.
    deps.analytics.amplitudeEvent = [&services](const QString &name, const QVariantMap &properties) {
        if (auto *analytics = services.find<ShellAnalytics>())
            analytics->amplitude(name, properties);
    };
    static OpenMainScreenTabs tabs;
    deps.tabs = &tabs;
    auto *controller = services.emplace<HomeFeedController>(std::move(deps));
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    controller->onInit();
    return controller;
}

} // namespace zorv
