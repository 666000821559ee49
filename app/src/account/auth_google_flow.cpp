/*
 * Signs the user in with Google through the system browser and turns the result into an account
 * session. The flow listens on a loopback port, opens the consent page, waits for the callback,
 * exchanges the code for tokens, reads the profile and passes the id token to the account server.
 * The listener is shared through _callbackServer, which is how a cancel reaches a waiting flow.
 * Failures travel as exceptions that carry a log detail and a kind, and signInWithGoogle turns
 * them into one user message. The service may be destroyed during an await, so the coroutines hold
 * a QPointer to it and test it before going back to members.
 */
#include "account/auth_service.h"

#include "account/auth_repository.h"
#include "account/google_sign_in.h"
#include "analytics/amplitude_analytics.h"
#include "core/preferences_store.h"
#include "core/same_secret.h"
#include "core/session_diagnostics.h"
#include "net/http_client.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>

namespace zorv {

using namespace std::chrono_literals;

// The sign-in service's side of the Google flow: the callback listener, the consent page and the
// code exchange are in google_sign_in.cpp, which knows nothing of the session they end in.

namespace {

const char kMessageTimeout[] = "연결 시간이 초과되었습니다. VPN 연결 상태를 확인하고 다시 시도해주세요.";
const char kMessageLocalhost[] = "localhost 연결에 실패했습니다. VPN 설정이나 방화벽을 확인해주세요.";
const char kMessageNetwork[] = "네트워크 연결에 문제가 있습니다. VPN 연결을 확인해주세요.";
const char kMessageOther[] = "Windows OAuth 로그인 중 오류가 발생했습니다.";

// A failure inside the flow, with the detail for the log and the kind that picks the user message.
struct GoogleFlowError : std::runtime_error {
    // Picks the user message: Refused leads to the localhost text, Socket to the network text, and
    // Other is decided by the detail.
    enum class Kind { Timeout, Refused, Socket, Other };
    GoogleFlowError(Kind k, const QString &detail)
        : std::runtime_error(detail.toStdString())
        , kind(k)
    {
    }
    Kind kind;
};

// Throws with kind Other, so the detail goes to the log and the user gets the general text, or the
// localhost one if the detail mentions localhost.
[[noreturn]] void fail(const char *detail)
{
    throw GoogleFlowError(GoogleFlowError::Kind::Other, QString::fromUtf8(detail));
}

// Call it only for a request that got no answer. Refusal is tested before the general network
// failure, since a refused connection may be reported as both and would otherwise lose its own
// message.
[[noreturn]] void failTransport(const HttpResult &http, const char *timeoutDetail)
{
    if (http.failure == HttpResult::Failure::Timeout)
        throw GoogleFlowError(GoogleFlowError::Kind::Timeout, QString::fromUtf8(timeoutDetail));
    if (http.connectionRefused)
        throw GoogleFlowError(GoogleFlowError::Kind::Refused, http.errorText);
    if (http.failure == HttpResult::Failure::Network)
        throw GoogleFlowError(GoogleFlowError::Kind::Socket, http.errorText);
    throw GoogleFlowError(GoogleFlowError::Kind::Other, http.errorText);
}

QString userMessageFor(GoogleFlowError::Kind kind, const QString &detail)
{
    switch (kind) {
    case GoogleFlowError::Kind::Timeout:
        return QString::fromUtf8(kMessageTimeout);
    case GoogleFlowError::Kind::Refused:
        return QString::fromUtf8(kMessageLocalhost);
    case GoogleFlowError::Kind::Socket:
        return QString::fromUtf8(kMessageNetwork);
    case GoogleFlowError::Kind::Other:
        break;
    }
    // Only kind Other gets here. The text is the last clue, and "Localhost" matches as well
    // because case is ignored.
    if (detail.contains(u"localhost", Qt::CaseInsensitive))
        return QString::fromUtf8(kMessageLocalhost);
    return QString::fromUtf8(kMessageOther);
}

// Builds a form body in the order given. Keys and values are percent-encoded, so a '&' or '='
// inside a value cannot split a field: "code" with "4/a b" becomes code=4%2Fa%20b.
QByteArray formEncode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[key, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

} // namespace

void AuthService::closeCallbackServer()
{
    if (_callbackServer) {
        // The member is emptied before close() because closing may resume the waiting flow, which
        // looks at the member itself. The local pointer keeps the listener reachable for the call.
        QPointer<GoogleCallbackListener> listener = _callbackServer;
        _callbackServer = nullptr;
        listener->close();
    }
}

// Works only while a listener is registered, that is, while the flow waits for the browser. During
// the token exchange it does nothing.
void AuthService::cancelGoogleSignIn()
{
    if (!_callbackServer)
        return;
    // Must be set before the listener closes, since the flow reads it to tell a cancel from
    // another closing.
    setGoogleSignInCancelled(true);
    AccountLog::info(QStringLiteral("google sign-in cancelled by user"));
    closeCallbackServer();
}

// Returns the user data, or nullopt when the user cancelled. Other failures leave as a
// SignInException with a message fit for the user.
QCoro::Task<std::optional<UserData>> AuthService::signInWithGoogle()
{
    // Clears the flag of an earlier cancel, which would otherwise make this run look cancelled.
    setGoogleSignInCancelled(false);
    QPointer<AuthService> self(this);
    try {
        UserData data = co_await runGoogleFlow();
        co_return data;
    } catch (const GoogleFlowError &e) {
        const QString detail = QString::fromStdString(e.what());
        // Both the flag and the detail must agree, so a real failure that happens after a cancel
        // was requested is still reported.
        if (self && self->_googleSignInCancelled && detail == u"cancelled")
            co_return std::nullopt;
        const QString message = userMessageFor(e.kind, detail);
        AccountLog::error(QStringLiteral("Windows OAuth Error: ") + detail);
        AccountLog::errorReport(message);
        if (self)
            self->closeCallbackServer();
        throw SignInException(message, ApiStatus::networkError);
    } catch (const SignInException &) {
        // Already carries its own message and status, so it passes on without being wrapped again.
        throw;
    } catch (const std::exception &e) {
        const QString detail = QString::fromStdString(e.what());
        const QString message = userMessageFor(GoogleFlowError::Kind::Other, detail);
        AccountLog::error(QStringLiteral("Windows OAuth Error: ") + detail);
        AccountLog::errorReport(message);
        if (self)
            self->closeCallbackServer();
        throw SignInException(message, ApiStatus::networkError);
    }
}

QCoro::Task<UserData> AuthService::runGoogleFlow()
{
    QPointer<AuthService> self(this);
    // Copied, because the flow still needs these settings after awaits during which the service
    // may have gone.
    const GoogleOAuthConfig config = _google;
    HttpClient *http = _httpClient;

    // Connectivity probe: only warms up name resolution and proxies; its outcome is ignored.
    {
        HttpRequest probe;
        probe.url = QUrl(config.probeUrl);
        probe.timeout = 5s;
        co_await http->send(std::move(probe));
    }
    // Loopback probe: tells early in the log whether loopback listening works at all.
    {
        QTcpServer probe;
        // Port 0 lets the system choose a free port, so this tests loopback itself and not the
        // configured ports. A failure is only logged and the flow goes on.
        if (!probe.listen(QHostAddress::LocalHost, 0))
            AccountLog::warning(QStringLiteral("[AuthService] loopback probe failed: ") + probe.errorString());
        probe.close();
    }
    if (!self)
        fail("the session service went away");

    // One set of values per run: the state comes back in the callback, and the code verifier is
    // sent with the token exchange.
    const PkceValues pkce = PkceValues::generate();

    auto listener = std::make_unique<GoogleCallbackListener>();
    bool opened = false;
    // Tries the range in order, both ends included, and keeps the first port that can be bound.
    // With 5000 to 5002 and 5000 taken, it uses 5001. The int counter can pass 65535, so a range
    // ending there still terminates.
    for (int port = config.firstPort; port <= config.lastPort; ++port) {
        if (listener->listen(static_cast<quint16>(port))) {
            opened = true;
            break;
        }
    }
    if (!opened)
        fail("사용 가능한 포트를 찾을 수 없습니다. 방화벽이나 VPN 설정을 확인해주세요.");
    // Only a reference for cancelling; the unique_ptr in this coroutine stays the owner.
    _callbackServer = listener.get();
    // Holds the port really bound, so the listener must be open first. The token exchange has to
    // send exactly the same URI as the consent page, hence the local copy for use after the
    // awaits.
    _redirectUri = QStringLiteral("http://127.0.0.1:%1/auth/callback").arg(listener->port());
    const QString redirectUri = _redirectUri;

    const QUrl consent = googleConsentUrl(config, redirectUri, pkce);
    if (!_browser->canOpen(consent))
        fail("브라우저를 열 수 없습니다");
    QString browserError;
    if (!_browser->open(consent, &browserError))
        throw GoogleFlowError(GoogleFlowError::Kind::Other, QStringLiteral("브라우저 실행 실패: ") + browserError);

    const GoogleCallbackListener::Outcome outcome =
        co_await listener->waitForCallback(pkce.state, config.callbackIdleTimeout);
    // Clears the member only if it still names this run's listener. A cancel may have emptied it
    // already, or another run may have put its own there.
    if (self && self->_callbackServer == listener.get())
        self->_callbackServer = nullptr;
    listener->close();
    listener.reset();
    if (!self)
        fail("the session service went away");

    // Tested before the general check below, which would report a cancel as a state mismatch.
    if (outcome.kind == GoogleCallbackListener::Outcome::Kind::Closed && _googleSignInCancelled)
        fail("cancelled");
    if (outcome.kind == GoogleCallbackListener::Outcome::Kind::TimedOut)
        fail("OAuth 콜백 대기 시간이 초과되었습니다. VPN 연결 상태를 확인하고 다시 시도해주세요.");
    // The state must equal the one sent with the consent page, which ties the callback to this
    // run. It is checked before the code is looked at.
    if (outcome.kind != GoogleCallbackListener::Outcome::Kind::Received || !sameSecret(outcome.state.toUtf8(), pkce.state.toUtf8()))
        fail("상태 값이 일치하지 않습니다");
    if (outcome.code.isEmpty())
        fail("인증 코드를 받지 못했습니다");

    HttpRequest exchange;
    exchange.method = "POST";
    exchange.url = QUrl(config.tokenUrl);
    exchange.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The verifier proves to the token endpoint that the exchange comes from the party that opened
    // the consent page, as PKCE requires.
    exchange.body = formEncode({{QStringLiteral("client_id"), config.clientId},
                                {QStringLiteral("client_secret"), config.clientSecret},
                                {QStringLiteral("code"), outcome.code},
                                {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                {QStringLiteral("redirect_uri"), redirectUri},
                                {QStringLiteral("code_verifier"), pkce.codeVerifier}});
    exchange.timeout = 30s;
    const HttpResult tokenReply = co_await http->send(std::move(exchange));
    if (!tokenReply.answered())
        failTransport(tokenReply, "토큰 교환 요청이 시간 초과되었습니다. VPN 연결을 확인해주세요.");
    // Only 200 is accepted. The reply body goes into the detail, which is logged and not shown to
    // the user.
    if (tokenReply.httpStatus != 200)
        throw GoogleFlowError(GoogleFlowError::Kind::Other,
                              QStringLiteral("토큰 교환 실패: ") + QString::fromUtf8(tokenReply.body));
    const auto tokens = parseJson(tokenReply.body);
    if (!tokens || !tokens->is_object())
        fail("토큰 교환 응답을 읽을 수 없습니다");
    const QString googleAccess = jsonString(*tokens, "access_token");
    // Kept as raw JSON, with null for a missing token; its type is tested after the profile
    // request.
    const Json idToken = tokens->contains("id_token") ? (*tokens)["id_token"] : Json();

    HttpRequest userinfo;
    userinfo.url = QUrl(config.userinfoUrl);
    userinfo.headers = {{"Authorization", "Bearer " + googleAccess.toUtf8()}};
    userinfo.timeout = 30s;
    const HttpResult infoReply = co_await http->send(std::move(userinfo));
    if (!infoReply.answered())
        failTransport(infoReply, "사용자 정보 조회 요청이 시간 초과되었습니다. VPN 연결을 확인해주세요.");
    if (infoReply.httpStatus != 200)
        throw GoogleFlowError(GoogleFlowError::Kind::Other,
                              QStringLiteral("사용자 정보 조회 실패: %1").arg(infoReply.httpStatus));
    // An unreadable profile does not end the sign-in. It becomes an empty object, and the name
    // then falls back to the placeholder below.
    const Json info = parseJson(infoReply.body).value_or(Json::object());

    Json profile = Json::object();
    profile["id"] = toStd(jsonString(info, "id"));
    profile["email"] = toStd(jsonString(info, "email"));
    profile["displayName"] = toStd(jsonString(info, "name", QStringLiteral("이름 없음")));
    profile["photoUrl"] = toStd(jsonString(info, "picture"));

    // The account server is given this token and not the access token, so without it the sign-in
    // cannot go on.
    if (!idToken.is_string())
        fail("id_token이 없습니다");
    if (!self)
        fail("the session service went away");
    co_return co_await callBackendApi(toQt(idToken.get<std::string>()), std::move(profile));
}

// Exchanges the id token for an account session and stores it. Both parameters are taken by value,
// so they stay valid across the awaits.
QCoro::Task<UserData> AuthService::callBackendApi(QString idToken, Json googleProfile)
{
    QPointer<AuthService> self(this);
    AccountLog::info(QStringLiteral("Call backend api"));
    const QString deviceId = deviceIdForLogin();
    const ApiResponse<UserData> response =
        co_await _repository->socialSignIn(deviceId, idToken, QStringLiteral("windows"));
    if (!self)
        fail("the session service went away");
    if (!response.isSuccess() || !response.result) {
        const QString message = response.message.value_or(QString());
        AccountLog::error(QStringLiteral("Backend api call failed: %1 - %2").arg(response.status).arg(message));
        // The server's message ends up in the log through the detail, while the user gets the text
        // chosen by userMessageFor.
        throw GoogleFlowError(GoogleFlowError::Kind::Other, QStringLiteral("서버 인증 실패: ") + message);
    }
    const UserData data = *response.result;
    // Awaited before the profile is written, so if storing the session throws, no profile is
    // saved.
    co_await storeSignIn(data);
    // The Google profile is kept only once the account accepted the sign-in.
    if (self)
        self->_preferences->setString(QStringLiteral("user_profile_info"),
                                      QString::fromUtf8(dumpJson(googleProfile, -1)));
    // Each level is optional, so the event is sent only when the answer really names a user.
    if (data.result && data.result->user && data.result->user->userId)
        AmplitudeAnalytics::trackDetached(QStringLiteral("app_open"));
    AccountLog::info(QStringLiteral("Success login process"));
    // Tests whether the flag is present, not whether it is true: new and returning users are both
    // reported, with the value passed along. If the server leaves it out, no event is sent.
    if (self && data.result && data.result->isNewbie)
        co_await self->sendSignInEvent(*data.result->isNewbie, QStringLiteral("google"));
    co_return data;
}

} // namespace zorv
