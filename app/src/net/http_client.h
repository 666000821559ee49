#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace zorv {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;  // nullopt: no body at all
    // Zero: no time-out of our own.
    std::chrono::milliseconds timeout{30000};
    // The longest body read back; a longer answer is cut off and fails (Failure::Other), so a
    // broken or hostile server cannot fill memory. Plenty for any JSON reply of ours.
    qint64 maxBodyBytes = 4 << 20;
};

// What came back. A failure is a value, never an exception.
struct HttpResult {
    enum class Failure {
        None,     // the server answered (any HTTP status)
        Timeout,  // no complete answer within the request's time-out
        Network,  // socket level: refused, reset, host not found
        Other,    // anything else (protocol, TLS, an aborted request)
    };
    Failure failure = Failure::None;
    int httpStatus = 0;  // 0 when the server did not answer
    QByteArray body;
    QString errorText;
    bool connectionRefused = false;
    bool bodyTooLarge = false;  // the answer passed the request's maxBodyBytes

    [[nodiscard]] bool answered() const { return failure == Failure::None; }
};

// The HTTP client of the API repositories, the session renewal and analytics. Every instance sends
// through the process's one QNetworkAccessManager. A process may install an ambient client that
// every repository made afterwards uses (tests install one that records or rewrites requests).
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject *parent = nullptr);

    // The ambient client when installed, else nullptr. The installer keeps ownership.
    [[nodiscard]] static HttpClient *ambient();
    static void setAmbient(HttpClient *client);
    // The ambient client, else a new client owned by `owner`.
    [[nodiscard]] static HttpClient *ambientOr(QObject *owner);

    [[nodiscard]] static QNetworkAccessManager *networkAccess();

    virtual QCoro::Task<HttpResult> send(HttpRequest request);
};

} // namespace zorv
