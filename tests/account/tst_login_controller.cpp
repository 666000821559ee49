// The login screen's decisions: form rules, the failure tables, the busy guard, the Google waiting
// dialog and the hand-over, with a scripted account session and a navigator without pages.
#include "login_fakes.h"

#include "account/legal_links.h"
#include "core/app_exit.h"
#include "core/json.h"
#include "settings/settings_service.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// A task with a ready answer: it runs to its end without suspending, so the hand-over meets a
// survey check that is done at once.
QCoro::Task<std::optional<bool>> surveyAnswer(std::optional<bool> answer)
{
    co_return answer;
}

// Suspends until a test emits released() on the gate, then answers that the survey is still open.
// The false matters: a login screen that is still shown would get the survey on top.
QCoro::Task<std::optional<bool>> surveyAfterGate()
{
    co_await qCoro(&script().gate, &LoginGate::released);
    co_return false;
}

QCoro::Task<std::optional<bool>> surveyFails()
{
    // The co_return after the throw is not reached, but it makes this function a coroutine.
    // Without it the exception would leave the call itself, while here it is kept in the task and
    // thrown where the task is awaited.
    throw std::runtime_error("survey service unreachable");
    co_return std::nullopt;
}

} // namespace

// The fakes take their orders from script() and record calls there: a test sets the script, drives
// a real LoginController and then reads the record. LoginSetup and LoginNavigation supply the
// navigator, whose route names show where the user ended up.
class TstLoginController : public QObject
{
    Q_OBJECT

private slots:
    // The script and the service container are shared by the whole process. Without the reset and
    // the clear, one test's recorded calls or registered services would be seen by the next.
    void init() { script().reset(); }
    void cleanup() { ServiceContainer::instance().clear(); }

    void formRules_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        QTest::addRow("both empty: both errors at once") << "" << "" << "email_required" << "password_required";
        QTest::addRow("blank e-mail is empty") << "   \t" << "pw" << "email_required" << "";
        QTest::addRow("plain address") << "demo@zorv.local" << "pw" << "" << "";
        QTest::addRow("spaces around are trimmed") << "  demo@zorv.local  " << "pw" << "" << "";
        QTest::addRow("dots, hyphens, underscores before @") << "first.last-x_y@mail.example.com" << "pw" << "" << "";
        QTest::addRow("hyphen in a label") << "a@my-mail.co" << "pw" << "" << "";
        QTest::addRow("no dot after @") << "a@localhost" << "pw" << "email_invalid" << "";
        QTest::addRow("last label of one character") << "a@mail.c" << "pw" << "email_invalid" << "";
        QTest::addRow("no @") << "demo.zorv.local" << "pw" << "email_invalid" << "";
        QTest::addRow("two @") << "a@b@mail.com" << "pw" << "email_invalid" << "";
        QTest::addRow("space inside") << "de mo@zorv.local" << "pw" << "email_invalid" << "";
        QTest::addRow("plus is not a word character") << "a+b@mail.com" << "pw" << "email_invalid" << "";
        QTest::addRow("non-ASCII letters are refused") << "jos\u00e9@mail.com" << "pw" << "email_invalid" << "";
        QTest::addRow("trailing dot") << "a@mail.com." << "pw" << "email_invalid" << "";
        // The password is checked for being empty and is not trimmed, so three spaces pass where a
        // blank address would not.
        QTest::addRow("password of spaces passes") << "a@mail.com" << "   " << "" << "";
        QTest::addRow("bad address and no password") << "nope" << "" << "email_invalid" << "password_required";
    }

    void formRules()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        const LoginFormErrors errors = LoginController::validate(email, password);
        QCOMPARE(errors.email, emailError);
        QCOMPARE(errors.password, passwordError);
    }

    // The whole e-mail attempt: what is sent, and where a refusal's message lands.
    void emailAttempt_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("failure");  // empty: the sign-in succeeds
        QTest::addColumn<QString>("sent");     // empty: nothing is sent
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        // The scripted session records an attempt as address, bar, password, so one string checks
        // both parts.
        const QString demo = QStringLiteral("demo@zorv.local|secret");
        QTest::addRow("empty form sends nothing") << "" << "" << "" << "" << "email_required" << "password_required";
        // Shows the different treatment in one row: the address loses its outer spaces, while the
        // password goes out with its own, since they may belong to it.
        QTest::addRow("trimmed e-mail, password as typed") << " demo@zorv.local " << "  pw  " << "" << "demo@zorv.local|  pw  " << "" << "";
        QTest::addRow("password mismatch") << "demo@zorv.local" << "secret" << "PASSWORD_MISMATCH" << demo << "" << "error_password_mismatch";
        QTest::addRow("not registered") << "demo@zorv.local" << "secret" << "EMAIL_NOT_REGISTERED" << demo << "error_email_not_registered" << "";
        QTest::addRow("registered with Google") << "demo@zorv.local" << "secret" << "ALREADY_REGISTERED_SOCIAL" << demo << "error_already_registered_social" << "";
        // The failure text is cut down to the reason before the lookup, so "Exception:
        // PASSWORD_MISMATCH" is treated like the bare code. The next row sets the limit:
        // PASSWORD_MISMATCH_2 merely begins with a known code and gets the general message.
        QTest::addRow("prefix of the error type removed") << "demo@zorv.local" << "secret" << "Exception: PASSWORD_MISMATCH" << demo << "" << "error_password_mismatch";
        QTest::addRow("reason compared as a whole") << "demo@zorv.local" << "secret" << "PASSWORD_MISMATCH_2" << demo << "" << "email_login_failed";
        QTest::addRow("time-out message") << "demo@zorv.local" << "secret" << "The request timed out." << demo << "" << "email_login_failed";
        QTest::addRow("signed in") << "demo@zorv.local" << "secret" << "" << demo << "" << "";
    }

    void emailAttempt()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, failure);
        QFETCH(QString, sent);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        const bool fails = !failure.isEmpty();
        script().outcome = fails ? LoginScript::Outcome::failure : LoginScript::Outcome::success;
        script().failureText = failure;

        LoginNavigation nav;
        nav.navigator.pushNamed(QStringLiteral("/login"));
        LoginController controller(std::make_shared<ScriptedLoginSession>(), std::make_shared<RecordingLoginWindow>(), Analytics{},
                                   &nav.navigator);
        QSignalSpy busy(controller.job(), &JobState::runningChanged);
        QSignalSpy signedIn(&controller, &LoginController::signedIn);
        controller.setEmail(email);
        controller.setPassword(password);
        QCoro::waitFor(controller.handleEmailLogin());

        QCOMPARE(script().emailCalls, sent.isEmpty() ? QStringList() : QStringList{sent});
        QCOMPARE(controller.emailError(), emailError);
        QCOMPARE(controller.passwordError(), passwordError);
        QVERIFY(!controller.job()->running());
        QCOMPARE(busy.size(), sent.isEmpty() ? 0 : 2);  // set while the request ran, cleared after
        // signedIn needs both a form that was sent and a session that accepted it. The row with
        // the empty form has no failure text either, so fails alone would not tell it from a
        // success.
        QCOMPARE(signedIn.size(), !sent.isEmpty() && !fails ? 1 : 0);
    }

    // Tests the lookup without an attempt around it. A reason that is not in the table, which
    // includes a known one in another case, gets the general message and is not placed under the
    // address.
    void failureTable_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("underEmail");
        QTest::addRow("mismatch") << "PASSWORD_MISMATCH" << "error_password_mismatch" << false;
        QTest::addRow("not registered") << "EMAIL_NOT_REGISTERED" << "error_email_not_registered" << true;
        QTest::addRow("social") << "ALREADY_REGISTERED_SOCIAL" << "error_already_registered_social" << true;
        QTest::addRow("case matters") << "password_mismatch" << "email_login_failed" << false;
        QTest::addRow("network text") << "Could not reach the server." << "email_login_failed" << false;
    }

    void failureTable()
    {
        QFETCH(QString, reason);
        QFETCH(QString, message);
        QFETCH(bool, underEmail);
        const LoginFailure failure = LoginController::emailLoginFailure(reason);
        QCOMPARE(failure.message, message);
        QCOMPARE(failure.field == LoginField::email, underEmail);
    }

    // The first attempt runs with an empty form and leaves password_required behind. The second is
    // refused because of its address, so no new text goes under the password and the old error has
    // to be cleared.
    void newAttemptClearsOldErrors()
    {
        script().outcome = LoginScript::Outcome::failure;
        script().failureText = QStringLiteral("EMAIL_NOT_REGISTERED");
        LoginNavigation nav;
        LoginController controller(std::make_shared<ScriptedLoginSession>(), std::make_shared<RecordingLoginWindow>(), Analytics{},
                                   &nav.navigator);
        QCoro::waitFor(controller.handleEmailLogin());
        QCOMPARE(controller.passwordError(), QStringLiteral("password_required"));
        controller.setEmail(QStringLiteral("demo@zorv.local"));
        controller.setPassword(QStringLiteral("x"));
        QCoro::waitFor(controller.handleEmailLogin());
        QCOMPARE(controller.emailError(), QStringLiteral("error_email_not_registered"));
        QCOMPARE(controller.passwordError(), QString());
    }

    void busyFlagGuardsBothWaysOfSigningIn()
    {
        // hold keeps the scripted request open until the gate is released, so the presses below
        // fall into a running job.
        script().hold = true;
        LoginSetup login;
        auto &controller = login.controller;
        auto &nav = login.nav;
        controller.setEmail(QStringLiteral("demo@zorv.local"));
        controller.setPassword(QStringLiteral("pw"));
        controller.signInWithEmail();
        QVERIFY(controller.job()->running());
        controller.signInWithEmail();  // Enter again while the request runs
        controller.signInWithGoogle();
        // The Google press opened the dialog only for a moment and started nothing.
        QVERIFY(!controller.googleDialogOpen());
        QCOMPARE(script().emailCalls.size(), 1);
        QCOMPARE(script().googleCalls, 0);

        emit script().gate.released();
        QTRY_VERIFY(!controller.job()->running());
        QTRY_COMPARE(nav.navigator.currentRoute(), QStringLiteral("/new_project"));
    }

    // A Google attempt from the press to the closed dialog.
    void googleAttempt_data()
    {
        QTest::addColumn<int>("outcome");  // LoginScript::Outcome
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("dialogMessage");  // empty: no error dialog
        QTest::addColumn<QString>("route");
        QTest::addRow("signed in") << int(LoginScript::Outcome::success) << "" << "" << "/new_project";
        QTest::addRow("cancelled shows nothing") << int(LoginScript::Outcome::cancelled) << "" << "" << "/login";
        QTest::addRow("error shows the mapped message") << int(LoginScript::Outcome::failure)
                                                        << "Connection timeout while waiting" << "error_timeout" << "/login";
    }

    void googleAttempt()
    {
        QFETCH(int, outcome);
        QFETCH(QString, failure);
        QFETCH(QString, dialogMessage);
        QFETCH(QString, route);
        script().outcome = LoginScript::Outcome(outcome);
        script().failureText = failure;
        // Without hold the attempt could be over before signInWithGoogle() returns, and the open
        // dialog could not be observed.
        script().hold = true;
        LoginSetup login;
        auto &controller = login.controller;
        auto &nav = login.nav;

        QSignalSpy finished(controller.job(), &JobState::finished);
        controller.signInWithGoogle();
        QVERIFY(controller.googleDialogOpen());
        QVERIFY(controller.job()->running());
        QCOMPARE(script().googleCalls, 1);
        emit script().gate.released();
        QTRY_VERIFY(!controller.googleDialogOpen());
        QVERIFY(!controller.job()->running());
        // One outcome per attempt, also after a cancel; only a failure leaves a message behind.
        QCOMPARE(finished.size(), 1);
        const JobOutcome ended = finished.first().first().value<JobOutcome>();
        // A cancelled attempt ends with ok false just like a failed one; the empty errorText() is
        // what sets it apart.
        QCOMPARE(ended.ok, LoginScript::Outcome(outcome) == LoginScript::Outcome::success);
        QCOMPARE(controller.job()->errorText(), dialogMessage);
        QCOMPARE(script().errorDialogs, dialogMessage.isEmpty() ? QStringList() : QStringList{dialogMessage});
        QTRY_COMPARE(nav.navigator.currentRoute(), route);
    }

    // The test does not release the gate itself: the wait ends through cancelGoogleSignIn(), which
    // has to reach the session once. A cancel is no error, so no dialog appears and the route
    // stays at /login.
    void cancelEndsTheWaitWithoutADialog()
    {
        script().hold = true;
        LoginSetup login;
        auto &controller = login.controller;
        auto &nav = login.nav;
        controller.signInWithGoogle();
        QVERIFY(controller.googleDialogOpen());
        controller.cancelGoogleSignIn();
        QCOMPARE(script().cancelCalls, 1);
        QTRY_VERIFY(!controller.googleDialogOpen());
        QVERIFY(!controller.job()->running());
        QVERIFY(script().errorDialogs.isEmpty());
        QCOMPARE(nav.navigator.currentRoute(), QStringLiteral("/login"));
        // Ready again: a second press starts a new attempt.
        script().outcome = LoginScript::Outcome::success;
        script().hold = false;
        // The busy flag would swallow this press if the cancelled attempt had left it set.
        controller.signInWithGoogle();
        QCOMPARE(script().googleCalls, 2);
    }

    // Matching looks for words inside the text, whatever their case, and takes the first row that
    // fits. "Connection timeout" contains a word of the network row too, but the timeout row comes
    // earlier. Text without a known word, the empty one included, gets error_general.
    void googleKeywords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addRow("first matching row wins") << "Connection timeout" << "error_timeout";
        QTest::addRow("timed out") << "The operation TIMED OUT" << "error_timeout";
        QTest::addRow("network") << "Network unreachable" << "error_network";
        QTest::addRow("connection") << "connection refused" << "error_network";
        QTest::addRow("cancelled") << "User cancelled the flow" << "error_cancelled";
        QTest::addRow("canceled") << "request canceled" << "error_cancelled";
        QTest::addRow("cancel alone") << "cancel" << "error_cancelled";
        QTest::addRow("404") << "HTTP 404" << "error_server_connection";
        QTest::addRow("not found") << "Endpoint not found" << "error_server_connection";
        QTest::addRow("permission") << "Permission missing" << "error_permission";
        QTest::addRow("access denied") << "access denied by user" << "error_permission";
        QTest::addRow("401") << "status 401" << "error_authentication";
        QTest::addRow("unauthorized") << "Unauthorized client" << "error_authentication";
        QTest::addRow("nothing known") << "something else broke" << "error_general";
        QTest::addRow("empty") << "" << "error_general";
    }

    void googleKeywords()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QCOMPARE(LoginController::googleErrorMessage(text), message);
    }

    // A clear no opens the survey, above the login page and while that page is still shown. A yes,
    // an unknown answer and a failed check lead to the main screen, which replaces the stack, so a
    // broken survey service does not keep the user out.
    void handOver_data()
    {
        QTest::addColumn<int>("survey");  // 0 unanswered, 1 answered, 2 unknown, 3 check fails
        QTest::addColumn<bool>("loginShown");
        QTest::addColumn<QStringList>("stack");
        const QStringList main{QStringLiteral("/new_project")};
        QTest::addRow("answered") << 1 << true << main;
        QTest::addRow("not answered: survey above login") << 0 << true << QStringList{"/login", "/survey"};
        QTest::addRow("unknown") << 2 << true << main;
        QTest::addRow("check fails") << 3 << true << main;
        // Another page covers the login here, so the same unanswered survey is skipped and the
        // whole stack is replaced.
        QTest::addRow("not answered, login no longer shown") << 0 << false << main;
    }

    void handOver()
    {
        QFETCH(int, survey);
        QFETCH(bool, loginShown);
        QFETCH(QStringList, stack);
        auto session = std::make_shared<ScriptedLoginSession>();
        // The comparison with 1 gives true for 1 and false for 0; 2 becomes nullopt, and 3 a task
        // that throws when it is awaited.
        session->survey = [survey]() {
            if (survey == 3)
                return surveyFails();
            return surveyAnswer(survey == 2 ? std::nullopt : std::optional<bool>(survey == 1));
        };
        LoginNavigation nav;
        nav.navigator.pushNamed(QStringLiteral("/login"));
        if (!loginShown)
            nav.navigator.pushNamed(QStringLiteral("/"));
        LoginController controller(session, std::make_shared<RecordingLoginWindow>(), Analytics{}, &nav.navigator);
        QCoro::waitFor(controller.handleLoginSuccess());
        QCOMPARE(nav.navigator.stackNames(), stack);
    }

    // Destroys the controller while its coroutine is suspended in the survey check. The rest of
    // the hand-over has to run on what the coroutine kept for itself, not on members of the
    // controller.
    void handOverOutlivesTheScreen()
    {
        auto session = std::make_shared<ScriptedLoginSession>();
        session->survey = [] { return surveyAfterGate(); };
        LoginNavigation nav;
        nav.navigator.pushNamed(QStringLiteral("/login"));
        auto controller = std::make_unique<LoginController>(session, std::make_shared<RecordingLoginWindow>(), Analytics{},
                                                            &nav.navigator);
        QCoro::Task<void> handOver = controller->handleLoginSuccess();
        controller.reset();  // the screen closes while the survey check waits
        emit script().gate.released();
        QCoro::waitFor(std::move(handOver));
        // The answer was false and /login was still on the stack, yet the main screen opens: once
        // the controller is gone, the survey is not offered.
        QCOMPARE(nav.navigator.stackNames(), QStringList{"/new_project"});
    }

    // The second screenShown() must add neither an event nor a screen view. The guard starts
    // switched on, so the check at the end can see that the controller switched it off.
    void shownOnceSwitchesCloseConfirmationOff()
    {
        WindowCloseGuard guard(nullptr);
        guard.setPreventClose(true);
        auto window = std::make_shared<RecordingLoginWindow>();
        window->guard = &guard;
        QStringList events;
        QStringList views;
        Analytics analytics;
        analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &) { events << name; };
        LoginNavigation nav;
        nav.navigator.setScreenViewSink([&views](const QString &name) { views << name; });
        LoginController controller(std::make_shared<ScriptedLoginSession>(), window, analytics, &nav.navigator);
        controller.screenShown();
        controller.screenShown();
        QVERIFY(!guard.isPreventClose());
        QCOMPARE(events, QStringList{"login_screen_open"});
        QCOMPARE(views, QStringList{"LoginScreen"});
    }

    // The licence press emits a signal for the screen to handle and opens no address, while the
    // privacy policy opens exactly one. Both are reported as events, in the order of the presses.
    void legalLinks()
    {
        QStringList events;
        Analytics analytics;
        analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &) { events << name; };
        LoginNavigation nav;
        LoginController controller(std::make_shared<ScriptedLoginSession>(), std::make_shared<RecordingLoginWindow>(), analytics,
                                   &nav.navigator);
        QSignalSpy license(&controller, &LoginController::licenseRequested);
        controller.showLicense();
        controller.openPrivacyPolicy();
        QCOMPARE(license.size(), 1);
        QCOMPARE(events, QStringList({"login_screen_license_clicked", "login_screen_privacy_policy_clicked"}));
        QCOMPARE(script().openedUrls, QStringList{LegalLinks::address(QString::fromLatin1(LinkKeys::privacyPolicy))});
        // The comparison with address() would also pass for two empty strings, so the form of the
        // address is checked as well.
        QVERIFY(script().openedUrls.constFirst().startsWith(u"http"));
    }

    // The addresses come from the settings the shell handed over; a blank or missing value, and
    // settings that are gone, give the built-in address.
    void legalLinkAddressesFollowTheSettings_data()
    {
        // The dash marks a missing value because blank text is a case of its own: it has to be
        // stored as it is, and then give the same result as nothing stored.
        QTest::addColumn<QString>("stored");  // "-": no value stored
        QTest::addColumn<bool>("settingsGone");
        QTest::addColumn<QString>("expected");  // "default": the built-in address
        QTest::addRow("a stored address, trimmed") << " https://help.example/h " << false << "https://help.example/h";
        QTest::addRow("a blank value") << "   " << false << "default";
        QTest::addRow("nothing stored") << "-" << false << "default";
        QTest::addRow("settings gone") << "https://help.example/h" << true << "default";
    }
    void legalLinkAddressesFollowTheSettings()
    {
        QFETCH(QString, stored);
        QFETCH(bool, settingsGone);
        QFETCH(QString, expected);
        const QString key = QString::fromLatin1(LinkKeys::help);
        // The folder is declared before the settings and so outlives them; the file inside it
        // keeps the test away from the user's own settings.
        QTemporaryDir folder;
        auto settings = std::make_unique<SettingsService>(SettingsLoader::defaultAssetPath(),
                                                          folder.filePath(QStringLiteral("settings.json")));
        settings->load();
        if (stored != u"-")
            settings->setSetting(key, Json(toStd(stored)));
        // Hands over a plain pointer while the ownership stays here. When the row destroys the
        // settings right after, address() has to fall back to the built-in address instead of
        // reading through the old pointer.
        LegalLinks::useSettings(settings.get());
        if (settingsGone)
            settings.reset();
        QCOMPARE(LegalLinks::address(key), expected == u"default" ? LegalLinks::defaultAddress(key) : expected);
        // LegalLinks keeps its settings beyond this test, so they are taken back before the local
        // object is destroyed.
        LegalLinks::useSettings(nullptr);
    }
};

QTEST_GUILESS_MAIN(TstLoginController)
#include "tst_login_controller.moc"
