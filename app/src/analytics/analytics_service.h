#pragma once

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

namespace zorv {

class HttpClient;
class PreferencesStore;

struct Ga4Config {
    // Settings "ga4_url", "ga4_measurement_id" and "ga4_api_secret".
    QString url = QStringLiteral("https://www.google-analytics.com/mp/collect");
    QString measurementId;
    QString apiSecret;
};

// The GA4 client id: "ga_client_id" in the preferences, a UUID v4 made on first use. Empty while
// the sender is not configured.
class ClientIdManager
{
public:
    static QCoro::Task<QString> getClientId();
};

// Single events to the GA4 Measurement Protocol, sent at once. Until configure() (and after
// reset()) events are dropped: nothing is sent and logEvent answers false.
class AnalyticsService
{
public:
    // The caller keeps ownership of `preferences` (the client id's store) and `http`; both stay
    // alive until the next configure() or reset().
    static void configure(Ga4Config config, PreferencesStore &preferences, HttpClient &http);
    // Forgets the configuration and the user.
    static void reset();
    // The client id's store; null while not configured.
    [[nodiscard]] static PreferencesStore *preferences();
    // The signed-in user that events name ("user_id", and the e-mail as a user property); both
    // none when signed out. The shell tells it on every session change.
    static void setUser(std::optional<QString> userId, std::optional<QString> email);

    // False when the post failed in transit; the reply itself is not read. Never throws.
    static QCoro::Task<bool> logEvent(QString name, QVariantMap params = {});
    static QCoro::Task<bool> trackScreenView();
    static QCoro::Task<bool> trackAppOpen();
    static QCoro::Task<bool> trackAppStart();
    static QCoro::Task<bool> trackAppExit();
    static QCoro::Task<> startSession();
    static QCoro::Task<> endSession();
};

} // namespace zorv
