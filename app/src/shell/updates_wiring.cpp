/*
 * Connects the update, announcement and survey checks to the running studio.
 * registerUpdateActions() puts the actions in the container; each check they start is a coroutine
 * that builds its checker for that run, and the checkers get their dialogs through a host or view
 * defined here. The two survey routes work differently: opening one creates a controller in the
 * container, and closing it releases that controller. Account, settings and navigator are looked
 * up when needed, and a missing one leads to a fallback: no token, a default value or a plain
 * deferred deletion.
 */
#include "shell/updates_wiring.h"

#include "account/auth_service.h"
#include "account/content_repositories.h"
#include "core/app_exit.h"
#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/preferences_store.h"
#include "core/qml_screen.h"
#include "core/service_container.h"
#include "settings/settings_service.h"
#include "shell/app_startup.h"
#include "shell/process_services.h"
#include "shell/repository_provider.h"
#include "shell/shell_services.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

namespace zorv {

namespace {

// Has the same task type as sessionToken(), so token() below can choose between the two in one
// conditional expression.
QCoro::Task<std::optional<QString>> noToken()
{
    co_return std::nullopt;
}

// The signed-in session's access token, whatever session is registered at the time of the call.
QCoro::Task<std::optional<QString>> sessionToken()
{
    AuthService *auth = ServiceContainer::instance().find<AuthService>();
    if (!auth)
        co_return std::nullopt;
    // The session pointer is used only up to here. Nothing after the suspension touches it, so
    // keep any further use of `auth` ahead of the co_await or look it up again.
    auto pending = auth->getToken();
    const std::optional<QString> token = co_await std::move(pending);
    co_return token;
}

// The account session as the surveys see it: whatever session is registered at the time of each
// call; without one there is no token, no user data and no user.
class StudioSurveyAccount : public SurveyAccount
{
public:
    explicit StudioSurveyAccount(ServiceContainer &services)
        : _services(services)
    {
    }
    QCoro::Task<std::optional<QString>> token() override { return auth() ? sessionToken() : noToken(); }
    std::optional<Json> userData() const override
    {
        const AuthService *session = auth();
        return session ? session->getUserData() : std::nullopt;
    }
    void saveUserData(const Json &data) override
    {
        // Without a session the data is dropped silently; the caller gets no sign of it.
        if (AuthService *session = auth())
            session->saveUserData(data);
    }
    std::optional<QString> userId() const override
    {
        const AuthService *session = auth();
        return session ? session->getUserId() : std::nullopt;
    }

private:
    [[nodiscard]] AuthService *auth() const { return _services.find<AuthService>(); }
    // Held by reference, so the container must outlive every survey session built on it.
    ServiceContainer &_services;
};

// Opens `file` in the overlay context and awaits its closing; nullopt without an overlay context.
QCoro::Task<std::optional<QString>> runOverlayDialog(QString file, QVariantMap properties)
{
    QPointer<QQuickItem> context = studioDialogHost().overlayContext();
    // An item that is not in a window counts as no context. The caller can tell the cases apart:
    // nullopt means that no dialog was shown, while a string, even an empty one, is what a dialog
    // closed with.
    if (!context || !context->window())
        co_return std::nullopt;
    auto pending = DialogUtil::runDialog(context, qmlScreenUrl(file), std::move(properties));
    const QString action = co_await std::move(pending);
    co_return action;
}

QCoro::Task<std::optional<QString>> showUpdateDialog(QString kind, QVariantMap properties)
{
    // One QML file serves every kind of update dialog, so the kind travels as a property; it
    // replaces a "kind" the caller may already have put in the map.
    properties.insert(QStringLiteral("kind"), kind);
    auto pending = runOverlayDialog(QStringLiteral("home/UpdateDialog.qml"), std::move(properties));
    const std::optional<QString> action = co_await std::move(pending);
    co_return action;
}

QCoro::Task<std::optional<QString>> showAnnouncementDialog(QString kind, QVariantMap properties)
{
    // Here the kind picks the file and is not passed on to the page. Any value other than
    // "announcement" shows the dialog for having no notification.
    const QString file = kind == u"announcement" ? QStringLiteral("home/NotificationDialog.qml")
                                                 : QStringLiteral("home/NoNotificationDialog.qml");
    auto pending = runOverlayDialog(file, std::move(properties));
    const std::optional<QString> action = co_await std::move(pending);
    co_return action;
}

// A forced update ends the studio as a quit does, without asking.
QCoro::Task<void> endStudioForUpdate()
{
    if (auto *studio = ServiceContainer::instance().find<StudioActions>()) {
        auto pending = studio->forceQuit();
        co_await std::move(pending);
    }
    // Without the shell's quit routine: no queue to stop, still no child left behind.
    StudioQuitHost alone(/*queue=*/nullptr, /*analytics=*/nullptr);
    // `alone` lives in this coroutine's frame, so it stays valid for as long as the quit awaited
    // below runs.
    auto quitting = forceQuitStudio(alone);
    co_await std::move(quitting);
}

// The studio's side of the version check: the build's version, the session's token, the overlay
// dialogs, the desktop's browser and the forced quit.
class StudioUpdateCheckHost : public UpdateCheckHost
{
public:
    QString appVersion() const override { return marketingVersion(QCoreApplication::applicationVersion()); }
    QCoro::Task<std::optional<QString>> token() override { return sessionToken(); }
    QCoro::Task<std::optional<QString>> showDialog(QString kind, QVariantMap properties) override
    {
        return showUpdateDialog(std::move(kind), std::move(properties));
    }
    // The check runs from the main screen, which stays while the studio runs.
    bool contextMounted() const override { return true; }
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    QCoro::Task<void> endStudio() override { return endStudioForUpdate(); }
};

QCoro::Task<void> runVersionCheck(bool userInitiated)
{
    // The checker sits in the coroutine frame and so outlives the await. A new one is made for
    // each run, which means the loopback setting is read again: a change to it counts from the
    // next check, without a restart.
    VersionChecker checker = studioVersionChecker(ServiceContainer::instance());
    auto pending = checker.performVersionCheck(userInitiated);
    co_await std::move(pending);
}

// The overlay dialogs; the checks run from the main screen, which stays while the studio runs.
class StudioAnnouncementView : public AnnouncementView
{
public:
    QCoro::Task<std::optional<QString>> showDialog(QString kind, QVariantMap properties) override
    {
        return showAnnouncementDialog(std::move(kind), std::move(properties));
    }
    bool contextMounted() const override { return true; }
};

NotificationDialogs studioNotificationDialogs()
{
    // The dialogs object is new for each call, but the service behind it is the one shared by the
    // whole process, so the automatic check and the user's request for the last notification work
    // on the same service.
    return NotificationDialogs(&studioNotificationService(), std::make_shared<StudioAnnouncementView>());
}

QCoro::Task<void> runAnnouncementCheck()
{
    NotificationDialogs dialogs = studioNotificationDialogs();
    auto pending = dialogs.checkAndShow();
    co_await std::move(pending);
}

QCoro::Task<void> runLastAnnouncement()
{
    NotificationDialogs dialogs = studioNotificationDialogs();
    auto pending = dialogs.showLastNotification();
    co_await std::move(pending);
}

// The start route reads the answer this way: false leads to "/survey", while true and nullopt both
// let the user go on to "/new_project". An unknown answer must therefore stay nullopt and not
// become false.
QCoro::Task<std::optional<bool>> studioSurveyStatus()
{
    SurveyService service(studioSurveySession(ServiceContainer::instance()));
    co_return service.checkSurveyStatus();
}

Analytics hooksAnalytics(ServiceContainer &services)
{
    return shellAnalytics(services);
}

template <typename Controller>
void releaseScreenController(ServiceContainer &services)
{
    // Taken out of the container before it is deleted, so a successor can be registered at once
    // while pages may still be bound to the old controller. With nothing registered this does
    // nothing, which lets both the open and the close of a route call it.
    Controller *controller = services.release<Controller>();
    if (!controller)
        return;
    if (auto *navigator = services.find<Navigator>())
        navigator->deleteAfterLeavingPages(controller);
    else
        controller->deleteLater();
}

} // namespace

VersionChecker studioVersionChecker(ServiceContainer &services)
{
    // Plain HTTP to loopback stays off unless the setting is present and true; a missing settings
    // service or a missing value both give false.
    bool allowLoopbackHttp = false;
    if (const auto *settings = services.find<SettingsService>())
        allowLoopbackHttp = settings->getBool(QStringLiteral("update_allow_loopback_http")).value_or(false);
    return VersionChecker(std::make_shared<StudioUpdateCheckHost>(), RepositoryProvider::versionRepository(),
                          allowLoopbackHttp);
}

SurveySession studioSurveySession(ServiceContainer &services)
{
    SurveySession session;
    // The account keeps a reference to `services` and no session pointer, so a sign-in or sign-out
    // after this point is seen by the next call.
    session.account = std::make_shared<StudioSurveyAccount>(services);
    session.repository = RepositoryProvider::surveyRepository();
    return session;
}

UserSurveySession studioUserSurveySession(ServiceContainer &services)
{
    UserSurveySession session;
    session.account = std::make_shared<StudioSurveyAccount>(services);
    // Unlike the onboarding survey's session, this one also carries the preferences store.
    session.preferences = &PreferencesStore::instance();
    session.repository = RepositoryProvider::userSurveyRepository();
    return session;
}

NotificationService &studioNotificationService()
{
    // Built on the first call and kept until the process ends; the lambda runs once to fill in the
    // dependencies.
    static NotificationService service([] {
        NotificationService::Dependencies deps;
        // The repository instance is asked for at each fetch, not once when the service is built.
        deps.fetch = [] { return NotificationRepository::instance()->getNotification(); };
        deps.preferences = &PreferencesStore::instance();
        return deps;
    }());
    return service;
}

namespace {

class StudioUpdateActions : public UpdateActions
{
public:
    void checkUpdateByUser() override
    {
        // The call returns when the check first suspends, and the coroutine then carries on by
        // itself. The empty callback means that the caller learns nothing of the end; what the
        // user sees comes from the dialogs.
        QCoro::connect(runVersionCheck(/*userInitiated=*/true), QCoreApplication::instance(), [] {});
    }
    void showLastNotification() override
    {
        QCoro::connect(runLastAnnouncement(), QCoreApplication::instance(), [] {});
    }
    void startMainScreenChecks() override
    {
        // Side by side: each opens its own dialog when its answer arrives.
        QCoro::connect(runVersionCheck(/*userInitiated=*/false), QCoreApplication::instance(), [] {});
        QCoro::connect(runAnnouncementCheck(), QCoreApplication::instance(), [] {});
    }
    QCoro::Task<std::optional<bool>> checkSurveyStatus() override { return studioSurveyStatus(); }
};

} // namespace

void registerUpdateActions(ServiceContainer &services)
{
    // Registered under the interface type, which is the type callers must look up. The container
    // takes ownership.
    services.put<UpdateActions>(std::make_unique<StudioUpdateActions>());
}

void registerOnboardingSurveyRoute(Navigator &navigator, ServiceContainer &services)
{
    {
        Navigator::Route survey;
        survey.name = QStringLiteral("/survey");
        survey.page = qmlScreenUrl(u"account/SurveyScreen.qml");
        // The route keeps a reference to `services`, so the container must outlive the navigator's
        // use of this route.
        survey.open = [&services](const QVariantMap &) {
            // A controller left from an earlier opening goes first, so each opening starts with a
            // new controller and a new survey service.
            releaseScreenController<SurveyController>(services);
            auto *controller = services.emplace<SurveyController>(std::make_shared<SurveyService>(studioSurveySession(services)),
                                                                  hooksAnalytics(services),
                                                                  services.find<Navigator>());
            // The container owns the controller. Without this mark the QML engine could take a
            // parentless object for its own and garbage-collect it while it is still registered.
            QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
            controller->load();
            return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
        };
        survey.close = [&services] { releaseScreenController<SurveyController>(services); };
        navigator.addRoute(std::move(survey));
    }
}

void registerCodedSurveyRoute(Navigator &navigator, ServiceContainer &services)
{
    {
        Navigator::Route coded;
        coded.name = QStringLiteral("/new_survey");
        coded.page = qmlScreenUrl(u"account/NewSurveyScreen.qml");
        coded.open = [&services](const QVariantMap &) {
            releaseScreenController<NewSurveyController>(services);
            // The survey's code is fixed here, so the route's arguments are ignored; another coded
            // survey would need its own route or a code read from them.
            auto *controller = services.emplace<NewSurveyController>(
                QString::fromLatin1(NewSurveyService::survey1),
                std::make_shared<NewSurveyService>(studioUserSurveySession(services)), hooksAnalytics(services),
                                                                     services.find<Navigator>());
            QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
            controller->load();
            return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
        };
        // Releases by type, not by pointer: whichever NewSurveyController is registered at that
        // moment is the one that goes.
        coded.close = [&services] { releaseScreenController<NewSurveyController>(services); };
        navigator.addRoute(std::move(coded));
    }
}

} // namespace zorv
