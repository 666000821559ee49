#include "shell/start_route_controller.h"

#include "engine/engine_installation_controller.h"
#include "core/navigator.h"
#include "shell/shell_hooks.h"
#include "core/log_manager.h"
#include "core/service_container.h"
#include "settings/settings_service.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace zorv {

namespace {

QCoro::Task<void> timerDelay(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// The engine's download store as the settings name it; empty: the default store.
QString engineStoreRoot()
{
    const SettingsService *settings = ServiceContainer::instance().find<SettingsService>();
    return settings ? settings->getString(QString::fromLatin1(InstallationManager::kStoreRootSetting)).value_or(QString())
                    : QString();
}

} // namespace

StartRouteController::StartRouteController(const ShellHooks *hooks, Delay delay, QObject *parent)
    : QObject(parent)
    , _hooks(hooks)
    , _delay(delay ? std::move(delay) : Delay(timerDelay))
{
}

const ShellHooks *StartRouteController::hooks() const
{
    return _hooks ? _hooks : ServiceContainer::instance().find<ShellHooks>();
}

QCoro::Task<QVariantMap> StartRouteController::checkInstallationStatus()
{
    const ShellHooks *h = hooks();
    bool basic = false;
    bool gsplat = false;
    try {
        if (h && h->isInstallationCompleted)
            basic = co_await h->isInstallationCompleted();
        if (h && h->isGsplatEngineInstalled)
            gsplat = co_await h->isGsplatEngineInstalled();
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[StartRoute] engine check failed: %1").arg(QString::fromUtf8(e.what())));
        gsplat = false;
    }
    co_return QVariantMap{{QStringLiteral("basic"), basic}, {QStringLiteral("gsplat"), gsplat}};
}

void StartRouteController::startInstallationCheck()
{
    if (_checkStarted)
        return;
    _checkStarted = true;
    QCoro::connect(runInstallationCheck(), this, [] {});
}

QCoro::Task<void> StartRouteController::runInstallationCheck()
{
    QPointer<StartRouteController> self(this);
    const QVariantMap status = co_await checkInstallationStatus();
    if (!self)
        co_return;
    self->_engineInstalled = status.value(QStringLiteral("gsplat")).toBool();
    if (!self->_engineInstalled && !self->_installation) {
        // A finished installation starts the route over, so the check runs anew.
        const ShellHooks *h = self->hooks();
        self->_installation = new EngineInstallationController(
            [] {
                // On the next turn of the event loop: the request comes from a button of the page
                // that the new route replaces, and that page must not go away under its own click.
                if (auto *navigator = ServiceContainer::instance().find<Navigator>())
                    QMetaObject::invokeMethod(
                        navigator, [navigator] { navigator->replaceAllNamed(QStringLiteral("/")); },
                        Qt::QueuedConnection);
            },
            EngineInstallationController::studioInstaller(engineStoreRoot()), {}, h ? h->analytics() : Analytics{},
            ServiceContainer::instance().find<Navigator>(), self);
    }
    self->_checking = false;
    emit self->stateChanged();
}

QCoro::Task<QString> StartRouteController::decideAfterSplash()
{
    const QString login = QStringLiteral("/login");
    const QString main = QStringLiteral("/new_project");
    QPointer<StartRouteController> self(this);
    co_await _delay(std::chrono::milliseconds(1000));
    // The route may have closed during the wait; its caller then does nothing with the answer.
    if (!self)
        co_return login;
    const ShellHooks *h = hooks();
    try {
        const bool signedIn = h && h->tryAutoLogin ? co_await h->tryAutoLogin() : false;
        if (!signedIn)
            co_return login;
        if (h->backendUserId) {
            const std::optional<QString> userId = co_await h->backendUserId();
            if (userId && !userId->isEmpty()) {
                if (h->setAnalyticsUserId)
                    h->setAnalyticsUserId(*userId);
                h->amplitude(QStringLiteral("app_open"));
            }
        }
        std::optional<bool> answered;
        try {
            if (h->checkSurveyStatus)
                answered = co_await h->checkSurveyStatus();
        } catch (const std::exception &) {
            answered.reset();  // a failed survey check lets the user through
        }
        if (answered && !*answered)
            co_return QStringLiteral("/survey");
        if (h->isInstallationCompleted)
            co_await h->isInstallationCompleted();
        co_return main;
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[SplashScreen] session restore failed: %1").arg(QString::fromUtf8(e.what())));
        co_return login;
    }
}

void StartRouteController::startSplashCheck()
{
    if (const ShellHooks *h = hooks(); h && h->trackScreenView)
        h->trackScreenView(QStringLiteral("SplashScreen"));
    QCoro::connect(runSplashCheck(), this, [] {});
}

QCoro::Task<void> StartRouteController::runSplashCheck()
{
    QPointer<StartRouteController> self(this);
    const QString route = co_await decideAfterSplash();
    if (!self)
        co_return;
    emit self->splashFinished(route);
    if (auto *navigator = ServiceContainer::instance().find<Navigator>())
        navigator->replaceNamed(route);
}

} // namespace zorv
