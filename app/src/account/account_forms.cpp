/*
 * Runs the sign-up and password-reset forms as a chain of steps: request an e-mail code, check it,
 * then submit the details. The base class owns the first two steps and the step number, while each
 * derived form supplies the API calls and turns refusals into its own text keys. The request id
 * from the code request is kept and handed to the code check and the final submit, so a code must
 * be requested first. Each request is a coroutine that validates, marks its job as running, awaits
 * the repository, and then either moves on or puts an error key under a field.
 */
#include "account/account_forms.h"

#include "account/auth_repository.h"
#include "account/login_controller.h"
#include "core/log_manager.h"
#include "core/navigator.h"

#include <exception>
#include <string_view>

namespace zorv {

namespace {

// Membership in this string is the whole test for a special character. The escaped tail adds three
// characters, the backslash, the double quote and the backtick, which brings the total to the 30
// the header states, so keep the two in step.
const QString kFormSpecialChars = QStringLiteral("!@#$%^&*(),.?:{}|<>_-+=[]/~\\\"`");

// One server error code and the text key the form shows for it.
struct ServerMessageKey {
    // A view of a string literal, which lives as long as the program, so the tables can be
    // constexpr and own nothing.
    std::u16string_view code;
    const char *key;
};

// The key for `message` in `keys`, or `fallback` for a code the form has no text of its own for.
template <std::size_t N>
QString messageKeyFor(const ServerMessageKey (&keys)[N], const QString &message, const char *fallback)
{
    // The first exact match wins, and case and spaces count: "EXPIRED" finds its entry, while
    // "expired" or an empty message ends at the fallback.
    for (const ServerMessageKey &entry : keys) {
        if (QStringView(message) == QStringView(entry.code.data(), qsizetype(entry.code.size())))
            return QString::fromLatin1(entry.key);
    }
    return QString::fromLatin1(fallback);
}

QString formMessageOf(const ApiResponse<Json> &response)
{
    // A response without a message becomes an empty string, which no table lists, so the form
    // shows its fallback text.
    return response.message.value_or(QString());
}

// "request_id" of a code request's result as text; empty when absent.
QString formRequestIdOf(const ApiResponse<Json> &response)
{
    if (!response.result || !response.result->is_object() || !response.result->contains("request_id"))
        return {};
    // The id may come as a string or as another JSON type. A string is taken without its quotes,
    // null counts as absent, and the rest is written as JSON text, so the number 42 becomes "42".
    const Json &value = (*response.result)["request_id"];
    if (value.is_string())
        return toQt(value.get<std::string>());
    if (value.is_null())
        return {};
    return toQt(value.dump());
}

} // namespace

// ---- rules ----

bool AccountFormRules::isSpecialChar(QChar c)
{
    return kFormSpecialChars.contains(c);
}

bool AccountFormRules::hasSpecialChar(const QString &password)
{
    // One special character at any position is enough; an empty password has none.
    for (const QChar c : password) {
        if (isSpecialChar(c))
            return true;
    }
    return false;
}

QString AccountFormRules::emailError(const QString &email)
{
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("email_required");
    // Uses the login screen's own check, so an address accepted there is accepted by these forms
    // too.
    if (!LoginController::isValidEmail(trimmed))
        return QStringLiteral("email_invalid");
    return {};
}

QString AccountFormRules::codeError(const QString &code)
{
    // Spaces at the ends are dropped before the length is tested. " 12345" fills all six places of
    // the field but leaves five characters here, so it is invalid.
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("verification_code_required");
    if (trimmed.size() != VerificationFormController::kCodeLength)
        return QStringLiteral("verification_code_invalid");
    return {};
}

// The checks run from the most basic to the most specific and the first failure is the only one
// returned. "abc" is reported as too short although it also lacks a special character, "password"
// passes both length checks and fails the last one, and "pass-word" is fine.
QString AccountFormRules::signUpPasswordError(const QString &password)
{
    if (password.isEmpty())
        return QStringLiteral("password_required");
    if (password.size() < 8)
        return QStringLiteral("password_too_short");
    // The form's setter already cuts its text at this length, so this branch matters for callers
    // that pass a password directly.
    if (password.size() > SignUpController::kMaxPasswordLength)
        return QStringLiteral("password_too_long");
    if (!hasSpecialChar(password))
        return QStringLiteral("password_no_special_char");
    return {};
}

// The same order as for sign-up but without the upper limit, so a 20-character password with a
// special character passes here and would be too long there.
QString AccountFormRules::resetPasswordError(const QString &password)
{
    if (password.isEmpty())
        return QStringLiteral("password_required");
    if (password.size() < 8)
        return QStringLiteral("password_too_short");
    if (!hasSpecialChar(password))
        return QStringLiteral("password_no_special_char");
    return {};
}

// ---- the shared steps ----

VerificationFormController::VerificationFormController(AccountFormDependencies dependencies, QObject *parent)
    : QObject(parent)
    , _repository(dependencies.repository)
    , _deps(std::move(dependencies))
    , _sendJob(new JobState(this))
    , _verifyJob(new JobState(this))
{
    // The later steps call the repository without testing it again, so it must be given at
    // construction and stay alive as long as the form.
    Q_ASSERT(_repository);
}

void VerificationFormController::setEmail(const QString &email)
{
    if (_email == email)
        return;
    _email = email;
    emit emailChanged();
}

void VerificationFormController::setCode(const QString &code)
{
    // Cuts before comparing, so "1234567" is stored as "123456".
    const QString capped = code.left(kCodeLength);
    if (_code == capped) {
        // The stored code is unchanged but the field holds more than it. Without this signal the
        // binding would not read the value again and the extra characters would stay visible.
        if (capped != code)
            emit codeChanged();  // the field shows the cut text again
        return;
    }
    _code = capped;
    emit codeChanged();
}

void VerificationFormController::setStep(int step)
{
    if (_step == step)
        return;
    _step = step;
    emit stepChanged();
}

void VerificationFormController::setEmailError(const QString &key)
{
    if (_emailError == key)
        return;
    _emailError = key;
    emit errorsChanged();
}

void VerificationFormController::setCodeError(const QString &key)
{
    if (_codeError == key)
        return;
    _codeError = key;
    emit errorsChanged();
}

void VerificationFormController::screenShown()
{
    if (_shown)
        return;
    // Set before anything is recorded and not reset here, so showing the same controller again
    // adds no second view or event.
    _shown = true;
    if (_deps.navigator)
        _deps.navigator->recordScreenView(screenName());
    _deps.analytics.amplitude(openEvent());
}

// Steps are counted from 0: the first back press on step 2 leads to step 1, the next to step 0,
// and one more asks for the screen to be closed.
void VerificationFormController::back()
{
    if (_step == 0)
        emit closeRequested();
    else
        setStep(_step - 1);
}

// Sends the code request for the trimmed e-mail. Success stores the request id and leads to the
// code step; a refusal or a thrown exception leaves the step alone and shows a key under the
// e-mail.
QCoro::Task<void> VerificationFormController::sendCodeTask()
{
    // A second press while the request is under way ends here, before it can clear the error or
    // start another request.
    if (_sendJob->running())
        co_return;
    setEmailError({});
    const QString email = _email.trimmed();
    if (const QString error = AccountFormRules::emailError(email); !error.isEmpty()) {
        setEmailError(error);
        co_return;
    }
    // The caller drops the returned task, so the coroutine can outlive the form. Once it resumes,
    // this pointer must be tested before a member is touched.
    QPointer<VerificationFormController> self(this);
    _sendJob->begin();
    QString failure;
    bool ok = false;
    QString requestId;
    try {
        QCoro::Task<ApiResponse<Json>> request = requestCode(email);
        const ApiResponse<Json> response = co_await std::move(request);
        if (!self)
            co_return;
        // All three conditions must hold: status 200 or 201, no httpStatus, and a result. A 200
        // that carries an httpStatus or lacks a result is treated as a refusal.
        ok = accepted(response.status) && !response.httpStatus && response.result.has_value();
        if (ok)
            requestId = formRequestIdOf(response);
        else
            failure = sendFailure(response);
    } catch (const std::exception &) {
        if (!self)
            co_return;
        // An exception takes the same path as a refusal, so each form picks its own key and the
        // job still finishes instead of staying in the running state.
        failure = sendFailure(ApiResponse<Json>::failure(QString(), -1));
    }
    _sendJob->finish(ok ? JobOutcome::success() : JobOutcome::failure(failure));
    if (ok) {
        // Replaced only on success, so a failed resend keeps the id of the earlier request.
        _requestId = requestId;
        // Moves forward but not back: from step 0 it goes to 1, and a resend from step 1 stays
        // there.
        setStep(std::max(_step, 1));
    } else {
        setEmailError(failure);
    }
}

// Checks the code against the request id stored by sendCodeTask. Unlike the code request it needs
// no result in the answer, as an accepted status alone opens step 2.
QCoro::Task<void> VerificationFormController::verifyCodeTask()
{
    if (_verifyJob->running())
        co_return;
    setCodeError({});
    const QString code = _code.trimmed();
    if (const QString error = AccountFormRules::codeError(code); !error.isEmpty()) {
        setCodeError(error);
        co_return;
    }
    QPointer<VerificationFormController> self(this);
    _verifyJob->begin();
    QString failure;
    try {
        QCoro::Task<ApiResponse<Json>> request = checkCode(code, _email.trimmed(), _requestId);
        const ApiResponse<Json> response = co_await std::move(request);
        if (!self)
            co_return;
        if (!(accepted(response.status) && !response.httpStatus))
            failure = verifyFailure(formMessageOf(response));
    } catch (const std::exception &) {
        if (!self)
            co_return;
        // An exception brings no server message to look up, so it gets the key that unknown
        // messages fall back to.
        failure = QStringLiteral("verification_code_wrong");
    }
    // From here an empty failure string means success, so every refusal above has to leave a
    // non-empty key in it.
    _verifyJob->finish(failure.isEmpty() ? JobOutcome::success() : JobOutcome::failure(failure));
    if (failure.isEmpty())
        setStep(2);
    else
        setCodeError(failure);
}

// ---- sign-up ----

SignUpController::SignUpController(AccountFormDependencies dependencies, QObject *parent)
    : VerificationFormController(std::move(dependencies), parent)
    , _submitJob(new JobState(this))
{
}

void SignUpController::setFirstName(const QString &value)
{
    if (_firstName == value)
        return;
    _firstName = value;
    emit detailsChanged();
}

void SignUpController::setLastName(const QString &value)
{
    if (_lastName == value)
        return;
    _lastName = value;
    emit detailsChanged();
}

void SignUpController::setPassword(const QString &value)
{
    // When 12 characters are stored and a 13th is typed, the cut text equals the stored one but
    // not the given one. The signal is then still sent, so the field drops the extra character.
    const QString capped = value.left(kMaxPasswordLength);
    if (_password == capped && capped == value)
        return;
    _password = capped;
    emit detailsChanged();
}

void SignUpController::setConfirmation(const QString &value)
{
    // Cut at the same length as the password. With different limits a long text pasted into both
    // fields would no longer match.
    const QString capped = value.left(kMaxPasswordLength);
    if (_confirmation == capped && capped == value)
        return;
    _confirmation = capped;
    emit detailsChanged();
}

void SignUpController::setPasswordHidden(bool hidden)
{
    if (_passwordHidden == hidden)
        return;
    _passwordHidden = hidden;
    emit detailsChanged();
}

void SignUpController::setConfirmationHidden(bool hidden)
{
    if (_confirmationHidden == hidden)
        return;
    _confirmationHidden = hidden;
    emit detailsChanged();
}

QCoro::Task<ApiResponse<Json>> SignUpController::requestCode(QString email)
{
    co_return co_await _repository->sendVerificationCode(std::move(email));
}

QString SignUpController::sendFailure(const ApiResponse<Json> &response) const
{
    // The httpStatus takes precedence over the status in the body, so 429 in either place gives
    // the rate-limit text as long as no other httpStatus hides it.
    const int status = response.httpStatus.value_or(response.status);
    return status == 429 ? QStringLiteral("error_verification_rate_limited") : QStringLiteral("verification_send_failed");
}

QCoro::Task<ApiResponse<Json>> SignUpController::checkCode(QString code, QString email, QString requestId)
{
    co_return co_await _repository->verifyEmailCode(std::move(code), std::move(email), std::move(requestId));
}

// Codes the server gives for a refused code check. The final sign-up uses a different set, so the
// two tables are not interchangeable.
QString SignUpController::verifyErrorMessage(const QString &message)
{
    static constexpr ServerMessageKey keys[] = {
        {u"EXPIRED", "error_verification_expired"},
        {u"ALREADY_VERIFIED", "error_already_verified"},
        {u"MISMATCH", "error_verification_mismatch"},
        {u"MAX_ATTEMPTS_EXCEEDED", "error_verification_max_attempts"},
    };
    return messageKeyFor(keys, message, "verification_code_wrong");
}

QString SignUpController::signUpErrorMessage(const QString &message)
{
    static constexpr ServerMessageKey keys[] = {
        {u"VERIFICATION_EXPIRED", "error_verification_expired"},
        {u"EMAIL_NOT_VERIFIED", "error_email_not_verified"},
        {u"EMAIL_MISMATCH", "error_email_mismatch"},
    };
    return messageKeyFor(keys, message, "signup_failed");
}

// Sets all four errors in one pass, so the user sees every problem at once and errors from an
// earlier attempt are replaced. Names are trimmed for the test, while the two passwords are
// compared exactly as entered. If both are empty, only the password gets an error.
bool SignUpController::validateSignUpForm()
{
    _firstNameError = _firstName.trimmed().isEmpty() ? QStringLiteral("first_name_required") : QString();
    _lastNameError = _lastName.trimmed().isEmpty() ? QStringLiteral("last_name_required") : QString();
    _passwordError = AccountFormRules::signUpPasswordError(_password);
    _confirmationError = _confirmation != _password ? QStringLiteral("password_mismatch") : QString();
    emit errorsChanged();
    return _firstNameError.isEmpty() && _lastNameError.isEmpty() && _passwordError.isEmpty()
        && _confirmationError.isEmpty();
}

// Creates the account from the checked details together with the e-mail and request id of the
// earlier steps.
QCoro::Task<void> SignUpController::submitTask()
{
    // The running test comes first, so a press during a request does not validate again and change
    // the errors shown.
    if (_submitJob->running() || !validateSignUpForm())
        co_return;
    QPointer<SignUpController> self(this);
    _submitJob->begin();
    const QString first = _firstName.trimmed();
    const QString last = _lastName.trimmed();
    // Built from the trimmed parts: " Ada" and "Lee " give "Ada Lee". Both parts are non-empty
    // because the form has just been validated.
    const QString fullName = first + QLatin1Char(' ') + last;
    const QString deviceId = _deps.deviceId ? _deps.deviceId() : QString();
    QString failure;
    try {
        const QString platform = QStringLiteral("windows");
        QCoro::Task<ApiResponse<Json>> request = _repository->emailSignUp(
            deviceId, email().trimmed(), first, last, fullName, _password, platform, std::nullopt, requestId());
        const ApiResponse<Json> response = co_await std::move(request);
        if (!self)
            co_return;
        if (!(accepted(response.status) && !response.httpStatus))
            failure = signUpErrorMessage(formMessageOf(response));
    } catch (const std::exception &) {
        if (!self)
            co_return;
        failure = QStringLiteral("signup_failed");
    }
    _submitJob->finish(failure.isEmpty() ? JobOutcome::success() : JobOutcome::failure(failure));
    if (!failure.isEmpty()) {
        // A server refusal has no field of its own, so it is shown under the confirmation. The
        // next validation overwrites it.
        _confirmationError = failure;
        emit errorsChanged();
        co_return;
    }
    LogManager::instance().info(QStringLiteral("Email signup success"));
    _deps.analytics.amplitude(QStringLiteral("signup_success"));
    // Sent last, after the job has finished, because the receiver closes the form in response. The
    // empty detail key means that no second line is shown.
    emit succeeded(QStringLiteral("signup_success"), QString(), 4000);
}

// ---- password reset ----

ForgotPasswordController::ForgotPasswordController(AccountFormDependencies dependencies, QObject *parent)
    : VerificationFormController(std::move(dependencies), parent)
    , _resetJob(new JobState(this))
{
}

// Stores the text uncut, in line with the reset rule that has no upper limit.
void ForgotPasswordController::setNewPassword(const QString &value)
{
    if (_newPassword == value)
        return;
    _newPassword = value;
    emit detailsChanged();
}

void ForgotPasswordController::setConfirmation(const QString &value)
{
    if (_confirmation == value)
        return;
    _confirmation = value;
    emit detailsChanged();
}

void ForgotPasswordController::setPasswordHidden(bool hidden)
{
    if (_passwordHidden == hidden)
        return;
    _passwordHidden = hidden;
    emit detailsChanged();
}

void ForgotPasswordController::setConfirmationHidden(bool hidden)
{
    if (_confirmationHidden == hidden)
        return;
    _confirmationHidden = hidden;
    emit detailsChanged();
}

QCoro::Task<ApiResponse<Json>> ForgotPasswordController::requestCode(QString email)
{
    co_return co_await _repository->sendPasswordResetCode(std::move(email));
}

QString ForgotPasswordController::sendFailure(const ApiResponse<Json> &response) const
{
    // Goes by the message alone, not the status, so a rate limit has no text of its own here,
    // unlike in sign-up.
    return sendErrorMessage(formMessageOf(response));
}

QCoro::Task<ApiResponse<Json>> ForgotPasswordController::checkCode(QString code, QString email, QString requestId)
{
    co_return co_await _repository->verifyPasswordResetCode(std::move(code), std::move(email), std::move(requestId));
}

QString ForgotPasswordController::sendErrorMessage(const QString &message)
{
    static constexpr ServerMessageKey keys[] = {
        {u"EMAIL_NOT_REGISTERED", "error_email_not_registered"},
    };
    return messageKeyFor(keys, message, "error_reset_send_failed");
}

// Shorter than the sign-up table: codes such as MAX_ATTEMPTS_EXCEEDED are not listed and appear as
// a wrong code.
QString ForgotPasswordController::verifyErrorMessage(const QString &message)
{
    static constexpr ServerMessageKey keys[] = {
        {u"EXPIRED", "error_verification_expired"},
        {u"MISMATCH", "error_verification_mismatch"},
    };
    return messageKeyFor(keys, message, "verification_code_wrong");
}

QString ForgotPasswordController::resetErrorMessage(const QString &message)
{
    static constexpr ServerMessageKey keys[] = {
        {u"VERIFICATION_EXPIRED", "error_verification_expired"},
        {u"EMAIL_NOT_VERIFIED", "error_email_not_verified"},
        {u"EMAIL_MISMATCH", "error_email_mismatch"},
        {u"EMAIL_NOT_REGISTERED", "error_email_not_registered"},
    };
    return messageKeyFor(keys, message, "error_password_reset_failed");
}

// Checks the new password, then sends it with the e-mail and request id of the earlier steps. Both
// errors are cleared first, so a mismatch or server refusal from the last attempt does not remain
// beside a new password error.
QCoro::Task<void> ForgotPasswordController::submitTask()
{
    if (_resetJob->running())
        co_return;
    _newPasswordError.clear();
    _confirmationError.clear();
    // The first failing check is the only error shown.
    _newPasswordError = AccountFormRules::resetPasswordError(_newPassword);
    // Compared only when the password itself is fine: "abc" with a different confirmation reports
    // just the short password.
    if (_newPasswordError.isEmpty() && _confirmation != _newPassword)
        _confirmationError = QStringLiteral("password_mismatch");
    emit errorsChanged();
    if (!_newPasswordError.isEmpty() || !_confirmationError.isEmpty())
        co_return;

    QPointer<ForgotPasswordController> self(this);
    _resetJob->begin();
    QString failure;
    try {
        QCoro::Task<ApiResponse<Json>> request = _repository->confirmPasswordReset(email().trimmed(), _newPassword,
                                                                                 requestId());
        const ApiResponse<Json> response = co_await std::move(request);
        if (!self)
            co_return;
        if (!(accepted(response.status) && !response.httpStatus))
            failure = resetErrorMessage(formMessageOf(response));
    } catch (const std::exception &) {
        if (!self)
            co_return;
        failure = QStringLiteral("error_password_reset_failed");
    }
    _resetJob->finish(failure.isEmpty() ? JobOutcome::success() : JobOutcome::failure(failure));
    if (!failure.isEmpty()) {
        // As in sign-up, a refusal by the server appears under the last field.
        _confirmationError = failure;
        emit errorsChanged();
        co_return;
    }
    // Carries a second key for the line below the message, which sign-up leaves empty.
    emit succeeded(QStringLiteral("password_reset_success"), QStringLiteral("password_reset_signed_out_all"),
                   kSuccessMilliseconds);
}

} // namespace zorv
