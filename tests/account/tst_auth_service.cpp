// The account session against the account stand-in: sign-in by e-mail, keep-alive, renewal,
// invalidation and sign-out. Pauses between renewal attempts go through a fake clock.
#include "account_fixture.h"
#include "analytics/amplitude_analytics.h"
#include "core/translations.h"
#include "analytics/analytics_service.h"
#include "core/session_diagnostics.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace std::chrono_literals;

namespace {

// The result is pasted in as raw JSON, not as a quoted string, so it must be valid JSON itself.
// With {"is_valid":true} the body becomes {"status":200,"result":{"is_valid":true}}.
Json statusAnswer(const char *result)
{
    Json r = Json::object({{"method", "GET"}, {"path", "/account/session/status"}, {"http", 200}});
    r["raw"] = std::string(R"({"status":200,"result":)") + result + "}";
    return r;
}

} // namespace

class TestAuthService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void fingerprint_data();
    void fingerprint();
    void legacyClearTokenMovesToSecretStore();

    void emailSignIn_data();
    void emailSignIn();

    void keepAliveStartsOnceWithoutImmediateCheck();
    void keepAlive_data();
    void keepAlive();

    void renewal_data();
    void renewal();
    void concurrentRenewalsSendOnePatch();
    void renewalWithoutRefreshTokenSendsNothing();

    void tryAutoLogin_data();
    void tryAutoLogin();

    void invalidationShowsDialogOnceThenSignsOut();
    void invalidationWithoutViewSignsOutAtOnce();
    void verifyShowsExpiryDialog();
    void signOutTellsServerAndCleans();

private:
    // Both servers are members, so they are started once and shared by the tests. What one test
    // leaves behind is cleared by init and cleanup.
    AccountFixture fx;
    StandIn capture{QStringLiteral("analytics_capture/analytics_capture.py")};
};

// When a check fails here, QTest skips the test functions, so none of them runs without its
// servers.
void TestAuthService::initTestCase()
{
    QVERIFY(fx.startServer());
    QVERIFY(capture.start());
}

// The session comes first because the analytics services are given the preferences and the client
// that belong to the fixture. Clearing the capture lets a test count its own requests from zero.
void TestAuthService::init()
{
    fx.setUpSession();
    capture.reset();
    Ga4Config ga4;
    ga4.url = capture.url(QStringLiteral("/mp/collect"));
    ga4.measurementId = QStringLiteral("G-TEST");
    ga4.apiSecret = QStringLiteral("secret");
    AnalyticsService::configure(ga4, *fx.preferences, *fx.client);
    AmplitudeConfig amplitude;
    amplitude.url = capture.url(QStringLiteral("/2/httpapi"));
    amplitude.apiKey = QStringLiteral("key");
    AmplitudeAnalytics::initialize(amplitude, fx.client.get());
}

// The Amplitude client was given a plain pointer to the fixture's HTTP client, so it is dropped
// before the session is torn down.
void TestAuthService::cleanup()
{
    AmplitudeAnalytics::reset();
    fx.tearDownSession();
}

// One reset at the end is enough, since init configures the service anew for each row.
void TestAuthService::cleanupTestCase()
{
    AnalyticsService::reset();
}

// The limit lies at twelve characters. A token of 11 shows just its length, one of 12 shows eight
// hex digits and the length. The rows around the limit use letters from Q on, which cannot turn up
// in lowercase hex by chance and upset the check for leaked characters.
void TestAuthService::fingerprint_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("pattern");
    QTest::addRow("absent") << false << QString() << "^none$";
    QTest::addRow("empty") << true << QString() << "^empty$";
    QTest::addRow("11 characters") << true << QStringLiteral("QRSTUVWXYZQ") << "^short#11$";
    QTest::addRow("12 characters") << true << QStringLiteral("QRSTUVWXYZQR") << "^[0-9a-f]{8}…#12$";
    QTest::addRow("a real token") << true << QStringLiteral("at_ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123") << "^[0-9a-f]{8}…#34$";
}

void TestAuthService::fingerprint()
{
    QFETCH(bool, present);
    QFETCH(QString, token);
    QFETCH(QString, pattern);
    // An absent token and an empty one are different cases with different output, so the flag
    // decides whether an optional without a value is passed.
    const QString print = SessionDiagnostics::fingerprint(present ? std::optional<QString>(token) : std::nullopt);
    QVERIFY2(QRegularExpression(pattern).match(print).hasMatch(), qPrintable(print));
    // The rows without a token are left out because every string contains the empty string, so the
    // check would fail for them. For "QRSTUVWXYZQ" it looks for "QRST" and "XYZQ".
    if (token.size() >= 4)
        QVERIFY2(!print.contains(token.left(4)) && !print.contains(token.right(4)), "no characters of the token");
}

void TestAuthService::legacyClearTokenMovesToSecretStore()
{
    const QString legacy = QStringLiteral("at_left_in_clear_by_an_older_version");
    fx.preferences->setString(QStringLiteral("jwt_token"), legacy);
    // The same call that returns the old token also moves it, so the caller notices nothing of the
    // change of store.
    QCOMPARE(QCoro::waitFor(fx.auth->getToken()).value_or(QString()), legacy);
    QVERIFY(!fx.preferences->contains(QStringLiteral("jwt_token")));
    QCOMPARE(QCoro::waitFor(fx.secrets->read(QStringLiteral("jwt_token"))).value_or(QString()), legacy);
    // The file on disk is read next, so pending changes have to be written out first. The check on
    // the raw bytes shows that the token is gone from the file and not just from memory.
    fx.preferences->sync();
    QVERIFY(!readFile(fx.preferences->path()).contains(legacy.toUtf8()));
    // The mask covers the read, write and execute bits of group and others. Comparing with empty
    // permissions demands that none of them is set.
    QCOMPARE(QFile(fx.secrets->path()).permissions() & 0x0077, QFileDevice::Permissions());
}

// The message column holds the expected exception text. A refusal passes on the server's code,
// while a lost connection gives a translated text, looked up when the table is built.
void TestAuthService::emailSignIn_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("failure");  // "", "drop" or "analytics-down"
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");
    QTest::addRow("signed in") << "ZorvDemo2024!" << "" << true << "";
    QTest::addRow("wrong password") << "wrong" << "" << false << "PASSWORD_MISMATCH";
    QTest::addRow("server unreachable") << "ZorvDemo2024!" << "drop" << false
                                        << Translations::text(QStringLiteral("api_error_network"));
    QTest::addRow("analytics unreachable still signs in") << "ZorvDemo2024!" << "analytics-down" << true << "";
}

void TestAuthService::emailSignIn()
{
    QFETCH(QString, password);
    QFETCH(QString, failure);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);
    // The rule drops three requests, so a repeated try within the same sign-in does not get
    // through either.
    if (failure == u"drop")
        fx.api.script(Json::object({{"method", "POST"}, {"path", "/account/signin/email"}, {"drop", true}, {"times", 3}}));
    // This replaces the configuration from init with an address on an unused port. Sign-in must
    // succeed although its analytics event cannot be delivered.
    if (failure == u"analytics-down") {
        Ga4Config dead;
        dead.url = QStringLiteral("http://127.0.0.1:%1/mp/collect").arg(freePort());
        AnalyticsService::configure(dead, *fx.preferences, *fx.client);
    }
    // The spy is created before the call, since signals sent earlier than that would not be
    // counted.
    QSignalSpy changed(fx.auth, &AuthService::sessionChanged);
    // The wrapper turns an exception into a value, so one row table can hold both successes and
    // failures.
    const auto outcome = QCoro::waitFor(catching(fx.auth->signInWithEmail(QStringLiteral("demo@zorv.local"), password)));
    QCOMPARE(outcome.threw, !succeeds);
    const std::optional<QString> token = QCoro::waitFor(fx.secrets->read(QStringLiteral("jwt_token")));
    // A failed sign-in must leave neither a token nor a user id. The rest of the test describes a
    // successful one, so these rows end here.
    if (!succeeds) {
        QCOMPARE(outcome.what, message);
        QVERIFY(!token);
        QVERIFY(!fx.auth->getUserId());
        return;
    }
    // The expected id is taken from the server's own user list, so it does not depend on what the
    // client stored.
    const Json state = fx.api.control("GET", QStringLiteral("state"));
    QString accountId;
    for (const Json &u : state["users"])
        if (u["email"] == "demo@zorv.local")
            accountId = toQt(u["user_id"]);
    QCOMPARE(fx.auth->getUserId().value_or(QString()), accountId);
    // Access tokens begin with "at_" and refresh tokens with "rt_". The check on the preferences
    // file below can therefore look for the bare prefix "rt_" without knowing the token.
    QVERIFY(token && token->startsWith(u"at_"));
    QVERIFY(QCoro::waitFor(fx.secrets->read(QStringLiteral("refresh_token"))));
    fx.preferences->sync();
    const QByteArray prefsFile = readFile(fx.preferences->path());
    QVERIFY2(!prefsFile.contains(token->toUtf8()), "no token in the clear preferences");
    QVERIFY(!prefsFile.contains("rt_"));
    QCOMPARE(toQt((*fx.auth->getProfileInfo())["displayName"]), QStringLiteral("Demo"));
    QCOMPARE(fx.preferences->getString(QStringLiteral("session_device_id")).value_or(QString()), QStringLiteral("TESTBOXtester"));
    // At least one signal is required. The exact number is left open.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(AmplitudeAnalytics::client()->userId().value_or(QString()), accountId);
    QCOMPARE(AmplitudeAnalytics::client()->queued(), 1);  // "login", waiting for its batch
    // The row with the dead address sends nothing to the capture server. In the plain row the
    // event has already arrived when sign-in returns, so it is counted without polling.
    if (failure.isEmpty()) {
        const QList<Json> ga = capture.requests(QStringLiteral("POST"), QStringLiteral("/mp/collect"));
        QCOMPARE(ga.size(), 1);
        QVERIFY(ga.first()["body"]["events"][0]["name"] == "login");
        QVERIFY(ga.first()["body"]["events"][0]["params"]["method"] == "email");
        QVERIFY(ga.first()["body"]["user_id"] == toStd(accountId));
    }
}

void TestAuthService::keepAliveStartsOnceWithoutImmediateCheck()
{
    fx.storeDemoSession();
    fx.auth->startSessionKeepAlive();
    const QTimer *timer = fx.auth->keepAliveTimer();
    QVERIFY(timer && timer->isActive());
    // An hour between checks, compared in the timer's own unit: 3600 s is 3,600,000 ms.
    QCOMPARE(timer->intervalAsDuration(), std::chrono::milliseconds(3600s));
    // A second start must keep the running timer. The pointer comparison would notice a new one,
    // which would also begin its hour again.
    fx.auth->startSessionKeepAlive();
    QCOMPARE(fx.auth->keepAliveTimer(), timer);
    // Lets the event loop run for a moment, so that a check sent at the start would have time to
    // reach the server before its requests are examined.
    zorv::test::watchFor(50);
    QVERIFY(fx.api.requests(QStringLiteral("GET"), QStringLiteral("/account/session/status")).isEmpty());
}

// The limit is six hours, 6 * 3600 = 21600 s, and belongs to the renewing side: 21600 renews and
// 21601 does not. A missing time counts as too little. If the server gives no answer, nothing is
// known about the token, so no renewal is sent.
void TestAuthService::keepAlive_data()
{
    QTest::addColumn<QByteArray>("answer");  // scripted status "result", "delay" or "no-token"
    QTest::addColumn<int>("patches");
    QTest::addColumn<QString>("line");
    QTest::addRow("exactly six hours left renews") << QByteArray(R"({"is_valid":true,"remain_time":21600})") << 1
                                                   << "refresh=true";
    QTest::addRow("a second more does not") << QByteArray(R"({"is_valid":true,"remain_time":21601})") << 0
                                            << "refresh=false";
    QTest::addRow("unknown remaining time renews") << QByteArray(R"({"is_valid":true})") << 1 << "refresh=true";
    QTest::addRow("invalid token renews") << QByteArray(R"({"is_valid":false,"remain_time":0})") << 1 << "refresh=true";
    QTest::addRow("server unreachable waits") << QByteArray("delay") << 0 << "result=network-error";
    QTest::addRow("signed out skips") << QByteArray("no-token") << 0 << "reason=no-token";
}

void TestAuthService::keepAlive()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, patches);
    QFETCH(QString, line);
    if (answer != "no-token")
        fx.storeDemoSession();
    // The held-back answer makes the check run into its time-out, which the log reports as a
    // network error. The remaining rows script the status answer given in the table.
    if (answer == "delay")
        fx.api.script(Json::object({{"method", "GET"}, {"path", "/account/session/status"}, {"delay", 5}}));
    else if (answer != "no-token")
        fx.api.script(statusAnswer(answer.constData()));
    // Resuming the app runs one check straight away, so the test need not wait for the hourly
    // timer.
    QCoro::waitFor(fx.auth->onAppResumed());
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), patches);
    // Without a token the check ends before any request and logs a skip in place of a tick.
    const QStringList lines = fx.sessionLines(answer == "no-token" ? QStringLiteral("keepalive.skip")
                                                                   : QStringLiteral("keepalive.tick"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(line), qPrintable(lines.first()));
    // No PATCH rule is scripted, so the renewal gets the server's normal answer and succeeds.
    if (patches)
        QVERIFY(fx.sessionLines(QStringLiteral("keepalive.refresh")).first().endsWith(u"outcome=refreshed"));
    QCOMPARE(fx.sessionLines(QStringLiteral("app.resumed")).size(), 1);
}

// One row is one run of the renewal. The answers are used in order, and when they are used up the
// server answers normally. A patch count of -1 means that it is not checked.
void TestAuthService::renewal_data()
{
    QTest::addColumn<QByteArray>("answers");  // JSON list of scripted PATCH rules
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("patches");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<bool>("refreshChanges");
    QTest::addRow("server errors: three attempts with 1 s and 3 s pauses")
        << QByteArray(R"([{"http":503,"raw":"busy","times":3}])") << "unreachable" << 3 << QList<int>{1000, 3000} << false;
    // A rule without "times" covers one request, so the second attempt meets the normal answer.
    // One pause of 1000 ms lies between the two.
    QTest::addRow("second attempt succeeds") << QByteArray(R"([{"http":500,"raw":"oops"}])") << "refreshed" << 2
                                             << QList<int>{1000} << true;
    // Within one attempt the network layer may send a dropped request again, so three attempts
    // need not mean three requests. Twelve drops leave room for four per attempt, and the count
    // stays unchecked.
    QTest::addRow("dropped connections are retried")
        << QByteArray(R"([{"drop":true,"times":12}])") << "unreachable" << -1 << QList<int>{1000, 3000} << false;
    // Unlike a server error, a time-out is not tried again, so the user does not wait through
    // several of them.
    QTest::addRow("time-out ends at once") << QByteArray(R"([{"delay":5}])") << "unreachable" << 1 << QList<int>{}
                                           << false;
    QTest::addRow("refused") << QByteArray(R"([{"http":401,"raw":"{\"status\":20015}"}])") << "rejected" << 1
                             << QList<int>{} << false;
    // The status inside the body decides, not the HTTP code. A refusal is final and is not
    // retried, unlike the 5xx answers above.
    QTest::addRow("HTTP 200 with a refusing envelope")
        << QByteArray(R"([{"http":200,"raw":"{\"status\":20015,\"message\":\"REFRESH_TOKEN_INVALID\"}"}])") << "rejected"
        << 1 << QList<int>{} << false;
    // 2^32 + 200: cut to 32 bits it would read as a success and store the token. Unreadable
    // answers are retried like other passing failures.
    QTest::addRow("status beyond int is unreadable, not a success")
        << QByteArray(R"([{"http":200,"raw":"{\"status\":4294967496,\"result\":{\"access_token\":\"at_wrapped_1\",\"refresh_token\":\"rt_wrapped_1\"}}","times":3}])")
        << "unreachable" << 3 << QList<int>{1000, 3000} << false;
    QTest::addRow("new access token without refresh token keeps the old one")
        << QByteArray(R"([{"http":200,"raw":"{\"status\":200,\"result\":{\"access_token\":\"at_only_access_token_1\"}}"}])")
        << "refreshed" << 1 << QList<int>{} << false;
}

void TestAuthService::renewal()
{
    QFETCH(QByteArray, answers);
    QFETCH(QString, outcome);
    QFETCH(int, patches);
    QFETCH(QList<int>, pauses);
    QFETCH(bool, refreshChanges);
    fx.storeDemoSession();
    // The values are kept from before the renewal to tell afterwards which token was replaced.
    // Dereferencing is allowed because the stored demo session has both.
    const QString refreshBefore = *QCoro::waitFor(fx.auth->getRefreshToken());
    const QString accessBefore = *QCoro::waitFor(fx.auth->getToken());
    const Json rules = parseJson(answers).value_or(Json::array());
    // The rule is copied, not referenced, because the method and path shared by the rows are added
    // here before it is scripted.
    for (Json r : rules) {
        r["method"] = "PATCH";
        r["path"] = "/account/session";
        fx.api.script(r);
    }
    const SessionRefreshOutcome result = QCoro::waitFor(fx.auth->refreshSessionOutcome());
    QCOMPARE(sessionRefreshOutcomeName(result), outcome);
    const QList<Json> sent = fx.api.requests(QStringLiteral("PATCH"), QStringLiteral("/account/session"));
    if (patches >= 0)
        QCOMPARE(sent.size(), patches);
    // A pause lies between two attempts, so there is one attempt more than there are pauses: 1000
    // and 3000 ms belong to three attempts. This also checks the row whose request count is left
    // open.
    QCOMPARE(fx.sessionLines(QStringLiteral("refresh.attempt")).size(), pauses.size() + 1);
    // The fake clock notes the requested pauses without waiting, so the 4 s of the longest rows
    // cost no time.
    QList<int> slept;
    for (const auto d : std::as_const(fx.clock.sleeps))
        slept << static_cast<int>(d.count());
    QCOMPARE(slept, pauses);
    const QString refreshAfter = *QCoro::waitFor(fx.auth->getRefreshToken());
    // The refresh token stays when the renewal fails, even when it was refused, and also when the
    // answer brings just an access token.
    QCOMPARE(refreshAfter != refreshBefore, refreshChanges);
    // The access token changes exactly when the outcome is "refreshed". In the row with the
    // oversized status this shows that "at_wrapped_1" was not stored.
    QCOMPARE(*QCoro::waitFor(fx.auth->getToken()) != accessBefore, outcome == u"refreshed");
    // The renewal body names the user and device, never in the clear log.
    const Json body = sent.first()["body"];
    QVERIFY(body["refresh_token"] == toStd(refreshBefore));
    QVERIFY(body["user_id"] == fx.demoUser["user_id"]);
    QVERIFY(body["device_id"] == "TESTBOXtester" && body["platform"] == "windows");
    // The refresh token in the body identifies the session. The access token, which may have
    // expired, is not sent along.
    QVERIFY(!sent.first()["headers"].contains("authorization"));
    // The renewal asks for its own limit of 20 s. The last entry is the one that belongs to the
    // last request sent.
    QCOMPARE(fx.client->requestedTimeouts.constLast(), std::chrono::milliseconds(20s));
    // Both the old and the new refresh token are looked for, since a log line could show the one
    // sent or the one received.
    for (const QString &line : std::as_const(fx.lines))
        QVERIFY2(!line.contains(refreshBefore) && !line.contains(refreshAfter), qPrintable(line));
}

// The first task runs up to its first wait before the second call begins, so the second finds a
// renewal under way and joins it. A renewal can replace the refresh token, so a second PATCH could
// carry one that is already out of date. Both callers get the same outcome.
void TestAuthService::concurrentRenewalsSendOnePatch()
{
    fx.storeDemoSession();
    auto first = fx.auth->refreshSessionOutcome();
    auto second = fx.auth->refreshSessionOutcome();
    QCOMPARE(QCoro::waitFor(first), SessionRefreshOutcome::refreshed);
    QCOMPARE(QCoro::waitFor(second), SessionRefreshOutcome::refreshed);
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), 1);
    QCOMPARE(fx.sessionLines(QStringLiteral("refresh.join")).size(), 1);
}

void TestAuthService::renewalWithoutRefreshTokenSendsNothing()
{
    // No access token: the session check tries a renewal, which has nothing to renew with.
    QVERIFY(!QCoro::waitFor(fx.auth->ensureValidSession()));
    // The attempt is still logged, with "user=none", although no request leaves the client.
    QVERIFY(fx.api.requests().isEmpty());
    QVERIFY(fx.sessionLines(QStringLiteral("refresh.send")).first().endsWith(u"user=none"));
}

// Just a refused renewal ends the session. A status check without an answer keeps the user signed
// in, so starting the app with a poor connection does not lead to the login screen.
void TestAuthService::tryAutoLogin_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("signedIn");
    QTest::addRow("valid session") << "valid" << true;
    QTest::addRow("status check times out") << "timeout" << true;
    QTest::addRow("expired and renewed") << "expired" << true;
    QTest::addRow("renewal refused") << "revoked" << false;
}

void TestAuthService::tryAutoLogin()
{
    QFETCH(QString, situation);
    QFETCH(bool, signedIn);
    fx.storeDemoSession();
    const QString refresh = *QCoro::waitFor(fx.auth->getRefreshToken());
    // Stored by hand so that the check below can tell whether the profile was kept or cleared.
    fx.preferences->setString(QStringLiteral("user_profile_info"), QStringLiteral(R"({"email":"demo@zorv.local"})"));
    if (situation == u"timeout")
        fx.api.script(Json::object({{"method", "GET"}, {"path", "/account/session/status"}, {"delay", 5}}));
    // Expiring affects the access token, so a renewal can still save the session. Revoking on top
    // of it makes the renewal fail too. The "revoked" row needs both steps, because with a valid
    // access token there would be no reason to renew.
    if (situation != u"valid" && situation != u"timeout")
        fx.api.control("POST", QStringLiteral("expire"), Json::object());
    if (situation == u"revoked")
        fx.api.control("POST", QStringLiteral("revoke"), Json::object());

    QCOMPARE(QCoro::waitFor(fx.auth->tryAutoLogin()), signedIn);
    // The access token, user data and profile share one fate: they are kept on success and
    // discarded together on refusal.
    QCOMPARE(QCoro::waitFor(fx.auth->getToken()).has_value(), signedIn);
    QCOMPARE(fx.auth->getUserData().has_value(), signedIn);
    QCOMPARE(fx.auth->getProfileInfo().has_value(), signedIn);
    // What a later sign-in or renewal still needs stays.
    QVERIFY(QCoro::waitFor(fx.auth->getRefreshToken()).has_value());
    QVERIFY(fx.auth->getUserId().has_value());
    QVERIFY(fx.preferences->contains(QStringLiteral("session_device_id")));
    if (!signedIn) {
        // The refused refresh token is neither removed nor replaced, so it still equals the one
        // read at the start.
        QCOMPARE(*QCoro::waitFor(fx.auth->getRefreshToken()), refresh);
        QCOMPARE(fx.sessionLines(QStringLiteral("autologin.discard")).size(), 1);
    }
}

void TestAuthService::invalidationShowsDialogOnceThenSignsOut()
{
    fx.storeDemoSession();
    // These two entries are put in so that the check for cleared keys further down has something
    // to find if the sign-out forgets them.
    fx.preferences->setString(QStringLiteral("cloud_download_cache_v1"), QStringLiteral("{}"));
    fx.preferences->setString(QStringLiteral("last_cloud_user_id"), QStringLiteral("u"));
    // The dialog stays open until release is called. The first task runs as far as the dialog
    // before it returns to the test, so the count is already 1 without waiting.
    fx.ui.hold = true;
    auto first = fx.auth->handleSessionInvalidated(QStringLiteral("refresh-rejected:/survey"));
    QCOMPARE(fx.ui.dialogs, 1);
    // This call must finish while the dialog is still open. If it waited for the first one, the
    // test would hang here, since the release comes later. Both calls are logged, but just one
    // dialog appears.
    QCoro::waitFor(fx.auth->handleSessionInvalidated(QStringLiteral("refresh-rejected:/notification")));
    QCOMPARE(fx.ui.dialogs, 1);
    QCOMPARE(fx.sessionLines(QStringLiteral("session.invalidated")).size(), 2);
    QVERIFY(fx.hooks.calls.isEmpty());  // nothing happens until the user presses the button

    // The release has to come before the wait, because the first task ends after the dialog has
    // closed.
    fx.ui.release();
    QCoro::waitFor(first);
    // The order matters: modeling is stopped before the caches are cleared. The hook also notes
    // whether the token was there at that moment, which the next check uses.
    QCOMPARE(fx.hooks.calls, (QStringList{"stop-modeling", "cloud-projects", "thumbnails"}));
    QVERIFY2(fx.hooks.tokenPresentWhenStopped, "modeling stops before the tokens go");
    QCOMPARE(fx.ui.loginRoutes, 1);
    QVERIFY(!QCoro::waitFor(fx.auth->getToken()));
    QVERIFY(!QCoro::waitFor(fx.auth->getRefreshToken()));
    // A forced sign-out clears more than a failed automatic login: here the user id, the device id
    // and the refresh token go as well. The key is the failure message, so a leftover entry is
    // named.
    for (const char *key : {"user_data", "user_profile_info", "user_id", "session_device_id", "session_platform",
                            "cloud_download_cache_v1", "last_cloud_user_id"})
        QVERIFY2(!fx.preferences->contains(QString::fromLatin1(key)), key);
    QVERIFY(!AmplitudeAnalytics::client()->userId());

    // The dialog may be shown again for a later invalidation.
    fx.ui.hold = false;
    // The session is already gone at this point, and the dialog must still appear. This shows that
    // the mark for an open dialog was taken back after the first round.
    QCoro::waitFor(fx.auth->handleSessionInvalidated(QStringLiteral("again")));
    QCOMPARE(fx.ui.dialogs, 2);
}

void TestAuthService::invalidationWithoutViewSignsOutAtOnce()
{
    fx.storeDemoSession();
    // Without a live view there is nothing to show a dialog on and nobody to press its button. The
    // sign-out therefore goes straight to the login route, and the log keeps the original reason
    // "x" behind its own.
    fx.ui.live = false;
    QCoro::waitFor(fx.auth->handleSessionInvalidated(QStringLiteral("x")));
    QCOMPARE(fx.ui.dialogs, 0);
    QCOMPARE(fx.ui.loginRoutes, 1);
    QVERIFY(fx.sessionLines(QStringLiteral("signout.force")).first().endsWith(u"reason=session-invalidated-no-context:x"));
}

// A valid session passes without a dialog. Afterwards both tokens are made useless, since an
// expired access token alone could be renewed. The dialog is not held here, so the fake closes it
// by itself and the wait ends with the login route opened.
void TestAuthService::verifyShowsExpiryDialog()
{
    fx.storeDemoSession();
    QVERIFY(QCoro::waitFor(fx.auth->verifyTokenAndHandleExpiration()));
    QCOMPARE(fx.ui.dialogs, 0);
    fx.api.control("POST", QStringLiteral("expire"), Json::object());
    fx.api.control("POST", QStringLiteral("revoke"), Json::object());
    QVERIFY(!QCoro::waitFor(fx.auth->verifyTokenAndHandleExpiration()));
    QCOMPARE(fx.ui.dialogs, 1);
    QCOMPARE(fx.ui.loginRoutes, 1);
    QVERIFY(fx.sessionLines(QStringLiteral("signout.force")).first().endsWith(u"reason=verify-token-expired"));
}

void TestAuthService::signOutTellsServerAndCleans()
{
    fx.storeDemoSession();
    // Read before signing out, as it is gone afterwards. The comparison below shows that the
    // logout request was sent while the token was still available.
    const QString token = *QCoro::waitFor(fx.auth->getToken());
    QCoro::waitFor(fx.auth->signOut());
    const QList<Json> logout = fx.api.requests(QStringLiteral("DELETE"), QStringLiteral("/account/logout"));
    QCOMPARE(logout.size(), 1);
    QCOMPARE(toQt(logout.first()["headers"]["authorization"]), QStringLiteral("Bearer ") + token);
    // A sign-out by the user runs the same hooks in the same order as a forced one. The difference
    // lies in the navigation, checked below.
    QCOMPARE(fx.hooks.calls, (QStringList{"stop-modeling", "cloud-projects", "thumbnails"}));
    QVERIFY(!QCoro::waitFor(fx.auth->getToken()));
    QVERIFY(!fx.auth->getUserId());
    QCOMPARE(fx.ui.loginRoutes, 0);  // the caller navigates

    // Signed out, the server is not asked again.
    QCoro::waitFor(fx.auth->signOut());
    // The count is still 1, so the second call sent no request: without a token there is no
    // session to end on the server.
    QCOMPARE(fx.api.requests(QStringLiteral("DELETE")).size(), 1);
}

// A core application without a GUI is enough. It supplies the event loop that the network
// requests, timers and waitFor need.
QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
