/*
 * Declares the account operations as an interface of coroutines and the implementation that
 * carries them out over BaseRepository. AuthService works through a repository it is handed, so
 * another implementation can take the place of the HTTP one. The verification and reset flows span
 * several calls, and since no flow state is declared here, the caller carries the e-mail and
 * request id from step to step.
 */
#pragma once

#include "net/base_repository.h"
#include "account/user.h"

namespace zorv {

// The account API: sign-in and sign-up, e-mail verification, password reset, session status and
// sign-out. Operations never throw; a failed answer carries only its status and message.
class AuthRepository
{
public:
    // Virtual so that an implementation can be destroyed through a pointer to this interface.
    virtual ~AuthRepository() = default;

    // Returns a plain struct instead of an ApiResponse: an unreachable server has its own flag
    // there, which lets callers keep a session that could not be checked.
    virtual QCoro::Task<TokenStatusResult> checkTokenStatus(QString token) = 0;
    virtual QCoro::Task<ApiResponse<ApiEmpty>> signOut(QString token) = 0;
    virtual QCoro::Task<ApiResponse<UserData>> emailSignIn(QString deviceId, QString email, QString password,
                                                          QString platform) = 0;
    virtual QCoro::Task<ApiResponse<UserData>> socialSignIn(QString deviceId, QString idToken, QString platform) = 0;
    // Sign-up takes three calls: send the code, verify it, then emailSignUp. The last two both
    // take a requestId, which the caller has to keep between them.
    virtual QCoro::Task<ApiResponse<Json>> sendVerificationCode(QString email) = 0;
    virtual QCoro::Task<ApiResponse<Json>> verifyEmailCode(QString code, QString email, QString requestId) = 0;
    virtual QCoro::Task<ApiResponse<Json>> emailSignUp(QString deviceId, QString email, QString firstName,
                                                      QString lastName, QString name, QString password,
                                                      QString platform, std::optional<QString> profileUrl,
                                                      QString requestId) = 0;
    // The reset runs in the same manner: send, verify, confirm. Nothing in this interface enforces
    // the order.
    virtual QCoro::Task<ApiResponse<Json>> sendPasswordResetCode(QString email) = 0;
    virtual QCoro::Task<ApiResponse<Json>> verifyPasswordResetCode(QString code, QString email,
                                                                  QString requestId) = 0;
    virtual QCoro::Task<ApiResponse<Json>> confirmPasswordReset(QString email, QString newPassword,
                                                               QString requestId) = 0;
};

// BaseRepository must stay the first base: moc needs the QObject side to come first when a class
// has several bases.
class AuthRepositoryImpl : public BaseRepository, public AuthRepository
{
    Q_OBJECT

public:
    explicit AuthRepositoryImpl(QObject *parent = nullptr);
    // The process-wide instance, made on first use.
    static AuthRepositoryImpl *instance();

    QCoro::Task<TokenStatusResult> checkTokenStatus(QString token) override;
    QCoro::Task<ApiResponse<ApiEmpty>> signOut(QString token) override;
    QCoro::Task<ApiResponse<UserData>> emailSignIn(QString deviceId, QString email, QString password,
                                                  QString platform) override;
    QCoro::Task<ApiResponse<UserData>> socialSignIn(QString deviceId, QString idToken, QString platform) override;
    QCoro::Task<ApiResponse<Json>> sendVerificationCode(QString email) override;
    QCoro::Task<ApiResponse<Json>> verifyEmailCode(QString code, QString email, QString requestId) override;
    QCoro::Task<ApiResponse<Json>> emailSignUp(QString deviceId, QString email, QString firstName,
                                              QString lastName, QString name, QString password, QString platform,
                                              std::optional<QString> profileUrl, QString requestId) override;
    QCoro::Task<ApiResponse<Json>> sendPasswordResetCode(QString email) override;
    QCoro::Task<ApiResponse<Json>> verifyPasswordResetCode(QString code, QString email,
                                                          QString requestId) override;
    QCoro::Task<ApiResponse<Json>> confirmPasswordReset(QString email, QString newPassword,
                                                       QString requestId) override;

private:
    // With requireLoginReason the result must also hold info.reason equal to LOGIN_SUCCESS;
    // without it that field is not read.
    QCoro::Task<ApiResponse<UserData>> signIn(QString path, Json body, bool requireLoginReason);
    // "result"."success" must be true; otherwise 422 with the reason `failureText` picks.
    QCoro::Task<ApiResponse<Json>> postExpectingSuccess(QString path, Json body, std::chrono::milliseconds timeout,
                                                        std::function<QString(const Json &)> failureText);
};

} // namespace zorv
