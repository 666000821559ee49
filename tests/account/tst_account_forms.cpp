// The sign-up, password-reset and profile forms through their controllers: the field rules, the
// steps and request ids, the server reasons each screen maps, the busy flags, and the profile
// page's reading and sign-out.
#include "account_form_fakes.h"

#include "account/account_forms.h"
#include "account/my_page_controller.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// Builds the dependencies the forms under test share: the scripted repository, a fixed device id
// and, when `events` is given, a callback that logs event names. Both pointers are kept, so the
// repository and the list must be declared before the controller and outlive it.
AccountFormDependencies formsOver(ScriptedAuthRepository &repository, QStringList *events = nullptr)
{
    AccountFormDependencies deps;
    deps.repository = &repository;
    deps.deviceId = [] { return QStringLiteral("device-1"); };
    if (events) {
        deps.analytics.amplitudeEvent = [events](const QString &name, const QVariantMap &) { *events << name; };
    }
    return deps;
}

// Brings a sign-up form to its last step with request id "req-1".
void toDetails(SignUpController &form, ScriptedAuthRepository &repository)
{
    // Only the send has a queued answer. The check finds the queue empty, which the callers count
    // on as a success, since they expect step 2. Two calls are recorded by the end, so the sign-up
    // request is at index 2.
    repository.answers.enqueue(ScriptedAuthRepository::ok(QStringLiteral("req-1")));
    form.setEmail(QStringLiteral("  new@zorv.local "));
    QCoro::waitFor(form.sendCodeTask());
    form.setCode(QStringLiteral("123456"));
    QCoro::waitFor(form.verifyCodeTask());
}

} // namespace

// A form test builds its own repository and controller, queues the server answers in the order the
// requests will take them, runs the tasks to their end with QCoro::waitFor and compares the
// controller's properties with the calls the repository recorded. A slot ending in _data supplies
// rows, and Qt Test runs the slot of the same name once per row.
class TstAccountForms : public QObject
{
    Q_OBJECT

    TestProfile _profile;

private slots:
    // A row holds one password and the error keys the sign-up and the reset rule must give, with
    // an empty key for a valid one. The two differ only in the last row, where the upper limit
    // applies to sign-up alone.
    void signUpPasswordRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("signUpError");
        QTest::addColumn<QString>("resetError");
        QTest::addRow("empty") << "" << "password_required" << "password_required";
        QTest::addRow("7 characters with a special one") << "ab!defg" << "password_too_short" << "password_too_short";
        QTest::addRow("8 letters and digits") << "abcd1234" << "password_no_special_char" << "password_no_special_char";
        QTest::addRow("8 with one special") << "abcd123!" << "" << "";
        QTest::addRow("semicolon is not special") << "abcd123;" << "password_no_special_char" << "password_no_special_char";
        QTest::addRow("apostrophe and space are not special") << "abc' 1234" << "password_no_special_char"
                                                              << "password_no_special_char";
        QTest::addRow("backslash is special") << "abcd123\\" << "" << "";
        QTest::addRow("backquote is special") << "abcd123`" << "" << "";
        QTest::addRow("double quote is special") << "abcd123\"" << "" << "";
        // Ten letters, a digit and `!` make 12, the length the sign-up field keeps. The row below
        // has 18 letters and the same ending, 20 in all, which sign-up refuses and reset takes.
        QTest::addRow("12 with a special one") << "abcdefghij1!" << "" << "";
        QTest::addRow("20 with a special one: only reset takes it") << "abcdefghijklmnopqr1!" << "password_too_long" << "";
    }
    void signUpPasswordRules()
    {
        QFETCH(QString, password);
        QFETCH(QString, signUpError);
        QFETCH(QString, resetError);
        QCOMPARE(AccountFormRules::signUpPasswordError(password), signUpError);
        QCOMPARE(AccountFormRules::resetPasswordError(password), resetError);
    }

    void specialCharacterSetHasExactlyThirty()
    {
        int count = 0;
        // The loop covers printable ASCII, 0x20 to 0x7E, which is 95 characters. Taking away 62
        // letters and digits and the space leaves 32 marks; the rows above rule out the semicolon
        // and the apostrophe, which gives 30. Adding or dropping one character changes the count.
        for (char16_t c = 0x20; c < 0x7F; ++c)
            count += AccountFormRules::isSpecialChar(QChar(c)) ? 1 : 0;
        QCOMPARE(count, 30);
    }

    void codeAndEmailRules_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::addRow("empty") << "   " << "verification_code_required";
        QTest::addRow("5 characters") << "12345" << "verification_code_invalid";
        // Six characters as typed, but five once the outer space is cut, so the length is taken
        // after trimming. The three spaces above count as empty for the same reason.
        QTest::addRow("5 characters and a space") << "12345 " << "verification_code_invalid";
        QTest::addRow("6 letters pass: only the length counts") << "abcdef" << "";
    }
    void codeAndEmailRules()
    {
        QFETCH(QString, code);
        QFETCH(QString, error);
        QCOMPARE(AccountFormRules::codeError(code), error);
        // These checks do not depend on the row. Spaces around an address are allowed, a domain
        // without a dot is refused, and spaces alone count as no address.
        QCOMPARE(AccountFormRules::emailError(QStringLiteral(" a@b.co ")), QString());
        QCOMPARE(AccountFormRules::emailError(QStringLiteral("a@b")), QStringLiteral("email_invalid"));
        QCOMPARE(AccountFormRules::emailError(QStringLiteral("  ")), QStringLiteral("email_required"));
    }

    // The whole sign-up: the e-mail sent trimmed, the request id carried to the check and the
    // account request, the success message, the log line and event.
    void signUpRunsItsThreeSteps()
    {
        ScriptedAuthRepository repository;
        QStringList events;
        SignUpController form(formsOver(repository, &events));
        QSignalSpy succeeded(&form, &SignUpController::succeeded);
        toDetails(form, repository);
        QCOMPARE(form.step(), 2);
        QCOMPARE(form.shownEmail(), QStringLiteral("new@zorv.local"));
        QCOMPARE(repository.calls.value(0), QStringLiteral("send|new@zorv.local"));
        QCOMPARE(repository.calls.value(1), QStringLiteral("verify|123456|new@zorv.local|req-1"));

        form.setFirstName(QStringLiteral(" Ada "));
        form.setLastName(QStringLiteral("Lovelace "));
        form.setPassword(QStringLiteral("secret12!"));
        form.setConfirmation(QStringLiteral("secret12!"));
        QCoro::waitFor(form.submitTask());
        // The names arrive trimmed, and the full name is built from the trimmed parts: " Ada " and
        // "Lovelace " give "Ada Lovelace" with one space. The device id comes from formsOver() and
        // the request id from the first answer, so this one string shows whether both were carried
        // through.
        QCOMPARE(repository.calls.value(2), QStringLiteral("signup|device-1|new@zorv.local|Ada|Lovelace|Ada Lovelace|"
                                                           "secret12!|windows|req-1"));
        QCOMPARE(succeeded.count(), 1);
        QCOMPARE(succeeded.first().at(0).toString(), QStringLiteral("signup_success"));
        QVERIFY(events.contains(QStringLiteral("signup_success")));
    }

    void signUpDetailsShowEveryErrorAtOnce()
    {
        ScriptedAuthRepository repository;
        SignUpController form(formsOver(repository));
        toDetails(form, repository);
        // "short" has five letters and no special character, yet the expected error is the one for
        // length, so length is checked first. The names were not set at all, which is why both are
        // reported as required.
        form.setPassword(QStringLiteral("short"));
        form.setConfirmation(QStringLiteral("other"));
        QCoro::waitFor(form.submitTask());
        QCOMPARE(form.firstNameError(), QStringLiteral("first_name_required"));
        QCOMPARE(form.lastNameError(), QStringLiteral("last_name_required"));
        QCOMPARE(form.passwordError(), QStringLiteral("password_too_short"));
        QCOMPARE(form.confirmationError(), QStringLiteral("password_mismatch"));
        QCOMPARE(repository.calls.size(), 2);  // no sign-up request
    }

    void passwordFieldsTakeTwelveCharacters()
    {
        ScriptedAuthRepository repository;
        SignUpController form(formsOver(repository));
        // The setters cut their input: 16 characters become the first 12, and a seven-digit code
        // its first six. An over-long entry is therefore already shortened in the form before
        // submitTask() sees it.
        form.setPassword(QStringLiteral("abcdefghijklmnop"));
        form.setConfirmation(QStringLiteral("abcdefghijklmnop"));
        QCOMPARE(form.password(), QStringLiteral("abcdefghijkl"));
        QCOMPARE(form.confirmation().size(), 12);
        form.setCode(QStringLiteral("1234567"));
        QCOMPARE(form.code(), QStringLiteral("123456"));
    }

    void signUpMapsServerReasons_data()
    {
        // A row picks the request that is refused, how, and the key the form must show. A positive
        // status is an HTTP error; a negative one goes into the refusal as its code, with no
        // message; 0 means the message carries the reason.
        QTest::addColumn<int>("stage");  // 0 send, 1 verify, 2 sign-up
        QTest::addColumn<int>("httpStatus");  // 0: a refusal with the message below
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::addRow("send 429") << 0 << 429 << "" << "error_verification_rate_limited";
        QTest::addRow("send refused") << 0 << 0 << "VERIFICATION_SEND_FAILED" << "verification_send_failed";
        QTest::addRow("send time-out") << 0 << -2 << "" << "verification_send_failed";
        QTest::addRow("verify expired") << 1 << 0 << "EXPIRED" << "error_verification_expired";
        QTest::addRow("verify already") << 1 << 0 << "ALREADY_VERIFIED" << "error_already_verified";
        QTest::addRow("verify mismatch") << 1 << 0 << "MISMATCH" << "error_verification_mismatch";
        QTest::addRow("verify max") << 1 << 0 << "MAX_ATTEMPTS_EXCEEDED" << "error_verification_max_attempts";
        QTest::addRow("verify other") << 1 << 0 << "INVALID_CODE" << "verification_code_wrong";
        QTest::addRow("sign-up expired") << 2 << 0 << "VERIFICATION_EXPIRED" << "error_verification_expired";
        QTest::addRow("sign-up not verified") << 2 << 0 << "EMAIL_NOT_VERIFIED" << "error_email_not_verified";
        QTest::addRow("sign-up mismatch") << 2 << 0 << "EMAIL_MISMATCH" << "error_email_mismatch";
        QTest::addRow("sign-up exists") << 2 << 0 << "EMAIL_ALREADY_EXISTS" << "signup_failed";
    }
    void signUpMapsServerReasons()
    {
        QFETCH(int, stage);
        QFETCH(int, httpStatus);
        QFETCH(QString, message);
        QFETCH(QString, error);
        ScriptedAuthRepository repository;
        SignUpController form(formsOver(repository));
        const ApiResponse<Json> refusal = httpStatus > 0 ? ScriptedAuthRepository::http(httpStatus)
            : httpStatus < 0                             ? ScriptedAuthRepository::refused(QString(), httpStatus)
                                                         : ScriptedAuthRepository::refused(message);
        form.setEmail(QStringLiteral("new@zorv.local"));
        // The refusal is queued just before the request it is meant for. Queued earlier, it would
        // be taken by the send or the check, and the test would stop at the wrong stage.
        if (stage == 0) {
            repository.answers.enqueue(refusal);
            QCoro::waitFor(form.sendCodeTask());
            QCOMPARE(form.emailError(), error);
            QCOMPARE(form.step(), 0);
            // The failed job must also have ended: a `running` flag left set would make the form
            // ignore a later press.
            QVERIFY(!form.sendJob()->running());
            QCOMPARE(form.sendJob()->errorText(), error);
            return;
        }
        QCoro::waitFor(form.sendCodeTask());
        form.setCode(QStringLiteral("123456"));
        if (stage == 1) {
            repository.answers.enqueue(refusal);
            QCoro::waitFor(form.verifyCodeTask());
            QCOMPARE(form.codeError(), error);
            QCOMPARE(form.step(), 1);
            QCOMPARE(form.verifyJob()->errorText(), error);
            return;
        }
        QCoro::waitFor(form.verifyCodeTask());
        form.setFirstName(QStringLiteral("A"));
        form.setLastName(QStringLiteral("B"));
        form.setPassword(QStringLiteral("abcd123!"));
        form.setConfirmation(QStringLiteral("abcd123!"));
        repository.answers.enqueue(refusal);
        QSignalSpy succeeded(&form, &SignUpController::succeeded);
        QCoro::waitFor(form.submitTask());
        QCOMPARE(form.confirmationError(), error);
        QCOMPARE(succeeded.count(), 0);
        QVERIFY(!form.submitJob()->running());
        QCOMPARE(form.submitJob()->errorText(), error);
    }

    // A request in flight ignores a second press; going back keeps the entries and the request id,
    // and a resend replaces it.
    void busyFlagsAndBackKeepState()
    {
        ScriptedAuthRepository repository;
        SignUpController form(formsOver(repository));
        form.setEmail(QStringLiteral("new@zorv.local"));
        // With `hold` set, the repository keeps its answer back until the gate is released. The
        // task starts running at the call itself, so the busy flag is already up before an event
        // loop turns.
        repository.hold = true;
        repository.answers.enqueue(ScriptedAuthRepository::ok(QStringLiteral("req-1")));
        auto pending = form.sendCodeTask();
        QVERIFY(form.sendJob()->running());
        form.sendCode();  // Enter while the request runs
        QCOMPARE(repository.calls.size(), 1);
        // `hold` is lifted first so that the later requests of this test answer at once; the
        // signal then lets the waiting one finish. `pending` is moved into waitFor(), so it must
        // not be used again.
        repository.hold = false;
        emit repository.gate.released();
        QCoro::waitFor(std::move(pending));
        QCOMPARE(form.step(), 1);

        form.setCode(QStringLiteral("123456"));
        QCoro::waitFor(form.verifyCodeTask());
        // From step 2 this returns to the code step with the code still filled in. The second
        // check goes out with the same "req-1", which shows that going back has not dropped the
        // id.
        form.back();
        QCOMPARE(form.step(), 1);
        QCOMPARE(form.code(), QStringLiteral("123456"));
        QCoro::waitFor(form.verifyCodeTask());
        QCOMPARE(repository.calls.last(), QStringLiteral("verify|123456|new@zorv.local|req-1"));
        repository.answers.enqueue(ScriptedAuthRepository::ok(QStringLiteral("req-2")));
        // The first send moved the form from step 0 to 1; this one brings a new id but leaves step
        // 2 alone, so the user is not pulled back to the code step.
        QCoro::waitFor(form.sendCodeTask());  // a resend from step 2 stays on step 2
        QCOMPARE(form.step(), 2);
        QCOMPARE(form.requestId(), QStringLiteral("req-2"));

        QSignalSpy closed(&form, &SignUpController::closeRequested);
        // The two calls walk from 2 to 1 to 0 without closing. Only the third, made on the first
        // step, asks for the screen to be closed, and the address is still there then.
        form.back();
        form.back();
        QCOMPARE(form.step(), 0);
        QCOMPARE(closed.count(), 0);
        form.back();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(form.email(), QStringLiteral("new@zorv.local"));
    }

    void resetRunsItsThreeSteps()
    {
        ScriptedAuthRepository repository;
        QStringList events;
        ForgotPasswordController form(formsOver(repository, &events));
        // Showing the screen twice logs its opening once. The comparison is on the whole list, so
        // a second entry or another event would fail it.
        form.screenShown();
        form.screenShown();
        QCOMPARE(events, QStringList{QStringLiteral("forgot_password_screen_open")});
        QSignalSpy succeeded(&form, &ForgotPasswordController::succeeded);
        repository.answers.enqueue(ScriptedAuthRepository::ok(QStringLiteral("r-9")));
        form.setEmail(QStringLiteral(" demo@zorv.local"));
        QCoro::waitFor(form.sendCodeTask());
        form.setCode(QStringLiteral("654321"));
        QCoro::waitFor(form.verifyCodeTask());
        QCOMPARE(form.step(), 2);
        // This password has 23 characters, more than the 12 the sign-up form keeps. It must reach
        // the request whole, so the reset fields cannot share that limit.
        form.setNewPassword(QStringLiteral("a-very-long-password-20"));
        form.setConfirmation(QStringLiteral("a-very-long-password-20"));
        QCoro::waitFor(form.submitTask());
        QCOMPARE(repository.calls.last(), QStringLiteral("reset-confirm|demo@zorv.local|a-very-long-password-20|r-9"));
        QCOMPARE(succeeded.count(), 1);
        QCOMPARE(succeeded.first().at(1).toString(), QStringLiteral("password_reset_signed_out_all"));
        QCOMPARE(succeeded.first().at(2).toInt(), 5000);
    }

    // The reset screen shows only the first failing check.
    void resetShowsTheFirstFailureOnly_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QString>("confirmationError");
        QTest::addRow("both empty") << "" << "" << "password_required" << "";
        // Two things are wrong, but only the password is reported. The mismatch shows once the
        // password itself is valid, as in the row below.
        QTest::addRow("no special, confirmation differs") << "abcd1234" << "zzz" << "password_no_special_char" << "";
        QTest::addRow("fine, confirmation differs") << "abcd123!" << "abcd123?" << "" << "password_mismatch";
    }
    void resetShowsTheFirstFailureOnly()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, passwordError);
        QFETCH(QString, confirmationError);
        ScriptedAuthRepository repository;
        ForgotPasswordController form(formsOver(repository));
        form.setNewPassword(password);
        form.setConfirmation(confirmation);
        // Submitting straight from step 0 is enough, because the field checks run before a request
        // is made; the empty call list confirms that none went out.
        QCoro::waitFor(form.submitTask());
        QCOMPARE(form.newPasswordError(), passwordError);
        QCOMPARE(form.confirmationError(), confirmationError);
        QVERIFY(repository.calls.isEmpty());
    }

    void resetMapsServerReasons_data()
    {
        QTest::addColumn<QString>("call");  // which request refuses
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::addRow("not registered") << "send" << "EMAIL_NOT_REGISTERED" << "error_email_not_registered";
        QTest::addRow("send refused") << "send" << "SEND_FAILED" << "error_reset_send_failed";
        QTest::addRow("verify expired") << "verify" << "EXPIRED" << "error_verification_expired";
        // Sign-up gives this same reason a key of its own, error_already_verified. The two forms
        // map reasons differently, so a change to one mapping does not carry over to the other.
        QTest::addRow("verify already: not a reset reason") << "verify" << "ALREADY_VERIFIED" << "verification_code_wrong";
        QTest::addRow("confirm expired") << "confirm" << "VERIFICATION_EXPIRED" << "error_verification_expired";
        QTest::addRow("confirm not registered") << "confirm" << "EMAIL_NOT_REGISTERED" << "error_email_not_registered";
        QTest::addRow("confirm other") << "confirm" << "PASSWORD_RESET_FAIL" << "error_password_reset_failed";
    }
    void resetMapsServerReasons()
    {
        QFETCH(QString, call);
        QFETCH(QString, message);
        QFETCH(QString, error);
        ScriptedAuthRepository repository;
        ForgotPasswordController form(formsOver(repository));
        form.setEmail(QStringLiteral("demo@zorv.local"));
        const auto refusal = ScriptedAuthRepository::refused(message);
        if (call == u"send") {
            repository.answers.enqueue(refusal);
            QCoro::waitFor(form.sendCodeTask());
            QCOMPARE(form.emailError(), error);
            return;
        }
        QCoro::waitFor(form.sendCodeTask());
        form.setCode(QStringLiteral("123456"));
        if (call == u"verify") {
            repository.answers.enqueue(refusal);
            QCoro::waitFor(form.verifyCodeTask());
            QCOMPARE(form.codeError(), error);
            return;
        }
        QCoro::waitFor(form.verifyCodeTask());
        form.setNewPassword(QStringLiteral("abcd123!"));
        form.setConfirmation(QStringLiteral("abcd123!"));
        repository.answers.enqueue(refusal);
        QCoro::waitFor(form.submitTask());
        QCOMPARE(form.confirmationError(), error);
    }

    void profileReadsTheStoredRecords_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("photo");
        QTest::addRow("username first") << R"({"username":"ada","name":"Ada L","email":"a@z.io"})"
                                        << R"({"photoUrl":"https://p/1.png"})" << "ada" << "a@z.io" << "https://p/1.png";
        QTest::addRow("name without username") << R"({"name":"Ada L"})" << R"({"photoUrl":""})" << "Ada L" << "" << "";
        QTest::addRow("neither: default") << R"({"email":"a@z.io"})" << "" << "" << "a@z.io" << "";
        QTest::addRow("no record") << "" << "" << "" << "" << "";
        // The two records are read apart: a profile that does not parse costs the photo, while the
        // nickname from the user record remains.
        QTest::addRow("damaged profile keeps the user") << R"({"username":"ada"})" << "{broken" << "ada" << "" << "";
    }
    void profileReadsTheStoredRecords()
    {
        QFETCH(QString, user);
        QFETCH(QString, profile);
        QFETCH(QString, nickname);
        QFETCH(QString, email);
        QFETCH(QString, photo);
        auto account = std::make_shared<FakeProfileAccount>();
        account->userText = user;
        account->profileText = profile;
        MyPageController page(account);
        page.loadUserProfile();
        QCOMPARE(page.nickname(),
                 nickname.isEmpty() ? Translations::text(QStringLiteral("mypage_default_nickname")) : nickname);
        // Guards the comparison above: if the translated default came back empty, both sides would
        // be empty and still match.
        QVERIFY(!page.nickname().isEmpty());
        QCOMPARE(page.email(), email);
        QCOMPARE(page.photoUrl(), photo);
    }

    // Answering no keeps the user signed in on the page; yes signs out and leaves only the login
    // screen; with nothing running the question answers yes by itself.
    void profileSignOutAsksTheQueue_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addRow("declined") << false;
        QTest::addRow("confirmed") << true;
    }
    void profileSignOutAsksTheQueue()
    {
        QFETCH(bool, confirm);
        ServiceContainer services;
        Navigator navigator;
        // "/login" has to be a known route as well, since a confirmed sign-out moves there. The
        // two pushes then make a stack of two pages, so the test can tell a replaced stack from
        // one where a single page was pushed or popped.
        for (const char *name : {"/login", "/new_project", "/my_page"})
            navigator.addRoute(Navigator::Route{QString::fromLatin1(name), {}, {}, {}});
        navigator.pushNamed(QStringLiteral("/new_project"));
        navigator.pushNamed(QStringLiteral("/my_page"));
        auto account = std::make_shared<FakeProfileAccount>();
        account->confirmAnswer = confirm;
        MyPageController page(account, &navigator);
        QSignalSpy finished(page.signOutJob(), &JobState::finished);
        const bool signedOut = QCoro::waitFor(page.signOutTask());
        QCOMPARE(account->questions, 1);
        QCOMPARE(signedOut, confirm);
        QCOMPARE(account->signOuts, confirm ? 1 : 0);
        // A declined question starts no job; a sign-out ends once, after the hand-over.
        QCOMPARE(finished.size(), confirm ? 1 : 0);
        QVERIFY(!page.signOutJob()->running());
        // Once confirmed, both pages must be gone, so that going back from the login screen cannot
        // reach a signed-in page. When declined, the stack keeps both pages in the same order.
        const QStringList expected = confirm ? QStringList{QStringLiteral("/login")}
                                             : QStringList{QStringLiteral("/new_project"), QStringLiteral("/my_page")};
        QCOMPARE(navigator.stackNames(), expected);
    }
};

// Builds the application object and a main() that runs the test slots. The .moc include after it
// is needed because the Q_OBJECT class is defined in this .cpp file, so its meta-object code has
// to be compiled here.
QTEST_MAIN(TstAccountForms)
#include "tst_account_forms.moc"
