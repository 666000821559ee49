/*
 * Carries the browser side of a Google sign-in: it makes the one-time PKCE values, builds the
 * consent address and receives the redirect on a loopback port. The listener must be listening,
 * and waitForCallback must have stored the expected state, before the browser comes back, since a
 * callback without a matching state is refused. Connections pass from onConnection to onReadable,
 * and settle records the single outcome that ends the wait. Timeout and close go through settle
 * too, so whichever comes first wins.
 */
#include "account/google_sign_in.h"

#include "account/auth_repository.h"
#include "net/http_client.h"
#include "core/preferences_store.h"
#include "analytics/amplitude_analytics.h"
#include "core/session_diagnostics.h"
#include "core/same_secret.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace zorv {

using namespace std::chrono_literals;

// ---- browser, PKCE, consent URL, callback page ----

bool DesktopBrowserLauncher::canOpen(const QUrl &url)
{
    // Judges the address alone; whether a browser really starts is known only from open.
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http");
}

bool DesktopBrowserLauncher::open(const QUrl &url, QString *error)
{
    if (QDesktopServices::openUrl(url))
        return true;
    if (error)
        *error = QStringLiteral("the desktop could not open the address");
    return false;
}

QString PkceValues::randomVerifier()
{
    // 128 bytes encode to 171 base64url characters, cut to 128, the longest verifier PKCE allows.
    // fillRange writes 32-bit words, here 32 of them, so the size must stay a multiple of 4 or the
    // last bytes would remain uninitialized.
    QByteArray bytes(128, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QByteArray encoded = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(encoded.left(128));
}

QString PkceValues::challengeFor(const QString &verifier)
{
    // The hash covers the verifier's text, not the bytes it encodes. The 32-byte digest becomes 43
    // characters.
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

PkceValues PkceValues::generate()
{
    PkceValues values;
    values.codeVerifier = randomVerifier();
    values.codeChallenge = challengeFor(values.codeVerifier);
    // A separate draw, because the state travels openly in the consent address while the verifier
    // is kept back and only its challenge is sent.
    values.state = randomVerifier();
    return values;
}

QUrl googleConsentUrl(const GoogleOAuthConfig &config, const QString &redirectUri, const PkceValues &pkce)
{
    QUrl url(config.authorizationUrl);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), config.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("code_challenge"), pkce.codeChallenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), pkce.state);
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
    // Encode fully so that ':' and '/' of the redirect address cannot be read as URL structure.
    QString encoded;
    // Values are read fully decoded so that they are encoded exactly once: "openid email profile"
    // becomes "openid%20email%20profile". Keys are not encoded, so they must stay plain words.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += u'&';
        encoded += key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

QByteArray googleCallbackPage(const QString &error)
{
    const bool failed = !error.isEmpty();
    const QString heading = failed ? QStringLiteral("Login Failed") : QStringLiteral("Login Successful!");
    const QString paragraph = failed ? QStringLiteral("Error: ") + error.toHtmlEscaped()
                                     : QStringLiteral("Please return to the app.");
    // Both texts go into one arg call, which replaces in a single pass; with chained calls a "%2"
    // inside the first text would be taken for a placeholder.
    const QString page = QStringLiteral(
                             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Login Complete</title></head>"
                             "<body><h1>%1</h1><p>%2</p><script>window.close();</script></body></html>")
                             .arg(heading, paragraph);
    return page.toUtf8();
}

// ---- loopback listener ----

GoogleCallbackListener::GoogleCallbackListener(QObject *parent)
    : QObject(parent)
    , _server(new QTcpServer(this))
{
    _idle.setSingleShot(true);
    connect(&_idle, &QTimer::timeout, this, [this] {
        Outcome outcome;
        outcome.kind = Outcome::Kind::TimedOut;
        settle(outcome);
    });
    connect(_server, &QTcpServer::newConnection, this, &GoogleCallbackListener::onConnection);
}

GoogleCallbackListener::~GoogleCallbackListener() = default;

bool GoogleCallbackListener::listen(quint16 port)
{
    return _server->listen(QHostAddress::LocalHost, port);
}

quint16 GoogleCallbackListener::port() const
{
    return _server->serverPort();
}

void GoogleCallbackListener::close()
{
    // The server closes first so that no new connection joins while the held ones go. Each drop
    // removes its socket from _open, which ends the loop.
    _server->close();
    while (!_open.isEmpty())
        drop(_open.constFirst());
    Outcome outcome;
    outcome.kind = Outcome::Kind::Closed;
    settle(outcome);
}

void GoogleCallbackListener::settle(Outcome outcome)
{
    // The first outcome stays: a close after a received callback does not overwrite it. Nothing
    // resets _outcome, so one listener serves one sign-in.
    if (_outcome)
        return;
    _idle.stop();
    _outcome = std::move(outcome);
    emit settled();
}

QCoro::Task<GoogleCallbackListener::Outcome> GoogleCallbackListener::waitForCallback(
    QString expectedState, std::chrono::milliseconds idleTimeout)
{
    _expectedState = std::move(expectedState);
    // If the outcome is already there, settled has been emitted and will not come again, so
    // waiting for it would hang.
    if (!_outcome) {
        _idle.start(idleTimeout);
        co_await qCoro(this, &GoogleCallbackListener::settled);
    }
    // A copy: QCoro moves a non-const lvalue out, and a second waiter would get an emptied outcome.
    co_return Outcome(*_outcome);
}

void GoogleCallbackListener::drop(QTcpSocket *socket)
{
    _open.removeOne(socket);
    // Must precede abort, which can emit disconnected and so enter drop again. deleteLater is used
    // because drop may run inside one of the socket's own signals.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void GoogleCallbackListener::onConnection()
{
    // One newConnection signal may stand for several pending connections, so the queue is emptied.
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        if (_outcome) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (_open.size() >= maxOpenConnections)
            drop(_open.constFirst());
        _open.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        // The QPointer covers a socket deleted in the meantime, and the _open test spares one that
        // has been answered and is still sending its page.
        QTimer::singleShot(requestDeadline, this, [this, socket = QPointer<QTcpSocket>(socket)] {
            if (socket && _open.contains(socket.data()))
                drop(socket.data());
        });
    }
}

void GoogleCallbackListener::onReadable(QTcpSocket *socket)
{
    // A request may arrive in pieces; the part read so far is kept as a property on the socket
    // until the blank line that ends the headers.
    QByteArray buffer = socket->property("zorv_buffer").toByteArray() + socket->readAll();
    if (buffer.size() > 64 * 1024) {
        drop(socket);
        return;
    }
    if (!buffer.contains("\r\n\r\n")) {
        socket->setProperty("zorv_buffer", buffer);
        return;
    }
    if (_outcome) {
        drop(socket);
        return;
    }

    // "GET /auth/callback?code=x HTTP/1.1" splits into three parts, and the second is the target.
    // A line without a space gives an empty URL, whose path fails the next test.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QUrl target = requestLine.size() >= 2 ? QUrl(QString::fromLatin1(requestLine.at(1))) : QUrl();
    if (target.path() != u"/auth/callback") {
        drop(socket);  // a site icon or the like: no answer
        return;
    }
    const QUrlQuery query(target);
    Outcome outcome;
    outcome.kind = Outcome::Kind::Received;
    outcome.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    outcome.state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    outcome.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);

    // An empty expected state, as before waitForCallback has run, must match nothing, or a
    // callback without a state would pass.
    const bool stateMatches = !_expectedState.isEmpty() && sameSecret(outcome.state.toUtf8(), _expectedState.toUtf8());
    const QByteArray page = stateMatches ? googleCallbackPage(outcome.error)
                                         : googleCallbackPage(QStringLiteral("this sign-in link is not the one the studio is waiting for"));
    QByteArray response = (stateMatches ? QByteArray("HTTP/1.1 200 OK\r\n") : QByteArray("HTTP/1.1 400 Bad Request\r\n"))
        + "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(page.size())
        + "\r\nConnection: close\r\n\r\n" + page;
    // The answered connection outlives the listener, which closes as soon as the wait ends, so
    // that the browser still gets the whole page.
    _open.removeOne(socket);
    // Without this, the disconnected handler would call drop on a socket no longer held. From here
    // the socket deletes itself on disconnect, or after ten seconds at the latest.
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(10000, socket, &QObject::deleteLater);
    socket->write(response);
    // Unlike abort, this lets the written bytes go out before closing.
    socket->disconnectFromHost();
    if (!stateMatches) {
        AccountLog::warning(QStringLiteral("[AuthService] ignored a Google callback with an unexpected state"));
        return;
    }
    // A refusal by Google with the right state also ends as Received, so the caller must check
    // `error` before using `code`.
    settle(std::move(outcome));
}

} // namespace zorv
