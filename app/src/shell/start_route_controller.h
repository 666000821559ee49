#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QQmlComponent>
#include <QQmlEngine>

#include <chrono>
#include <functional>

#include "core/job_state.h"
#include "engine/engine_installation_controller.h"

namespace zorv {

class AccountSession;
class EngineStatus;
class Navigator;
class ShellAnalytics;
class UpdateActions;

// A page made ahead beneath the splash screen: `controller` is a quiet one (no actions, no analytics,
// no navigation) and belongs to the start route.
struct StartRoutePreview {
    QUrl page;
    QObject *controller = nullptr;
};

// What the start route asks before it hands over; each may be null (a test, a studio still
// starting): a missing engine status counts as "not installed", a missing account as "no saved
// session", a missing survey as "could not be checked".
struct StartRouteServices {
    EngineStatus *engine = nullptr;
    AccountSession *account = nullptr;
    UpdateActions *surveys = nullptr;
    ShellAnalytics *analytics = nullptr;
    // Where the splash hands over and the installation starts the route over.
    Navigator *navigator = nullptr;
    // The page of a route the splash screen will hand over to, to be made and drawn once beneath
    // it while it waits; empty page: none for that route.
    std::function<StartRoutePreview(const QString &route, QObject *parent)> preview;
};

// The start route "/": the engine check, then the splash screen's session check (beside the
// splash's least time on screen), which sends the user to the login screen, the onboarding survey
// or the main screen.
class StartRouteController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start route")
    // The engine check, running from the route's start until it has answered.
    Q_PROPERTY(zorv::JobState *check READ check CONSTANT FINAL)
    Q_PROPERTY(bool engineInstalled READ engineInstalled NOTIFY stateChanged FINAL)
    // The installation screen's controller while no suitable engine is installed, else null.
    Q_PROPERTY(zorv::EngineInstallationController *installation READ installation NOTIFY stateChanged FINAL)
    // The installation screen, loaded by its address only when it is shown: most starts never need it.
    Q_PROPERTY(QUrl installationPage READ installationPage CONSTANT FINAL)
    // Where the splash screen will hand over once its wait ends; empty until the session check has
    // answered.
    Q_PROPERTY(QString nextRoute READ nextRoute NOTIFY nextRouteChanged FINAL)
    // That route's page and a quiet controller for it, when it has a preview; else empty and null.
    Q_PROPERTY(QUrl nextPage READ nextPage NOTIFY nextRouteChanged FINAL)
    Q_PROPERTY(QObject *nextPageController READ nextPageController NOTIFY nextRouteChanged FINAL)

public:
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    // `delay` empty: a real timer.
    explicit StartRouteController(StartRouteServices services, Delay delay = {}, QObject *parent = nullptr);

    [[nodiscard]] JobState *check() const { return _check; }
    [[nodiscard]] bool engineInstalled() const { return _engineInstalled; }
    [[nodiscard]] EngineInstallationController *installation() const { return _installation; }
    [[nodiscard]] static QUrl installationPage();
    [[nodiscard]] QString nextRoute() const { return _nextRoute; }
    [[nodiscard]] QUrl nextPage() const { return _nextPage; }
    [[nodiscard]] QObject *nextPageController() const { return _nextPageController; }

    // Runs the engine check once; any failure counts as "not installed".
    Q_INVOKABLE void startInstallationCheck();
    QCoro::Task<QVariantMap> checkInstallationStatus();

    // `nextPage` to be made ahead beneath the splash screen, loaded in the background, a child of
    // `owner` (its engine makes it). Its pages live in the engine's own context, not in the start
    // page's: one shown after the start page has gone keeps working. Null without a next page.
    Q_INVOKABLE QQmlComponent *nextPageComponent(QObject *owner);
    // The next route's page made ahead from `nextPage`, drawn and ready: offered to the navigator,
    // whose route then shows it instead of building it again.
    Q_INVOKABLE void offerNextPage(QObject *page);

    // The splash check: the route the splash screen hands over to.
    QCoro::Task<QString> decideAfterSplash();
    Q_INVOKABLE void startSplashCheck();

signals:
    void stateChanged();
    // The splash screen is replaced by this route.
    void splashFinished(const QString &route);
    void nextRouteChanged();

private:
    QCoro::Task<void> runInstallationCheck();
    QCoro::Task<void> runSplashCheck();
    void setNextRoute(const QString &route);
    StartRouteServices _services;
    Delay _delay;
    JobState *_check;  // child of this
    bool _checkStarted = false;
    bool _engineInstalled = false;
    EngineInstallationController *_installation = nullptr;  // child of this
    QString _nextRoute;
    QUrl _nextPage;
    QPointer<QObject> _nextPageController;  // child of this
};

} // namespace zorv
