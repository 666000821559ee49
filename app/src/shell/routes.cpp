#include "shell/routes.h"
#include "shell/process_services.h"

#include "net/http_client.h"

#include "settings/log_manager_controller.h"
#include "account/login_controller.h"
#include "settings/settings_controller.h"
#include "shell/main_screen_route.h"
#include "shell/platform_menu_controller.h"
#include "shell/project_route.h"
#include "shell/cloud_account_wiring.h"
#include "shell/repository_provider.h"
#include "core/navigator.h"
#include "shell/start_route_controller.h"
#include "settings/settings_service.h"
#include "system/command_service.h"
#include "core/service_container.h"
#include "core/qml_screen.h"
#include "account/auth_service.h"
#include "core/app_exit.h"
#include "shell/shell_services.h"
#include "shell/updates_wiring.h"
#include "workspace/video_frame_extractor_controller.h"

#include <QPointer>

#include <stdexcept>

#include <QQmlEngine>

namespace zorv {

namespace {

// A released controller goes after the page that shows it: the view deletes a removed page later,
// and the page's bindings must not see their controller vanish first.
void deleteAfterItsPage(ServiceContainer &services, QObject *controller)
{
    if (auto *navigator = services.find<Navigator>())
        navigator->deleteAfterLeavingPages(controller);
    else
        controller->deleteLater();
}

// A screen's controller is registered while its route is open and handed to its page. A route
// opened over itself (the start route again after an installation) replaces the controller that
// the leaving page still shows, and that may be running the very call that asked for the route:
// it goes later, never at once.
template <typename Controller, typename... Args>
Controller *registerScreenController(ServiceContainer &services, Args &&...args)
{
    if (Controller *previous = services.release<Controller>())
        deleteAfterItsPage(services, previous);
    auto *controller = services.emplace<Controller>(std::forward<Args>(args)...);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

QUrl loginPage()
{
    return qmlScreenUrl(u"account/LoginScreen.qml");
}

QVariantMap pageArguments(QObject *controller)
{
    return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
}

QCoro::Task<UserData> emailSignIn(QPointer<AuthService> auth, QString email, QString password)
{
    if (!auth)
        throw std::runtime_error("the account session is not available");
    co_return co_await auth->signInWithEmail(std::move(email), std::move(password));
}

QCoro::Task<std::optional<UserData>> googleSignIn(QPointer<AuthService> auth)
{
    if (!auth)
        throw std::runtime_error("the account session is not available");
    co_return co_await auth->signInWithGoogle();
}

// The onboarding survey's answer; none while the studio cannot check it.
QCoro::Task<std::optional<bool>> surveyAnswerOf(UpdateActions *surveys)
{
    if (!surveys)
        co_return std::nullopt;
    co_return co_await surveys->checkSurveyStatus();
}

// The login screen's account session: the AuthService, and the survey's owner looked up when
// asked (sign-in may come before the updates are wired).
class RouteLoginSession : public LoginSession
{
public:
    explicit RouteLoginSession(ServiceContainer &services)
        : _services(services)
        , _auth(services.find<AuthService>())
    {
    }
    QCoro::Task<UserData> signInWithEmail(QString email, QString password) override
    {
        return emailSignIn(_auth, std::move(email), std::move(password));
    }
    QCoro::Task<std::optional<UserData>> signInWithGoogle() override { return googleSignIn(_auth); }
    void cancelGoogleSignIn() override
    {
        if (_auth)
            _auth->cancelGoogleSignIn();
    }
    QCoro::Task<std::optional<bool>> surveyStatus() override
    {
        return surveyAnswerOf(_services.find<UpdateActions>());
    }

private:
    ServiceContainer &_services;
    QPointer<AuthService> _auth;
};

// The shared dialogs and browser, and the main window's close confirmation.
class RouteLoginWindow : public SharedLoginWindow
{
public:
    explicit RouteLoginWindow(ServiceContainer &services)
        : _services(services)
    {
    }
    void setPreventClose(bool prevent) override
    {
        if (auto *guard = _services.find<WindowCloseGuard>())
            guard->setPreventClose(prevent);
    }

private:
    ServiceContainer &_services;
};

// What the sign-up and password-reset forms are made with.
AccountFormDependencies accountForms(ServiceContainer &services)
{
    AccountFormDependencies forms;
    forms.repository = RepositoryProvider::authRepository();
    QPointer<AuthService> auth = services.find<AuthService>();
    forms.deviceId = [auth] { return auth ? auth->deviceIdForLogin() : QString(); };
    forms.analytics = shellAnalytics(services);
    forms.navigator = services.find<Navigator>();
    return forms;
}

template <typename Controller>
void closeScreen(ServiceContainer &services)
{
    if (Controller *controller = services.release<Controller>())
        deleteAfterItsPage(services, controller);
}

} // namespace

void registerRoutes(Navigator &navigator, ServiceContainer &services)
{
    {
        Navigator::Route start;
        start.name = QStringLiteral("/");
        start.page = qmlScreenUrl(u"shell/RootPage.qml");
        start.open = [&services](const QVariantMap &) {
            StartRouteServices start;
            start.engine = services.find<EngineStatus>();
            start.account = services.find<AccountSession>();
            start.surveys = services.find<UpdateActions>();
            start.analytics = services.find<ShellAnalytics>();
            start.navigator = services.find<Navigator>();
            start.preview = [&services](const QString &route, QObject *parent) {
                // The login screen made and drawn beneath the splash screen; the login route then
                // shows that page with its own controller. Until then the page takes no input, so
                // this quiet controller (no analytics, no navigator) is never asked to sign in.
                StartRoutePreview preview;
                if (route == QLatin1String("/login")) {
                    preview.page = loginPage();
                    preview.controller = new LoginController(std::make_shared<RouteLoginSession>(services),
                                                             std::make_shared<SharedLoginWindow>(), {}, nullptr, parent);
                }
                return preview;
            };
            return pageArguments(registerScreenController<StartRouteController>(services, start));
        };
        start.close = [&services] { closeScreen<StartRouteController>(services); };
        navigator.addRoute(std::move(start));
    }
    {
        Navigator::Route login;
        login.name = QStringLiteral("/login");
        login.page = loginPage();
        login.open = [&services](const QVariantMap &) {
            auto *controller = registerScreenController<LoginController>(services, std::make_shared<RouteLoginSession>(services),
                                                                         std::make_shared<RouteLoginWindow>(services),
                                                                         shellAnalytics(services),
                                                                         services.find<Navigator>());
            controller->setAccountForms(accountForms(services));
            return pageArguments(controller);
        };
        login.close = [&services] { closeScreen<LoginController>(services); };
        navigator.addRoute(std::move(login));
    }
    registerOnboardingSurveyRoute(navigator, services);
    {
        // The main screen. Its controllers stay registered while any main screen is on the stack;
        // one already registered (a second start) is kept and no new one is made.
        Navigator::Route main;
        main.name = QStringLiteral("/new_project");
        main.page = qmlScreenUrl(u"shell/MainAppScreen.qml");
        main.open = [&services](const QVariantMap &) { return openMainScreen(services); };
        main.close = [&services] { closeMainScreen(services); };
        navigator.addRoute(std::move(main));
    }
    registerProjectRoute(navigator, services);
    registerAccountCloudRoutes(navigator, services);
    registerCodedSurveyRoute(navigator, services);
    {
        Navigator::Route settings;
        settings.name = QStringLiteral("/settings");
        settings.page = qmlScreenUrl(u"settings/SettingsPage.qml");
        settings.open = [&services](const QVariantMap &) {
            auto *controller = registerScreenController<SettingsController>(
                services, services.find<SettingsService>(), SettingsLoader::defaultAssetPath(), shellAnalytics(services),
                services.find<Navigator>(), &studioLanguage());
            controller->onInit();
            return pageArguments(controller);
        };
        settings.close = [&services] { closeScreen<SettingsController>(services); };
        navigator.addRoute(std::move(settings));
    }
    {
        Navigator::Route logs;
        logs.name = QStringLiteral("/log_manager");
        logs.page = qmlScreenUrl(u"settings/LogManagerWidget.qml");
        logs.open = [&services](const QVariantMap &) {
            auto *controller = registerScreenController<LogManagerController>(services, LogManagerController::Confirm(),
                                                                              services.find<Navigator>());
            controller->reload();
            return pageArguments(controller);
        };
        logs.close = [&services] { closeScreen<LogManagerController>(services); };
        navigator.addRoute(std::move(logs));
    }
    {
        Navigator::Route extractor;
        extractor.name = QStringLiteral("/video_extractor");
        extractor.page = qmlScreenUrl(u"workspace/VideoFrameExtractor.qml");
        extractor.open = [&services](const QVariantMap &) {
            FrameExtractorOptions options;
            options.network = HttpClient::networkAccess();
            options.setPreventClose = [&services](bool prevent) {
                if (auto *guard = services.find<WindowCloseGuard>())
                    guard->setPreventClose(prevent);
            };
            return pageArguments(registerScreenController<VideoFrameExtractorController>(services, studioCommands(),
                                                                                             std::move(options)));
        };
        extractor.close = [&services] { closeScreen<VideoFrameExtractorController>(services); };
        navigator.addRoute(std::move(extractor));
    }
}

} // namespace zorv
