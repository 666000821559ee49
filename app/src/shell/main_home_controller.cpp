/*
 * Turns the user's actions on the main screen into calls on the shell services, with analytics
 * events and log lines alongside. The service pointers are copied in at construction and not owned
 * here; a null one drops its part of the work, and the account is handed to the app bar as it is.
 * Web addresses go out through one opener, which the constructor can replace. screenStarted is the
 * entry point for a shown screen, and it puts the notices and update checks off until the event
 * loop runs again.
 */
#include "shell/main_home_controller.h"

#include "shell/main_app_bar_controller.h"
#include "home/home_feed_controller.h"
#include "net/api_config.h"
#include "shell/shell_services.h"
#include "core/navigator.h"
#include "core/log_manager.h"
#include "account/legal_links.h"
#include "account/cloud_web_url.h"
#include "core/app_exit.h"
#include "core/service_container.h"
#include "shell/home_wiring.h"
#include "shell/queue_screens_wiring.h"

#include <QDesktopServices>
#include <QTimer>

namespace zorv {

namespace {

// Lets through http and https addresses and answers false for the rest, including an empty address
// or one without a scheme. QUrl lower-cases the scheme when it parses, so HTTPS also matches.
bool openInBrowser(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace

// An empty opener is replaced by openInBrowser here, so the methods below can call _open without
// checking it.
MainHomeController::MainHomeController(MainHomeServices services, UrlOpener opener, QObject *parent)
    : QObject(parent)
    , _services(services)
    , _open(opener ? std::move(opener) : UrlOpener(openInBrowser))
{
}

void MainHomeController::ga(const QString &name) const
{
    if (_services.analytics)
        _services.analytics->ga(name);
}

void MainHomeController::amplitude(const QString &name) const
{
    if (_services.analytics)
        _services.analytics->amplitude(name);
}

void MainHomeController::setTabIndex(int index)
{
    // Setting the index already held emits nothing, so a page that binds the tab both ways settles
    // instead of echoing the change.
    if (_tabIndex == index)
        return;
    _tabIndex = index;
    emit tabIndexChanged();
}

void MainHomeController::screenStarted()
{
    if (_services.navigator)
        _services.navigator->recordScreenView(QStringLiteral("main_screen"));
    amplitude(QStringLiteral("main_screen_open"));
    if (_services.closeGuard)
        _services.closeGuard->setPreventClose(true);
    // After the first frame, once the screen's notice bar is up.
    QTimer::singleShot(0, this, [] { QueueNotices::showRestoredQueueNoticeOnce(queueNoticeDependencies(ServiceContainer::instance())); });
    // The pointer is captured by value, so the service must still exist on the next event loop
    // pass. With this controller as the timer's context, deleting it before then cancels the
    // checks.
    if (UpdateActions *updates = _services.updates)
        QTimer::singleShot(0, this, [updates] { updates->startMainScreenChecks(); });
}

void MainHomeController::createNewProjectPressed()
{
    ga(QStringLiteral("create_new_project"));
    amplitude(QStringLiteral("create_new_project_on_main"));
    LogManager::instance().info(QStringLiteral("click new project button"));
}

void MainHomeController::openProductSite()
{
    _open(QUrl(LegalLinks::address(QString::fromLatin1(LinkKeys::website))));
}

bool MainHomeController::openCloudFromRail()
{
    const QString url = CloudWebUrl::projectUrl(ApiConfig::cloudWebBaseUrl(), QString(), /*fromStudio=*/true);
    // Sent before the attempt, so a click counts even when no browser opens.
    amplitude(QStringLiteral("rail_try_cloud_clicked"));
    if (_open(QUrl(url)))
        return true;
    LogManager::instance().error(QStringLiteral("[main_screen] 클라우드 열기 실패: no application opened %1").arg(url));
    return false;
}

MainAppBarController *MainHomeController::createAppBar(QObject *owner)
{
    std::function<void()> onProfileTap;
    // Without cloud actions the function stays empty, and the bar then reports profileTappable as
    // false.
    if (CloudActions *cloud = _services.cloud)
        onProfileTap = [cloud] { cloud->showMyPage(); };
    auto *bar = new MainAppBarController(/*isProjectScreen=*/false, std::move(onProfileTap), _services.account, owner);
    if (_services.analytics)
        bar->setAnalytics(_services.analytics->sink());
    // The bar is returned to QML, whose garbage collector must not claim it; its parent, owner,
    // deletes it.
    QQmlEngine::setObjectOwnership(bar, QQmlEngine::CppOwnership);
    return bar;
}

HomeFeedController *MainHomeController::homeFeed() const
{
    return studioHomeFeed(ServiceContainer::instance());
}

QString MainHomeController::linkSettingKey(const QString &name)
{
    if (name == QLatin1String("discord"))
        return QString::fromLatin1(LinkKeys::community);
    if (name == QLatin1String("linkedin"))
        return QString::fromLatin1(LinkKeys::company);
    if (name == QLatin1String("youtube"))
        return QString::fromLatin1(LinkKeys::videoChannel);
    if (name == QLatin1String("documentation"))
        return QString::fromLatin1(LinkKeys::documentation);
    return {};
}

bool MainHomeController::openRailLink(const QString &name)
{
    const QString key = linkSettingKey(name);
    // Leaving before the events means an unknown name sends none.
    if (key.isEmpty())
        return false;
    // The event carries the rail's name, not the setting key: "discord" gives "click_discord",
    // while the address is looked up under LinkKeys::community.
    const QString event = QStringLiteral("click_") + name;
    ga(event);
    amplitude(event);
    return _open(QUrl(LegalLinks::address(key)));
}

} // namespace zorv
