#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <chrono>
#include <functional>

#include "engine/engine_installation_controller.h"

namespace zorv {

class AccountSession;
class EngineStatus;
class Navigator;
class ShellAnalytics;
class UpdateActions;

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
};

// The start route "/": the engine check, then the splash screen's session check, which sends the
// user to the login screen, the onboarding survey or the main screen.
class StartRouteController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start route")
    Q_PROPERTY(bool checking READ checking NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool engineInstalled READ engineInstalled NOTIFY stateChanged FINAL)
    // The installation screen's controller while no suitable engine is installed, else null.
    Q_PROPERTY(zorv::EngineInstallationController *installation READ installation NOTIFY stateChanged FINAL)

public:
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    // `delay` empty: a real timer.
    explicit StartRouteController(StartRouteServices services, Delay delay = {}, QObject *parent = nullptr);

    [[nodiscard]] bool checking() const { return _checking; }
    [[nodiscard]] bool engineInstalled() const { return _engineInstalled; }
    [[nodiscard]] EngineInstallationController *installation() const { return _installation; }

    // Runs the engine check once; any failure counts as "not installed".
    Q_INVOKABLE void startInstallationCheck();
    QCoro::Task<QVariantMap> checkInstallationStatus();

    // The splash check: the route the splash screen hands over to.
    QCoro::Task<QString> decideAfterSplash();
    Q_INVOKABLE void startSplashCheck();

signals:
    void stateChanged();
    // The splash screen is replaced by this route.
    void splashFinished(const QString &route);

private:
    QCoro::Task<void> runInstallationCheck();
    QCoro::Task<void> runSplashCheck();
    StartRouteServices _services;
    Delay _delay;
    bool _checking = true;  // until the first check has answered
    bool _checkStarted = false;
    bool _engineInstalled = false;
    EngineInstallationController *_installation = nullptr;  // child of this
};

} // namespace zorv
