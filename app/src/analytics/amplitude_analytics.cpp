/*
 * Queues product events as JSON and posts them to Amplitude in batches. An event is built when it
 * is tracked, with the ids, location and time of that moment, and waits in memory until a full
 * batch or a timer tick starts an upload. The static functions at the end pass their calls to one
 * process-wide client when it exists. Coroutines that touch the client after a wait hold a guarded
 * pointer to it, since it can be deleted meanwhile.
 */
#include "analytics/amplitude_analytics.h"

#include "net/http_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QSysInfo>

namespace zorv {

namespace {

// Owned here: initialize and reset delete it, and the events still in its queue go with it.
AmplitudeHttpClient *g_client = nullptr;

QString versionWithoutBuild(const QString &version)
{
    const QStringList parts = version.split(u'.');
    return parts.size() > 3 ? parts.mid(0, 3).join(u'.') : version;
}

} // namespace

AmplitudeHttpClient::AmplitudeHttpClient(AmplitudeConfig config, HttpClient *http, QObject *parent)
    : QObject(parent)
    , _config(std::move(config))
    , _http(http)
{
    Q_ASSERT(_http);
    if (_config.appVersion.isEmpty())
        _config.appVersion = versionWithoutBuild(QCoreApplication::applicationVersion());
    connect(&_timer, &QTimer::timeout, this, &AmplitudeHttpClient::onFlushTick);
}

QString AmplitudeHttpClient::randomId()
{
    const quint64 value = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
}

void AmplitudeHttpClient::initialize()
{
    std::optional<QString> info;
    // The callback comes from the configuration, so a throw counts as no device information and a
    // random id takes over.
    try {
        info = _config.deviceInfo ? _config.deviceInfo() : std::nullopt;
    } catch (...) {
        info.reset();
    }
    // The device id gets at least five characters, the same minimum as user ids: a name such as
    // "PC1" gains 16 random digits and ends up with 19 characters.
    if (!info)
        _deviceId = randomId();
    else if (info->size() < 5)
        _deviceId = *info + randomId();
    else
        _deviceId = *info;
    // The session is identified by its start time in milliseconds; buildEvent turns the text back
    // into a number.
    _sessionId = QString::number(QDateTime::currentMSecsSinceEpoch());
    _timer.setInterval(_config.flushInterval);
    _timer.start();
}

void AmplitudeHttpClient::onFlushTick()
{
    if (!_queue.empty())
        flush();
}

// An id under five characters is ignored and leaves the current one in place.
void AmplitudeHttpClient::setUserId(const QString &userId)
{
    if (userId.size() >= 5)
        _userId = userId;
}

void AmplitudeHttpClient::clearUserId()
{
    _userId.reset();
}

// An empty part keeps the earlier value, so a lookup that knows only the country does not erase
// the city.
void AmplitudeHttpClient::setLocation(const QString &city, const QString &country)
{
    if (!city.isEmpty())
        _city = city;
    if (!country.isEmpty())
        _country = country;
}

Json AmplitudeHttpClient::buildEvent(const QString &eventType, const QVariantMap &eventProperties,
                                     const QVariantMap &userProperties) const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Json event = Json::object();
    event["event_type"] = toStd(eventType);
    event["time"] = now;
    // Eight random digits tell apart events of the same millisecond. A batch that is put back in
    // the queue keeps these ids, so Amplitude can recognise an event it has already received.
    event["insert_id"] = toStd(QStringLiteral("%1_%2").arg(now).arg(randomId().left(8)));
    if (_deviceId)
        event["device_id"] = toStd(*_deviceId);
    if (_userId)
        event["user_id"] = toStd(*_userId);
    if (_sessionId)
        event["session_id"] = _sessionId->toLongLong();
    if (_country)
        event["country"] = toStd(*_country);
    if (_city)
        event["city"] = toStd(*_city);
    if (!eventProperties.isEmpty())
        event["event_properties"] = fromVariant(eventProperties);
    if (!userProperties.isEmpty())
        event["user_properties"] = fromVariant(userProperties);
    event["platform"] = "Windows";
    event["os_name"] = "windows";
    event["os_version"] = toStd(QSysInfo::productVersion());
    event["app_version"] = toStd(_config.appVersion);
    event["language"] = toStd(QLocale::system().name());
    return event;
}

QCoro::Task<> AmplitudeHttpClient::track(QString eventType, QVariantMap eventProperties, QVariantMap userProperties)
{
    _queue.push_back(buildEvent(eventType, eventProperties, userProperties));
    // While uploads are held the queue can grow past batchSize; the next flush that goes through
    // sends all of it in one request.
    if (static_cast<int>(_queue.size()) >= _config.batchSize)
        co_await flush();
}

QCoro::Task<> AmplitudeHttpClient::waitForLocation(QCoro::Task<> pending)
{
    QPointer<AmplitudeHttpClient> self(this);
    // A QCoro task runs at once up to its first wait, so uploads are already held when the caller
    // gets control back. Clearing the flag later sends nothing by itself: held events leave with
    // the next tick or full batch.
    _waitingForLocation = true;
    try {
        co_await std::move(pending);
    } catch (...) {
        // A failed lookup only means events go without a location.
    }
    if (self)
        self->_waitingForLocation = false;
}

QCoro::Task<bool> AmplitudeHttpClient::flush()
{
    if (_queue.empty())
        co_return true;
    if (_waitingForLocation)
        co_return false;
    // The queue is emptied before the wait, so events tracked meanwhile collect separately and a
    // second flush cannot send this batch again.
    std::vector<Json> batch(_queue.begin(), _queue.end());
    _queue.clear();
    // Events tracked before the location was known get it now; values they already carry stay.
    for (Json &event : batch) {
        if (_country && !event.contains("country"))
            event["country"] = toStd(*_country);
        if (_city && !event.contains("city"))
            event["city"] = toStd(*_city);
    }
    Json body = Json::object();
    body["api_key"] = toStd(_config.apiKey);
    body["events"] = Json(batch);

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(_config.url);
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
    request.body = dumpJson(body, -1);
    request.timeout = _config.requestTimeout;
    QPointer<AmplitudeHttpClient> self(this);
    const HttpResult http = co_await _http->send(std::move(request));
    if (!self)
        co_return false;
    const auto reply = http.answered() ? parseJson(http.body) : std::nullopt;
    // A 200 whose body cannot be parsed also counts as lost and is retried. Any other answered
    // status falls through, and the batch is dropped.
    if (!http.answered() || (http.httpStatus == 200 && !reply)) {
        // In transit: the batch goes back ahead of what was tracked meanwhile.
        self->_queue.insert(self->_queue.begin(), batch.begin(), batch.end());
        co_return false;
    }
    co_return http.httpStatus == 200 && reply->is_object() && reply->contains("code")
        && jsonToInt((*reply)["code"]) == 200;
}

void AmplitudeAnalytics::initialize(AmplitudeConfig config, HttpClient *http)
{
    delete g_client;
    g_client = new AmplitudeHttpClient(std::move(config), http);
    g_client->initialize();
}

AmplitudeHttpClient *AmplitudeAnalytics::client()
{
    return g_client;
}

void AmplitudeAnalytics::reset()
{
    delete g_client;
    g_client = nullptr;
}

QCoro::Task<> AmplitudeAnalytics::track(QString eventType, QVariantMap properties)
{
    if (!g_client)
        co_return;
    co_await g_client->track(eventType, properties);
}

void AmplitudeAnalytics::trackDetached(const QString &eventType, const QVariantMap &properties)
{
    // The returned task is discarded; a QCoro task runs on without its handle.
    if (g_client)
        g_client->track(eventType, properties);
}

QCoro::Task<> AmplitudeAnalytics::identify(QVariantMap userProperties)
{
    if (!g_client)
        co_return;
    co_await g_client->track(QStringLiteral("$identify"), {}, userProperties);
}

void AmplitudeAnalytics::setUserId(const QString &userId)
{
    if (g_client)
        g_client->setUserId(userId);
}

void AmplitudeAnalytics::clearUserId()
{
    if (g_client)
        g_client->clearUserId();
}

void AmplitudeAnalytics::setLocation(const QString &city, const QString &country)
{
    if (g_client)
        g_client->setLocation(city, country);
}

void AmplitudeAnalytics::waitForLocation(QCoro::Task<> pending)
{
    if (g_client)
        g_client->waitForLocation(std::move(pending));
}

} // namespace zorv
