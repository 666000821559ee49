/*
 * Wires analytics, the location lookup, the repositories and the account service to their settings
 * and to the service container. Each setup function builds a configuration from the settings, with
 * built-in values where a setting is blank, and hands it to the service concerned. The account
 * services share one HTTP client. Small adapters let the shell reach analytics and the account
 * session through its own interfaces. registerRepositories has to run before registerAuthService,
 * which takes its repository from the provider set up there.
 */
#include "shell/account_services.h"

#include "net/api_config.h"
#include "net/http_client.h"
#include "shell/repository_provider.h"
#include "analytics/amplitude_analytics.h"
#include "analytics/analytics_service.h"
#include "analytics/ip_api_service.h"
#include "shell/cloud_account_wiring.h"
#include "shell/shell_services.h"
#include "account/auth_service.h"
#include "account/legal_links.h"
#include "settings/settings_service.h"
#include "core/navigator.h"
#include "core/preferences_store.h"
#include "core/service_container.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>

namespace zorv {

namespace {

// A setting's text; the built-in value when the setting is absent or empty.
QString text(const SettingsService *settings, const char *key, const QString &fallback)
{
    if (!settings)
        return fallback;
    const auto value = settings->getString(QString::fromLatin1(key));
    // Surrounding blanks are dropped, and a value of blanks alone counts as empty. A setting that
    // is not text also gives the fallback, since getString returns none for it.
    return value && !value->trimmed().isEmpty() ? value->trimmed() : fallback;
}

// The account layer's HTTP client: the one a test installed, else one client for all the account
// services, living as long as the application.
HttpClient *accountHttp()
{
    // Asked on every call, so a client installed after the shared one was made still takes
    // precedence from then on.
    if (HttpClient *installed = HttpClient::ambient())
        return installed;
    // The application object owns the client. The QPointer turns null when that object is
    // destroyed, so a later call makes a new client instead of returning a dangling pointer.
    static QPointer<HttpClient> shared;
    if (!shared)
        shared = new HttpClient(QCoreApplication::instance());
    return shared;
}

std::optional<QString> deviceInfo()
{
    // USERNAME is the variable Windows sets, USER the one Unix systems set.
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    const QString host = QSysInfo::machineHostName();
    // None only when both parts are empty; one part alone is enough. The two are joined without a
    // separator, so host "pc7" and user "guest" give "pc7guest".
    if (host.isEmpty() && user.isEmpty())
        return std::nullopt;
    return host + user;
}

QCoro::Task<void> signOutTask(AuthService *auth)
{
    // With a null account service the task ends without doing anything.
    QPointer<AuthService> guard(auth);
    if (guard)
        co_await guard->signOut();
}

// The signed-in account's own id, as the account API gave it at sign-in.
QCoro::Task<std::optional<QString>> accountUserId(AuthService *auth)
{
    QPointer<AuthService> guard(auth);
    if (!guard)
        co_return std::nullopt;
    const std::optional<User> user = guard->getSavedUser();
    // No saved user and a saved user without an id both answer none.
    co_return user ? user->userId : std::nullopt;
}

// What analytics is told about the signed-in user: the account id and e-mail of the saved
// session, none after a sign-out.
void tellAnalyticsTheUser(const AuthService *auth)
{
    std::optional<QString> userId = auth->getUserId();
    // An empty id is passed on as none, so analytics does not get a user whose id is blank.
    if (userId && userId->isEmpty())
        userId.reset();
    std::optional<QString> email;
    // The e-mail is taken only when it is text; null or another type would make get<std::string>()
    // throw.
    if (const auto data = auth->getUserData(); data && data->contains("email") && (*data)["email"].is_string())
        email = toQt((*data)["email"].get<std::string>());
    AnalyticsService::setUser(userId, email);
}

// Product events through the configured GA4 and Amplitude services.
class StudioAnalytics : public ShellAnalytics
{
public:
    void ga(const QString &name, const QVariantMap &params) override
    {
        // Without parameters the shorter call is used, which leaves the parameter argument to
        // logEvent itself.
        if (params.isEmpty())
            AnalyticsService::logEvent(name);
        else
            AnalyticsService::logEvent(name, params);
    }
    void amplitude(const QString &name, const QVariantMap &properties) override
    {
        if (properties.isEmpty())
            AmplitudeAnalytics::trackDetached(name);
        else
            AmplitudeAnalytics::trackDetached(name, properties);
    }
    // Goes to Amplitude only; the user for AnalyticsService is set by tellAnalyticsTheUser.
    void setUserId(const QString &id) override { AmplitudeAnalytics::setUserId(id); }
};

// The shell's view of the account session, which outlives it in the container.
class StudioAccountSession : public AccountSession
{
public:
    explicit StudioAccountSession(AuthService *auth)
        : _auth(auth)
    {
    }
    QCoro::Task<bool> tryAutoLogin() override { return _auth->tryAutoLogin(); }
    QCoro::Task<std::optional<QString>> backendUserId() override { return accountUserId(_auth); }
    QCoro::Task<void> signOut() override { return signOutTask(_auth); }
    std::optional<Json> profileInfo() const override { return _auth->getProfileInfo(); }
    std::optional<Json> userData() const override { return _auth->getUserData(); }

private:
    // Not owned. Several methods dereference it without a check, so the session must not be called
    // once the account service is gone.
    AuthService *_auth;
};

} // namespace

std::unique_ptr<AccountSession> makeAccountSession(AuthService *auth)
{
    return std::make_unique<StudioAccountSession>(auth);
}

bool NavigatorSessionUi::hasLiveContext()
{
    // Both are needed: the dialog is shown through the presenter, and the way to the login page
    // goes through the navigator.
    return static_cast<bool>(_presenter) && ServiceContainer::instance().find<Navigator>() != nullptr;
}

QCoro::Task<bool> NavigatorSessionUi::showSessionExpiredDialog()
{
    // Without a presenter no dialog appears and the answer is true at once.
    if (!_presenter)
        co_return true;
    co_return co_await _presenter();
}

void NavigatorSessionUi::showLoginRoute()
{
    // Does nothing when no navigator is registered. Replacing all routes, instead of adding one,
    // leaves no page of the ended session to go back to.
    if (auto *navigator = ServiceContainer::instance().find<Navigator>())
        navigator->replaceAllNamed(QStringLiteral("/login"));
}

void configureAnalytics(const SettingsService *settings)
{
    AmplitudeConfig amplitude;
    amplitude.url = text(settings, "amplitude_url", amplitude.url);
    // Keys and ids fall back to an empty text, whereas the URLs fall back to the value their
    // configuration struct starts with.
    amplitude.apiKey = text(settings, "amplitude_api_key", {});
    // The function itself is handed over, not its result, so the host and user names are read when
    // it is called.
    amplitude.deviceInfo = deviceInfo;
    AmplitudeAnalytics::initialize(amplitude, accountHttp());

    Ga4Config ga4;
    ga4.url = text(settings, "ga4_url", ga4.url);
    ga4.measurementId = text(settings, "ga4_measurement_id", {});
    ga4.apiSecret = text(settings, "ga4_api_secret", {});
    AnalyticsService::configure(ga4, PreferencesStore::instance(), *accountHttp());

    // Kept once made: feature controllers hold sinks that point at it.
    if (!ServiceContainer::instance().contains<ShellAnalytics>())
        ServiceContainer::instance().put<ShellAnalytics>(std::make_unique<StudioAnalytics>());
    // The navigator must be registered before this runs, otherwise no screen views are reported.
    // The sink ignores the route name it is given.
    if (auto *navigator = ServiceContainer::instance().find<Navigator>())
        navigator->setScreenViewSink([](const QString &) { AnalyticsService::trackScreenView(); });
}

void startLocationLookup(ServiceContainer &services, const SettingsService *settings)
{
    IpApiConfig ip;
    ip.url = text(settings, "ip_lookup_url", ip.url);
    ip.apiKey = text(settings, "ip_lookup_api_key", {});
    // The container holds the service, so it stays available after this function returns while the
    // lookup may still be running.
    auto *location = services.emplace<IpApiService>(ip, &PreferencesStore::instance(), accountHttp());
    // Uploads wait until the lookup has settled (and its city and country are set).
    AmplitudeAnalytics::waitForLocation(location->lookupAndApplyToAnalytics());
}

void registerRepositories(ServiceContainer &services, const SettingsService *settings)
{
    ApiConfig::Roots roots;
    roots.apiProd = text(settings, "api_root_prod", roots.apiProd);
    roots.apiDev = text(settings, "api_root_dev", roots.apiDev);
    roots.cloudWebProd = text(settings, "cloud_web_origin_prod", roots.cloudWebProd);
    roots.cloudWebDev = text(settings, "cloud_web_origin_dev", roots.cloudWebDev);
    // Set before the repositories are initialized, so that they find the configured addresses from
    // the start.
    ApiConfig::setRoots(roots);
    LegalLinks::useSettings(settings);
    RepositoryProvider::init(services);
}

AuthService *registerAuthService(ServiceContainer &services, const SettingsService *settings, SessionUi *ui)
{
    // The structure is filled completely before the service is made, since it is passed in at
    // construction.
    AuthServiceDependencies deps;
    deps.preferences = &PreferencesStore::instance();
    deps.repository = RepositoryProvider::authRepository();
    deps.httpClient = accountHttp();
    deps.ui = ui;
    deps.deviceInfo = deviceInfo;
    // The sign-out stops the modeling queue's running job; the hooks outlive the account service.
    static StudioAccountSignOutHooks signOutHooks;
    deps.hooks = &signOutHooks;
    deps.google.authorizationUrl = text(settings, "google_auth_url", deps.google.authorizationUrl);
    deps.google.tokenUrl = text(settings, "google_token_url", deps.google.tokenUrl);
    deps.google.userinfoUrl = text(settings, "google_userinfo_url", deps.google.userinfoUrl);
    deps.google.probeUrl = text(settings, "google_probe_url", deps.google.probeUrl);
    deps.google.clientId = text(settings, "google_client_id", {});
    deps.google.clientSecret = text(settings, "google_client_secret", {});
    auto *auth = services.emplace<AuthService>(deps);
    RepositoryProvider::setTokenSource(auth);
    // Told once directly, because a session restored from an earlier run may be there already and
    // the signal connected next reports only later changes.
    tellAnalyticsTheUser(auth);
    // The service is also the context object, so the connection ends with it and the captured
    // pointer is not used afterwards.
    QObject::connect(auth, &AuthService::sessionChanged, auth, [auth] { tellAnalyticsTheUser(auth); });
    // Started after the connection is made, so a session change it brings about reaches analytics
    // too.
    auth->startSessionKeepAlive();

    services.put<AccountSession>(makeAccountSession(auth));
    registerCloudServices(services);
    // The container keeps ownership; the caller gets a plain pointer for further wiring and must
    // not delete it.
    return auth;
}

} // namespace zorv
