#pragma once

#include "analytics/analytics.h"
#include "account/account_forms.h"
#include "account/user.h"
#include "core/job_state.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace zorv {

class Navigator;

// The account session as the login screen sees it; the shell implements it over the AuthService.
class LoginSession
{
public:
    virtual ~LoginSession() = default;
    // Throws with the refusal reason (or the envelope's message) as its text.
    virtual QCoro::Task<UserData> signInWithEmail(QString email, QString password) = 0;
    // nullopt when the user cancelled; throws with a user message otherwise.
    virtual QCoro::Task<std::optional<UserData>> signInWithGoogle() = 0;
    // Ends a waiting Google sign-in as cancelled.
    virtual void cancelGoogleSignIn() = 0;
    // Onboarding survey: answered (true), not answered (false), or could not be checked (none).
    virtual QCoro::Task<std::optional<bool>> surveyStatus() = 0;
};

// What the login screen asks of the window around it.
class LoginWindow
{
public:
    virtual ~LoginWindow() = default;
    // Completes when the dialog has closed.
    virtual QCoro::Task<> showErrorDialog(QString message) = 0;
    virtual void openUrl(QString url) = 0;
    // The window manager's close confirmation on (true) or off.
    virtual void setPreventClose(bool prevent) = 0;
};

// The shared error dialog and the external browser; leaves the close confirmation as it is.
class SharedLoginWindow : public LoginWindow
{
public:
    QCoro::Task<> showErrorDialog(QString message) override;
    void openUrl(QString url) override;
    void setPreventClose(bool) override {}
};

// Which field a failed e-mail sign-in puts its message under.
enum class LoginField { email, password };

struct LoginFailure {
    QString message;  // translation key
    LoginField field;
};

struct LoginFormErrors {
    QString email;     // translation key, empty when the field is fine
    QString password;  // translation key, empty when the field is fine
    [[nodiscard]] bool ok() const { return email.isEmpty() && password.isEmpty(); }
};

// The state behind the login screen ("/login"): the e-mail form with its field errors, the sign-in
// job that guards both ways of signing in, the Google waiting dialog and the hand-over to the
// onboarding survey or the main screen. Field errors are translation keys; the screen translates.
class LoginController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the login route")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged FINAL)
    // The sign-in request, e-mail or Google: while it runs, both ways of signing in do nothing.
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    Q_PROPERTY(QString emailError READ emailError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY errorsChanged FINAL)
    Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY passwordHiddenChanged FINAL)
    // The Google waiting dialog: open from a press on the Google button until that press's attempt
    // has ended (at once when another sign-in was already running).
    Q_PROPERTY(bool googleDialogOpen READ googleDialogOpen NOTIFY googleDialogOpenChanged FINAL)
    // The pages pushed above the login screen.
    Q_PROPERTY(QUrl signUpPage READ signUpPage CONSTANT FINAL)
    Q_PROPERTY(QUrl forgotPasswordPage READ forgotPasswordPage CONSTANT FINAL)

public:
    // `session` and `window` are required and shared with the sign-ins still running when the
    // screen goes. The screen's events go to `analytics` (Amplitude); `navigator` (not owned;
    // null: no screen view and no hand-over) records the view and leads on after a sign-in.
    LoginController(std::shared_ptr<LoginSession> session, std::shared_ptr<LoginWindow> window, Analytics analytics,
                    Navigator *navigator, QObject *parent = nullptr);

    [[nodiscard]] QString email() const { return _email; }
    void setEmail(const QString &email);
    [[nodiscard]] QString password() const { return _password; }
    void setPassword(const QString &password);
    [[nodiscard]] JobState *job() const { return _job; }
    [[nodiscard]] QString emailError() const { return _errors.email; }
    [[nodiscard]] QString passwordError() const { return _errors.password; }
    [[nodiscard]] bool passwordHidden() const { return _passwordHidden; }
    void setPasswordHidden(bool hidden);
    [[nodiscard]] bool googleDialogOpen() const { return _googleDialogs > 0; }
    [[nodiscard]] QUrl signUpPage() const;
    [[nodiscard]] QUrl forgotPasswordPage() const;

    // What the sign-up and password-reset forms are made with.
    void setAccountForms(AccountFormDependencies forms) { _forms = std::move(forms); }
    // A new form's state for a page above the login screen, owned by `owner` (the page).
    Q_INVOKABLE zorv::SignUpController *newSignUpController(QObject *owner);
    Q_INVOKABLE zorv::ForgotPasswordController *newForgotPasswordController(QObject *owner);

    // The form rules: the e-mail trimmed and matched as a whole, the password as typed.
    [[nodiscard]] static LoginFormErrors validate(const QString &email, const QString &password);
    [[nodiscard]] static bool isValidEmail(const QString &trimmedEmail);
    // A refused e-mail sign-in's reason → message and field.
    [[nodiscard]] static LoginFailure emailLoginFailure(const QString &reason);
    // A failed Google sign-in's error text → message (first keyword row that matches wins).
    [[nodiscard]] static QString googleErrorMessage(const QString &errorText);

    // Records the screen view and switches close prevention off. Once per screen.
    Q_INVOKABLE void screenShown();
    Q_INVOKABLE void signInWithEmail();
    Q_INVOKABLE void signInWithGoogle();
    Q_INVOKABLE void cancelGoogleSignIn();
    Q_INVOKABLE void togglePasswordHidden() { setPasswordHidden(!_passwordHidden); }
    // Sends the link's event; the screen opens the licence dialog on `licenseRequested`.
    Q_INVOKABLE void showLicense();
    Q_INVOKABLE void openPrivacyPolicy();

    // The awaitable forms of the two sign-ins (the invokables start them without waiting).
    QCoro::Task<void> handleEmailLogin();
    QCoro::Task<void> handleGoogleLogin();
    // The hand-over after a sign-in: survey above the login screen, else the main screen.
    QCoro::Task<void> handleLoginSuccess();

signals:
    void emailChanged();
    void passwordChanged();
    void errorsChanged();
    void passwordHiddenChanged();
    void googleDialogOpenChanged();
    void licenseRequested();
    // Emitted once per successful sign-in, before the hand-over starts.
    void signedIn();

private:
    void setErrors(LoginFormErrors errors);
    void closeGoogleDialog();

    std::shared_ptr<LoginSession> _session;
    std::shared_ptr<LoginWindow> _window;
    AccountFormDependencies _forms;
    Analytics _analytics;
    QPointer<Navigator> _navigator;
    JobState *_job;  // child
    QString _email;
    QString _password;
    LoginFormErrors _errors;
    bool _passwordHidden = true;
    bool _shown = false;
    int _googleDialogs = 0;  // presses whose attempt has not ended yet
};

} // namespace zorv
