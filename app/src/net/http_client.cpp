/*
 * Sends HTTP requests through one network manager shared by the process and turns every outcome
 * into an HttpResult value. `send` suspends until the reply finishes, runs out of time or outgrows
 * its limit, then sorts the outcome in a fixed order: too large, timed out, answered with a
 * status, failed without one. The ambient client is a bare process-wide pointer that `ambientOr`
 * consults when it is called, so changing it later does not affect clients already handed out.
 */
#include "net/http_client.h"

#include "core/signal_wait.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace zorv {

namespace {

HttpClient *g_ambient = nullptr;

// Deletion goes through the event loop because a reply must not be destroyed while one of its own
// signals is still being delivered, and `send` can resume from `finished`.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

// Qt numbers connection-level failures 1-99 (refused, closed, host not found, temporary failure)
// and proxy failures 101-199; the rest are protocol or content errors.
bool isSocketLevel(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    // Qt gives a cancelled operation the code 5, which lies inside 1-99, so it has to be ruled out
    // before the range test.
    if (error == QNetworkReply::OperationCanceledError)
        return false;
    return (code >= 1 && code <= 99) || (code >= 101 && code <= 199);
}

} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
}

HttpClient *HttpClient::ambient()
{
    return g_ambient;
}

void HttpClient::setAmbient(HttpClient *client)
{
    g_ambient = client;
}

HttpClient *HttpClient::ambientOr(QObject *owner)
{
    return g_ambient ? g_ambient : new HttpClient(owner);
}

QNetworkAccessManager *HttpClient::networkAccess()
{
    // One manager for the process; it lives until the process ends (like the repositories).
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager();
    return manager;
}

QCoro::Task<HttpResult> HttpClient::send(HttpRequest request)
{
    QNetworkRequest netRequest(request.url);
    for (const auto &[name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    // A 3xx answer is returned to the caller with its own status instead of being followed.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::ManualRedirectPolicy);

    // A present but empty body still takes the overload with data; only nullopt selects the one
    // without.
    const QByteArray body = request.body.value_or(QByteArray());
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        request.body ? networkAccess()->sendCustomRequest(netRequest, request.method, body)
                     : networkAccess()->sendCustomRequest(netRequest, request.method));

    // Watched while it arrives: the reply buffers everything until it is read.
    const qint64 maxBody = std::max<qint64>(request.maxBodyBytes, 0);
    // Shared between this coroutine and the slot, because the reply, and with it the connection,
    // outlives the coroutine frame until its deferred deletion.
    const auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply *watched = reply.get();
    const auto checkSize = [watched, maxBody, tooLarge] {
        // Without a Content-Length the value converts to 0 and only the buffered bytes count. With
        // a limit of 4194304, an announced 5000000 aborts as soon as the headers arrive.
        const QVariant announced = watched->header(QNetworkRequest::ContentLengthHeader);
        if (*tooLarge || (watched->bytesAvailable() <= maxBody && announced.toLongLong() <= maxBody))
            return;
        *tooLarge = true;
        // The flag is set first because `abort` emits signals synchronously, and a nested call
        // must return at once.
        watched->abort();
    };
    QObject::connect(watched, &QNetworkReply::metaDataChanged, watched, checkSize);
    QObject::connect(watched, &QNetworkReply::readyRead, watched, checkSize);

    bool finished = reply->isFinished();
    if (!finished && request.timeout.count() > 0)
        finished = co_await signalWithin(reply.get(), &QNetworkReply::finished, request.timeout);
    else if (!finished)
        finished = co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds{-1});

    HttpResult result;
    // Checked before the status: an aborted reply has finished and may already carry a 200, which
    // would otherwise pass as a complete answer.
    if (*tooLarge) {
        result.failure = HttpResult::Failure::Other;
        result.bodyTooLarge = true;
        result.errorText = QStringLiteral("the answer is longer than %1 bytes").arg(maxBody);
        co_return result;
    }
    if (!finished) {
        reply->abort();
        result.failure = HttpResult::Failure::Timeout;
        result.errorText = QStringLiteral("no answer within %1 ms").arg(request.timeout.count());
        co_return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // Any HTTP answer, also 4xx/5xx, is an answer: the caller reads its status and body.
        result.httpStatus = status.toInt();
        result.body = reply->readAll();
        co_return result;
    }
    result.errorText = reply->errorString();
    result.connectionRefused = reply->error() == QNetworkReply::ConnectionRefusedError;
    result.failure = isSocketLevel(reply->error()) ? HttpResult::Failure::Network
                                                  : HttpResult::Failure::Other;
    co_return result;
}

} // namespace zorv
