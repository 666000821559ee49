#pragma once

#include "core/qml_service.h"
#include "account/user.h"
#include "account/google_sign_in.h"
#include "net/token_source.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zorv {

class AuthRepository;
class HttpClient;
class PreferencesStore;
class SecretStore;

[[nodiscard]] QString sessionRefreshOutcomeName(SessionRefreshOutcome outcome);

// A sign-in that did not succeed. `message` is what the login screen shows (or maps): the server's
// reason, a translated network or time-out text, or one of the Google sign-in's user messages.
class SignInException : public std::runtime_error
{
public:
    SignInException(const QString &message, int status);
    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] int status() const { return _status; }

private:
    QString _message;
    int _status;
};

// Pauses between renewal attempts. Tests replace it so that they do not wait real seconds.
class SessionClock
{
public:
    virtual ~SessionClock() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};

class TimerSessionClock : public SessionClock
{
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};

// What ending a session needs of the shell: a live view context, the session-expired alert and
// the login route.
class SessionUi
{
public:
    virtual ~SessionUi() = default;
    [[nodiscard]] virtual bool hasLiveContext() = 0;
    // The shared alert with "session_expired_title" / "session_expired_message". Completes when
    // the dialog has closed: true when its confirm button closed it.
    virtual QCoro::Task<bool> showSessionExpiredDialog() = 0;
    // Replaces the whole route stack with "/login".
    virtual void showLoginRoute() = 0;
};

// What the sign-outs ask of other subsystems. Each step's errors are swallowed by the caller.
// The modeling queue, the project registry and the cloud thumbnails plug in here.
class SignOutHooks
{
public:
    virtual ~SignOutHooks() = default;
    // Cancels the running job's session (keeping partial results) and waits for it.
    virtual QCoro::Task<> stopModelingForSignOut();
    // Deletes the project registry rows of cloud projects.
    virtual QCoro::Task<> deleteCloudProjects();
    virtual void clearCloudThumbnails() {}
};

struct AuthServiceDependencies {
    PreferencesStore *preferences = nullptr;  // required
    SecretStore *secrets = nullptr;           // default: the system keyring
    AuthRepository *repository = nullptr;     // required
    HttpClient *httpClient = nullptr;         // required: the renewal's client
    SessionClock *clock = nullptr;            // default: real timers
    SessionUi *ui = nullptr;                  // default: none (no live view: sign out at once)
    SignOutHooks *hooks = nullptr;            // default: nothing to stop or clean
    // The computer name followed by the user name; nullopt when it cannot be read.
    std::function<std::optional<QString>()> deviceInfo;
    BrowserLauncher *browser = nullptr;       // default: the desktop's browser
    GoogleOAuthConfig google;
};

// The one owner of the account session: tokens (in the SecretStore), the signed-in user and
// profile (in the preferences store), keep-alive, single-flight renewal, invalidation, sign-in by
// e-mail or Google, and sign-out. The API client's token source.
class AuthService : public TokenSource
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    ZORV_QML_SERVICE(AuthService)
    Q_PROPERTY(bool googleSignInCancelled READ googleSignInCancelled NOTIFY googleSignInCancelledChanged FINAL)
    Q_PROPERTY(QString userId READ userId NOTIFY sessionChanged FINAL)

public:
    static constexpr std::chrono::seconds keepAliveInterval{3600};
    static constexpr qint64 renewWhenRemainingAtMost = 21600;  // seconds
    static constexpr std::chrono::seconds renewalTimeout{20};

    using Dependencies = AuthServiceDependencies;

    explicit AuthService(Dependencies dependencies = {}, QObject *parent = nullptr);
    ~AuthService() override;

    // Reading the stored session.
    QCoro::Task<std::optional<QString>> getToken();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    [[nodiscard]] std::optional<QString> getUserId() const;
    [[nodiscard]] std::optional<Json> getUserData() const;
    [[nodiscard]] std::optional<User> getSavedUser() const;
    [[nodiscard]] std::optional<Json> getProfileInfo() const;
    void saveUserData(const Json &object);
    [[nodiscard]] QString userId() const { return getUserId().value_or(QString()); }

    // Session checks. A server that cannot be reached counts as a valid session.
    QCoro::Task<bool> isTokenValid();
    QCoro::Task<bool> ensureValidSession();
    // Shows the session-expired dialog itself when the session cannot be renewed.
    QCoro::Task<bool> verifyTokenAndHandleExpiration();
    QCoro::Task<bool> tryAutoLogin();
    // Single-flight: callers that ask while a renewal runs get its outcome.
    QCoro::Task<SessionRefreshOutcome> refreshSessionOutcome();
    QCoro::Task<bool> refreshSession();

    // TokenSource: the stored token, the single-flight renewal and the invalidation below.
    QCoro::Task<std::optional<QString>> accessToken() override;
    QCoro::Task<SessionRefreshOutcome> refreshAccessToken() override;
    QCoro::Task<> invalidateSession(QString reason) override;

    // Keep-alive: first check one interval after the start, then every interval.
    void startSessionKeepAlive();
    [[nodiscard]] const QTimer *keepAliveTimer() const { return _keepAliveTimer.get(); }
    QCoro::Task<> onAppResumed();
    // One keep-alive check (the timer's tick).
    QCoro::Task<> keepSessionFresh();

    // Ending the session.
    QCoro::Task<> handleSessionInvalidated(QString reason);
    QCoro::Task<> forceLocalSignOut(QString reason);
    QCoro::Task<> signOut();

    // Sign-in. Throws SignInException.
    QCoro::Task<UserData> signInWithEmail(QString email, QString password);
    // nullopt when the user cancelled. Throws SignInException with one of the user messages.
    QCoro::Task<std::optional<UserData>> signInWithGoogle();
    void cancelGoogleSignIn();
    [[nodiscard]] bool googleSignInCancelled() const { return _googleSignInCancelled; }
    [[nodiscard]] QString redirectUri() const { return _redirectUri; }
    [[nodiscard]] bool googleSignInWaiting() const { return _callbackServer != nullptr; }
    [[nodiscard]] const GoogleOAuthConfig &googleConfig() const { return _google; }
    void setGoogleConfig(const GoogleOAuthConfig &config) { _google = config; }

    // The device id recorded for a new session (also used by the sign-up screen).
    QString deviceIdForLogin();

signals:
    void sessionChanged();
    void googleSignInCancelledChanged();
    // Emitted once per renewal, after its outcome is known; joiners wait for it.
    void refreshFinished(zorv::SessionRefreshOutcome outcome);

private:
    struct RefreshAttempt {
        SessionRefreshOutcome outcome;
        bool retryable;
    };

    QCoro::Task<SessionRefreshOutcome> doRefreshSession();
    QCoro::Task<RefreshAttempt> refreshOnce();
    QCoro::Task<> saveToken(QString token);
    QCoro::Task<> saveRefreshToken(QString token);
    QCoro::Task<std::optional<QString>> readSecret(QString key);
    QString sessionDeviceId();
    QString sessionPlatform();
    [[nodiscard]] std::optional<QString> readDeviceInfo() const;
    QCoro::Task<> stopModelingSafely();
    QCoro::Task<> cleanLocalSession();
    QCoro::Task<> storeSignIn(const UserData &data);
    QCoro::Task<> sendSignInEvent(bool isNewbie, QString method);
    void setGoogleSignInCancelled(bool value);

    // Google sign-in (google_sign_in.cpp).
    QCoro::Task<UserData> runGoogleFlow();
    QCoro::Task<UserData> callBackendApi(QString idToken, Json googleProfile);
    void closeCallbackServer();

    PreferencesStore *_preferences;
    SecretStore *_secrets;
    AuthRepository *_repository;
    HttpClient *_httpClient;
    SessionClock *_clock;
    SessionUi *_ui;
    SignOutHooks *_hooks;
    BrowserLauncher *_browser;
    std::function<std::optional<QString>()> _deviceInfo;
    GoogleOAuthConfig _google;

    // Defaults made when the caller gave none.
    std::unique_ptr<SecretStore> _ownSecrets;
    std::unique_ptr<SessionClock> _ownClock;
    std::unique_ptr<SessionUi> _ownUi;
    std::unique_ptr<SignOutHooks> _ownHooks;
    std::unique_ptr<BrowserLauncher> _ownBrowser;

    bool _refreshInFlight = false;
    std::unique_ptr<QTimer> _keepAliveTimer;
    bool _handlingInvalidation = false;
    QPointer<GoogleCallbackListener> _callbackServer;
    bool _googleSignInCancelled = false;
    QString _redirectUri = QStringLiteral("http://127.0.0.1:8080/auth/callback");
};

} // namespace zorv
