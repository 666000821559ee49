#pragma once

#include "analytics/analytics.h"
#include "core/job_state.h"
#include "core/json.h"
#include "net/api_response.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace zorv {

class AuthRepository;
class Navigator;

// The field rules the sign-up and password-reset forms share with each other (the e-mail rule is
// the login screen's). Results are translation keys; empty means the field is fine.
class AccountFormRules
{
public:
    // The 30 characters that count as special in a password: the apostrophe, the semicolon and
    // the space do not.
    [[nodiscard]] static bool isSpecialChar(QChar c);
    [[nodiscard]] static bool hasSpecialChar(const QString &password);
    // The e-mail trimmed: "email_required" or "email_invalid".
    [[nodiscard]] static QString emailError(const QString &email);
    // The code trimmed: "verification_code_required", or "verification_code_invalid" unless it
    // holds exactly 6 characters (only the length is tested).
    [[nodiscard]] static QString codeError(const QString &code);
    // Sign-up: 8 to 12 characters with a special one.
    [[nodiscard]] static QString signUpPasswordError(const QString &password);
    // Reset: at least 8 characters with a special one, no upper limit.
    [[nodiscard]] static QString resetPasswordError(const QString &password);
};

// What the account forms need: the account API (required, not owned), the device id of a new
// account, analytics and the navigator that records their screen views (none: nothing recorded).
struct AccountFormDependencies {
    AuthRepository *repository = nullptr;
    // Read once per sign-up, when the account is created; none: sent empty.
    std::function<QString()> deviceId;
    Analytics analytics;
    QPointer<Navigator> navigator;
};

// The first two steps that the sign-up and password-reset forms share: the e-mail with its code
// request, and the code check. Each request has its own job; while it runs, the request's button
// and Enter do nothing, and a refusal ends it with the error key shown under the field. Errors are translation keys, each under its own field. UI thread.
class VerificationFormController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a base of the account forms")
    Q_PROPERTY(int step READ step NOTIFY stepChanged FINAL)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged FINAL)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged FINAL)
    Q_PROPERTY(QString shownEmail READ shownEmail NOTIFY emailChanged FINAL)
    Q_PROPERTY(QString emailError READ emailError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(QString codeError READ codeError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(zorv::JobState *sendJob READ sendJob CONSTANT FINAL)
    Q_PROPERTY(zorv::JobState *verifyJob READ verifyJob CONSTANT FINAL)

public:
    static constexpr int kCodeLength = 6;

    [[nodiscard]] int step() const { return _step; }
    [[nodiscard]] QString email() const { return _email; }
    void setEmail(const QString &email);
    [[nodiscard]] QString code() const { return _code; }
    // Takes at most 6 characters: a longer paste is cut.
    void setCode(const QString &code);
    [[nodiscard]] QString shownEmail() const { return _email.trimmed(); }
    [[nodiscard]] QString emailError() const { return _emailError; }
    [[nodiscard]] QString codeError() const { return _codeError; }
    [[nodiscard]] JobState *sendJob() const { return _sendJob; }
    [[nodiscard]] JobState *verifyJob() const { return _verifyJob; }
    [[nodiscard]] QString requestId() const { return _requestId; }

    // Records the screen view and the open event. Once per screen.
    Q_INVOKABLE void screenShown();
    Q_INVOKABLE void sendCode() { sendCodeTask(); }
    Q_INVOKABLE void verifyCode() { verifyCodeTask(); }
    // The back arrow: one step back, or closes the screen on the first step. Keeps every entry,
    // error and the request id.
    Q_INVOKABLE void back();
    // The link under the form: closes the screen whatever the step.
    Q_INVOKABLE void close() { emit closeRequested(); }

    QCoro::Task<void> sendCodeTask();
    QCoro::Task<void> verifyCodeTask();

signals:
    void stepChanged();
    void emailChanged();
    void codeChanged();
    void errorsChanged();
    void closeRequested();
    // A finished form: the login screen shows `messageKey` (and `detailKey` under it when not
    // empty) for `milliseconds` and closes the form.
    void succeeded(const QString &messageKey, const QString &detailKey, int milliseconds);

protected:
    VerificationFormController(AccountFormDependencies dependencies, QObject *parent);

    // The screen's name for views and its open event.
    [[nodiscard]] virtual QString screenName() const = 0;
    [[nodiscard]] virtual QString openEvent() const = 0;
    virtual QCoro::Task<ApiResponse<Json>> requestCode(QString email) = 0;
    // The e-mail error of a refused code request.
    [[nodiscard]] virtual QString sendFailure(const ApiResponse<Json> &response) const = 0;
    virtual QCoro::Task<ApiResponse<Json>> checkCode(QString code, QString email, QString requestId) = 0;
    // The code error of a refused code check, from its message.
    [[nodiscard]] virtual QString verifyFailure(const QString &message) const = 0;

    void setStep(int step);
    void setEmailError(const QString &key);
    void setCodeError(const QString &key);
    [[nodiscard]] static bool accepted(int status) { return status == 200 || status == 201; }

    AuthRepository *_repository;
    AccountFormDependencies _deps;

private:
    int _step = 0;
    QString _email;
    QString _code;
    QString _emailError;
    QString _codeError;
    QString _requestId;
    JobState *_sendJob;    // child
    JobState *_verifyJob;  // child
    bool _shown = false;
};

// The sign-up screen's state: the e-mail and its code, then the name and password of the new
// account. It does not sign in and stores nothing.
class SignUpController : public VerificationFormController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the login screen")
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY detailsChanged FINAL)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY detailsChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY detailsChanged FINAL)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY detailsChanged FINAL)
    Q_PROPERTY(QString firstNameError READ firstNameError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(QString lastNameError READ lastNameError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(QString confirmationError READ confirmationError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY detailsChanged FINAL)
    Q_PROPERTY(bool confirmationHidden READ confirmationHidden WRITE setConfirmationHidden NOTIFY detailsChanged FINAL)
    Q_PROPERTY(zorv::JobState *submitJob READ submitJob CONSTANT FINAL)

public:
    static constexpr int kMaxPasswordLength = 12;

    explicit SignUpController(AccountFormDependencies dependencies, QObject *parent = nullptr);

    [[nodiscard]] QString firstName() const { return _firstName; }
    void setFirstName(const QString &value);
    [[nodiscard]] QString lastName() const { return _lastName; }
    void setLastName(const QString &value);
    [[nodiscard]] QString password() const { return _password; }
    // Both password fields take at most 12 characters: typed or pasted text beyond is cut off.
    void setPassword(const QString &value);
    [[nodiscard]] QString confirmation() const { return _confirmation; }
    void setConfirmation(const QString &value);
    [[nodiscard]] QString firstNameError() const { return _firstNameError; }
    [[nodiscard]] QString lastNameError() const { return _lastNameError; }
    [[nodiscard]] QString passwordError() const { return _passwordError; }
    [[nodiscard]] QString confirmationError() const { return _confirmationError; }
    [[nodiscard]] bool passwordHidden() const { return _passwordHidden; }
    void setPasswordHidden(bool hidden);
    [[nodiscard]] bool confirmationHidden() const { return _confirmationHidden; }
    void setConfirmationHidden(bool hidden);
    [[nodiscard]] JobState *submitJob() const { return _submitJob; }

    // Sets the four errors of the last step; true when there is none.
    bool validateSignUpForm();
    [[nodiscard]] static QString verifyErrorMessage(const QString &message);
    [[nodiscard]] static QString signUpErrorMessage(const QString &message);

    Q_INVOKABLE void submit() { submitTask(); }
    QCoro::Task<void> submitTask();

signals:
    void detailsChanged();

protected:
    [[nodiscard]] QString screenName() const override { return QStringLiteral("SignUpScreen"); }
    [[nodiscard]] QString openEvent() const override { return QStringLiteral("signup_screen_open"); }
    QCoro::Task<ApiResponse<Json>> requestCode(QString email) override;
    [[nodiscard]] QString sendFailure(const ApiResponse<Json> &response) const override;
    QCoro::Task<ApiResponse<Json>> checkCode(QString code, QString email, QString requestId) override;
    [[nodiscard]] QString verifyFailure(const QString &message) const override { return verifyErrorMessage(message); }

private:
    QString _firstName;
    QString _lastName;
    QString _password;
    QString _confirmation;
    QString _firstNameError;
    QString _lastNameError;
    QString _passwordError;
    QString _confirmationError;
    bool _passwordHidden = true;
    bool _confirmationHidden = true;
    JobState *_submitJob;  // child
};

// The password-reset screen's state: the e-mail and its reset code, then the new password.
class ForgotPasswordController : public VerificationFormController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the login screen")
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY detailsChanged FINAL)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY detailsChanged FINAL)
    Q_PROPERTY(QString newPasswordError READ newPasswordError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(QString confirmationError READ confirmationError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY detailsChanged FINAL)
    Q_PROPERTY(bool confirmationHidden READ confirmationHidden WRITE setConfirmationHidden NOTIFY detailsChanged FINAL)
    Q_PROPERTY(zorv::JobState *resetJob READ resetJob CONSTANT FINAL)

public:
    static constexpr int kSuccessMilliseconds = 5000;

    explicit ForgotPasswordController(AccountFormDependencies dependencies, QObject *parent = nullptr);

    [[nodiscard]] QString newPassword() const { return _newPassword; }
    void setNewPassword(const QString &value);
    [[nodiscard]] QString confirmation() const { return _confirmation; }
    void setConfirmation(const QString &value);
    [[nodiscard]] QString newPasswordError() const { return _newPasswordError; }
    [[nodiscard]] QString confirmationError() const { return _confirmationError; }
    [[nodiscard]] bool passwordHidden() const { return _passwordHidden; }
    void setPasswordHidden(bool hidden);
    [[nodiscard]] bool confirmationHidden() const { return _confirmationHidden; }
    void setConfirmationHidden(bool hidden);
    [[nodiscard]] JobState *resetJob() const { return _resetJob; }

    [[nodiscard]] static QString sendErrorMessage(const QString &message);
    [[nodiscard]] static QString verifyErrorMessage(const QString &message);
    [[nodiscard]] static QString resetErrorMessage(const QString &message);

    Q_INVOKABLE void submit() { submitTask(); }
    QCoro::Task<void> submitTask();

signals:
    void detailsChanged();

protected:
    [[nodiscard]] QString screenName() const override { return QStringLiteral("ForgotPasswordScreen"); }
    [[nodiscard]] QString openEvent() const override { return QStringLiteral("forgot_password_screen_open"); }
    QCoro::Task<ApiResponse<Json>> requestCode(QString email) override;
    [[nodiscard]] QString sendFailure(const ApiResponse<Json> &response) const override;
    QCoro::Task<ApiResponse<Json>> checkCode(QString code, QString email, QString requestId) override;
    [[nodiscard]] QString verifyFailure(const QString &message) const override { return verifyErrorMessage(message); }

private:
    QString _newPassword;
    QString _confirmation;
    QString _newPasswordError;
    QString _confirmationError;
    bool _passwordHidden = true;
    bool _confirmationHidden = true;
    JobState *_resetJob;  // child
};

} // namespace zorv
