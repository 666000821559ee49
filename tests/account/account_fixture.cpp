#include "account_fixture.h"

#include "analytics/analytics_service.h"
#include "net/api_config.h"
#include "core/session_diagnostics.h"
#include "core/service_container.h"

#include <QCoro/QCoroSignal>

namespace zorv::test {

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration)
{
    sleeps.append(duration);
    co_return;
}

QCoro::Task<bool> FakeSessionUi::showSessionExpiredDialog()
{
    // Counted before the wait, so a test can see that a held dialog is open. The answer is read
    // after the release, so `confirm` may still be changed while the dialog is held.
    ++dialogs;
    if (hold)
        co_await qCoro(&gate, &DialogGate::released);
    co_return confirm;
}

QCoro::Task<> RecordingHooks::stopModelingForSignOut()
{
    calls << QStringLiteral("stop-modeling");
    if (secrets) {
        const auto token = co_await secrets->read(QStringLiteral("jwt_token"));
        tokenPresentWhenStopped = token.has_value();
    }
}

QCoro::Task<> RecordingHooks::deleteCloudProjects()
{
    calls << QStringLiteral("cloud-projects");
    co_return;
}

AccountFixture::AccountFixture() = default;

AccountFixture::~AccountFixture()
{
    // The session goes first, while the client it borrows is still installed. The ambient client
    // and the log sink are then cleared because one points at a member and the other captures this
    // object, and both would outlast it.
    tearDownSession();
    HttpClient::setAmbient(nullptr);
    AccountLog::setSink({});
}

bool AccountFixture::startServer()
{
    if (!api.start())
        return false;
    client = std::make_unique<CappedTimeoutClient>(std::chrono::milliseconds(2500));
    HttpClient::setAmbient(client.get());
    ApiConfig::Roots roots;
    roots.apiProd = api.url(QStringLiteral("/v1"));
    ApiConfig::setRoots(roots);
    AccountLog::setSink([this](AccountLog::Level, const QString &text) { lines << text; });
    return true;
}

void AccountFixture::setUpSession()
{
    // Ends the previous session before its stores are replaced, so no service is left holding
    // pointers to destroyed ones.
    tearDownSession();
    api.reset();
    lines.clear();
    clock.sleeps.clear();
    ui.live = true;
    ui.hold = false;
    ui.confirm = true;
    ui.dialogs = 0;
    ui.loginRoutes = 0;
    hooks.calls.clear();
    hooks.tokenPresentWhenStopped = false;
    client->requestedTimeouts.clear();
    client->urls.clear();
    profile = std::make_unique<TestProfile>();
    preferences = std::make_unique<PreferencesStore>(profile->path(QStringLiteral("preferences.ini")));
    secrets = std::make_unique<FileSecretStore>(profile->path(QStringLiteral("secrets.json")));
    // Pointed at the new store each time, since the hooks do not own it and the previous one is
    // gone.
    hooks.secrets = secrets.get();
    repository = std::make_unique<AuthRepositoryImpl>();
    replaceAuth(dependencies());
}

AuthServiceDependencies AccountFixture::dependencies()
{
    AuthServiceDependencies deps;
    deps.preferences = preferences.get();
    deps.secrets = secrets.get();
    deps.repository = repository.get();
    deps.httpClient = client.get();
    deps.clock = &clock;
    deps.ui = &ui;
    deps.hooks = &hooks;
    // The same id that storeDemoSession signs in with and stores as the session's device.
    deps.deviceInfo = [] { return std::optional<QString>(QStringLiteral("TESTBOXtester")); };
    return deps;
}

void AccountFixture::replaceAuth(const AuthServiceDependencies &deps)
{
    // The container owns the service; `auth` is a plain pointer that is valid until the service is
    // removed or replaced.
    auth = ServiceContainer::instance().put<AuthService>(std::make_unique<AuthService>(deps));
    // The shell's wiring: the repository renews through the session, analytics follows its user.
    repository->setTokenSource(auth);
    const auto tellAnalytics = [service = auth] {
        std::optional<QString> email;
        if (const auto data = service->getUserData(); data && data->contains("email") && (*data)["email"].is_string())
            email = toQt((*data)["email"].get<std::string>());
        AnalyticsService::setUser(service->getUserId(), email);
    };
    // The signal reports only later changes, so the present user is passed on once by hand. The
    // connection uses the service as its context and ends with it, which keeps the captured
    // pointer valid.
    tellAnalytics();
    QObject::connect(auth, &AuthService::sessionChanged, auth, tellAnalytics);
}

void AccountFixture::tearDownSession()
{
    // The order matters: the service borrows the repository and stores, and the store files lie in
    // the profile, which therefore goes last.
    ServiceContainer::instance().remove<AuthService>();
    AnalyticsService::setUser(std::nullopt, std::nullopt);
    auth = nullptr;
    repository.reset();
    secrets.reset();
    preferences.reset();
    profile.reset();
}

void AccountFixture::storeDemoSession()
{
    const PlainReply reply = plainRequest(
        "POST", QUrl(api.url(QStringLiteral("/v1/account/signin/email"))),
        R"({"email":"demo@zorv.local","password":"ZorvDemo2024!","device_id":"TESTBOXtester","platform":"windows"})");
    // A JSON object without "result" leaves the user empty and stores empty tokens, so a refused
    // sign-in shows up later, not here.
    const Json body = parseJson(reply.body).value_or(Json());
    const Json result = body.value("result", Json::object());
    demoUser = result.value("user", Json::object());
    // Runs an event loop until the write is done, so both tokens are stored when this method
    // returns.
    QCoro::waitFor(secrets->write(QStringLiteral("jwt_token"), toQt(result.value("access_token", ""))));
    QCoro::waitFor(secrets->write(QStringLiteral("refresh_token"), toQt(result.value("refresh_token", ""))));
    preferences->setString(QStringLiteral("user_data"), QString::fromUtf8(dumpJson(demoUser, -1)));
    preferences->setString(QStringLiteral("user_id"), toQt(demoUser.value("user_id", "")));
    preferences->setString(QStringLiteral("session_device_id"), QStringLiteral("TESTBOXtester"));
    preferences->setString(QStringLiteral("session_platform"), QStringLiteral("windows"));
}

QStringList AccountFixture::sessionLines(const QString &event) const
{
    QStringList out;
    // The event must be followed by a blank or end the line. For "expired", "[session#3] expired
    // now" matches, but "[session#3] expired-late" does not.
    const QString needle = QStringLiteral("] ") + event;
    for (const QString &line : lines) {
        if (line.startsWith(u"[session#") && (line.contains(needle + u' ') || line.endsWith(needle)))
            out << line;
    }
    return out;
}

} // namespace zorv::test
