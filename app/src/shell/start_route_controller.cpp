#include "shell/start_route_controller.h"

#include "core/qml_screen.h"
#include "engine/engine_installation_controller.h"
#include "core/navigator.h"
#include "shell/shell_services.h"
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
    // A least time on screen: a coarse timer may end up to 5 % early.
    timer.setTimerType(Qt::PreciseTimer);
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

StartRouteController::StartRouteController(StartRouteServices services, Delay delay, QObject *parent)
    : QObject(parent)
    , _services(services)
    , _delay(delay ? std::move(delay) : Delay(timerDelay))
    , _check(new JobState(this))
{
    // The route shows its ring from the start, before anyone asks for the check.
    _check->begin();
}

QCoro::Task<QVariantMap> StartRouteController::checkInstallationStatus()
{
    EngineStatus *engine = _services.engine;
    bool basic = false;
    bool gsplat = false;
    try {
        if (engine) {
            basic = co_await engine->isInstallationCompleted();
            gsplat = co_await engine->isGsplatEngineInstalled();
        }
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[StartRoute] engine check failed: %1").arg(QString::fromUtf8(e.what())));
        gsplat = false;
    }
    co_return QVariantMap{{QStringLiteral("basic"), basic}, {QStringLiteral("gsplat"), gsplat}};
}

QUrl StartRouteController::installationPage()
{
    return qmlScreenUrl(u"engine/ZorvEngineInstallationScreen.qml");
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
        QPointer<Navigator> navigator = self->_services.navigator;
        self->_installation = new EngineInstallationController(
            [navigator] {
                // On the next turn of the event loop: the request comes from a button of the page
                // that the new route replaces, and that page must not go away under its own click.
                if (navigator)
                    QMetaObject::invokeMethod(
                        navigator, [navigator] {
                            if (navigator)
                                navigator->replaceAllNamed(QStringLiteral("/"));
                        },
                        Qt::QueuedConnection);
            },
            EngineInstallationController::studioInstaller(engineStoreRoot()), {},
            self->_services.analytics ? self->_services.analytics->sink() : Analytics{}, navigator.data(), self);
    }
    // The answer first: the page picks the splash or the installation screen as the check ends.
    emit self->stateChanged();
    self->_check->finish(JobOutcome::success());
}

namespace {

// Where a saved session leads: the login screen, the onboarding survey or the main screen.
QCoro::Task<QString> routeForSession(StartRouteServices services)
{
    const QString login = QStringLiteral("/login");
    try {
        const bool signedIn = services.account ? co_await services.account->tryAutoLogin() : false;
        if (!signedIn)
            co_return login;
        const std::optional<QString> userId = co_await services.account->backendUserId();
        if (userId && !userId->isEmpty() && services.analytics) {
            services.analytics->setUserId(*userId);
            services.analytics->amplitude(QStringLiteral("app_open"));
        }
        std::optional<bool> answered;
        try {
            if (services.surveys)
                answered = co_await services.surveys->checkSurveyStatus();
        } catch (const std::exception &) {
            answered.reset();  // a failed survey check lets the user through
        }
        if (answered && !*answered)
            co_return QStringLiteral("/survey");
        if (services.engine)
            co_await services.engine->isInstallationCompleted();
        co_return QStringLiteral("/new_project");
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[SplashScreen] session restore failed: %1").arg(QString::fromUtf8(e.what())));
        co_return login;
    }
}

QCoro::Task<void> nextTurn()
{
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
}

} // namespace

QCoro::Task<QString> StartRouteController::decideAfterSplash()
{
    const QString login = QStringLiteral("/login");
    QPointer<StartRouteController> self(this);
    // The splash screen's wait is its least time on screen, not a step before the session check:
    // the check runs beside it, so the screen it leads to is known, and prepared, when it ends.
    QCoro::Task<void> waiting = _delay(std::chrono::milliseconds(1000));
    // A route closed as soon as it opened never asks for the session.
    co_await nextTurn();
    if (!self) {
        co_await std::move(waiting);
        co_return login;
    }
    const QString route = co_await routeForSession(_services);
    if (self)
        self->setNextRoute(route);
    co_await std::move(waiting);
    // The route may have closed meanwhile; its caller then does nothing with the answer.
    co_return route;
}

void StartRouteController::setNextRoute(const QString &route)
{
    _nextRoute = route;
    if (_services.preview) {
        const StartRoutePreview preview = _services.preview(route, this);
        if (!preview.page.isEmpty() && preview.controller) {
            _nextPage = preview.page;
            _nextPageController = preview.controller;
            QQmlEngine::setObjectOwnership(preview.controller, QQmlEngine::CppOwnership);
        } else {
            delete preview.controller;
        }
    }
    emit nextRouteChanged();
}

QQmlComponent *StartRouteController::nextPageComponent(QObject *owner)
{
    QQmlEngine *engine = owner ? qmlEngine(owner) : nullptr;
    if (!engine || _nextPage.isEmpty())
        return nullptr;
    // Made here rather than by Qt.createComponent: that one would tie the page to the start page's
    // context, which ends with the start page and leaves the page's ids and functions dead.
    auto *component = new QQmlComponent(engine, _nextPage, QQmlComponent::Asynchronous, owner);
    QQmlEngine::setObjectOwnership(component, QQmlEngine::CppOwnership);
    return component;
}

void StartRouteController::offerNextPage(QObject *page)
{
    if (_services.navigator && page && !_nextPage.isEmpty())
        _services.navigator->offerPageMadeAhead(_nextPage, page);
}

void StartRouteController::startSplashCheck()
{
    if (_services.navigator)
        _services.navigator->recordScreenView(QStringLiteral("SplashScreen"));
    QCoro::connect(runSplashCheck(), this, [] {});
}

QCoro::Task<void> StartRouteController::runSplashCheck()
{
    QPointer<StartRouteController> self(this);
    const QString route = co_await decideAfterSplash();
    if (!self)
        co_return;
    emit self->splashFinished(route);
    if (Navigator *navigator = self->_services.navigator)
        navigator->replaceNamed(route);
}

} // namespace zorv
