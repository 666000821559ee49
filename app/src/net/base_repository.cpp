/*
 * Sends JSON requests to the API and turns their outcomes into response values. The get, post and
 * delete methods build a Call, execute() sends it through sendOnce(), and handleResponse() reads
 * the answer. When the status reports an expired or invalid token, execute() may repeat the call
 * once, with a token that is already renewed in the store or one it has refreshed itself. The
 * token source is held through a QPointer and tested again after waits, because it can be
 * destroyed meanwhile.
 */
#include "net/base_repository.h"

#include "net/api_config.h"
#include "core/translations.h"
#include "core/session_diagnostics.h"

#include <QPointer>

#include <exception>

namespace zorv {

namespace ApiEndpoints {

QString versionCheck(const QString &version)
{
    return QStringLiteral("/version/check?platform=windows&ver=") + version;
}

QString whatsNewMedia(qint64 id)
{
    return QStringLiteral("/whats-new/%1/media").arg(id);
}

QString userSurveyQuestions(const QString &code)
{
    return QStringLiteral("/user-survey/%1/questions").arg(code);
}

QString userSurveySubmit(const QString &code)
{
    return QStringLiteral("/user-survey/%1/submit").arg(code);
}

} // namespace ApiEndpoints

QString apiErrorText(const char *key)
{
    return Translations::text(QString::fromLatin1(key));
}

// `tokens` may be null: the stored token then reads as absent, and an expired-token answer is
// returned without any recovery.
BaseRepository::BaseRepository(QObject *parent, TokenSource *tokens)
    : QObject(parent)
    , _client(HttpClient::ambientOr(this))
    , _tokens(tokens)
{
}

QList<QPair<QByteArray, QByteArray>> BaseRepository::defaultHeaders()
{
    return {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
}

QList<QPair<QByteArray, QByteArray>> BaseRepository::authHeaders(const QString &token)
{
    auto headers = defaultHeaders();
    headers.append({"Authorization", "Bearer " + token.toUtf8()});
    return headers;
}

QCoro::Task<ApiResponse<Json>> BaseRepository::get(QString path, std::optional<QString> token, Timeout timeout,
                                                   bool allowRefresh, bool isRetry)
{
    Call call = makeCall("GET", std::move(path), std::move(token), std::nullopt, timeout.value_or(defaultTimeout),
                         allowRefresh);
    // A caller that passes true gets an expired-token answer back as it is, since execute() renews
    // nothing for a retry.
    call.isRetry = isRetry;
    const Raw raw = co_await execute(std::move(call));
    co_return raw.response;
}

QCoro::Task<ApiResponse<Json>> BaseRepository::post(QString path, std::optional<QString> token,
                                                    std::optional<Json> body, Timeout timeout, bool allowRefresh,
                                                    bool isRetry)
{
    Call call = makeCall("POST", std::move(path), std::move(token), std::move(body),
                         timeout.value_or(defaultTimeout), allowRefresh);
    call.isRetry = isRetry;
    const Raw raw = co_await execute(std::move(call));
    co_return raw.response;
}

QCoro::Task<ApiResponse<Json>> BaseRepository::del(QString path, QString token, std::optional<Json> body,
                                                   Timeout timeout, bool allowRefresh, bool isRetry)
{
    Call call = makeCall("DELETE", std::move(path), std::move(token), std::move(body),
                         timeout.value_or(defaultTimeout), allowRefresh);
    call.isRetry = isRetry;
    const Raw raw = co_await execute(std::move(call));
    co_return raw.response;
}

BaseRepository::Call BaseRepository::makeCall(QByteArray method, QString path, std::optional<QString> token,
                                              std::optional<Json> body, std::chrono::milliseconds timeout,
                                              bool allowRefresh)
{
    Call call;
    call.method = std::move(method);
    call.path = std::move(path);
    call.token = std::move(token);
    call.body = std::move(body);
    call.timeout = timeout;
    call.allowRefresh = allowRefresh;
    // Makes sendOnce() add the Authorization header and execute() treat the token as sent, whether
    // or not `token` is set.
    call.alwaysAuthorize = call.method == "DELETE";
    return call;
}

// Takes the call by value, so the coroutine owns its data across the wait.
QCoro::Task<BaseRepository::Raw> BaseRepository::sendOnce(Call call)
{
    HttpRequest request;
    request.method = call.method;
    // The root has no trailing slash, so the path must begin with one.
    request.url = QUrl(ApiConfig::baseUrl() + call.path);
    request.headers = (call.token || call.alwaysAuthorize) ? authHeaders(call.token.value_or(QString()))
                                                           : defaultHeaders();
    if (call.body)
        request.body = dumpJson(*call.body, -1);
    request.timeout = call.timeout;

    const HttpResult http = co_await _client->send(std::move(request));
    switch (http.failure) {
    case HttpResult::Failure::None:
        co_return handleResponse(http);
    case HttpResult::Failure::Timeout:
        co_return Raw{ApiResponse<Json>::timeout(), 0, false};
    case HttpResult::Failure::Network:
        co_return Raw{ApiResponse<Json>::networkError(), 0, false};
    case HttpResult::Failure::Other:
        break;
    }
    // Other failures keep the client's own error text. They share the status -1 with network
    // failures, but isNetworkError stays false.
    co_return Raw{ApiResponse<Json>::failure(http.errorText, ApiStatus::networkError), 0, false};
}

ApiResponse<Json> BaseRepository::parseFailure(int httpStatus)
{
    // The HTTP status is passed twice: as the status and as the field that keeps isSuccess() false
    // even when it is 200.
    return ApiResponse<Json>::failure(apiErrorText("api_error_response_parse"), httpStatus, std::nullopt,
                                      httpStatus);
}

BaseRepository::Raw BaseRepository::handleResponse(const HttpResult &http)
{
    const auto decoded = parseJson(http.body);
    if (!decoded)
        return Raw{parseFailure(http.httpStatus), http.httpStatus};
    const Json &body = *decoded;
    const bool isObject = body.is_object();

    // A status inside the body overrides the HTTP one. An HTTP 200 answer with "status": 20013
    // thus becomes a failure with status 20013, which execute() recognises as an expired token. A
    // body status that cannot be read as an integer is a parse failure, while a missing or null
    // one leaves the HTTP status in force.
    int status = http.httpStatus;
    if (isObject && body.contains("status") && !body["status"].is_null()) {
        const std::optional<int> envelopeStatus = jsonToInt(body["status"]);
        if (!envelopeStatus)
            return Raw{parseFailure(http.httpStatus), http.httpStatus};
        status = *envelopeStatus;
    }
    std::optional<QString> message;
    if (isObject && body.contains("message") && body["message"].is_string())
        message = toQt(body["message"].get<std::string>());
    const bool hasResult = isObject && body.contains("result") && !body["result"].is_null();

    if (status == 200 || status == 201) {
        // Without a usable "result" the whole body is the payload, so a bare array gets through,
        // and {"status": 200, "result": null} yields that entire object. A 201 is reported as 200,
        // because success() sets that status.
        Json data = hasResult ? body["result"] : body;
        return Raw{ApiResponse<Json>::success(std::move(data), message), http.httpStatus, hasResult};
    }
    std::optional<Json> errorResult;
    // Unlike hasResult above, this keeps a null "result", so errorResult can be set and hold JSON
    // null.
    if (isObject && body.contains("result"))
        errorResult = body["result"];
    return Raw{ApiResponse<Json>::failure(message.value_or(apiErrorText("api_error_request_failed")), status,
                                          std::move(errorResult), http.httpStatus),
               http.httpStatus};
}

QCoro::Task<std::optional<QString>> BaseRepository::storedAccessToken()
{
    QPointer<TokenSource> tokens = _tokens;
    if (!tokens)
        co_return std::nullopt;
    std::optional<QString> token = co_await tokens->accessToken();
    // An empty stored token counts as none, so callers have one case to test.
    if (token && token->isEmpty())
        token.reset();
    co_return token;
}

QCoro::Task<BaseRepository::Raw> BaseRepository::execute(Call call)
{
    const Raw first = co_await sendOnce(call);
    const int status = first.response.status;
    if (status != ApiStatus::tokenExpired && status != ApiStatus::tokenInvalid)
        co_return first;

    const QString access = SessionDiagnostics::fingerprint(call.token);
    SessionDiagnostics::log(QStringLiteral("api.expired"), {{QStringLiteral("status"), status},
                                                             {QStringLiteral("endpoint"), call.path},
                                                             {QStringLiteral("allowRefresh"), call.allowRefresh},
                                                             {QStringLiteral("isRetry"), call.isRetry},
                                                             {QStringLiteral("access"), access}});
    // A call that sent no token gains nothing from a renewed session, so its answer is returned
    // unchanged.
    const bool tokenSent = call.token.has_value() || call.alwaysAuthorize;
    if (!call.allowRefresh || call.isRetry || !tokenSent) {
        if (status == ApiStatus::tokenInvalid) {
            SessionDiagnostics::log(QStringLiteral("api.invalid-token"),
                                    {{QStringLiteral("endpoint"), call.path},
                                     {QStringLiteral("allowRefresh"), call.allowRefresh},
                                     {QStringLiteral("isRetry"), call.isRetry},
                                     {QStringLiteral("access"), access}});
        }
        co_return first;
    }

    QPointer<TokenSource> auth = _tokens;
    if (!auth)
        co_return first;

    // Both flags stop the nested execute() from recovering again, which limits the recursion to
    // one repeat.
    Call repeat = call;
    repeat.allowRefresh = false;
    repeat.isRetry = true;
    try {
        const std::optional<QString> stored = co_await auth->accessToken();
        if (!auth)
            co_return first;
        // Say two calls go out with token A and the first one renews it to B. The second then
        // finds B in the store, differing from the A it sent, and repeats with B without another
        // refresh.
        if (stored && !stored->isEmpty() && stored != call.token) {
            // Another caller renewed the session while this request was under way.
            SessionDiagnostics::log(QStringLiteral("api.token-rotated"), {{QStringLiteral("endpoint"), call.path}});
            repeat.token = stored;
            co_return co_await execute(std::move(repeat));
        }
        // Reached when the stored token is missing, empty or the same one that was just refused.
        const SessionRefreshOutcome outcome = co_await auth->refreshAccessToken();
        if (!auth)
            co_return first;
        switch (outcome) {
        case SessionRefreshOutcome::refreshed: {
            // The refresh reports only an outcome, so the new token is read from the source. If it
            // is absent or empty, the caller gets the first answer.
            const std::optional<QString> renewed = co_await auth->accessToken();
            if (!auth || !renewed || renewed->isEmpty())
                co_return first;
            repeat.token = renewed;
            co_return co_await execute(std::move(repeat));
        }
        case SessionRefreshOutcome::rejected: {
            const QString reason = QStringLiteral("refresh-rejected:") + call.path;
            // The session is ended before the caller resumes, and the caller still receives the
            // original expired-token answer.
            co_await auth->invalidateSession(reason);
            co_return first;
        }
        // The session is left alone, since no verdict on it was reached; a later call can try the
        // refresh again.
        case SessionRefreshOutcome::unreachable:
            break;
        }
        co_return first;
    } catch (const std::exception &e) {
        // An exception from the token source or the repeat becomes a failure value with status -1,
        // replacing the first answer. The first send lies outside this try block.
        co_return Raw{ApiResponse<Json>::failure(QString::fromUtf8(e.what()), ApiStatus::networkError), 0, false};
    }
}

} // namespace zorv
