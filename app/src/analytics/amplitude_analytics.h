#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace zorv {

class HttpClient;

struct AmplitudeConfig {
    // The HTTP API v2 address and the project key: settings "amplitude_url" and "amplitude_api_key".
    QString url = QStringLiteral("https://api2.amplitude.com/2/httpapi");
    QString apiKey;
    // The computer name followed by the user name; nullopt when it cannot be read.
    std::function<std::optional<QString>()> deviceInfo;
    QString appVersion;  // without the build number; empty: the application's version cut to three parts
    int batchSize = 10;
    std::chrono::milliseconds flushInterval{30000};
    // Our own limit, so that a stuck upload cannot hold the queue for ever.
    std::chrono::milliseconds requestTimeout{30000};
};

// Batches product events and uploads them to Amplitude: at 10 queued events, on every 30-second
// tick, never while the location lookup is pending. A rejected batch is dropped; a batch that
// fails in transit goes back to the front of the queue.
class AmplitudeHttpClient : public QObject
{
    Q_OBJECT

public:
    // `http` is required and not owned; it outlives this client.
    AmplitudeHttpClient(AmplitudeConfig config, HttpClient *http, QObject *parent = nullptr);

    // Device id, session id and the periodic flush.
    void initialize();

    QCoro::Task<> track(QString eventType, QVariantMap eventProperties = {}, QVariantMap userProperties = {});
    void setUserId(const QString &userId);
    void clearUserId();
    void setLocation(const QString &city, const QString &country);
    // Holds uploads until `pending` completes, successfully or not.
    QCoro::Task<> waitForLocation(QCoro::Task<> pending);
    // True when the queue was empty or the batch was accepted.
    QCoro::Task<bool> flush();
    // The periodic timer's work.
    void onFlushTick();

    [[nodiscard]] std::optional<QString> deviceId() const { return _deviceId; }
    [[nodiscard]] std::optional<QString> userId() const { return _userId; }
    [[nodiscard]] std::optional<QString> sessionId() const { return _sessionId; }
    [[nodiscard]] bool waitingForLocation() const { return _waitingForLocation; }
    [[nodiscard]] qsizetype queued() const { return static_cast<qsizetype>(_queue.size()); }
    [[nodiscard]] const QTimer &flushTimer() const { return _timer; }

    [[nodiscard]] Json buildEvent(const QString &eventType, const QVariantMap &eventProperties,
                                  const QVariantMap &userProperties) const;
    // 16 lowercase hexadecimal characters from the system's secure random source.
    [[nodiscard]] static QString randomId();

private:
    AmplitudeConfig _config;
    HttpClient *_http;
    std::optional<QString> _deviceId;
    std::optional<QString> _userId;
    std::optional<QString> _sessionId;
    std::optional<QString> _country;
    std::optional<QString> _city;
    bool _waitingForLocation = false;
    std::deque<Json> _queue;
    QTimer _timer;
};

// The process's Amplitude client. Every operation does nothing until `initialize` has run.
class AmplitudeAnalytics
{
public:
    static void initialize(AmplitudeConfig config, HttpClient *http);
    [[nodiscard]] static AmplitudeHttpClient *client();
    // Forgets the client (tests).
    static void reset();

    static QCoro::Task<> track(QString eventType, QVariantMap properties = {});
    // Started without waiting.
    static void trackDetached(const QString &eventType, const QVariantMap &properties = {});
    static QCoro::Task<> identify(QVariantMap userProperties);
    static void setUserId(const QString &userId);
    // On sign-out, so that later events do not carry the previous user's id.
    static void clearUserId();
    static void setLocation(const QString &city, const QString &country);
    static void waitForLocation(QCoro::Task<> pending);
};

} // namespace zorv
