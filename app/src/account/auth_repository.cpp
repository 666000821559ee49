/*
 * Turns account operations into HTTP calls and folds the answers into typed results. The two
 * sign-in methods build a JSON body and share signIn, the code and reset steps share
 * postExpectingSuccess, and sign-up, the status check and sign-out read their answers themselves.
 * For sign-up, e-mail sign-in and the code steps success has two layers: the envelope must report
 * success with a result, and then a reason or flag inside that result must agree. A refusal in the
 * second layer becomes a failure with ApiStatus::rejectedReason, so callers can tell it from a
 * failed call. The methods here keep no state between calls.
 */
#include "account/auth_repository.h"

namespace zorv {

namespace {

using namespace std::chrono_literals;

constexpr auto kStatusTimeout = 10s;
constexpr auto kSignInTimeout = 60s;
constexpr auto kCodeTimeout = 30s;

// Holds UTF-8 bytes, so it has to go through fromUtf8; the fromLatin1 used for the plain ASCII
// fallbacks in reasonOr would garble it.
const char kReadFailure[] = "응답 데이터 처리 중 오류가 발생했습니다.";

// Asks for both the hasResult mark and the value itself, so a caller may dereference
// response.result as soon as this returns true.
bool isSuccessWithResult(const auto &raw)
{
    return raw.response.isSuccess() && raw.hasResult && raw.response.result;
}

// The text under result.<object>.<key>, or "" when any step is missing. Throws when a step holds
// a value of another kind.
QString nestedText(const Json &result, const char *object, const char *key)
{
    // A null object counts as missing, not as a value of another kind. The contains test must come
    // before the index, because reading an absent key of a const Json is undefined.
    if (!result.is_object() || !result.contains(object) || result[object].is_null())
        return {};
    return strict::text(result[object], key).value_or(QString());
}

// The lenient counterpart of nestedText: an absent key, a null or a number gives an empty text
// instead of an exception, so failure texts can be built from an answer of any shape.
QString resultText(const Json &result, const char *key)
{
    if (result.is_object() && result.contains(key) && result[key].is_string())
        return toQt(result[key].get<std::string>());
    return {};
}

// The failure text of the reset steps: the server's "reason", else `fallback`.
std::function<QString(const Json &)> reasonOr(const char *fallback)
{
    // The lambda keeps the pointer, not a copy of the characters. It runs after the server has
    // answered, so `fallback` must live that long; the callers pass string literals.
    return [fallback](const Json &r) {
        const QString reason = resultText(r, "reason");
        return reason.isEmpty() ? QString::fromLatin1(fallback) : reason;
    };
}

// Accepts nothing but the JSON boolean true: the text "true", the number 1 and an absent key are
// all read as failure.
bool successFlag(const Json &result)
{
    return result.is_object() && result.contains("success") && result["success"].is_boolean()
        && result["success"].get<bool>();
}


} // namespace

AuthRepositoryImpl::AuthRepositoryImpl(QObject *parent)
    : BaseRepository(parent)
{
}

AuthRepositoryImpl *AuthRepositoryImpl::instance()
{
    // Made without a parent and not freed here, so the destruction of static objects at exit does
    // not tear it down. The initialization of a local static runs once even when threads race for
    // it.
    static AuthRepositoryImpl *repository = new AuthRepositoryImpl();
    return repository;
}

QCoro::Task<TokenStatusResult> AuthRepositoryImpl::checkTokenStatus(QString token)
{
    // Refresh is switched off for this call: it asks about the very token it is given, and
    // AuthService starts a renewal itself when the answer says the token no longer holds.
    const Raw raw = co_await execute(makeCall("GET", QStringLiteral("/account/session/status"), token,
                                              std::nullopt, kStatusTimeout, /*allowRefresh=*/false));
    const ApiResponse<Json> &r = raw.response;
    TokenStatusResult out;
    out.message = r.message;
    // Without an answer neither status nor isValid is filled in, so callers must look at
    // isNetworkError before they read isValid. AuthService takes this case as working offline, not
    // as an expired session.
    if (r.isNetworkError || r.isTimeoutError) {
        out.isNetworkError = true;
        co_return out;
    }
    out.status = r.status;
    if (r.isSuccess() && r.result && r.result->is_object()) {
        const Json &result = *r.result;
        // A missing or non-boolean is_valid reads as false.
        out.isValid = result.contains("is_valid") && result["is_valid"].is_boolean()
            && result["is_valid"].get<bool>();
        // Without an integer here remainTime is not set, and keepSessionFresh takes a missing time
        // as a reason to renew.
        if (result.contains("remain_time") && result["remain_time"].is_number_integer())
            out.remainTime = result["remain_time"].get<qint64>();
    }
    co_return out;
}

QCoro::Task<ApiResponse<ApiEmpty>> AuthRepositoryImpl::signOut(QString token)
{
    const Raw raw = co_await execute(makeCall("DELETE", QStringLiteral("/account/logout"), token, std::nullopt,
                                              kStatusTimeout, /*allowRefresh=*/false));
    // The envelope alone decides: a sign-out has no result to read, so isSuccessWithResult would
    // be too strict here.
    if (raw.response.isSuccess())
        co_return ApiResponse<ApiEmpty>::success(ApiEmpty{}, raw.response.message);
    co_return raw.response.statusAndMessage<ApiEmpty>();
}

// The common road of both sign-ins, sent without a token. A failed call or envelope is passed on
// with its own status and message; the steps after that judge the content of the result.
QCoro::Task<ApiResponse<UserData>> AuthRepositoryImpl::signIn(QString path, Json body, bool requireLoginReason)
{
    const Raw raw = co_await execute(makeCall("POST", path, std::nullopt, std::move(body), kSignInTimeout));
    if (!isSuccessWithResult(raw))
        co_return raw.response.statusAndMessage<UserData>();
    const ApiResponse<Json> &r = raw.response;
    try {
        // A missing info or reason gives "", which differs from LOGIN_SUCCESS and so refuses the
        // sign-in with an empty message. A result of {"info":{"reason":"X"}} fails with the
        // message "X".
        if (requireLoginReason) {
            const QString reason = nestedText(*r.result, "info", "reason");
            if (reason != u"LOGIN_SUCCESS")
                co_return ApiResponse<UserData>::failure(reason, ApiStatus::rejectedReason);
        }
        // UserData::fromJson is given a whole envelope, not just the result, so the parts are put
        // together again. An absent message becomes JSON null.
        Json envelope = Json::object();
        envelope["status"] = r.status;
        envelope["message"] = r.message ? Json(toStd(*r.message)) : Json();
        envelope["result"] = *r.result;
        co_return ApiResponse<UserData>::success(UserData::fromJson(envelope), r.message);
    } catch (const std::exception &) {
        // Reached when nestedText meets a value of another kind or fromJson cannot read the
        // envelope. The exception stops here and the caller gets an ordinary failure with a fixed
        // text.
        co_return ApiResponse<UserData>::failure(QString::fromUtf8(kReadFailure), ApiStatus::networkError);
    }
}

QCoro::Task<ApiResponse<UserData>> AuthRepositoryImpl::emailSignIn(QString deviceId, QString email, QString password,
                                                                  QString platform)
{
    Q_UNUSED(platform);  // the account API knows this client as "windows" on every platform
    Json body = Json::object();
    body["email"] = toStd(email);
    body["password"] = toStd(password);
    body["device_id"] = toStd(deviceId);
    body["platform"] = "windows";
    co_return co_await signIn(QStringLiteral("/account/signin/email"), std::move(body), /*requireLoginReason=*/true);
}

QCoro::Task<ApiResponse<UserData>> AuthRepositoryImpl::socialSignIn(QString deviceId, QString idToken,
                                                                   QString platform)
{
    Q_UNUSED(platform);
    Json body = Json::object();
    body["id_token"] = toStd(idToken);
    body["provider"] = "google";
    body["device_id"] = toStd(deviceId);
    body["platform"] = "windows";
    // For this sign-in info.reason is not looked at: the envelope and a readable UserData decide
    // alone.
    co_return co_await signIn(QStringLiteral("/account/signin/social"), std::move(body),
                              /*requireLoginReason=*/false);
}

// The arguments are taken by value because the coroutine suspends in execute: its frame owns them,
// so failureText can still be called when the answer arrives.
QCoro::Task<ApiResponse<Json>> AuthRepositoryImpl::postExpectingSuccess(
    QString path, Json body, std::chrono::milliseconds timeout, std::function<QString(const Json &)> failureText)
{
    const Raw raw = co_await execute(makeCall("POST", path, std::nullopt, std::move(body), timeout));
    if (!isSuccessWithResult(raw))
        co_return raw.response.statusAndMessage<Json>();
    const Json &result = *raw.response.result;
    // failureText runs just for an answer that came with a result but without a true flag. Failed
    // calls have left above with the message of the response, so these texts do not cover them.
    if (!successFlag(result))
        co_return ApiResponse<Json>::failure(failureText(result), ApiStatus::rejectedReason);
    co_return ApiResponse<Json>::success(result, raw.response.message);
}

QCoro::Task<ApiResponse<Json>> AuthRepositoryImpl::sendVerificationCode(QString email)
{
    Json body = Json::object();
    body["email"] = toStd(email);
    // Ignores the answer: a refusal gives this fixed text whatever the server wrote into the
    // result.
    const std::function<QString(const Json &)> failure = [](const Json &) {
        return QStringLiteral("VERIFICATION_SEND_FAILED");
    };
    co_return co_await postExpectingSuccess(QStringLiteral("/account/email/send-verification-code"),
                                            std::move(body), kCodeTimeout, failure);
}

QCoro::Task<ApiResponse<Json>> AuthRepositoryImpl::verifyEmailCode(QString code, QString email, QString requestId)
{
    Json body = Json::object();
    body["request_id"] = toStd(requestId);
    body["email"] = toStd(email);
    body["code"] = toStd(code);
    // A refused code is explained by the "status" text of the result. If that is missing or not a
    // string, the failure message is empty.
    const std::function<QString(const Json &)> failure = [](const Json &r) { return resultText(r, "status"); };
    co_return co_await postExpectingSuccess(QStringLiteral("/account/email/verification/code"), std::move(body),
                                            kCodeTimeout, failure);
}

QCoro::Task<ApiResponse<Json>> AuthRepositoryImpl::emailSignUp(QString deviceId, QString email, QString firstName,
                                                              QString lastName, QString name, QString password,
                                                              QString platform, std::optional<QString> profileUrl,
                                                              QString requestId)
{
    Q_UNUSED(platform);
    Q_UNUSED(profileUrl);  // the sign-up form has no picture; the server expects null
    Json body = Json::object();
    body["name"] = toStd(name);
    body["profile_url"] = nullptr;
    body["first_name"] = toStd(firstName);
    body["last_name"] = toStd(lastName);
    body["device_id"] = toStd(deviceId);
    body["platform"] = "windows";
    body["email"] = toStd(email);
    body["password"] = toStd(password);
    body["request_id"] = toStd(requestId);
    const Raw raw = co_await execute(makeCall("POST", QStringLiteral("/account/signup/email"), std::nullopt,
                                              std::move(body), kSignInTimeout));
    if (!isSuccessWithResult(raw))
        co_return raw.response.statusAndMessage<Json>();
    const Json &result = *raw.response.result;
    QString reason;
    try {
        // A reason of another kind is treated like a missing one. The empty text then fails the
        // comparison below, so such an answer ends as rejectedReason and not, as in signIn, as
        // networkError.
        reason = nestedText(result, "info", "reason");
    } catch (const std::exception &) {
        reason.clear();
    }
    if (reason != u"SIGNUP_SUCCESS")
        co_return ApiResponse<Json>::failure(reason, ApiStatus::rejectedReason);
    co_return ApiResponse<Json>::success(result, raw.response.message);
}

QCoro::Task<ApiResponse<Json>> AuthRepositoryImpl::sendPasswordResetCode(QString email)
{
    Json body = Json::object();
    body["email"] = toStd(email);
    // With {"success":false,"reason":"X"} the message is "X"; with no reason, or an empty one, it
    // is SEND_FAILED.
    co_return co_await postExpectingSuccess(QStringLiteral("/account/password-reset/send"), std::move(body),
                                            kCodeTimeout, reasonOr("SEND_FAILED"));
}

QCoro::Task<ApiResponse<Json>> AuthRepositoryImpl::verifyPasswordResetCode(QString code, QString email,
                                                                          QString requestId)
{
    Json body = Json::object();
    body["request_id"] = toStd(requestId);
    body["email"] = toStd(email);
    body["code"] = toStd(code);
    const std::function<QString(const Json &)> failure = [](const Json &r) { return resultText(r, "status"); };
    co_return co_await postExpectingSuccess(QStringLiteral("/account/password-reset/verify"), std::move(body),
                                            kCodeTimeout, failure);
}

QCoro::Task<ApiResponse<Json>> AuthRepositoryImpl::confirmPasswordReset(QString email, QString newPassword,
                                                                       QString requestId)
{
    Json body = Json::object();
    body["request_id"] = toStd(requestId);
    body["email"] = toStd(email);
    body["new_password"] = toStd(newPassword);
    co_return co_await postExpectingSuccess(QStringLiteral("/account/password-reset/confirm"), std::move(body),
                                            kCodeTimeout, reasonOr("PASSWORD_RESET_FAIL"));
}

} // namespace zorv
