#pragma once

#include "net/http_client.h"
#include "core/json.h"

#include <QList>
#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace zorv::test {

// One loopback stand-in from tools/ (a Python script), started on a free port for a test's life.
class StandIn
{
public:
    // `script`: relative to the tools folder, e.g. "account_api/account_api.py".
    explicit StandIn(QString script);
    ~StandIn();
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    bool start();
    // Ends the stand-in process (a server that went down); start() brings up a new one.
    void stop();
    [[nodiscard]] quint16 port() const { return _port; }
    [[nodiscard]] QString url(const QString &path = {}) const;

    // "/__control/<name>" (blocking, for test set-up).
    Json control(const QByteArray &method, const QString &name, const Json &body = Json());
    void reset() { control("POST", QStringLiteral("reset"), Json::object()); }
    void script(const Json &rule) { control("POST", QStringLiteral("script"), rule); }
    // Recorded requests, optionally only those of one method and path (without the API prefix).
    [[nodiscard]] QList<Json> requests(const QString &method = {}, const QString &path = {});

private:
    QString _script;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
};

// A blocking HTTP call for test set-up and the fake browser.
struct PlainReply {
    int status = 0;
    QByteArray body;
    QByteArray location;
};
PlainReply plainRequest(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                        const QList<QPair<QByteArray, QByteArray>> &headers = {});

// The ambient client of the tests: records the time-out each request asked for and waits at most
// `cap`, so that a 10-second time-out can be exercised in a fraction of a second.
class CappedTimeoutClient : public HttpClient
{
public:
    explicit CappedTimeoutClient(std::chrono::milliseconds cap)
        : _cap(cap)
    {
    }
    QCoro::Task<HttpResult> send(HttpRequest request) override;

    QList<std::chrono::milliseconds> requestedTimeouts;
    QList<QUrl> urls;

private:
    std::chrono::milliseconds _cap;
};

// QCoro::waitFor never returns when the awaited coroutine throws, so tests await throwing
// operations through this.
template <typename T>
struct Caught {
    std::optional<T> value;
    bool threw = false;
    QString what;
};

template <typename T>
QCoro::Task<Caught<T>> catching(QCoro::Task<T> task)
{
    Caught<T> out;
    try {
        out.value = co_await std::move(task);
    } catch (const std::exception &e) {
        out.threw = true;
        out.what = QString::fromUtf8(e.what());
    }
    co_return out;
}

// A free loopback port (bound and released).
quint16 freePort();

} // namespace zorv::test
