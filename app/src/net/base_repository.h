#pragma once

#include "net/api_response.h"
#include "net/http_client.h"
#include "net/token_source.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace zorv {

// Paths with parameters.
namespace ApiEndpoints {
// The version text goes into the query as given: the server expects it unescaped, and it is the
// studio's own version, never outside input.
QString versionCheck(const QString &version);
QString whatsNewMedia(qint64 id);
QString userSurveyQuestions(const QString &code);
QString userSurveySubmit(const QString &code);
} // namespace ApiEndpoints

// The base of every API repository: builds the URL from the API root, sends JSON (with the bearer
// token when given), reads the {status, message, result} envelope and, on an expired or invalid
// token, renews the session once through its token source and repeats the request once.
// No operation throws: every outcome is an ApiResponse.
class BaseRepository : public QObject
{
    Q_OBJECT

public:
    using Timeout = std::optional<std::chrono::milliseconds>;
    static constexpr std::chrono::milliseconds defaultTimeout{30000};

    // `tokens` (not owned; null: none) renews expired sessions and gives the stored token.
    explicit BaseRepository(QObject *parent = nullptr, TokenSource *tokens = nullptr);

    [[nodiscard]] HttpClient *httpClient() const { return _client; }
    // The session behind this repository. Without one an expired token's answer is returned as
    // it came.
    void setTokenSource(TokenSource *tokens) { _tokens = tokens; }
    [[nodiscard]] TokenSource *tokenSource() const { return _tokens; }

    // Payload: the envelope's "result" of a success (the whole decoded body when it has none).
    QCoro::Task<ApiResponse<Json>> get(QString path, std::optional<QString> token = std::nullopt,
                                       Timeout timeout = std::nullopt, bool allowRefresh = true,
                                       bool isRetry = false);
    // `fromJson` turns the success payload into T; when it throws, the call reports the
    // "api_error_response_parse" failure.
    template <typename T>
    QCoro::Task<ApiResponse<T>> get(QString path, std::optional<QString> token,
                                    std::function<T(const Json &)> fromJson, Timeout timeout = std::nullopt,
                                    bool allowRefresh = true, bool isRetry = false);
    QCoro::Task<ApiResponse<Json>> post(QString path, std::optional<QString> token = std::nullopt,
                                        std::optional<Json> body = std::nullopt, Timeout timeout = std::nullopt,
                                        bool allowRefresh = true, bool isRetry = false);
    // `delete` always sends the authorization header.
    QCoro::Task<ApiResponse<Json>> del(QString path, QString token, std::optional<Json> body = std::nullopt,
                                       Timeout timeout = std::nullopt, bool allowRefresh = true,
                                       bool isRetry = false);

    [[nodiscard]] static QList<QPair<QByteArray, QByteArray>> defaultHeaders();
    [[nodiscard]] static QList<QPair<QByteArray, QByteArray>> authHeaders(const QString &token);

protected:
    struct Call {
        QByteArray method;
        QString path;
        std::optional<QString> token;
        std::optional<Json> body;
        std::chrono::milliseconds timeout = defaultTimeout;
        bool allowRefresh = true;
        bool isRetry = false;
        bool alwaysAuthorize = false;  // delete
    };
    // The response with the HTTP status kept aside, so that a converter failure can report it.
    struct Raw {
        ApiResponse<Json> response;
        int httpStatus = 0;
        bool hasResult = false;  // the envelope carried a non-null "result"
    };

    // The token source's stored access token; nullopt without either.
    QCoro::Task<std::optional<QString>> storedAccessToken();

    // One call with the session recovery.
    QCoro::Task<Raw> execute(Call call);
    [[nodiscard]] static Call makeCall(QByteArray method, QString path, std::optional<QString> token,
                                       std::optional<Json> body, std::chrono::milliseconds timeout,
                                       bool allowRefresh = true);

private:
    QCoro::Task<Raw> sendOnce(Call call);
    [[nodiscard]] static Raw handleResponse(const HttpResult &http);
    [[nodiscard]] static ApiResponse<Json> parseFailure(int httpStatus);

    HttpClient *_client;
    QPointer<TokenSource> _tokens;
};

template <typename T>
QCoro::Task<ApiResponse<T>> BaseRepository::get(QString path, std::optional<QString> token,
                                                 std::function<T(const Json &)> fromJson, Timeout timeout,
                                                 bool allowRefresh, bool isRetry)
{
    Call call = makeCall("GET", std::move(path), std::move(token), std::nullopt, timeout.value_or(defaultTimeout),
                         allowRefresh);
    call.isRetry = isRetry;
    const Raw raw = co_await execute(std::move(call));
    const ApiResponse<Json> &r = raw.response;
    if (!r.isSuccess() || !r.result)
        co_return r.template withoutPayload<T>();
    try {
        co_return ApiResponse<T>::success(fromJson(*r.result), r.message);
    } catch (...) {
        const ApiResponse<Json> failed = parseFailure(raw.httpStatus);
        co_return ApiResponse<T>::failure(failed.message.value_or(QString()), failed.status, std::nullopt,
                                          failed.httpStatus);
    }
}

} // namespace zorv
