// Google sign-in against the Google and account stand-ins. A fake browser plays the user's
// browser: it opens the consent address and follows the redirect to the studio's listener.
#include "account_fixture.h"
#include "analytics/amplitude_analytics.h"
#include "analytics/analytics_service.h"
#include "account/google_sign_in.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <vector>

using namespace zorv;
using namespace zorv::test;

namespace {

const char kGenericMessage[] = "Windows OAuth 로그인 중 오류가 발생했습니다.";
const char kTimeoutMessage[] = "연결 시간이 초과되었습니다. VPN 연결 상태를 확인하고 다시 시도해주세요.";

// Takes the place of the launcher through AuthServiceDependencies. The mode picks the behaviour:
// empty goes straight to the consent page, "idle" goes nowhere, and "favicon" and "forged" send a
// stray request to the listener first. The results stay in the public fields, where the test reads
// them once the sign-in has ended.
class FakeBrowser : public BrowserLauncher
{
public:
    bool canOpen(const QUrl &url) override { return url.isValid(); }
    // The visit is queued with a zero timer, so this call returns before the first request goes
    // out and the sign-in can go on to wait. The lambda holds a plain this, so the browser has to
    // outlive the queued visit; as a member of the test class it does.
    bool open(const QUrl &url, QString *) override
    {
        opened = url;
        if (mode == u"idle")
            return true;
        QTimer::singleShot(0, [this, url] { visit(url); });
        return true;
    }

    // Takes the listener's address from the redirect_uri of the consent URL, because the sign-in
    // picks the port itself. The stray requests go out before the consent request, so the listener
    // has to get past them to reach the real callback.
    void visit(const QUrl &consent)
    {
        const QUrl redirect(QUrlQuery(consent).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrl listener = redirect;
        if (mode == u"favicon") {
            listener.setPath(QStringLiteral("/favicon.ico"));
            plainRequest("GET", listener);
        }
        if (mode == u"forged") {
            listener.setQuery(QStringLiteral("code=stolen&state=forged"));
            const PlainReply forged = plainRequest("GET", listener);
            forgedStatus = forged.status;
        }
        const PlainReply consentReply = plainRequest("GET", consent);
        const PlainReply page = plainRequest("GET", QUrl(QString::fromUtf8(consentReply.location)));
        pageStatus = page.status;
        pageBody = QString::fromUtf8(page.body);
    }

    QString mode;
    QUrl opened;
    int forgedStatus = 0;
    int pageStatus = 0;
    QString pageBody;
};

} // namespace

class TestGoogleSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pkce();
    void consentUrlKeepsDocumentedOrder();
    void callbackPageEscapesError();

    void flow_data();
    void flow();
    void takenPortMovesToTheNext();
    void cancelWhileWaitingReturnsNothing();
    void otherRequestsDoNotExtendTheWait();
    void connectionsAreCappedAndTheCallbackGetsIn();

private:
    GoogleOAuthConfig config() const;
    AccountFixture fx;
    StandIn google{QStringLiteral("google_oauth/google_oauth.py")};
    StandIn capture{QStringLiteral("analytics_capture/analytics_capture.py")};
    FakeBrowser browser;
    // Chosen afresh by init() and read by config() for the port range, so it has to be set before
    // config() is called.
    quint16 firstPort = 0;
};

void TestGoogleSignIn::initTestCase()
{
    QVERIFY(fx.startServer());
    QVERIFY(google.start());
    QVERIFY(capture.start());
}

GoogleOAuthConfig TestGoogleSignIn::config() const
{
    GoogleOAuthConfig c;
    c.authorizationUrl = google.url(QStringLiteral("/o/oauth2/v2/auth"));
    c.tokenUrl = google.url(QStringLiteral("/token"));
    c.userinfoUrl = google.url(QStringLiteral("/oauth2/v2/userinfo"));
    c.probeUrl = google.url(QStringLiteral("/generate_204"));
    c.clientId = QStringLiteral("000000000000-zorvstudiodesktop000000000000000.apps.googleusercontent.com");
    c.clientSecret = QStringLiteral("GOCSPX-zorvStandInSecret00000000000");
    c.firstPort = firstPort;
    c.lastPort = static_cast<quint16>(firstPort + 10);
    return c;
}

void TestGoogleSignIn::init()
{
    fx.setUpSession();
    google.reset();
    capture.reset();
    browser.mode.clear();
    browser.pageBody.clear();
    browser.pageStatus = browser.forgedStatus = 0;
    // The sign-in tries the ports after the first when one is taken: the first two must be free,
    // or a port taken by another program would look like a fault of the sign-in.
    firstPort = freePort();
    // Binding the neighbour port tells whether it is free. The probe server is destroyed at the
    // end of the round, also on break, which releases the port for the sign-in. With 50000 picked,
    // 50001 has to bind; 65535 is refused outright because no port follows it.
    for (int tries = 0; tries < 20; ++tries) {
        QTcpServer next;
        if (firstPort < 65535 && next.listen(QHostAddress::LocalHost, quint16(firstPort + 1)))
            break;
        firstPort = freePort();
    }
    AuthServiceDependencies deps = fx.dependencies();
    deps.browser = &browser;
    deps.google = config();
    fx.replaceAuth(deps);
    Ga4Config ga4;
    ga4.url = capture.url(QStringLiteral("/mp/collect"));
    AnalyticsService::configure(ga4, *fx.preferences, *fx.client);
    AmplitudeConfig amplitude;
    amplitude.url = capture.url(QStringLiteral("/2/httpapi"));
    amplitude.apiKey = QStringLiteral("key");
    AmplitudeAnalytics::initialize(amplitude, fx.client.get());
}

void TestGoogleSignIn::cleanup()
{
    // Both services were given the fixture's client in init(), so they are reset before the
    // session is torn down.
    AmplitudeAnalytics::reset();
    AnalyticsService::reset();
    fx.tearDownSession();
}

// Checks the challenge against a known pair, then the shape of freshly made values. The challenge
// is the SHA-256 of the verifier in base64url without padding, so its 32 bytes give the 43
// characters expected here.
void TestGoogleSignIn::pkce()
{
    // RFC 7636, appendix B.
    QCOMPARE(PkceValues::challengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
             QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const PkceValues a = PkceValues::generate();
    const PkceValues b = PkceValues::generate();
    const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]{128}$"));
    QVERIFY(base64url.match(a.codeVerifier).hasMatch());
    QVERIFY(base64url.match(a.state).hasMatch());
    QCOMPARE(a.codeChallenge, PkceValues::challengeFor(a.codeVerifier));
    // The state travels openly in the consent URL. Were it equal to the verifier, that URL would
    // give away the value the token exchange is meant to prove.
    QVERIFY(a.codeVerifier != b.codeVerifier && a.state != a.codeVerifier);
}

// Builds the URL from fixed values, with no request sent. The authorization address is not set, so
// the path check also covers the default in GoogleOAuthConfig.
void TestGoogleSignIn::consentUrlKeepsDocumentedOrder()
{
    PkceValues pkce;
    pkce.codeChallenge = QStringLiteral("challenge");
    pkce.state = QStringLiteral("state");
    GoogleOAuthConfig c;
    c.clientId = QStringLiteral("client");
    const QUrl url = googleConsentUrl(c, QStringLiteral("http://127.0.0.1:8081/auth/callback"), pkce);
    QCOMPARE(url.path(), QStringLiteral("/o/oauth2/v2/auth"));
    QStringList keys;
    for (const auto &[key, value] : QUrlQuery(url).queryItems())
        keys << key;
    QCOMPARE(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                "code_challenge_method", "state", "access_type", "prompt"}));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
             QStringLiteral("http://127.0.0.1:8081/auth/callback"));
    QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("openid email profile"));
}

// The error text can arrive in the callback's query, so from outside the studio, and has to reach
// the page as text and not as markup. An empty error selects the success page.
void TestGoogleSignIn::callbackPageEscapesError()
{
    const QString page = QString::fromUtf8(googleCallbackPage(QStringLiteral("<script>alert(1)</script>")));
    QVERIFY(page.contains(u"Login Failed"));
    QVERIFY(page.contains(u"Error: &lt;script&gt;alert(1)&lt;/script&gt;"));
    QVERIFY(!page.contains(u"<script>alert"));
    const QString ok = QString::fromUtf8(googleCallbackPage({}));
    QVERIFY(ok.contains(u"<title>Login Complete</title>") && ok.contains(u"Login Successful!")
            && ok.contains(u"Please return to the app."));
}

void TestGoogleSignIn::flow_data()
{
    QTest::addColumn<QString>("browserMode");
    QTest::addColumn<QByteArray>("nextUser");  // JSON for the Google stand-in's next user
    QTest::addColumn<QByteArray>("scriptAccount");  // a scripted rule for the account stand-in
    QTest::addColumn<QByteArray>("scriptGoogle");
    QTest::addColumn<QString>("message");  // empty: signs in
    QTest::addColumn<QString>("event");    // the GA4 event of a successful sign-in
    QTest::addColumn<QString>("displayName");

    QTest::addRow("new account signs up") << "" << QByteArray(R"({"id":"g-1001","email":"new.person@example.com","name":"New Person"})")
                                          << QByteArray() << QByteArray() << "" << "sign_up" << "New Person";
    QTest::addRow("existing account logs in") << "" << QByteArray(R"({"id":"g-1002","email":"demo@zorv.local","name":"Demo"})")
                                              << QByteArray() << QByteArray() << "" << "login" << "Demo";
    QTest::addRow("site icon request is skipped") << "favicon" << QByteArray() << QByteArray() << QByteArray() << ""
                                                  << "sign_up" << "Google User";
    QTest::addRow("callback with a forged state is ignored") << "forged" << QByteArray() << QByteArray() << QByteArray()
                                                             << "" << "sign_up" << "Google User";
    QTest::addRow("profile without a name") << "" << QByteArray(R"({"id":"g-1003","email":"noname@example.com","name":null})")
                                            << QByteArray() << QByteArray() << "" << "sign_up"
                                            << QString::fromUtf8("이름 없음");
    QTest::addRow("user declines") << "" << QByteArray(R"({"deny":true})") << QByteArray() << QByteArray()
                                   << QString::fromUtf8(kGenericMessage) << "" << "";
    QTest::addRow("token exchange fails") << "" << QByteArray() << QByteArray()
                                          << QByteArray(R"({"method":"POST","path":"/token","http":500,"raw":"boom"})")
                                          << QString::fromUtf8(kGenericMessage) << "" << "";
    QTest::addRow("token exchange times out") << "" << QByteArray() << QByteArray()
                                              << QByteArray(R"({"method":"POST","path":"/token","delay":5})")
                                              << QString::fromUtf8(kTimeoutMessage) << "" << "";
    // Google's part succeeds here and the account service turns the id token down. Its
    // INVALID_ID_TOKEN does not become the message; the user gets the generic text.
    QTest::addRow("account refuses the id token")
        << "" << QByteArray() << QByteArray(R"({"method":"POST","path":"/account/signin/social","http":401,"raw":"{\"status\":40101,\"message\":\"INVALID_ID_TOKEN\"}"})")
        << QByteArray() << QString::fromUtf8(kGenericMessage) << "" << "";
}

// The scripts have to be in place before signInWithGoogle() is called, as the browser's visit and
// the token exchange both happen within that one wait.
void TestGoogleSignIn::flow()
{
    QFETCH(QString, browserMode);
    QFETCH(QByteArray, nextUser);
    QFETCH(QByteArray, scriptAccount);
    QFETCH(QByteArray, scriptGoogle);
    QFETCH(QString, message);
    QFETCH(QString, event);
    QFETCH(QString, displayName);

    browser.mode = browserMode;
    if (!nextUser.isEmpty())
        google.control("POST", QStringLiteral("next_user"), *parseJson(nextUser));
    if (!scriptAccount.isEmpty())
        fx.api.script(*parseJson(scriptAccount));
    if (!scriptGoogle.isEmpty())
        google.script(*parseJson(scriptGoogle));

    const auto outcome = QCoro::waitFor(catching(fx.auth->signInWithGoogle()));
    QVERIFY(!fx.auth->googleSignInWaiting());
    if (!message.isEmpty()) {
        QVERIFY(outcome.threw);
        QCOMPARE(outcome.what, message);
        // A failed sign-in must leave nothing half done: no stored token, no user id and no
        // profile.
        QVERIFY(!QCoro::waitFor(fx.secrets->read(QStringLiteral("jwt_token"))));
        QVERIFY(!fx.auth->getUserId());
        QVERIFY(!fx.auth->getProfileInfo());
        QVERIFY(std::any_of(fx.lines.cbegin(), fx.lines.cend(),
                            [](const QString &l) { return l.startsWith(u"Windows OAuth Error: "); }));
        // In this row the refusal travels through the callback, so the browser sees it. The other
        // failing rows break at the token or account request instead.
        if (QByteArray(QTest::currentDataTag()) == "user declines")
            QVERIFY(browser.pageBody.contains(u"Login Failed") && browser.pageBody.contains(u"access_denied"));
        return;
    }
    QVERIFY2(!outcome.threw, qPrintable(outcome.what));
    // The outer optional says that the call returned a value; the inner one would be empty after a
    // cancelled sign-in.
    QVERIFY(outcome.value && *outcome.value);
    QCOMPARE(browser.pageStatus, 200);
    QVERIFY(browser.pageBody.contains(u"Login Successful!"));
    // The forged callback is answered with 400 while the wait goes on: the sign-in checked above
    // succeeded through the real callback that came after it.
    if (browserMode == u"forged")
        QCOMPARE(browser.forgedStatus, 400);

    const UserData data = **outcome.value;
    const QString accountId = data.result->user->userId.value_or(QString());
    QVERIFY(accountId.startsWith(u"usr_"));
    // The account's own id, not the Google account id, identifies the user afterwards.
    QCOMPARE(fx.auth->getUserId().value_or(QString()), accountId);
    const Json profile = *fx.auth->getProfileInfo();
    QCOMPARE(toQt(profile["displayName"]), displayName);
    QVERIFY(!toQt(profile["id"]).isEmpty() && toQt(profile["id"]) != accountId);
    QVERIFY(QCoro::waitFor(fx.secrets->read(QStringLiteral("jwt_token"))));

    const QList<Json> ga = capture.requests(QStringLiteral("POST"), QStringLiteral("/mp/collect"));
    QCOMPARE(ga.size(), 1);
    QVERIFY(ga.first()["body"]["events"][0]["name"] == toStd(event));
    QVERIFY(ga.first()["body"]["events"][0]["params"]["method"] == "google");
    QCOMPARE(AmplitudeAnalytics::client()->queued(), 2);  // "app_open" and the sign-in event

    // PKCE: the token exchange carried the verifier whose challenge the consent step saw.
    const Json consent = google.requests(QStringLiteral("GET"), QStringLiteral("/o/oauth2/v2/auth")).constFirst();
    const QUrlQuery form(toQt(google.requests(QStringLiteral("POST"), QStringLiteral("/token")).constFirst()["raw"]));
    QCOMPARE(PkceValues::challengeFor(form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded)),
             toQt(consent["query"]["code_challenge"]));
    // OAuth requires the redirect address in the token request to equal the one in the consent
    // request, port included.
    QCOMPARE(form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), fx.auth->redirectUri());
}

// Occupies the first port so that the listener has to move on. With firstPort at 50000, both the
// service and the consent URL must name 50001; if the URL still said 50000, the browser would take
// its code to the squatter.
void TestGoogleSignIn::takenPortMovesToTheNext()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, firstPort));
    const auto outcome = QCoro::waitFor(catching(fx.auth->signInWithGoogle()));
    QVERIFY2(!outcome.threw, qPrintable(outcome.what));
    const QString expected = QStringLiteral("http://127.0.0.1:%1/auth/callback").arg(firstPort + 1);
    QCOMPARE(fx.auth->redirectUri(), expected);
    QCOMPARE(QUrlQuery(browser.opened).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), expected);

    // Once the port is free again, the next sign-in names it again.
    squatter.close();
    const auto again = QCoro::waitFor(catching(fx.auth->signInWithGoogle()));
    QVERIFY(!again.threw);
    QCOMPARE(fx.auth->redirectUri(), QStringLiteral("http://127.0.0.1:%1/auth/callback").arg(firstPort));
}

void TestGoogleSignIn::cancelWhileWaitingReturnsNothing()
{
    browser.mode = QStringLiteral("idle");
    auto task = catching(fx.auth->signInWithGoogle());
    // The cancel has to hit the waiting phase. QTRY_VERIFY runs the event loop until the service
    // reports that it waits; a cancel straight after the call could come before that.
    QTRY_VERIFY(fx.auth->googleSignInWaiting());
    fx.auth->cancelGoogleSignIn();
    const auto outcome = QCoro::waitFor(task);
    QVERIFY2(!outcome.threw, qPrintable(outcome.what));
    // A cancel is an ordinary return with an empty inner optional, not an exception, so a caller
    // can tell it from a failure.
    QVERIFY(outcome.value && !*outcome.value);
    QVERIFY(fx.auth->googleSignInCancelled());
    QVERIFY(!fx.auth->googleSignInWaiting());
    // The listener is gone: its port accepts a new listener.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, QUrl(fx.auth->redirectUri()).port()));
}

namespace {

// Sends one raw request to the listener and leaves the connection to the listener's judgement.
void sendRaw(QTcpSocket *socket, quint16 port, const QByteArray &target)
{
    socket->connectToHost(QHostAddress::LocalHost, port);
    // write() queues the bytes, and they go out at the latest when the caller runs the event loop,
    // as qWait() and waitFor() do. The empty line at the end completes the request.
    if (socket->waitForConnected(zorv::test::scaled(2000)))
        socket->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

} // namespace

// Site icons and forged callbacks keep arriving, faster than the idle time: only a valid callback
// would count, so the wait still ends when the idle time has passed.
void TestGoogleSignIn::otherRequestsDoNotExtendTheWait()
{
    GoogleCallbackListener listener;
    QVERIFY(listener.listen(0));
    bool settled = false;
    connect(&listener, &GoogleCallbackListener::settled, this, [&settled] { settled = true; });
    auto wait = listener.waitForCallback(QStringLiteral("expected"), std::chrono::milliseconds(600));
    // Bounds the loop: if each request extended the wait, the test would fail after about four
    // seconds instead of running on. With an idle time of 600 ms, the wait should settle after
    // roughly six rounds.
    constexpr int maxRequests = 40;  // 40 x 100 ms: far past the idle time
    int sent = 0;
    while (!settled && sent < maxRequests) {
        QTcpSocket socket;
        // Even rounds send a forged callback, odd ones a site icon request. The socket lives for
        // one round, so its connection is dropped after the 100 ms of qWait().
        sendRaw(&socket, listener.port(), sent % 2 ? "/favicon.ico" : "/auth/callback?code=x&state=forged");
        ++sent;
        QTest::qWait(100);
    }
    QVERIFY2(settled, "the other requests kept the wait open");
    QVERIFY(sent < maxRequests);
    const auto outcome = QCoro::waitFor(wait);
    QCOMPARE(outcome.kind, GoogleCallbackListener::Outcome::Kind::TimedOut);
}

// Silent connections beyond the cap are let go, oldest first, and the browser's callback still
// gets in after them.
void TestGoogleSignIn::connectionsAreCappedAndTheCallbackGetsIn()
{
    GoogleCallbackListener listener;
    QVERIFY(listener.listen(0));
    auto wait = listener.waitForCallback(QStringLiteral("expected"), std::chrono::milliseconds(60000));
    // The sockets are kept until the end of the test and send nothing, so a connection that is
    // lost was closed by the listener.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 5 * GoogleCallbackListener::maxOpenConnections; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, listener.port());
        QVERIFY(silent.back()->waitForConnected(zorv::test::scaled(2000)));
    }
    const auto stillOpen = [&silent] {
        return std::count_if(silent.cbegin(), silent.cend(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(stillOpen() <= GoogleCallbackListener::maxOpenConnections, 5000);

    QTcpSocket browserSocket;
    sendRaw(&browserSocket, listener.port(), "/auth/callback?code=abc&state=expected");
    const auto outcome = QCoro::waitFor(wait);
    QCOMPARE(outcome.kind, GoogleCallbackListener::Outcome::Kind::Received);
    QCOMPARE(outcome.code, QStringLiteral("abc"));
    // The wait can end before the reply has reached this socket, so the event loop runs until
    // bytes arrive or the connection closes. A closed socket still hands out what it received, so
    // readAll() works in both cases.
    QTRY_VERIFY(browserSocket.bytesAvailable() > 0 || browserSocket.state() != QAbstractSocket::ConnectedState);
    QVERIFY(browserSocket.readAll().startsWith("HTTP/1.1 200 OK"));
}

QTEST_GUILESS_MAIN(TestGoogleSignIn)
#include "tst_google_sign_in.moc"
