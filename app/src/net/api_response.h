#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace zorv {

// Fixed statuses of failures the client makes itself.
namespace ApiStatus {
constexpr int networkError = -1;  // network or local failure
constexpr int timeout = -2;
constexpr int rejectedReason = 422;  // the server answered, but its reason or success flag says no
constexpr int tokenExpired = 20013;
constexpr int tokenInvalid = 20014;
} // namespace ApiStatus

// The result of one call to the account and studio API. Every outcome of a call, also a failure
// of the network or of the session recovery, is one of these; API calls never throw.
template <typename T>
struct ApiResponse {
    int status = 0;
    std::optional<QString> message;
    std::optional<T> result;
    bool isNetworkError = false;
    bool isTimeoutError = false;
    std::optional<Json> errorResult;
    std::optional<int> httpStatus;

    // A success never carries an HTTP status; a reading failure of an HTTP 200 answer has status 200
    // but does.
    [[nodiscard]] bool isSuccess() const { return status == 200 && !httpStatus; }

    static ApiResponse success(T data, const std::optional<QString> &message = std::nullopt)
    {
        ApiResponse r;
        r.status = 200;
        r.message = message ? *message : QStringLiteral("OK");
        r.result = std::move(data);
        return r;
    }

    static ApiResponse failure(const QString &message, int status,
                               std::optional<Json> errorResult = std::nullopt,
                               std::optional<int> httpStatus = std::nullopt)
    {
        ApiResponse r;
        r.status = status;
        r.message = message;
        r.errorResult = std::move(errorResult);
        r.httpStatus = httpStatus;
        return r;
    }

    static ApiResponse networkError();
    static ApiResponse timeout();

    // Only the status and the message: what the typed repository operations hand on when the
    // server's answer is not a success.
    template <typename U>
    [[nodiscard]] ApiResponse<U> statusAndMessage() const
    {
        ApiResponse<U> r;
        r.status = status;
        r.message = message;
        return r;
    }

    // Everything but the payload, for a response whose payload has another type.
    template <typename U>
    [[nodiscard]] ApiResponse<U> withoutPayload() const
    {
        ApiResponse<U> r;
        r.status = status;
        r.message = message;
        r.isNetworkError = isNetworkError;
        r.isTimeoutError = isTimeoutError;
        r.errorResult = errorResult;
        r.httpStatus = httpStatus;
        return r;
    }

    [[nodiscard]] Json toJson() const
    {
        Json out = Json::object();
        out["status"] = status;
        out["message"] = message ? Json(toStd(*message)) : Json();
        if constexpr (std::is_same_v<T, Json>)
            out["result"] = result ? *result : Json();
        else
            out["result"] = Json();
        return out;
    }

    // For logs.
    [[nodiscard]] QString toString() const
    {
        return QStringLiteral("ApiResponse(status: %1, message: %2, isNetworkError: %3, isTimeoutError: %4)")
            .arg(status)
            .arg(message.value_or(QStringLiteral("null")))
            .arg(isNetworkError ? u"true" : u"false")
            .arg(isTimeoutError ? u"true" : u"false");
    }
};

// The translated local messages of the client.
QString apiErrorText(const char *key);

template <typename T>
ApiResponse<T> ApiResponse<T>::networkError()
{
    ApiResponse r;
    r.status = ApiStatus::networkError;
    r.message = apiErrorText("api_error_network");
    r.isNetworkError = true;
    return r;
}

template <typename T>
ApiResponse<T> ApiResponse<T>::timeout()
{
    ApiResponse r;
    r.status = ApiStatus::timeout;
    r.message = apiErrorText("api_error_timeout");
    r.isTimeoutError = true;
    return r;
}

// A payload-less success (sign-out, survey submission).
struct ApiEmpty {
};

} // namespace zorv
