#pragma once

#include "analytics/analytics.h"
#include "account/account_forms.h"
#include "account/user.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zorv {

class Navigator;

// What the login screen asks of the account session and the shell, filled by the login route.
// Empty sign-ins fail with "the account session is not available"; the error dialog and links
// fall back to the shared error dialog and the external browser.
struct LoginActions {
    // Throws with the refusal reason (or the envelope's message) as its text.
    std::function<QCoro::Task<UserData>(QString email, QString password)> signInWithEmail;
    // nullopt when the user cancelled; throws with a user message otherwise.
    std::function<QCoro::Task<std::optional<UserData>>()> signInWithGoogle;
    std::function<void()> cancelGoogleSignIn;
    // Completes when the dialog has closed.
    std::function<QCoro::Task<>(QString message)> showErrorDialog;
    std::function<void(QString url)> openUrl;
    // Onboarding survey: answered (true), not answered (false), or could not be checked (none).
    // Empty: none.
    std::function<QCoro::Task<std::optional<bool>>()> checkSurveyStatus;
    // The window manager's close confirmation on (true) or off; empty: left as it is.
    std::function<void(bool prevent)> setPreventClose;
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

// The state behind the login screen ("/login"): the e-mail form with its field errors, the busy
// flag that guards both ways of signing in, the Google waiting dialog and the hand-over to the
// onboarding survey or the main screen. Field errors are translation keys; the screen translates.
class LoginController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the login route")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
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
    // The screen's events go to `analytics` (Amplitude); `navigator` (not owned; null: no screen
    // view and no hand-over) records the view and leads on after a sign-in.
    explicit LoginController(LoginActions actions = {}, Analytics analytics = {}, Navigator *navigator = nullptr,
                             QObject *parent = nullptr);

    [[nodiscard]] QString email() const { return _email; }
    void setEmail(const QString &email);
    [[nodiscard]] QString password() const { return _password; }
    void setPassword(const QString &password);
    [[nodiscard]] bool busy() const { return _busy; }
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
    void busyChanged();
    void errorsChanged();
    void passwordHiddenChanged();
    void googleDialogOpenChanged();
    void licenseRequested();
    // Emitted once per successful sign-in, before the hand-over starts.
    void signedIn();

private:
    void setBusy(bool busy);
    void setErrors(LoginFormErrors errors);
    void closeGoogleDialog();

    LoginActions _actions;
    AccountFormDependencies _forms;
    Analytics _analytics;
    QPointer<Navigator> _navigator;
    QString _email;
    QString _password;
    LoginFormErrors _errors;
    bool _busy = false;
    bool _passwordHidden = true;
    bool _shown = false;
    int _googleDialogs = 0;  // presses whose attempt has not ended yet
};

} // namespace zorv
