/*
 * Fakes for tests of account forms and the profile page, with no network or storage behind them.
 * The verification, sign-up and password-reset calls are turned into one text line each and go
 * through a single private coroutine, which records the line, waits if told to, and then takes the
 * next answer. The profile fake parses its texts anew on each read, so a test can change them at
 * any time.
 */
#pragma once

// A scripted account API for the sign-up and password-reset forms: each call is recorded with its
// arguments and answers the next scripted response (success by default), at once or when the test
// releases it.

#include "account/auth_repository.h"
#include "account/my_page_controller.h"
#include "core/json.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QQueue>
#include <QStringList>

namespace zorv::test {

// Carries the signal that held calls wait on; emitting it resumes every call waiting at that
// moment.
class FormGate : public QObject
{
    Q_OBJECT
signals:
    void released();
};

class ScriptedAuthRepository : public AuthRepository
{
public:
    // A success whose result carries `requestId` as "request_id" when not empty.
    static ApiResponse<Json> ok(const QString &requestId = {})
    {
        // The payload has its own "success" field besides the success of the response around it.
        Json result = Json::object();
        result["success"] = true;
        if (!requestId.isEmpty())
            result["request_id"] = toStd(requestId);
        return ApiResponse<Json>::success(result);
    }
    static ApiResponse<Json> refused(const QString &message, int status = 422)
    {
        return ApiResponse<Json>::failure(message, status);
    }
    static ApiResponse<Json> http(int status)
    {
        // Unlike refused(), this also passes the status as the fourth argument: http(503) gives
        // the message "HTTP 503" and 503 in both places.
        return ApiResponse<Json>::failure(QStringLiteral("HTTP %1").arg(status), status, std::nullopt, status);
    }

    // This call and the next three answer default values at once: they are not recorded, ignore
    // `hold` and take nothing from `answers`.
    QCoro::Task<TokenStatusResult> checkTokenStatus(QString) override { co_return TokenStatusResult{}; }
    QCoro::Task<ApiResponse<ApiEmpty>> signOut(QString) override { co_return ApiResponse<ApiEmpty>{}; }
    QCoro::Task<ApiResponse<UserData>> emailSignIn(QString, QString, QString, QString) override
    {
        co_return ApiResponse<UserData>{};
    }
    QCoro::Task<ApiResponse<UserData>> socialSignIn(QString, QString, QString) override
    {
        co_return ApiResponse<UserData>{};
    }
    QCoro::Task<ApiResponse<Json>> sendVerificationCode(QString email) override
    {
        const QString call = QStringLiteral("send|") + email;
        co_return co_await answer(call);
    }
    QCoro::Task<ApiResponse<Json>> verifyEmailCode(QString code, QString email, QString requestId) override
    {
        // The three values are filled in in one pass, so a code that itself contains "%2" is
        // recorded as typed.
        const QString call = QStringLiteral("verify|%1|%2|%3").arg(code, email, requestId);
        co_return co_await answer(call);
    }
    QCoro::Task<ApiResponse<Json>> emailSignUp(QString deviceId, QString email, QString firstName, QString lastName,
                                              QString name, QString password, QString platform,
                                              std::optional<QString> profileUrl, QString requestId) override
    {
        // The profile URL is not part of the recorded line, so a test cannot check it there.
        Q_UNUSED(profileUrl);
        // The order of this list is the order a test must expect: "signup", device id, email,
        // first name, last name, name, password, platform, request id.
        const QStringList parts{QStringLiteral("signup"), deviceId, email, firstName, lastName, name,
                                password, platform, requestId};
        const QString call = parts.join(u'|');
        co_return co_await answer(call);
    }
    QCoro::Task<ApiResponse<Json>> sendPasswordResetCode(QString email) override
    {
        // The "reset-" prefix tells these calls from the sign-up ones, which share the same list.
        const QString call = QStringLiteral("reset-send|") + email;
        co_return co_await answer(call);
    }
    QCoro::Task<ApiResponse<Json>> verifyPasswordResetCode(QString code, QString email, QString requestId) override
    {
        const QString call = QStringLiteral("reset-verify|%1|%2|%3").arg(code, email, requestId);
        co_return co_await answer(call);
    }
    QCoro::Task<ApiResponse<Json>> confirmPasswordReset(QString email, QString newPassword, QString requestId) override
    {
        const QString call = QStringLiteral("reset-confirm|%1|%2|%3").arg(email, newPassword, requestId);
        co_return co_await answer(call);
    }

    QStringList calls;
    QQueue<ApiResponse<Json>> answers;
    // Looked at once, when a call arrives. Setting it back to false does not resume calls already
    // waiting; the gate's signal does.
    bool hold = false;
    FormGate gate;

private:
    // Records before waiting, so a held call is already visible in `calls`. The queue is read only
    // after the release, so a test can script the answer while the call is pending. With nothing
    // queued, the answer is a success with the request id "req-default".
    QCoro::Task<ApiResponse<Json>> answer(QString call)
    {
        calls << call;
        if (hold)
            co_await qCoro(&gate, &FormGate::released);
        co_return answers.isEmpty() ? ok(QStringLiteral("req-default")) : answers.dequeue();
    }
};

// The profile page's account: stored records as text (empty: none; not JSON: the reader throws),
// the queue's answer, and a count of each question and sign-out.
class FakeProfileAccount : public ProfileAccount
{
public:
    QString userText;
    QString profileText;
    bool confirmAnswer = true;
    int questions = 0;
    int signOuts = 0;

    std::optional<Json> userData() const override { return read(userText); }
    std::optional<Json> profileInfo() const override { return read(profileText); }
    QCoro::Task<bool> confirmSignOut() override
    {
        // Counted whether the answer is yes or no.
        ++questions;
        co_return confirmAnswer;
    }
    QCoro::Task<void> signOut() override
    {
        ++signOuts;
        co_return;
    }

private:
    static std::optional<Json> read(const QString &text)
    {
        // Only a text of length zero means no record. "{}" gives an empty object, and a single
        // blank is not JSON, so it throws.
        if (text.isEmpty())
            return std::nullopt;
        auto parsed = parseJson(text.toUtf8());
        if (!parsed)
            throw std::runtime_error("stored value is not JSON");
        return parsed;
    }
};

} // namespace zorv::test
