#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace zorv {

class HttpClient;
class PreferencesStore;

// What the IP-geolocation service answers. Reading is strict: a value of the wrong kind under any
// key makes the answer unreadable.
struct IpLocationData {
    QString ip;
    bool isEuMember = false;
    QString callingCode;
    QString currencyCode;
    QString continent;
    QString country;
    QString countryCode;
    QString state;
    QString city;
    double latitude = 0.0;
    double longitude = 0.0;
    QString zip;
    QString timezone;
    QString localTime;
    qint64 localTimeUnix = 0;
    bool isDst = false;

    // Throws std::runtime_error when unreadable.
    [[nodiscard]] static IpLocationData fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
};

struct IpApiConfig {
    // Settings "ip_lookup_url" and "ip_lookup_api_key".
    QString url = QStringLiteral("https://api.ipgeolocation.zorv.studio/v1/lookup");
    QString apiKey;
};

// One lookup of the machine's public-IP location per run, cached for good in the preferences
// ("ip_location_cache") once an answer has a country. Concurrent callers share one lookup.
class IpApiService : public QObject
{
    Q_OBJECT

public:
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // Both required and not owned: `preferences` holds the cached location, `http` sends the lookup.
    IpApiService(IpApiConfig config, PreferencesStore *preferences, HttpClient *http, QObject *parent = nullptr);

    // The pending or finished lookup; nullopt when no location could be found.
    QCoro::Task<std::optional<IpLocationData>> getCurrentIpInfo();
    // Looks the location up and hands it to Amplitude; for AmplitudeAnalytics::waitForLocation.
    QCoro::Task<> lookupAndApplyToAnalytics();

    // The pauses between attempts (2 s, 5 s); tests replace them.
    void setSleeper(Sleeper sleeper) { _sleep = std::move(sleeper); }

    static constexpr const char *cacheKey = "ip_location_cache";

signals:
    void lookupFinished();

private:
    QCoro::Task<std::optional<IpLocationData>> loadCurrentIpInfo();

    IpApiConfig _config;
    PreferencesStore *_preferences;
    HttpClient *_http;
    Sleeper _sleep;
    std::optional<IpLocationData> _memory;
    bool _pending = false;
    std::optional<IpLocationData> _lastResult;
};

} // namespace zorv
