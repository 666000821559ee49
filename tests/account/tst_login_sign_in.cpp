// The login screen's controller over the real account session, against the account and Google
// stand-ins: the demo account signs in and reaches the main screen; refusals land under their
// fields; a Google sign-in and its cancel.
#include "account_fixture.h"
#include "account/login_controller.h"
#include "core/navigator.h"

#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace zorv;
using namespace zorv::test;

namespace {

// Turns a plain answer into the session's optional type. False comes back as an optional that
// holds false, which is not the same as an empty one.
QCoro::Task<std::optional<bool>> surveyAnswered(bool answered)
{
    co_return answered;
}

// The user's browser: follows the consent page's redirect back to the studio, or stays idle.
class ConsentBrowser : public BrowserLauncher
{
public:
    bool canOpen(const QUrl &url) override { return url.isValid(); }
    bool open(const QUrl &url, QString *) override
    {
        ++opened;
        // The zero timer runs from the event loop, so the requests start only after open() has
        // returned true to its caller. The lambda copies `url` because the reference would be gone
        // by then. With `idle` set nothing is sent, and the sign-in keeps waiting.
        if (!idle)
            QTimer::singleShot(0, [url] {
                // Two separate requests: the first reply's Location header carries the redirect,
                // and the second request visits it as a browser would.
                const PlainReply consent = plainRequest("GET", url);
                plainRequest("GET", QUrl(QString::fromUtf8(consent.location)));
            });
        return true;
    }

    bool idle = false;
    int opened = 0;
};

// Shared by every test through RecordingWindow, so init() empties it; a test that expects silence
// checks that it is still empty.
QStringList sentDialogs;

// Takes the message by value so that the coroutine owns it. A QCoro task starts at once, so the
// message is in the list when the call returns.
QCoro::Task<> recordDialog(QString message)
{
    sentDialogs << message;
    co_return;
}

// The fixture's AuthService as the login screen's session; the survey answers `survey`.
class FixtureLoginSession : public LoginSession
{
public:
    // Keeps a reference, so `auth` must outlive the session. The tests hold their screen in a
    // local variable, which goes before cleanup() tears the fixture down.
    FixtureLoginSession(AuthService &auth, std::optional<bool> survey)
        : _auth(auth)
        , _survey(survey)
    {
    }
    QCoro::Task<UserData> signInWithEmail(QString email, QString password) override
    {
        return _auth.signInWithEmail(std::move(email), std::move(password));
    }
    QCoro::Task<std::optional<UserData>> signInWithGoogle() override { return _auth.signInWithGoogle(); }
    void cancelGoogleSignIn() override { _auth.cancelGoogleSignIn(); }
    QCoro::Task<std::optional<bool>> surveyStatus() override { return surveyOf(_survey); }

private:
    // Static and by value, so the coroutine depends on its own copy of the answer and not on the
    // session object. An empty `survey` stays empty, while false becomes an optional holding
    // false.
    static QCoro::Task<std::optional<bool>> surveyOf(std::optional<bool> survey)
    {
        if (survey)
            co_return co_await surveyAnswered(*survey);
        co_return std::nullopt;
    }
    AuthService &_auth;
    std::optional<bool> _survey;
};

// Records the error dialogs; links and the close confirmation go nowhere.
class RecordingWindow : public LoginWindow
{
public:
    QCoro::Task<> showErrorDialog(QString message) override { return recordDialog(std::move(message)); }
    void openUrl(QString) override {}
    void setPreventClose(bool) override {}
};

} // namespace

// Drives LoginController without any QML: openScreen() joins it to a navigator, the fixture's
// AuthService and a recording window. The tests then call the controller as the form would and
// read the outcome from its error properties, the route stack, the stored user id and the recorded
// dialogs.
class TstLoginSignIn : public QObject
{
    Q_OBJECT

    AccountFixture fx;
    StandIn google{QStringLiteral("google_oauth/google_oauth.py")};
    ConsentBrowser browser;

    // Members are destroyed in reverse order, so the controller goes before the navigator it
    // points to.
    struct Screen {
        ServiceContainer services;
        Navigator navigator;
        std::unique_ptr<LoginController> controller;
    };

    // A login screen on "/login" whose controller signs in through the fixture's AuthService.
    std::unique_ptr<Screen> openScreen(std::optional<bool> surveyAnswer = std::nullopt)
    {
        auto screen = std::make_unique<Screen>();
        // The route stack is compared by name only, so the other route fields stay empty. Each
        // route a sign-in may lead to has to be registered here.
        for (const char *name : {"/login", "/survey", "/new_project"})
            screen->navigator.addRoute(Navigator::Route{QString::fromLatin1(name), {}, {}, {}});
        screen->navigator.pushNamed(QStringLiteral("/login"));
        auto session = std::make_shared<FixtureLoginSession>(*fx.auth, surveyAnswer);
        screen->controller = std::make_unique<LoginController>(session, std::make_shared<RecordingWindow>(), Analytics{},
                                                               &screen->navigator);
        return screen;
    }

private slots:
    // The servers start once for the whole run and init() only resets their state. If either fails
    // to start, Qt Test runs none of the test functions.
    void initTestCase()
    {
        QVERIFY(fx.startServer());
        QVERIFY(google.start());
    }

    void init()
    {
        fx.setUpSession();
        google.reset();
        sentDialogs.clear();
        browser.idle = false;
        browser.opened = 0;
        // The dependencies are taken after the session is set up, changed in this copy, and take
        // effect only with replaceAuth() at the end.
        AuthServiceDependencies deps = fx.dependencies();
        deps.browser = &browser;
        deps.google.authorizationUrl = google.url(QStringLiteral("/o/oauth2/v2/auth"));
        deps.google.tokenUrl = google.url(QStringLiteral("/token"));
        deps.google.userinfoUrl = google.url(QStringLiteral("/oauth2/v2/userinfo"));
        deps.google.probeUrl = google.url(QStringLiteral("/generate_204"));
        deps.google.clientId = QStringLiteral("000000000000-zorvstudiodesktop000000000000000.apps.googleusercontent.com");
        deps.google.clientSecret = QStringLiteral("GOCSPX-zorvStandInSecret00000000000");
        // A fresh port for each test, with a span above it: if freePort() gives 50000, lastPort is
        // 50010. The sum is an int, hence the cast.
        deps.google.firstPort = freePort();
        deps.google.lastPort = static_cast<quint16>(deps.google.firstPort + 10);
        fx.replaceAuth(deps);
    }

    void cleanup() { fx.tearDownSession(); }

    // The error columns hold translation keys, not the translated texts, because the controller
    // exposes keys. `stack` is the whole route stack expected at the end.
    void emailSignIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QStringList>("stack");
        const QStringList login{QStringLiteral("/login")};
        // The space before the address must not matter, whereas the space after the password two
        // rows below must make it wrong.
        QTest::addRow("demo account") << " demo@zorv.local" << "ZorvDemo2024!" << false << "" << "" << QStringList{"/new_project"};
        QTest::addRow("wrong password") << "demo@zorv.local" << "ZorvDemo2024" << false << "" << "error_password_mismatch" << login;
        QTest::addRow("password not trimmed") << "demo@zorv.local" << "ZorvDemo2024! " << false << "" << "error_password_mismatch" << login;
        QTest::addRow("unknown address") << "nobody@zorv.local" << "x" << false << "error_email_not_registered" << "" << login;
        QTest::addRow("server unreachable") << "demo@zorv.local" << "ZorvDemo2024!" << true << "" << "email_login_failed" << login;
    }

    void emailSignIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, serverDown);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        QFETCH(QStringList, stack);
        // Three drops, because the API client retries a dropped connection; a retry that got
        // through would sign the demo account in and spoil the case.
        if (serverDown)
            fx.api.script(Json::object({{"method", "POST"}, {"path", "/account/signin/email"}, {"drop", true}, {"times", 3}}));
        auto screen = openScreen();
        screen->controller->setEmail(email);
        screen->controller->setPassword(password);
        QCoro::waitFor(screen->controller->handleEmailLogin());
        QCOMPARE(screen->controller->emailError(), emailError);
        QCOMPARE(screen->controller->passwordError(), passwordError);
        QVERIFY(!screen->controller->job()->running());
        // Polled, since the route may change after the handler has finished. In the refused rows
        // the stack already matches and passes at once.
        QTRY_COMPARE(screen->navigator.stackNames(), stack);
        // Derived from the expected stack: "/new_project" at the bottom means a user id must be
        // stored, "/login" means there must be none.
        const bool signedIn = stack.constFirst() == u"/new_project";
        QCOMPARE(fx.auth->getUserId().has_value(), signedIn);
        // One attempt per press (a dropped connection is retried by the API client itself).
        if (!serverDown)
            QCOMPARE(fx.api.requests(QStringLiteral("POST"), QStringLiteral("/account/signin/email")).size(), 1);
    }

    void surveyNotAnsweredOpensItAboveLogin()
    {
        // False means the survey is known to be unanswered. The default, an empty optional, goes
        // straight to the main screen, as the demo account row of emailSignIn shows.
        auto screen = openScreen(false);
        screen->controller->setEmail(QStringLiteral("demo@zorv.local"));
        screen->controller->setPassword(QStringLiteral("ZorvDemo2024!"));
        QCoro::waitFor(screen->controller->handleEmailLogin());
        QTRY_COMPARE(screen->navigator.stackNames(), QStringList({"/login", "/survey"}));
    }

    void googleSignInReachesTheMainScreen()
    {
        auto screen = openScreen();
        screen->controller->signInWithGoogle();
        // The call returns with the attempt still under way. The polling below runs the event
        // loop, which the browser's timer needs to fire.
        QVERIFY(screen->controller->googleDialogOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller->googleDialogOpen(), 15000);
        QVERIFY(sentDialogs.isEmpty());
        QCOMPARE(browser.opened, 1);
        QTRY_COMPARE(screen->navigator.stackNames(), QStringList{"/new_project"});
        QVERIFY(fx.auth->getUserId().has_value());
    }

    void googleCancelShowsNothing()
    {
        browser.idle = true;
        auto screen = openScreen();
        screen->controller->signInWithGoogle();
        // Cancelling only after the browser was opened makes the cancel meet the wait for the
        // redirect and not an earlier step.
        QTRY_COMPARE(browser.opened, 1);  // the browser step is waiting
        screen->controller->cancelGoogleSignIn();
        QTRY_VERIFY(!screen->controller->googleDialogOpen());
        QVERIFY(!screen->controller->job()->running());
        QVERIFY(sentDialogs.isEmpty());
        QCOMPARE(screen->navigator.stackNames(), QStringList{"/login"});
        QVERIFY(!fx.auth->getUserId().has_value());
    }
};

// No GUI application is needed, as no view is created here.
QTEST_GUILESS_MAIN(TstLoginSignIn)
#include "tst_login_sign_in.moc"
