#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace zorv {

// Google's OAuth endpoints and the studio's client. All are settings ("google_auth_url",
// "google_token_url", "google_userinfo_url", "google_probe_url", "google_client_id",
// "google_client_secret"); the client secret of a desktop client is not confidential, the flow
// relies on PKCE and the state value.
struct GoogleOAuthConfig {
    QString authorizationUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    QString tokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
    QString userinfoUrl = QStringLiteral("https://www.googleapis.com/oauth2/v2/userinfo");
    QString probeUrl = QStringLiteral("https://www.google.com/generate_204");
    QString clientId;
    QString clientSecret;
    quint16 firstPort = 8080;
    quint16 lastPort = 8090;
    std::chrono::milliseconds callbackIdleTimeout{600000};
};

// Opens the consent page in the user's browser. Tests replace it with a fake browser that follows
// the redirect itself.
class BrowserLauncher
{
public:
    virtual ~BrowserLauncher() = default;
    [[nodiscard]] virtual bool canOpen(const QUrl &url) = 0;
    // False with `error` set when the browser could not be started.
    virtual bool open(const QUrl &url, QString *error) = 0;
};

class DesktopBrowserLauncher : public BrowserLauncher
{
public:
    bool canOpen(const QUrl &url) override;
    bool open(const QUrl &url, QString *error) override;
};

// The PKCE values of one sign-in (RFC 7636, method S256).
struct PkceValues {
    QString codeVerifier;   // 128 characters of base64url
    QString codeChallenge;  // base64url(SHA-256(verifier)), no padding
    QString state;          // made like a verifier

    [[nodiscard]] static PkceValues generate();
    [[nodiscard]] static QString randomVerifier();
    [[nodiscard]] static QString challengeFor(const QString &verifier);
};

// The consent page address with the query in the order Google documents.
[[nodiscard]] QUrl googleConsentUrl(const GoogleOAuthConfig &config, const QString &redirectUri,
                                    const PkceValues &pkce);

// The page the browser shows after the redirect. `error` is escaped.
[[nodiscard]] QByteArray googleCallbackPage(const QString &error);

// The loopback listener of the redirect. Only 127.0.0.1. A request for another path is dropped
// without an answer; a callback whose state is not the expected one is answered with 400 and
// ignored, so another local process cannot end the sign-in. The wait ends with the first
// callback that carries the expected state, when the idle time passes without one (other
// requests do not extend it), or when the listener is closed. At most maxOpenConnections are
// held, each for at most requestDeadline before its request is complete; when full, the oldest
// gives way, so a crowd of silent connections cannot keep the browser's callback out.
class GoogleCallbackListener : public QObject
{
    Q_OBJECT

public:
    struct Outcome {
        enum class Kind { Received, TimedOut, Closed };
        Kind kind = Kind::Closed;
        QString code;
        QString state;
        QString error;
    };

    static constexpr int maxOpenConnections = 8;
    static constexpr std::chrono::milliseconds requestDeadline{10000};

    explicit GoogleCallbackListener(QObject *parent = nullptr);
    ~GoogleCallbackListener() override;

    bool listen(quint16 port);
    [[nodiscard]] quint16 port() const;

    QCoro::Task<Outcome> waitForCallback(QString expectedState, std::chrono::milliseconds idleTimeout);
    // Stops listening and drops open connections; a wait ends with Closed. Idempotent.
    void close();

signals:
    void settled();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void settle(Outcome outcome);
    void drop(QTcpSocket *socket);  // aborts a held connection and lets it go

    QTcpServer *_server;
    QList<QTcpSocket *> _open;  // held connections, oldest first; answered ones are not held
    QTimer _idle;
    QString _expectedState;
    std::optional<Outcome> _outcome;
};

} // namespace zorv
