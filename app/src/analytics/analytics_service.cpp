/*
 * Builds one GA4 Measurement Protocol request per event and posts it without queueing or retrying.
 * Configuration, signed-in user and borrowed service pointers sit in one process-wide state that
 * every call reads, so configure must run before events can go out. The named track functions are
 * thin wrappers that all end in logEvent, which takes the client id from the preferences.
 */
#include "analytics/analytics_service.h"

#include "net/http_client.h"
#include "core/preferences_store.h"
#include "core/json.h"

#include <QDateTime>
#include <QUrlQuery>
#include <QUuid>

namespace zorv {

namespace {

// Null pointers mark the unconfigured state, which logEvent and getClientId test for.
struct Ga4State {
    Ga4Config config;
    PreferencesStore *preferences = nullptr;
    HttpClient *http = nullptr;
    std::optional<QString> userId;
    std::optional<QString> email;
};

// Built on first use, so it does not depend on the initialization order of other statics.
Ga4State &state()
{
    static Ga4State s;
    return s;
}

} // namespace

// Leaves the user alone, so setUser may come before or after it; reset clears both.
void AnalyticsService::configure(Ga4Config config, PreferencesStore &preferences, HttpClient &client)
{
    state().config = std::move(config);
    state().preferences = &preferences;
    state().http = &client;
}

void AnalyticsService::reset()
{
    state() = Ga4State{};
}

void AnalyticsService::setUser(std::optional<QString> userId, std::optional<QString> email)
{
    state().userId = std::move(userId);
    state().email = std::move(email);
}

PreferencesStore *AnalyticsService::preferences()
{
    return state().preferences;
}

QCoro::Task<QString> ClientIdManager::getClientId()
{
    if (!AnalyticsService::preferences())
        co_return QString();
    PreferencesStore &prefs = *AnalyticsService::preferences();
    const QString key = QStringLiteral("ga_client_id");
    // An empty stored value counts as missing and is replaced by a new id, which is saved so that
    // later runs report the same client.
    if (const auto stored = prefs.getString(key); stored && !stored->isEmpty())
        co_return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    prefs.setString(key, id);
    co_return id;
}

QCoro::Task<bool> AnalyticsService::logEvent(QString name, QVariantMap params)
{
    if (!state().http || !state().preferences)
        co_return false;
    const QString clientId = co_await ClientIdManager::getClientId();
    Json body = Json::object();
    body["client_id"] = toStd(clientId);
    // The user is read for each event, so a change made by setUser shows from the next event on.
    // None or an empty id leaves the key out.
    if (const auto &userId = state().userId; userId && !userId->isEmpty())
        body["user_id"] = toStd(*userId);
    if (const auto &email = state().email) {
        Json value = Json::object();
        value["value"] = toStd(*email);
        body["user_properties"] = Json::object({{"email", value}});
    }
    Json event = Json::object();
    event["name"] = toStd(name);
    // An event without parameters still carries an empty "params" object.
    event["params"] = params.isEmpty() ? Json::object() : fromVariant(params);
    body["events"] = Json::array({event});

    QUrl url(state().config.url);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("measurement_id"), state().config.measurementId);
    query.addQueryItem(QStringLiteral("api_secret"), state().config.apiSecret);
    // Replaces any query already present in the configured address.
    url.setQuery(query);
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = dumpJson(body, -1);
    request.timeout = std::chrono::seconds(30);
    // Read again after the wait: a reset in between drops the event.
    HttpClient *const client = state().http;
    if (!client)
        co_return false;
    const HttpResult result = co_await client->send(std::move(request));
    // True means that some reply arrived, whatever its status.
    co_return result.answered();
}

QCoro::Task<bool> AnalyticsService::trackScreenView()
{
    co_return co_await logEvent(QStringLiteral("screenName"));
}

QCoro::Task<bool> AnalyticsService::trackAppOpen()
{
    co_return co_await logEvent(QStringLiteral("app_open"));
}

QCoro::Task<bool> AnalyticsService::trackAppStart()
{
    QVariantMap params;
    // The start time in milliseconds, sent as text, serves as the session id.
    params.insert(QStringLiteral("session_id"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    params.insert(QStringLiteral("engagement_time_msec"), 1);
    co_return co_await logEvent(QStringLiteral("session_start"), params);
}

QCoro::Task<bool> AnalyticsService::trackAppExit()
{
    co_return co_await logEvent(QStringLiteral("app_remove"));
}

// The posts run one after the other, so the session start goes out before the app-open event.
// Their results are ignored: a failed first post does not stop the second.
QCoro::Task<> AnalyticsService::startSession()
{
    co_await trackAppStart();
    co_await trackAppOpen();
}

QCoro::Task<> AnalyticsService::endSession()
{
    co_await trackAppExit();
}

} // namespace zorv
