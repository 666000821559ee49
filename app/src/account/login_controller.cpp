/*
 * Checks the login form, runs an e-mail or Google sign-in, turns a failure into a translation key
 * and leads on after a success. Both ways of signing in share one job, so starting a second while
 * the first runs has no effect on it. The screen may be destroyed during a wait, which is why the
 * sign-in coroutines test a QPointer to the controller before touching it again. After a success
 * the job is finished first, then signedIn is emitted, and then handleLoginSuccess looks up the
 * survey status and picks the next route.
 */
#include "account/login_controller.h"

#include "ui/dialog_util.h"
#include "core/navigator.h"
#include "core/log_manager.h"
#include "account/legal_links.h"
#include "account/auth_service.h"
#include "core/qml_screen.h"

#include <QFile>
#include <QRegularExpression>

#include <array>
#include <exception>
#include <utility>

namespace zorv {

namespace {

// handleLoginSuccess compares this with the navigator's current route to tell whether the login
// screen is still on top.
const QString kLoginRoute = QStringLiteral("/login");
const QString kSurveyRoute = QStringLiteral("/survey");
const QString kMainRoute = QStringLiteral("/new_project");

// The page of a screen of the account pages when it is part of the build, else the honest
// "not built yet" page.
QUrl pageOrNotBuilt(const QString &file)
{
    const QUrl page = qmlScreenUrl(QString(QStringLiteral("account/") + file));
    // QFile does not understand "qrc:" URLs, but it opens the same resource under a leading colon:
    // "qrc:/a/b.qml" has the path "/a/b.qml" and is looked up as ":/a/b.qml".
    if (QFile::exists(QLatin1Char(':') + page.path()))
        return page;
    return Navigator::notBuiltPage();
}

QString errorText(const std::exception &e)
{
    // A SignInException is shown by its message(); other exceptions have just what(), which is
    // read as UTF-8.
    if (const auto *signIn = dynamic_cast<const SignInException *>(&e))
        return signIn->message();
    return QString::fromUtf8(e.what());
}

} // namespace

QCoro::Task<> SharedLoginWindow::showErrorDialog(QString message)
{
    co_await DialogUtil::showErrorDialog(nullptr, std::move(message));
}

void SharedLoginWindow::openUrl(QString url)
{
    LegalLinks::open(url);
}

LoginController::LoginController(std::shared_ptr<LoginSession> session, std::shared_ptr<LoginWindow> window,
                                 Analytics analytics, Navigator *navigator, QObject *parent)
    : QObject(parent)
    , _session(std::move(session))
    , _window(std::move(window))
    , _analytics(std::move(analytics))
    , _navigator(navigator)
    , _job(new JobState(this))
{
    Q_ASSERT(_session && _window);
}

// Returning on an equal value keeps a two-way QML binding from signalling back and forth. Editing
// a field does not clear its error: that stays until the next e-mail attempt passes through
// setErrors.
void LoginController::setEmail(const QString &email)
{
    if (_email == email)
        return;
    _email = email;
    emit emailChanged();
}

void LoginController::setPassword(const QString &password)
{
    if (_password == password)
        return;
    _password = password;
    emit passwordChanged();
}

void LoginController::setPasswordHidden(bool hidden)
{
    if (_passwordHidden == hidden)
        return;
    _passwordHidden = hidden;
    emit passwordHiddenChanged();
}

// Replaces both field errors together, so an error left out of the argument is cleared. One signal
// serves both properties.
void LoginController::setErrors(LoginFormErrors errors)
{
    if (errors.email == _errors.email && errors.password == _errors.password)
        return;
    _errors = std::move(errors);
    emit errorsChanged();
}

QUrl LoginController::signUpPage() const
{
    return pageOrNotBuilt(QStringLiteral("SignUpScreen.qml"));
}

// Builds the form from what setAccountForms stored, so that has to be called before a page asks
// for its controller. A null owner falls back to this controller, and the form then lives as long
// as the login controller does.
SignUpController *LoginController::newSignUpController(QObject *owner)
{
    auto *controller = new SignUpController(_forms, owner ? owner : this);
    // The parent deletes the object; without this mark the QML engine could treat an object
    // returned from an invokable as its own to collect.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

// Follows the same rules for parent and ownership as newSignUpController.
ForgotPasswordController *LoginController::newForgotPasswordController(QObject *owner)
{
    auto *controller = new ForgotPasswordController(_forms, owner ? owner : this);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

QUrl LoginController::forgotPasswordPage() const
{
    return pageOrNotBuilt(QStringLiteral("ForgotPasswordScreen.qml"));
}

// Expects trimmed input, since "$" would also match before a trailing newline. After the @ there
// must be at least one dot, and the last part needs two characters: "example.com" passes, while
// "example" and "example.c" do not. The pattern is static, so it is built once.
bool LoginController::isValidEmail(const QString &trimmedEmail)
{
    // Word characters are ASCII only: an address with other letters is refused here rather than
    // by the server.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[A-Za-z0-9_\-.]+@([A-Za-z0-9_-]+\.)+[A-Za-z0-9_-]{2,}$)"));
    return pattern.match(trimmedEmail).hasMatch();
}

// Checks both fields independently, so both can be reported at once. An e-mail of two spaces trims
// to nothing and gives "email_required", while a password of two spaces counts as typed.
LoginFormErrors LoginController::validate(const QString &email, const QString &password)
{
    LoginFormErrors errors;
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty())
        errors.email = QStringLiteral("email_required");
    else if (!isValidEmail(trimmed))
        errors.email = QStringLiteral("email_invalid");
    if (password.isEmpty())
        errors.password = QStringLiteral("password_required");
    return errors;
}

// Compares the whole reason, case included, so the caller must strip wrapping text first. Any
// other reason, such as a network error's text, gives the general message under the password
// field.
LoginFailure LoginController::emailLoginFailure(const QString &reason)
{
    if (reason == u"PASSWORD_MISMATCH")
        return {QStringLiteral("error_password_mismatch"), LoginField::password};
    if (reason == u"EMAIL_NOT_REGISTERED")
        return {QStringLiteral("error_email_not_registered"), LoginField::email};
    if (reason == u"ALREADY_REGISTERED_SOCIAL")
        return {QStringLiteral("error_already_registered_social"), LoginField::email};
    return {QStringLiteral("email_login_failed"), LoginField::password};
}

// Searches the lower-cased text for keywords, which must therefore be lower case in the table. Row
// order decides between several matches: "Network timeout" contains both "timeout" and "network"
// and gives "error_timeout", because that row comes first.
QString LoginController::googleErrorMessage(const QString &errorText)
{
    struct Row {
        std::array<const char16_t *, 3> keywords;
        const char *message;
    };
    static const std::array<Row, 6> rows{{
        {{u"timeout", u"timed out", nullptr}, "error_timeout"},
        {{u"network", u"connection", nullptr}, "error_network"},
        {{u"canceled", u"cancelled", u"cancel"}, "error_cancelled"},
        {{u"not found", u"404", nullptr}, "error_server_connection"},
        {{u"permission", u"access denied", nullptr}, "error_permission"},
        {{u"unauthorized", u"401", nullptr}, "error_authentication"},
    }};
    const QString text = errorText.toLower();
    for (const Row &row : rows) {
        for (const char16_t *keyword : row.keywords) {
            // Rows with two keywords are padded with a null pointer, which must be skipped before
            // a QStringView is made from it.
            if (keyword && text.contains(QStringView(keyword)))
                return QString::fromLatin1(row.message);
        }
    }
    return QStringLiteral("error_general");
}

void LoginController::screenShown()
{
    if (_shown)
        return;
    _shown = true;
    if (_navigator)
        _navigator->recordScreenView(QStringLiteral("LoginScreen"));
    LogManager::instance().info(QStringLiteral("LoginScreen initialized"));
    _analytics.amplitude(QStringLiteral("login_screen_open"));
    // Closing the window here ends the studio without the quit dialog; the main screen turns the
    // confirmation on again.
    _window->setPreventClose(false);
}

// The callback is empty because the result reaches the screen through the job, the field errors
// and signedIn, not through the task.
void LoginController::signInWithEmail()
{
    QCoro::connect(handleEmailLogin(), this, [] {});
}

QCoro::Task<void> LoginController::handleEmailLogin()
{
    // Tested before validation, so a press during a running sign-in leaves the shown errors alone.
    // The job itself begins after the form has passed, and a refused form never makes it busy.
    if (_job->running())
        co_return;
    const LoginFormErrors formErrors = validate(_email, _password);
    // Set even when the form is fine, which removes the errors of the previous attempt.
    setErrors(formErrors);
    if (!formErrors.ok())
        co_return;
    _job->begin();
    setErrors({});

    QPointer<LoginController> self(this);
    // Copied before the wait, so later edits in the fields do not affect this attempt. The e-mail
    // is sent trimmed, as it was validated; the password is sent as typed.
    const QString email = _email.trimmed();
    const QString password = _password;
    bool succeeded = false;
    QString failureText;
    try {
        QCoro::Task<UserData> attempt = _session->signInWithEmail(email, password);
        co_await std::move(attempt);
        succeeded = true;
    } catch (const std::exception &e) {
        failureText = errorText(e);
    }
    // From here on the controller may be gone, and with it the job and the form; nothing is left
    // to update then.
    if (!self)
        co_return;
    if (succeeded) {
        self->_job->finish(JobOutcome::success());
        emit self->signedIn();
        QCoro::connect(self->handleLoginSuccess(), self.data(), [] {});
        co_return;
    }
    LogManager::instance().error(QStringLiteral("[LoginScreen] email login failed: ") + failureText);
    QString reason = failureText;
    const QString prefix = QStringLiteral("Exception: ");
    // Removes the first occurrence of the prefix so that the exact comparison can work:
    // "Exception: PASSWORD_MISMATCH" becomes "PASSWORD_MISMATCH". The job's outcome below keeps
    // the unstripped text as its detail.
    if (const qsizetype at = reason.indexOf(prefix); at >= 0)
        reason.remove(at, prefix.size());
    const LoginFailure failure = emailLoginFailure(reason);
    self->_job->finish(JobOutcome::failure(failure.message, failureText));
    LoginFormErrors errors;
    (failure.field == LoginField::email ? errors.email : errors.password) = failure.message;
    self->setErrors(errors);
}

// Counts presses instead of storing a flag. A second press during a running Google attempt raises
// the count to 2, returns at once because the job is taken, and drops it back to 1, so the dialog
// stays open for the first. The signal is emitted when the count leaves or reaches zero, the
// points where googleDialogOpen changes.
void LoginController::signInWithGoogle()
{
    ++_googleDialogs;
    if (_googleDialogs == 1)
        emit googleDialogOpenChanged();
    // The dialog closes when this press's attempt ends, provided the screen still exists.
    QCoro::connect(handleGoogleLogin(), this, [this] { closeGoogleDialog(); });
}

void LoginController::closeGoogleDialog()
{
    if (_googleDialogs == 0)
        return;
    --_googleDialogs;
    if (_googleDialogs == 0)
        emit googleDialogOpenChanged();
}

// Does not touch the job or the dialog. The waiting attempt returns without a user, and
// handleGoogleLogin then ends the job, after which the dialog closes.
void LoginController::cancelGoogleSignIn()
{
    _session->cancelGoogleSignIn();
}

QCoro::Task<void> LoginController::handleGoogleLogin()
{
    LogManager::instance().info(QStringLiteral("Google Login button clicked"));
    // There is no form to check here, so begin() both tests for a running sign-in and claims the
    // job.
    if (!_job->begin())
        co_return;

    QPointer<LoginController> self(this);
    std::optional<UserData> user;
    bool failed = false;
    QString failureText;
    try {
        QCoro::Task<std::optional<UserData>> attempt = _session->signInWithGoogle();
        user = co_await std::move(attempt);
    } catch (const std::exception &e) {
        failed = true;
        failureText = errorText(e);
    }
    if (!self)
        co_return;
    if (failed) {
        LogManager::instance().error(QStringLiteral("[LoginScreen] Google login failed: ") + failureText);
        LogManager::instance().logError(QStringLiteral("Google login failed: ") + failureText);
        const QString message = googleErrorMessage(failureText);
        self->_job->finish(JobOutcome::failure(message, failureText));
        // The dialog is not awaited: the waiting dialog closes while the error shows.
        QCoro::connect(self->_window->showErrorDialog(message), self.data(), [] {});
        co_return;
    }
    // No exception and no user means a cancel. When a user is present its data is not read here;
    // its presence is what counts as success.
    if (!user) {
        LogManager::instance().info(QStringLiteral("google login cancelled by user"));
        // A cancel is no error to show: the outcome carries no user message.
        self->_job->finish(JobOutcome::failure({}, QStringLiteral("cancelled by the user")));
        co_return;
    }
    self->_job->finish(JobOutcome::success());
    emit self->signedIn();
    QCoro::connect(self->handleLoginSuccess(), self.data(), [] {});
}

// Opens the survey when the check clearly said "not answered", the login screen is still on top
// and the push succeeds. In the other cases the main screen replaces the pages, so a failed check
// does not hold the user up. Without a navigator nothing happens.
QCoro::Task<void> LoginController::handleLoginSuccess()
{
    // Everything this needs after the wait is copied first: the screen may be gone by then.
    QPointer<LoginController> self(this);
    QPointer<Navigator> nav(_navigator);
    const std::shared_ptr<LoginSession> session = _session;
    std::optional<bool> answered;
    try {
        QCoro::Task<std::optional<bool>> check = session->surveyStatus();
        answered = co_await std::move(check);
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[LoginScreen] survey check failed: ") + QString::fromUtf8(e.what()));
        answered.reset();
    }
    if (!nav)
        co_return;
    // If another route is on top or this controller is gone, the survey is skipped and the main
    // screen is opened.
    const bool stillShown = self && nav->currentRoute() == kLoginRoute;
    if (answered.has_value() && !*answered && stillShown && nav->pushNamed(kSurveyRoute))
        co_return;
    nav->replaceAllNamed(kMainRoute);
}

void LoginController::showLicense()
{
    _analytics.amplitude(QStringLiteral("login_screen_license_clicked"));
    emit licenseRequested();
}

void LoginController::openPrivacyPolicy()
{
    _analytics.amplitude(QStringLiteral("login_screen_privacy_policy_clicked"));
    _window->openUrl(LegalLinks::address(QString::fromLatin1(LinkKeys::privacyPolicy)));
}

} // namespace zorv
