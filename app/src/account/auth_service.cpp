/*
 * Keeps the account session: stores its tokens, asks the server whether they still hold, renews
 * them and ends the session locally. A check goes from isTokenValid through ensureValidSession
 * into refreshSessionOutcome, which runs one renewal at a time and hands its outcome to the
 * callers that joined it. A rejected renewal means the session is over, while an unreachable
 * server leaves it in place. Both sign-out roads meet in cleanLocalSession. The object can be
 * destroyed while a coroutine is suspended, so the longer ones hold a QPointer and test it after a
 * co_await.
 */
#include "account/auth_service.h"

#include "net/api_config.h"
#include "account/auth_repository.h"
#include "net/http_client.h"
#include "core/preferences_store.h"
#include "system/secret_store.h"
#include "analytics/amplitude_analytics.h"
#include "analytics/analytics_service.h"
#include "core/session_diagnostics.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QSysInfo>

namespace zorv {

using namespace std::chrono_literals;

namespace {

// The two token keys name entries in the secret store and also older entries in the preferences,
// which readSecret moves over. The other keys below belong to the preferences alone.
const QString kJwtToken = QStringLiteral("jwt_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kUserData = QStringLiteral("user_data");
const QString kProfileInfo = QStringLiteral("user_profile_info");
const QString kUserId = QStringLiteral("user_id");
const QString kSessionDeviceId = QStringLiteral("session_device_id");
const QString kSessionPlatform = QStringLiteral("session_platform");
const QString kCloudDownloadCache = QStringLiteral("cloud_download_cache_v1");
const QString kLastCloudUserId = QStringLiteral("last_cloud_user_id");
const QString kPlatform = QStringLiteral("windows");

std::optional<QString> systemDeviceInfo()
{
    const QString host = QSysInfo::machineHostName();
    // Windows sets USERNAME, Unix-like systems USER, so the second is asked when the first is
    // empty.
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    if (host.isEmpty() && user.isEmpty())
        return std::nullopt;
    // Joined without a separator: host "PC1" and user "me" give "PC1me". One empty part is
    // accepted. The text serves as the device id, so another format would give the same machine a
    // new id at its next sign-in.
    return host + user;
}

// A missing value becomes an invalid QVariant, so the log can tell "no time given" from 0 seconds.
QVariant optionalInt(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

QString sessionRefreshOutcomeName(SessionRefreshOutcome outcome)
{
    // There is no default label, so a compiler can warn about a new enumerator. The unreachable
    // case leaves through the shared return, which also covers a value outside the enum.
    switch (outcome) {
    case SessionRefreshOutcome::refreshed:
        return QStringLiteral("refreshed");
    case SessionRefreshOutcome::rejected:
        return QStringLiteral("rejected");
    case SessionRefreshOutcome::unreachable:
        break;
    }
    return QStringLiteral("unreachable");
}

// The text is kept twice: as UTF-8 for what(), and as a QString so that a caller can show it
// without converting it back.
SignInException::SignInException(const QString &message, int status)
    : std::runtime_error(message.toStdString())
    , _message(message)
    , _status(status)
{
}

// Suspends the coroutine while the event loop goes on. The pauses between renewal attempts go
// through this clock, so a replacement can change how they wait.
QCoro::Task<> TimerSessionClock::sleep(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

namespace {

// Without a view there is no one to ask: an invalidated session signs out at once.
class NoSessionUi : public SessionUi
{
public:
    // This answer sends verifyTokenAndHandleExpiration and handleSessionInvalidated straight to
    // the local sign-out, before they would reach the dialog.
    bool hasLiveContext() override { return false; }
    QCoro::Task<bool> showSessionExpiredDialog() override { co_return true; }
    void showLoginRoute() override {}
};

} // namespace

// The default hooks finish at once, so a sign-out also works when nothing has been plugged in.
QCoro::Task<> SignOutHooks::stopModelingForSignOut()
{
    co_return;
}

QCoro::Task<> SignOutHooks::deleteCloudProjects()
{
    co_return;
}

// The pointers in Dependencies are borrowed and must outlive the service. For several of them a
// null is allowed, and the body then fills the gap with a default.
AuthService::AuthService(Dependencies d, QObject *parent)
    : TokenSource(parent)
    , _preferences(d.preferences)
    , _secrets(d.secrets)
    , _repository(d.repository)
    , _httpClient(d.httpClient)
    , _clock(d.clock)
    , _ui(d.ui)
    , _hooks(d.hooks)
    , _browser(d.browser)
    , _deviceInfo(d.deviceInfo ? d.deviceInfo : systemDeviceInfo)
    , _google(d.google)
{
    // The pattern for the defaults below: the `_own` member holds the object and the raw pointer
    // refers to it, so the other methods use the raw pointer without caring who owns it.
    if (!_secrets) {
        _ownSecrets = std::make_unique<KeychainSecretStore>(QStringLiteral("zorv_studio"));
        _secrets = _ownSecrets.get();
    }
    // These three have no default. Q_ASSERT checks them in debug builds, so the caller has to
    // supply them.
    Q_ASSERT(_preferences && _repository && _httpClient);
    if (!_clock) {
        _ownClock = std::make_unique<TimerSessionClock>();
        _clock = _ownClock.get();
    }
    if (!_ui) {
        _ownUi = std::make_unique<NoSessionUi>();
        _ui = _ownUi.get();
    }
    if (!_hooks) {
        _ownHooks = std::make_unique<SignOutHooks>();
        _hooks = _ownHooks.get();
    }
    if (!_browser) {
        _ownBrowser = std::make_unique<DesktopBrowserLauncher>();
        _browser = _ownBrowser.get();
    }
}

AuthService::~AuthService()
{
    closeCallbackServer();
}

// ---- stored session ----

QCoro::Task<std::optional<QString>> AuthService::readSecret(QString key)
{
    // An earlier version kept the token in the clear preferences: move it into the secret store.
    if (const auto legacy = _preferences->getString(key)) {
        const QString value = *legacy;
        // The clear copy is dropped after the write has reported success. After a failed write it
        // stays, the caller still gets the value, and the next read tries the move again.
        if (co_await _secrets->write(key, value))
            _preferences->remove(key);
        co_return value;
    }
    co_return co_await _secrets->read(key);
}

QCoro::Task<std::optional<QString>> AuthService::getToken()
{
    co_return co_await readSecret(kJwtToken);
}

QCoro::Task<std::optional<QString>> AuthService::getRefreshToken()
{
    co_return co_await readSecret(kRefreshToken);
}

std::optional<QString> AuthService::getUserId() const
{
    return _preferences->getString(kUserId);
}

std::optional<Json> AuthService::getUserData() const
{
    const auto text = _preferences->getString(kUserData);
    if (!text)
        return std::nullopt;
    // Damaged text, or JSON that is not an object, reads as no saved data, so callers may index
    // the result as an object.
    auto json = parseJson(text->toUtf8());
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

std::optional<User> AuthService::getSavedUser() const
{
    const auto data = getUserData();
    if (!data)
        return std::nullopt;
    // A saved user that can no longer be read counts as none. refreshOnce then has no user id and
    // answers rejected without asking the server.
    try {
        return User::fromJson(*data);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<Json> AuthService::getProfileInfo() const
{
    const auto text = _preferences->getString(kProfileInfo);
    if (!text)
        return std::nullopt;
    // Unlike getUserData this does not insist on an object, so a caller has to check the kind
    // before indexing.
    return parseJson(text->toUtf8());
}

void AuthService::saveUserData(const Json &object)
{
    // Stored before the signal, so a listener that reads back at once sees the new data.
    _preferences->setString(kUserData, QString::fromUtf8(dumpJson(object, -1)));
    emit sessionChanged();
}

QCoro::Task<> AuthService::saveToken(QString token)
{
    // Read before the write just for the log, which gets fingerprints of the old and new token and
    // not the tokens. No sessionChanged is sent from here: refreshOnce and storeSignIn emit it
    // once their whole set is stored.
    const std::optional<QString> previous = co_await _secrets->read(kJwtToken);
    co_await _secrets->write(kJwtToken, token);
    SessionDiagnostics::log(QStringLiteral("token.save"), {{QStringLiteral("kind"), QStringLiteral("access")},
                                                           {QStringLiteral("from"), SessionDiagnostics::fingerprint(previous)},
                                                           {QStringLiteral("to"), SessionDiagnostics::fingerprint(token)}});
}

QCoro::Task<> AuthService::saveRefreshToken(QString token)
{
    const std::optional<QString> previous = co_await _secrets->read(kRefreshToken);
    co_await _secrets->write(kRefreshToken, token);
    SessionDiagnostics::log(QStringLiteral("token.save"), {{QStringLiteral("kind"), QStringLiteral("refresh")},
                                                           {QStringLiteral("from"), SessionDiagnostics::fingerprint(previous)},
                                                           {QStringLiteral("to"), SessionDiagnostics::fingerprint(token)}});
}

std::optional<QString> AuthService::readDeviceInfo() const
{
    // The reader can be supplied from outside, so anything it throws is taken as an unknown device
    // instead of breaking a sign-in or a renewal.
    try {
        return _deviceInfo();
    } catch (...) {
        return std::nullopt;
    }
}

QString AuthService::sessionDeviceId()
{
    // The id recorded at sign-in wins over a fresh reading, so a renewal repeats it even if the
    // host or user name has changed since.
    const auto stored = _preferences->getString(kSessionDeviceId);
    if (stored && !stored->isEmpty())
        return *stored;
    const QString id = readDeviceInfo().value_or(QStringLiteral("unknown"));
    SessionDiagnostics::log(QStringLiteral("device.backfill"), {{QStringLiteral("id"), id}});
    // "unknown" is returned for this call but not stored, so a later call reads the device again.
    if (id == u"unknown")
        AccountLog::warning(QStringLiteral("[AuthService] 기기 값을 읽지 못했다 — 저장하지 않는다"));
    else
        _preferences->setString(kSessionDeviceId, id);
    return id;
}

QString AuthService::sessionPlatform()
{
    const auto stored = _preferences->getString(kSessionPlatform);
    if (stored && !stored->isEmpty())
        return *stored;
    _preferences->setString(kSessionPlatform, kPlatform);
    return kPlatform;
}

QString AuthService::deviceIdForLogin()
{
    const QString id = readDeviceInfo().value_or(QStringLiteral("unknown"));
    // Overwrites the stored id with the one this sign-in sends, "unknown" included, so that
    // sessionDeviceId later gives a renewal the same value.
    _preferences->setString(kSessionDeviceId, id);
    _preferences->setString(kSessionPlatform, kPlatform);
    return id;
}

// ---- session checks ----

QCoro::Task<bool> AuthService::isTokenValid()
{
    const std::optional<QString> token = co_await getToken();
    if (!token || token->isEmpty())
        co_return false;
    const TokenStatusResult status = co_await _repository->checkTokenStatus(*token);
    SessionDiagnostics::log(QStringLiteral("token.status"), {{QStringLiteral("valid"), status.isValid},
                                                             {QStringLiteral("network"), status.isNetworkError},
                                                             {QStringLiteral("remain"), optionalInt(status.remainTime)},
                                                             {QStringLiteral("access"), SessionDiagnostics::fingerprint(token)}});
    // An unreachable server counts as valid, so true means "not known to be expired" and not
    // "confirmed by the server".
    if (status.isNetworkError) {
        AccountLog::info(QStringLiteral("[AuthService] session server unreachable — working offline with the saved session"));
        co_return true;
    }
    co_return status.isValid;
}

QCoro::Task<bool> AuthService::ensureValidSession()
{
    if (co_await isTokenValid())
        co_return true;
    const SessionRefreshOutcome outcome = co_await refreshSessionOutcome();
    SessionDiagnostics::log(QStringLiteral("ensure.refresh"), {{QStringLiteral("outcome"), sessionRefreshOutcomeName(outcome)}});
    // A token the server calls invalid, followed by an unreachable renewal, still gives true;
    // followed by a rejected one it gives false. A passing outage therefore signs nobody out.
    co_return outcome != SessionRefreshOutcome::rejected;
}

QCoro::Task<bool> AuthService::verifyTokenAndHandleExpiration()
{
    QPointer<AuthService> self(this);
    const bool valid = co_await ensureValidSession();
    SessionDiagnostics::log(QStringLiteral("verify.start"), {{QStringLiteral("valid"), valid}});
    // The service may be gone after the wait. The local flag can still be returned then, but no
    // member may be touched.
    if (valid || !self)
        co_return valid;
    // With no view to ask in, the expired session is ended without a question.
    if (!_ui->hasLiveContext()) {
        co_await forceLocalSignOut(QStringLiteral("verify-token-expired-no-context"));
        co_return false;
    }
    // Declining leaves the stored session as it is. The result is false either way, since the
    // session did not pass the check.
    const bool confirmed = co_await _ui->showSessionExpiredDialog();
    if (confirmed && self)
        co_await self->forceLocalSignOut(QStringLiteral("verify-token-expired"));
    co_return false;
}

QCoro::Task<bool> AuthService::tryAutoLogin()
{
    const bool valid = co_await ensureValidSession();
    SessionDiagnostics::log(QStringLiteral("autologin.check"), {{QStringLiteral("valid"), valid}});
    if (valid)
        co_return true;
    SessionDiagnostics::log(QStringLiteral("autologin.discard"));
    // Drops the access token from both stores along with the saved user and profile. It does less
    // than cleanLocalSession: the refresh token and the recorded device stay, and no hooks run.
    co_await _secrets->remove(kJwtToken);
    _preferences->remove(kJwtToken);
    _preferences->remove(kUserData);
    _preferences->remove(kProfileInfo);
    emit sessionChanged();
    co_return false;
}

// ---- renewal ----

QCoro::Task<std::optional<QString>> AuthService::accessToken()
{
    // Hands on the inner task without being a coroutine itself, so no extra frame is made; the
    // next two methods do the same.
    return getToken();
}

QCoro::Task<SessionRefreshOutcome> AuthService::refreshAccessToken()
{
    return refreshSessionOutcome();
}

QCoro::Task<> AuthService::invalidateSession(QString reason)
{
    return handleSessionInvalidated(std::move(reason));
}

QCoro::Task<SessionRefreshOutcome> AuthService::refreshSessionOutcome()
{
    // A renewal can replace the refresh token, so a second request sent alongside could carry one
    // that is already used up. Later callers therefore wait for the signal and share the outcome
    // of the running renewal.
    if (_refreshInFlight) {
        SessionDiagnostics::log(QStringLiteral("refresh.join"));
        const SessionRefreshOutcome joined = co_await qCoro(this, &AuthService::refreshFinished);
        co_return joined;
    }
    // Set before the first co_await, because from there on other callers get to run and must find
    // the flag raised.
    _refreshInFlight = true;
    QPointer<AuthService> self(this);
    SessionRefreshOutcome outcome = SessionRefreshOutcome::unreachable;
    try {
        outcome = co_await doRefreshSession();
    } catch (...) {
        // Without this the flag would stay up and callers waiting on refreshFinished would never
        // resume. They get unreachable, which does not end the session, while the exception goes
        // to the caller who started the renewal.
        if (self) {
            self->_refreshInFlight = false;
            emit self->refreshFinished(SessionRefreshOutcome::unreachable);
        }
        throw;
    }
    if (self) {
        // Lowered before the signal: a listener that asks for a renewal right away then starts a
        // new one instead of waiting for a signal that has already been sent.
        self->_refreshInFlight = false;
        emit self->refreshFinished(outcome);
    }
    co_return outcome;
}

QCoro::Task<bool> AuthService::refreshSession()
{
    // False covers both rejected and unreachable; a caller that must tell them apart needs
    // refreshSessionOutcome.
    co_return co_await refreshSessionOutcome() == SessionRefreshOutcome::refreshed;
}

QCoro::Task<SessionRefreshOutcome> AuthService::doRefreshSession()
{
    QPointer<AuthService> self(this);
    for (int attempt = 1;; ++attempt) {
        SessionDiagnostics::log(QStringLiteral("refresh.attempt"), {{QStringLiteral("n"), attempt}});
        const RefreshAttempt result = co_await refreshOnce();
        if (!self)
            co_return result.outcome;
        // Attempt 1 fails and waits 1000 ms, attempt 2 fails and waits 3000 ms, attempt 3 returns
        // whatever it gets. That makes at most three requests and 4 seconds of pauses. Refusals
        // and timeouts leave at once.
        if (result.outcome == SessionRefreshOutcome::unreachable && result.retryable && attempt < 3) {
            // A server restart or a dropped connection is usually over within seconds.
            co_await _clock->sleep(attempt == 1 ? 1000ms : 3000ms);
            if (!self)
                co_return result.outcome;
            continue;
        }
        co_return result.outcome;
    }
}

QCoro::Task<AuthService::RefreshAttempt> AuthService::refreshOnce()
{
    QPointer<AuthService> self(this);
    const std::optional<QString> refreshToken = co_await getRefreshToken();
    // The user id comes from the saved user and not from the separate user_id entry, so a renewal
    // depends on readable user data.
    const std::optional<User> user = getSavedUser();
    const std::optional<QString> userId = user ? user->userId : std::nullopt;
    const QString device = sessionDeviceId();
    const QString platform = sessionPlatform();
    const QString sent = SessionDiagnostics::fingerprint(refreshToken);
    SessionDiagnostics::log(QStringLiteral("refresh.send"),
                            {{QStringLiteral("refresh"), sent},
                             {QStringLiteral("device"), device},
                             {QStringLiteral("platform"), platform},
                             {QStringLiteral("user"), userId && !userId->isEmpty() ? QStringLiteral("ok") : QStringLiteral("none")}});
    // With no refresh token or user id there is nothing to send, so the session counts as rejected
    // without a request. The log entry above is written first and shows which part was missing.
    if (!refreshToken || refreshToken->isEmpty() || !userId || userId->isEmpty())
        co_return RefreshAttempt{SessionRefreshOutcome::rejected, false};

    Json body = Json::object();
    body["user_id"] = toStd(*userId);
    body["refresh_token"] = toStd(*refreshToken);
    body["device_id"] = toStd(device);
    body["platform"] = toStd(platform);
    HttpRequest request;
    // Goes through the HTTP client directly, with the refresh token in the body and no access
    // token in the headers.
    request.method = "PATCH";
    request.url = QUrl(ApiConfig::baseUrl() + QStringLiteral("/account/session"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = dumpJson(body, -1);
    request.timeout = renewalTimeout;
    const HttpResult http = co_await _httpClient->send(std::move(request));
    // With the service gone there is nowhere to store an answer. Unreachable is reported because
    // the session was neither seen to be renewed nor refused here.
    if (!self)
        co_return RefreshAttempt{SessionRefreshOutcome::unreachable, false};

    // After a timeout the server may already have handled the request and replaced the refresh
    // token. Sending the old one again could then be refused, so this case is marked as not
    // retryable.
    if (http.failure == HttpResult::Failure::Timeout) {
        SessionDiagnostics::log(QStringLiteral("refresh.timeout"));
        AccountLog::warning(QStringLiteral("[AuthService] 세션 리프레시 응답 없음(타임아웃) — 재시도하지 않는다: ") + http.errorText);
        co_return RefreshAttempt{SessionRefreshOutcome::unreachable, false};
    }
    // Any other failure without an answer may be tried again by doRefreshSession.
    if (!http.answered()) {
        SessionDiagnostics::log(QStringLiteral("refresh.unreachable"),
                                {{QStringLiteral("error"), http.failure == HttpResult::Failure::Network
                                                               ? QStringLiteral("NetworkError")
                                                               : QStringLiteral("ClientError")}});
        AccountLog::warning(QStringLiteral("[AuthService] 세션 리프레시 중 네트워크 오류: ") + http.errorText);
        co_return RefreshAttempt{SessionRefreshOutcome::unreachable, true};
    }
    if (http.httpStatus == 200) {
        const auto decoded = parseJson(http.body);
        // An unreadable body says nothing about the session, so it is handled like an outage and
        // retried, not taken as a refusal.
        if (!decoded) {
            SessionDiagnostics::log(QStringLiteral("refresh.unreachable"), {{QStringLiteral("error"), QStringLiteral("FormatException")}});
            AccountLog::warning(QStringLiteral("[AuthService] 세션 리프레시 중 네트워크 오류: unreadable answer"));
            co_return RefreshAttempt{SessionRefreshOutcome::unreachable, true};
        }
        const Json &envelope = *decoded;
        // The envelope can overrule the HTTP status: HTTP 200 with {"status":401} ends up as 401
        // and takes the refusal road below. A missing or null status counts as 200, and one that
        // is not an integer is retried.
        int status = 200;
        if (envelope.is_object() && envelope.contains("status") && !envelope["status"].is_null()) {
            const std::optional<int> envelopeStatus = jsonToInt(envelope["status"]);
            if (!envelopeStatus) {
                SessionDiagnostics::log(QStringLiteral("refresh.unreachable"), {{QStringLiteral("error"), QStringLiteral("FormatException")}});
                AccountLog::warning(QStringLiteral("[AuthService] 세션 리프레시 중 네트워크 오류: status is not an integer"));
                co_return RefreshAttempt{SessionRefreshOutcome::unreachable, true};
            }
            status = *envelopeStatus;
        }
        const QString message = envelope.is_object() ? jsonString(envelope, "message") : QString();
        if (!message.isEmpty())
            AccountLog::info(QStringLiteral("[AuthService] 세션 리프레시 응답: ") + message);
        const Json result = envelope.is_object() && envelope.contains("result") ? envelope["result"] : Json();
        const auto newAccess = result.is_object() ? jsonOptString(result, "access_token") : std::nullopt;
        // Status 200 alone is not enough: without a non-empty access_token the answer is handled
        // as a refusal.
        if (status == 200 && newAccess && !newAccess->isEmpty()) {
            const auto newRefresh = jsonOptString(result, "refresh_token");
            // The refresh token is saved before the access token. If the program stops between the
            // two writes, the stored refresh token can still fetch a new access token, whereas the
            // old one may already be void.
            if (newRefresh && !newRefresh->isEmpty())
                co_await saveRefreshToken(*newRefresh);
            else
                AccountLog::error(QStringLiteral("[AuthService] 갱신 응답에 refresh_token이 없다 — 구 토큰이 이미 무효일 수 있다"));
            co_await saveToken(*newAccess);
            SessionDiagnostics::log(QStringLiteral("refresh.ok"), {{QStringLiteral("sent"), sent},
                                                                   {QStringLiteral("newRefresh"), SessionDiagnostics::fingerprint(newRefresh)}});
            if (self)
                emit self->sessionChanged();
            co_return RefreshAttempt{SessionRefreshOutcome::refreshed, false};
        }
        const std::optional<QString> stored = co_await getRefreshToken();
        // The store is read again because another sign-in or renewal may have replaced the token
        // meanwhile. If "A" was sent and "B" is stored now, the refusal concerns a token no longer
        // in use and the session counts as refreshed; if "A" is still stored, it is rejected.
        if (stored && !stored->isEmpty() && stored != refreshToken) {
            SessionDiagnostics::log(QStringLiteral("refresh.superseded"), {{QStringLiteral("sent"), sent},
                                                                           {QStringLiteral("stored"), SessionDiagnostics::fingerprint(stored)}});
            co_return RefreshAttempt{SessionRefreshOutcome::refreshed, false};
        }
        SessionDiagnostics::log(QStringLiteral("refresh.reject"), {{QStringLiteral("http"), http.httpStatus},
                                                                   {QStringLiteral("status"), status},
                                                                   {QStringLiteral("message"), message},
                                                                   {QStringLiteral("sent"), sent},
                                                                   {QStringLiteral("stored"), SessionDiagnostics::fingerprint(stored)}});
        AccountLog::warning(QStringLiteral("[AuthService] 세션 리프레시 거절됨 (status=%1, message=%2) — 재로그인 필요").arg(status).arg(message));
        co_return RefreshAttempt{SessionRefreshOutcome::rejected, false};
    }
    // A status such as 401 or 403 is final: it comes back as rejected and is not retried.
    if (http.httpStatus < 500) {
        // The body is a server's error text; cut to one bounded line for the log.
        QString bodyText = QString::fromUtf8(http.body.left(200)).simplified();
        SessionDiagnostics::log(QStringLiteral("refresh.reject"), {{QStringLiteral("http"), http.httpStatus},
                                                                   {QStringLiteral("body"), bodyText}});
        AccountLog::warning(QStringLiteral("[AuthService] 세션 리프레시 거절됨 (HTTP %1)").arg(http.httpStatus));
        co_return RefreshAttempt{SessionRefreshOutcome::rejected, false};
    }
    // What remains is 500 and above, for example 503 during a restart. That tells nothing about
    // the session, so doRefreshSession may try again.
    SessionDiagnostics::log(QStringLiteral("refresh.unreachable"), {{QStringLiteral("http"), http.httpStatus}});
    AccountLog::warning(QStringLiteral("[AuthService] 세션 리프레시 실패 (HTTP %1) — 일시 장애로 보고 재시도").arg(http.httpStatus));
    co_return RefreshAttempt{SessionRefreshOutcome::unreachable, true};
}

// ---- keep-alive ----

void AuthService::startSessionKeepAlive()
{
    // A repeated call changes nothing, so there is one timer and its running interval is not
    // restarted.
    if (_keepAliveTimer)
        return;
    _keepAliveTimer = std::make_unique<QTimer>();
    _keepAliveTimer->setInterval(keepAliveInterval);
    // The returned task is dropped. A QCoro task starts at once and goes on without its handle, so
    // nobody is there to receive an exception; keepSessionFresh catches std::exception itself for
    // that reason. The first tick comes after a full interval, not at the start.
    connect(_keepAliveTimer.get(), &QTimer::timeout, this, [this] { keepSessionFresh(); });
    _keepAliveTimer->start();
    AccountLog::info(QStringLiteral("[AuthService] session keep-alive 시작 (60분 간격)"));
}

QCoro::Task<> AuthService::onAppResumed()
{
    SessionDiagnostics::log(QStringLiteral("app.resumed"));
    co_await keepSessionFresh();
}

QCoro::Task<> AuthService::keepSessionFresh()
{
    try {
        const std::optional<QString> token = co_await getToken();
        if (!token || token->isEmpty()) {
            SessionDiagnostics::log(QStringLiteral("keepalive.skip"), {{QStringLiteral("reason"), QStringLiteral("no-token")}});
            co_return;
        }
        const TokenStatusResult status = co_await _repository->checkTokenStatus(*token);
        // Nothing can be decided without an answer, so the session is left alone until the next
        // tick or resume.
        if (status.isNetworkError) {
            SessionDiagnostics::log(QStringLiteral("keepalive.tick"), {{QStringLiteral("result"), QStringLiteral("network-error")}});
            co_return;
        }
        // Renews when the token is refused, when the server names no remaining time, or when that
        // time has come down to the limit; a time exactly at the limit is already due.
        const bool due = !status.isValid || !status.remainTime || *status.remainTime <= renewWhenRemainingAtMost;
        SessionDiagnostics::log(QStringLiteral("keepalive.tick"), {{QStringLiteral("valid"), status.isValid},
                                                                   {QStringLiteral("remain"), optionalInt(status.remainTime)},
                                                                   {QStringLiteral("refresh"), due},
                                                                   {QStringLiteral("access"), SessionDiagnostics::fingerprint(token)}});
        if (!due)
            co_return;
        AccountLog::info(QStringLiteral("[AuthService] 세션 선제 갱신 (remain=%1s, valid=%2)")
                             .arg(status.remainTime ? QString::number(*status.remainTime) : QStringLiteral("unknown"))
                             .arg(status.isValid ? u"true" : u"false"));
        const SessionRefreshOutcome outcome = co_await refreshSessionOutcome();
        SessionDiagnostics::log(QStringLiteral("keepalive.refresh"), {{QStringLiteral("outcome"), sessionRefreshOutcomeName(outcome)}});
        // A refusal in the background is logged and nothing more: no dialog opens and no stored
        // data is removed.
        if (outcome == SessionRefreshOutcome::rejected)
            AccountLog::warning(QStringLiteral("[AuthService] 선제 갱신이 거절됨 — 다음 서버 호출에서 재로그인이 요구된다"));
    } catch (const std::exception &e) {
        AccountLog::warning(QStringLiteral("[AuthService] 세션 선제 갱신 확인 실패: ") + QString::fromUtf8(e.what()));
    }
}

// ---- ending the session ----

QCoro::Task<> AuthService::handleSessionInvalidated(QString reason)
{
    SessionDiagnostics::log(QStringLiteral("session.invalidated"), {{QStringLiteral("reason"), reason}});
    // Several requests can fail on the same expired session. The first caller handles it, and the
    // others return at once without waiting, so one dialog is shown.
    if (_handlingInvalidation)
        co_return;
    _handlingInvalidation = true;
    QPointer<AuthService> self(this);
    if (!_ui->hasLiveContext()) {
        co_await forceLocalSignOut(QStringLiteral("session-invalidated-no-context:") + reason);
        if (self)
            self->_handlingInvalidation = false;
        co_return;
    }
    bool confirmed = false;
    // An exception from the dialog must lower the flag as well, or later invalidations would be
    // ignored.
    try {
        confirmed = co_await _ui->showSessionExpiredDialog();
    } catch (...) {
        if (self)
            self->_handlingInvalidation = false;
        throw;
    }
    // If the user declines, the stored session stays. The flag is lowered below in either case, so
    // the next invalidation asks again.
    if (confirmed && self)
        co_await self->forceLocalSignOut(QStringLiteral("session-invalidated:") + reason);
    if (self)
        self->_handlingInvalidation = false;
}

QCoro::Task<> AuthService::stopModelingSafely()
{
    // The sign-out goes on whatever this hook throws, so trouble with a running job cannot keep
    // the user signed in.
    try {
        co_await _hooks->stopModelingForSignOut();
    } catch (...) {
        AccountLog::warning(QStringLiteral("[AuthService] stopping modeling for the sign-out failed"));
    }
}

QCoro::Task<> AuthService::cleanLocalSession()
{
    QPointer<AuthService> self(this);
    closeCallbackServer();
    for (const QString &key : {kJwtToken, kRefreshToken}) {
        // Both stores have to be cleared: a clear copy left in the preferences would be found by
        // readSecret, moved back into the secret store and revive the session.
        co_await _secrets->remove(key);
        if (!self)
            co_return;
        _preferences->remove(key);
    }
    // The recorded device and platform go too, so the next sign-in writes its own pair.
    for (const QString &key : {kUserData, kProfileInfo, kUserId, kSessionDeviceId, kSessionPlatform})
        _preferences->remove(key);
    AmplitudeAnalytics::clearUserId();
    // Sent once tokens and user data are gone but before the cloud hooks run, so listeners see the
    // signed-out state without waiting for them.
    emit sessionChanged();

    // The session has ended by now, so errors from the cloud hooks are logged and the remaining
    // cleanup still runs.
    try {
        co_await _hooks->deleteCloudProjects();
    } catch (...) {
        AccountLog::warning(QStringLiteral("[AuthService] deleting cloud projects failed"));
    }
    if (!self)
        co_return;
    try {
        _hooks->clearCloudThumbnails();
    } catch (...) {
        AccountLog::warning(QStringLiteral("[AuthService] clearing cloud thumbnails failed"));
    }
    _preferences->remove(kCloudDownloadCache);
    _preferences->remove(kLastCloudUserId);
}

QCoro::Task<> AuthService::forceLocalSignOut(QString reason)
{
    QPointer<AuthService> self(this);
    SessionDiagnostics::log(QStringLiteral("signout.force"), {{QStringLiteral("reason"), reason}});
    // Modeling is stopped first, while the tokens are still stored; they are removed by the
    // cleanup after it.
    co_await stopModelingSafely();
    if (!self)
        co_return;
    // Unlike signOut, this road does not tell the server. The login view is shown last, when no
    // session data is left for it to find.
    co_await cleanLocalSession();
    if (self)
        self->_ui->showLoginRoute();
}

QCoro::Task<> AuthService::signOut()
{
    QPointer<AuthService> self(this);
    SessionDiagnostics::log(QStringLiteral("signout.user"));
    co_await stopModelingSafely();
    if (!self)
        co_return;
    // Must be read before cleanLocalSession removes it. Without a token the server call is skipped
    // and the local cleanup still runs.
    const std::optional<QString> token = co_await getToken();
    if (token && !token->isEmpty()) {
        // The server's answer does not matter: the local session ends either way.
        co_await _repository->signOut(*token);
    }
    // No route change follows here, so showing the login view is left to whoever called signOut.
    if (self)
        co_await self->cleanLocalSession();
}

// ---- e-mail sign-in ----

QCoro::Task<> AuthService::storeSignIn(const UserData &data)
{
    QPointer<AuthService> self(this);
    // An answer without a result stores nothing and sends no signal.
    if (!data.result)
        co_return;
    // Copied before the first co_await, so the rest of the method does not depend on the caller's
    // reference staying valid.
    const UserData::Result result = *data.result;
    // A refresh token is stored just when an access token came with it.
    if (result.accessToken) {
        co_await saveToken(*result.accessToken);
        if (result.refreshToken && self)
            co_await self->saveRefreshToken(*result.refreshToken);
    }
    if (!self)
        co_return;
    if (result.user) {
        _preferences->setString(kUserData, QString::fromUtf8(dumpJson(result.user->toJson(), -1)));
        // Both sign-in roads keep the account's own id: the queue's job owner and the surveys read it.
        if (result.user->userId && !result.user->userId->isEmpty()) {
            _preferences->setString(kUserId, *result.user->userId);
            AmplitudeAnalytics::setUserId(*result.user->userId);
        }
    }
    // One signal for the whole set, sent after the tokens and the user are stored.
    emit sessionChanged();
}

QCoro::Task<> AuthService::sendSignInEvent(bool isNewbie, QString method)
{
    // Awaited so that the event leaves before the screen changes, but a failed send never turns a
    // sign-in that succeeded into an error.
    const QString event = isNewbie ? QStringLiteral("sign_up") : QStringLiteral("login");
    QVariantMap params;
    params.insert(QStringLiteral("method"), method);
    // New accounts are reported as sign_up and others as login, with the sign-in method as
    // parameter.
    const bool sent = co_await AnalyticsService::logEvent(event, params);
    if (!sent)
        AccountLog::warning(QStringLiteral("[AuthService] analytics event %1 was not sent").arg(event));
    // Runs even when the first event was not sent, since the two services are independent. It gets
    // the event name without the method.
    co_await AmplitudeAnalytics::track(event);
}

QCoro::Task<UserData> AuthService::signInWithEmail(QString email, QString password)
{
    QPointer<AuthService> self(this);
    // Records the id as well as returning it, so the value sent here is the one later renewals
    // repeat.
    const QString deviceId = deviceIdForLogin();
    const ApiResponse<UserData> response = co_await _repository->emailSignIn(deviceId, email, password, kPlatform);
    // Here the repository's failure result turns into an exception. A refusal with the reason "X"
    // throws the message "X" with the rejectedReason status, so the caller can tell it from a
    // failed connection.
    if (!response.isSuccess() || !response.result)
        throw SignInException(response.message.value_or(QString()), response.status);
    if (!self)
        throw SignInException(QString(), ApiStatus::networkError);
    const UserData data = *response.result;
    co_await storeSignIn(data);
    // The sign-in itself has succeeded, so the data is still returned; the profile and the events
    // need the service and are skipped.
    if (!self)
        co_return data;
    if (data.result && data.result->user) {
        const User &user = *data.result->user;
        // Takes the first name, then the last name, then the part of the typed e-mail before the
        // @. A missing name and an empty one are treated alike.
        QString displayName = user.firstName.value_or(QString());
        if (displayName.isEmpty())
            displayName = user.lastName.value_or(QString());
        if (displayName.isEmpty())
            displayName = email.section(u'@', 0, 0);
        Json profile = Json::object();
        // The address the server returned is preferred; the typed one fills in when it is missing
        // or empty.
        profile["email"] = toStd(user.email && !user.email->isEmpty() ? *user.email : email);
        profile["displayName"] = toStd(displayName);
        profile["photoUrl"] = toStd(user.profileImage.value_or(QString()));
        _preferences->setString(kProfileInfo, QString::fromUtf8(dumpJson(profile, -1)));
    }
    AccountLog::info(QStringLiteral("Email login success"));
    // A missing result or mark counts as an existing account, so the event is login.
    const bool isNewbie = data.result && data.result->isNewbie.value_or(false);
    co_await sendSignInEvent(isNewbie, QStringLiteral("email"));
    co_return data;
}

void AuthService::setGoogleSignInCancelled(bool value)
{
    // Setting the same value again sends no signal, so listeners react to real changes alone.
    if (_googleSignInCancelled == value)
        return;
    _googleSignInCancelled = value;
    emit googleSignInCancelledChanged();
}

} // namespace zorv
