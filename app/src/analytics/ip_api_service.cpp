/*
 * Finds the machine's location by its public IP and passes city and country to the Amplitude
 * client. A request is answered from memory, then from the preferences, and only then from the
 * network with up to three attempts. A call that arrives while another is running waits for its
 * signal and takes the shared result. An answer is accepted only if it can be read and names a
 * country, and it then fills both caches.
 */
#include "analytics/ip_api_service.h"

#include "net/http_client.h"
#include "core/preferences_store.h"
#include "analytics/amplitude_analytics.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QPointer>

#include <stdexcept>

namespace zorv {

using namespace std::chrono_literals;

namespace {

// Returns a reference into `object` or to `fallback` itself, so the fallback must outlive the
// result; a temporary would dangle. The callers therefore pass static values.
const Json &member(const Json &object, const char *key, const Json &fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

// A missing key and a null both read as empty text. Another kind throws with the key's name: a
// "city" of 5 gives "wrong kind under city". The three readers below follow the same pattern with
// their own defaults.
QString readText(const Json &object, const char *key)
{
    static const Json absent = "";
    const Json &v = member(object, key, absent);
    if (v.is_null())
        return {};
    if (!v.is_string())
        throw std::runtime_error(std::string("wrong kind under ") + key);
    return toQt(v.get<std::string>());
}

bool readBool(const Json &object, const char *key)
{
    static const Json absent = false;
    const Json &v = member(object, key, absent);
    if (v.is_null())
        return false;
    if (!v.is_boolean())
        throw std::runtime_error(std::string("wrong kind under ") + key);
    return v.get<bool>();
}

double readReal(const Json &object, const char *key)
{
    static const Json absent = 0.0;
    const Json &v = member(object, key, absent);
    if (v.is_null())
        return 0.0;
    // Whole numbers pass too: a latitude of 52 reads as 52.0.
    if (!v.is_number())
        throw std::runtime_error(std::string("wrong kind under ") + key);
    return v.get<double>();
}

qint64 readInt(const Json &object, const char *key)
{
    static const Json absent = 0;
    const Json &v = member(object, key, absent);
    if (v.is_null())
        return 0;
    // Stricter than readReal: a number written with a fraction, such as 3.0, is refused.
    if (!v.is_number_integer())
        throw std::runtime_error(std::string("wrong kind under ") + key);
    return v.get<qint64>();
}

} // namespace

IpLocationData IpLocationData::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("not an object");
    IpLocationData d;
    d.ip = readText(json, "ip");
    static const Json emptyObject = Json::object();
    // A missing "location" leaves the defaults, including an empty country, which the lookup then
    // rejects. A null one throws, unlike a null value inside it.
    const Json &location = member(json, "location", emptyObject);
    if (!location.is_object())
        throw std::runtime_error("location is not an object");
    d.isEuMember = readBool(location, "is_eu_member");
    d.callingCode = readText(location, "calling_code");
    d.currencyCode = readText(location, "currency_code");
    d.continent = readText(location, "continent");
    d.country = readText(location, "country");
    d.countryCode = readText(location, "country_code");
    d.state = readText(location, "state");
    d.city = readText(location, "city");
    d.latitude = readReal(location, "latitude");
    d.longitude = readReal(location, "longitude");
    d.zip = readText(location, "zip");
    d.timezone = readText(location, "timezone");
    d.localTime = readText(location, "local_time");
    d.localTimeUnix = readInt(location, "local_time_unix");
    d.isDst = readBool(location, "is_dst");
    return d;
}

// Writes the same keys and nesting that fromJson reads, because the cached text goes back through
// it. A key renamed on one side only would silently read as its default.
Json IpLocationData::toJson() const
{
    Json location = Json::object();
    location["is_eu_member"] = isEuMember;
    location["calling_code"] = toStd(callingCode);
    location["currency_code"] = toStd(currencyCode);
    location["continent"] = toStd(continent);
    location["country"] = toStd(country);
    location["country_code"] = toStd(countryCode);
    location["state"] = toStd(state);
    location["city"] = toStd(city);
    location["latitude"] = latitude;
    location["longitude"] = longitude;
    location["zip"] = toStd(zip);
    location["timezone"] = toStd(timezone);
    location["local_time"] = toStd(localTime);
    location["local_time_unix"] = localTimeUnix;
    location["is_dst"] = isDst;
    Json out = Json::object();
    out["ip"] = toStd(ip);
    out["location"] = location;
    return out;
}

IpApiService::IpApiService(IpApiConfig config, PreferencesStore *preferences, HttpClient *http, QObject *parent)
    : QObject(parent)
    , _config(std::move(config))
    , _preferences(preferences)
    , _http(http)
    , _sleep([](std::chrono::milliseconds d) { return QCoro::sleepFor(d); })
{
    Q_ASSERT(_preferences && _http);
}

QCoro::Task<std::optional<IpLocationData>> IpApiService::getCurrentIpInfo()
{
    // Joins the running lookup instead of sending a second request.
    if (_pending) {
        co_await qCoro(this, &IpApiService::lookupFinished);
        co_return std::optional<IpLocationData>(_lastResult);  // a copy: QCoro moves lvalues out
    }
    _pending = true;
    // The service may be deleted during the lookup; the local result can still be returned then,
    // but no member may be touched.
    QPointer<IpApiService> self(this);
    std::optional<IpLocationData> result = co_await loadCurrentIpInfo();
    if (self) {
        // The flag and the result are set before the signal, because a resumed waiter reads
        // _lastResult.
        self->_pending = false;
        self->_lastResult = result;
        emit self->lookupFinished();
    }
    co_return result;
}

// A failed lookup leaves _memory empty, so a later call goes through the sources again.
QCoro::Task<std::optional<IpLocationData>> IpApiService::loadCurrentIpInfo()
{
    if (_memory)
        co_return std::optional<IpLocationData>(_memory);  // a copy: the cache must stay filled
    if (const auto cached = _preferences->getString(QString::fromLatin1(cacheKey))) {
        try {
            const auto json = parseJson(cached->toUtf8());
            if (!json)
                co_return std::nullopt;
            IpLocationData data = IpLocationData::fromJson(*json);
            // A cached entry without a country is not used, and the lookup goes on to the network.
            if (!data.country.isEmpty()) {
                _memory = data;
                co_return data;
            }
        } catch (const std::exception &) {
            co_return std::nullopt;  // an unreadable cache ends this start's lookup
        }
    }
    QPointer<IpApiService> self(this);
    // The first attempt starts at once, the second 2 s after a failure and the third 5 s after the
    // next. If all three run into the 10 s timeout, the lookup takes about 10 + 2 + 10 + 5 + 10 =
    // 37 s.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt == 2)
            co_await _sleep(2s);
        else if (attempt == 3)
            co_await _sleep(5s);
        // Checked after each wait, since the configuration and the service pointers belong to an
        // object that may be gone.
        if (!self)
            co_return std::nullopt;
        Json body = Json::object();
        body["key"] = toStd(_config.apiKey);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(_config.url);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = dumpJson(body, -1);
        request.timeout = 10s;
        const HttpResult http = co_await _http->send(std::move(request));
        if (!self)
            co_return std::nullopt;
        if (!http.answered() || http.httpStatus != 200)
            continue;
        try {
            const auto json = parseJson(http.body);
            if (!json)
                continue;
            IpLocationData data = IpLocationData::fromJson(*json);
            // An answer without a country is retried like a failed request and is not cached.
            if (data.country.isEmpty())
                continue;
            // Both caches are filled before `data` is returned, since co_return may move from it.
            _memory = data;
            _preferences->setString(QString::fromLatin1(cacheKey), QString::fromUtf8(dumpJson(data.toJson(), -1)));
            co_return data;
        } catch (const std::exception &) {
            continue;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> IpApiService::lookupAndApplyToAnalytics()
{
    const std::optional<IpLocationData> location = co_await getCurrentIpInfo();
    // Without a location, Amplitude keeps what it had. When this task is the one given to
    // waitForLocation, the values are set before uploads are released, so the held events can
    // still receive them.
    if (location)
        AmplitudeAnalytics::setLocation(location->city, location->country);
}

} // namespace zorv
