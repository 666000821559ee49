// The API client, the account API and the content API against the account stand-in.
#include "account_fixture.h"
#include "net/api_config.h"
#include "account/content_repositories.h"
#include "account/survey_repositories.h"
#include "net/version_repository.h"
#include "core/translations.h"

#include <QTest>

#include <QCoro/QCoroTask>

using namespace zorv;
using namespace zorv::test;
using namespace std::chrono_literals;

namespace {

// BaseRepository's operations are protected by use, not by access; a bare subclass reaches them.
class ProbeRepository : public BaseRepository
{
public:
    // Tokens may be null: renewalGoesThroughTheTokenSource passes nullptr to check that, with no
    // source to ask, an expired answer reaches the caller as it came.
    explicit ProbeRepository(TokenSource *tokens)
        : BaseRepository(nullptr, tokens)
    {
    }
};

Json rule(const char *method, const char *path, int http, const QByteArray &raw, int times = 1)
{
    Json r = Json::object();
    r["method"] = method;
    r["path"] = path;
    r["http"] = http;
    r["raw"] = raw.toStdString();
    r["times"] = times;
    return r;
}

// A session that is not the account's: a stored token, and a renewal with a scripted outcome
// that stores `renewed` when it succeeds.
class ScriptedTokens : public TokenSource
{
public:
    // Reads the field at the time of the call, so once refreshAccessToken has stored `renewed`,
    // the next call hands out the new token.
    QCoro::Task<std::optional<QString>> accessToken() override { co_return token; }
    // The counter goes up before the outcome is looked at, so refused and unreachable renewals
    // count as well. The token changes on `refreshed` alone; with the other outcomes the stale one
    // stays in place.
    QCoro::Task<SessionRefreshOutcome> refreshAccessToken() override
    {
        ++refreshes;
        if (outcome == SessionRefreshOutcome::refreshed)
            token = renewed;
        co_return outcome;
    }
    // Records the reason and leaves the token alone. Keeping a list instead of a flag lets the
    // test compare it exactly, so a second invalidation would show up as an extra entry.
    QCoro::Task<> invalidateSession(QString reason) override
    {
        invalidated << reason;
        co_return;
    }

    // The test sets `token`, `renewed` and `outcome` before it sends the request, and reads
    // `refreshes` and `invalidated` after it.
    std::optional<QString> token;
    QString renewed;
    SessionRefreshOutcome outcome = SessionRefreshOutcome::unreachable;
    int refreshes = 0;
    QStringList invalidated;
};

// The recorded header name is looked up in lower case. A request without the header gives the
// default text, so a comparison with "Bearer ..." fails with a readable message.
QString bearerOf(const Json &request)
{
    return toQt(request["headers"].value("authorization", ""));
}

} // namespace

// Qt Test calls init and cleanup around each data row, not just around each function. The tests
// count recorded requests, log lines and dialogs exactly, so each row has to start with empty
// records and without a stored session; tests that need one call storeDemoSession themselves.
class TestApiClient : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test skips the test functions instead of letting each of them fail
    // against a server that is not there.
    void initTestCase() { QVERIFY(fx.startServer()); }
    void init() { fx.setUpSession(); }
    void cleanup() { fx.tearDownSession(); }

    // Qt Test finds the rows of a slot through the slot of the same name with `_data` added, so
    // the two must be renamed together.
    void envelope_data();
    void envelope();
    void converterFailureIsParseFailure();
    void transportFailuresAreValues_data();
    void transportFailuresAreValues();

    void tokenExpiredWithoutTokenIsReturnedUnchanged();
    void renewalGoesThroughTheTokenSource_data();
    void renewalGoesThroughTheTokenSource();
    void expiredTokenRefreshesOnceAndRepeats();
    void concurrentExpiriesShareOneRefresh();
    void rotatedTokenRepeatsWithoutRefreshing();
    void repeatThatFailsAgainIsReturnedWithoutSecondRefresh();
    void rejectedRefreshInvalidatesSessionOnce();

    void emailSignIn_data();
    void emailSignIn();
    void codeOperationsMapReasons_data();
    void codeOperationsMapReasons();
    void tokenStatus_data();
    void tokenStatus();

    void contentApi();
    void contentWithoutTokenSendsNothing();

private:
    // One fixture serves the whole run: the server is started once, while the session parts are
    // set up and torn down around each row.
    AccountFixture fx;
};

// The rows fix the order of precedence: a readable envelope status decides, the HTTP status steps
// in when there is none, and an unreadable body or status is a failure that carries the HTTP
// status. `httpStatus` is expected on failures alone; successes leave it absent.
void TestApiClient::envelope_data()
{
    QTest::addColumn<int>("http");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("messageKey");  // translation key of the expected message, or the text
    QTest::addColumn<int>("httpStatus");      // -1: none
    QTest::addColumn<QByteArray>("payload");  // the success payload, compact JSON

    QTest::addRow("envelope 201 reads as 200")
        << 200 << QByteArray(R"({"status":201,"message":"CREATED","result":{"id":1}})") << 200 << true
        << "CREATED" << -1 << QByteArray(R"({"id":1})");
    QTest::addRow("no envelope status takes the HTTP status")
        << 200 << QByteArray(R"({"result":[1,2]})") << 200 << true << "OK" << -1 << QByteArray("[1,2]");
    QTest::addRow("success without result hands over the whole body")
        << 200 << QByteArray(R"({"status":200,"message":"fine"})") << 200 << true << "fine" << -1
        << QByteArray(R"({"status":200,"message":"fine"})");
    // The envelope outranks the transport here: HTTP 500 with envelope status 200 is a success and
    // reports 200. The payload is a bare JSON string, so its compact form keeps the quotes.
    QTest::addRow("HTTP 500 whose envelope says 200 is a success")
        << 500 << QByteArray(R"({"status":200,"result":"x"})") << 200 << true << "OK" << -1 << QByteArray(R"("x")");
    // Two codes survive side by side: `status` is the envelope's 40001 and `httpStatus` is 400.
    // The server's result goes to `errorResult`, which envelope() checks separately for this row.
    QTest::addRow("failure keeps message, result and HTTP status")
        << 400 << QByteArray(R"({"status":40001,"message":"BAD","result":{"field":"name"}})") << 40001 << false
        << "BAD" << 400 << QByteArray();
    QTest::addRow("failure without message gets the generic text")
        << 404 << QByteArray(R"({"status":404})") << 404 << false << "api_error_request_failed" << 404 << QByteArray();
    QTest::addRow("HTML error page") << 502 << QByteArray("<html>Bad gateway</html>") << 502 << false
                                     << "api_error_response_parse" << 502 << QByteArray();
    // The response ends with status 200 and still is not a success, so callers have to ask
    // isSuccess() and not compare the status with 200.
    QTest::addRow("HTML with HTTP 200 is still a reading failure")
        << 200 << QByteArray("<html>portal</html>") << 200 << false << "api_error_response_parse" << 200 << QByteArray();
    QTest::addRow("status that is not an integer")
        << 200 << QByteArray(R"({"status":"200","result":1})") << 200 << false << "api_error_response_parse" << 200
        << QByteArray();
    // 4294967496 is 2^32 + 200: cut to 32 bits it would read as a success.
    QTest::addRow("status beyond int that wraps to 200")
        << 200 << QByteArray(R"({"status":4294967496,"result":1})") << 200 << false << "api_error_response_parse"
        << 200 << QByteArray();
    // The same wrap from below: -4294967096 + 2^32 = 200. HTTP 400 keeps the outcomes apart, since
    // a wrapped value would give 200 and a success where 400 and a failure are expected.
    QTest::addRow("negative status beyond int that wraps to 200")
        << 400 << QByteArray(R"({"status":-4294967096,"result":1})") << 400 << false << "api_error_response_parse"
        << 400 << QByteArray();
    // 18446744073709551816 is 2^64 + 200, so it fits no 64-bit integer, and keeping its low 64
    // bits would again give 200. A range check made after reading it into 64 bits would come too
    // late.
    QTest::addRow("status past 64 bits") << 200 << QByteArray(R"({"status":18446744073709551816})") << 200
                                         << false << "api_error_response_parse" << 200 << QByteArray();
}

void TestApiClient::envelope()
{
    QFETCH(int, http);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, success);
    QFETCH(QString, messageKey);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, payload);

    // The rule has to be in place before the request starts. The request itself carries no token,
    // so the rows exercise the reading of the answer and not the renewal.
    fx.api.script(rule("GET", "/probe", http, body));
    ProbeRepository repository(fx.auth);
    const ApiResponse<Json> r = QCoro::waitFor(repository.get(QStringLiteral("/probe")));
    QCOMPARE(r.status, status);
    QCOMPARE(r.isSuccess(), success);
    // The column holds either a translation key or plain text, and both go through text(). That
    // works because a string that is no key, such as "CREATED", comes back unchanged.
    QCOMPARE(r.message.value_or(QString()), Translations::text(messageKey));
    QCOMPARE(r.httpStatus.value_or(-1), httpStatus);
    // An answer that arrived but could not be read is neither a network error nor a time-out;
    // those flags are for requests that got no answer.
    QVERIFY(!r.isNetworkError && !r.isTimeoutError);
    // The payload is compared as compact text, so the expected bytes in the rows must have no
    // spaces between tokens. A failure must leave `result` empty even when the server sent one.
    if (success)
        QCOMPARE(QByteArray::fromStdString(r.result.value_or(Json()).dump()), payload);
    else
        QVERIFY(!r.result);
    // Applies to the single row whose message is "BAD", the one that expects the server's result
    // to be kept on a failure.
    if (messageKey == u"BAD")
        QVERIFY(r.errorResult.value_or(Json())["field"] == Json("name"));
}

void TestApiClient::converterFailureIsParseFailure()
{
    fx.api.script(rule("GET", "/probe", 200, R"({"status":200,"result":{"n":"not a number"}})"));
    ProbeRepository repository(fx.auth);
    // get<int>() throws on the string "not a number". The exception must not leave the repository:
    // it becomes a parse failure that keeps status 200, sets `httpStatus` to 200 and carries the
    // same message as an unreadable body.
    const std::function<int(const Json &)> reader = [](const Json &j) { return j.at("n").get<int>(); };
    const ApiResponse<int> r = QCoro::waitFor(repository.get<int>(QStringLiteral("/probe"), std::nullopt, reader));
    QCOMPARE(r.status, 200);
    QVERIFY(!r.isSuccess());
    QCOMPARE(r.httpStatus.value_or(-1), 200);
    QCOMPARE(r.message.value_or(QString()), Translations::text(QStringLiteral("api_error_response_parse")));
}

// Requests without an answer get negative statuses, which keeps them apart from HTTP and envelope
// codes: -2 for a time-out, -1 for a connection failure. Exactly one of the two flags is set in
// each row.
void TestApiClient::transportFailuresAreValues_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("timeout");
    QTest::addRow("no answer within the time-out") << "delay" << -2 << false << true;
    QTest::addRow("connection dropped") << "drop" << -1 << true << false;
    QTest::addRow("nothing listening") << "refused" << -1 << true << false;
}

void TestApiClient::transportFailuresAreValues()
{
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(bool, network);
    QFETCH(bool, timeout);

    Json r = Json::object({{"method", "GET"}, {"path", "/probe"}});
    if (mode == u"delay")
        r["delay"] = 5;
    if (mode == u"drop") {
        r["drop"] = true;
        r["times"] = 3;  // the network layer may resend once on a dropped connection
    }
    // In the "refused" row this rule goes unused, because the request is sent to another port.
    fx.api.script(r);
    // The roots are shared by the whole process, so the current ones are copied before one row
    // replaces them.
    const ApiConfig::Roots saved = ApiConfig::roots();
    if (mode == u"refused") {
        ApiConfig::Roots roots = saved;
        // freePort() supplies a port with no listener, so the connection is refused at once and
        // the row does not have to wait for a time-out.
        roots.apiProd = QStringLiteral("http://127.0.0.1:%1/v1").arg(freePort());
        ApiConfig::setRoots(roots);
    }
    ProbeRepository repository(fx.auth);
    const ApiResponse<Json> response = QCoro::waitFor(repository.get(QStringLiteral("/probe"), std::nullopt, 10s));
    // Restored before the first check on purpose: a failing QCOMPARE returns from the function,
    // and later rows and tests would then keep sending to the dead port.
    ApiConfig::setRoots(saved);
    QCOMPARE(response.status, status);
    QCOMPARE(response.isNetworkError, network);
    QCOMPARE(response.isTimeoutError, timeout);
    QCOMPARE(response.message.value_or(QString()),
             Translations::text(timeout ? QStringLiteral("api_error_timeout") : QStringLiteral("api_error_network")));
    // The requested time-out is read from the client's record instead of being measured, so the
    // check on the 10s argument does not depend on how long the request took.
    if (mode == u"delay")
        QCOMPARE(fx.client->requestedTimeouts.constLast(), std::chrono::milliseconds(10s));
}

// A session is stored, yet the request is sent without a token. Renewal is tied to the token the
// request carried, so the expired answer comes back with its own status 20013 and no PATCH is
// sent, although the expiry is still logged once.
void TestApiClient::tokenExpiredWithoutTokenIsReturnedUnchanged()
{
    fx.storeDemoSession();
    fx.api.script(rule("GET", "/probe", 401, R"({"status":20013,"message":"TOKEN_EXPIRED"})"));
    ProbeRepository repository(fx.auth);
    const ApiResponse<Json> r = QCoro::waitFor(repository.get(QStringLiteral("/probe")));
    QCOMPARE(r.status, 20013);
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), 0);
    QCOMPARE(fx.sessionLines(QStringLiteral("api.expired")).size(), 1);
}

void TestApiClient::renewalGoesThroughTheTokenSource_data()
{
    QTest::addColumn<bool>("hasSource");
    QTest::addColumn<int>("outcome");  // SessionRefreshOutcome
    QTest::addColumn<int>("status");       // of the answer the caller gets
    QTest::addColumn<int>("requests");     // GETs that reached the server
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<bool>("invalidated");
    // Despite its name this is the `unreachable` outcome. In the row without a source it is a mere
    // filler, since nobody is asked to renew.
    const int expired = static_cast<int>(SessionRefreshOutcome::unreachable);
    const int refreshed = static_cast<int>(SessionRefreshOutcome::refreshed);
    const int rejected = static_cast<int>(SessionRefreshOutcome::rejected);
    QTest::addRow("no token source: the expired answer as it came") << false << expired << 20013 << 1 << 0 << false;
    // Traced: the first GET carries the stale token and gets 20013, one renewal stores the new
    // token, and the second GET carries it and gets 200. That makes two requests and one refresh.
    QTest::addRow("renewed: repeated once with the new token") << true << refreshed << 200 << 2 << 1
                                                              << false;
    QTest::addRow("renewal refused: the session ends") << true << rejected << 20013 << 1 << 1 << true;
    // An unreachable server says nothing about whether the session is still good, so it must not
    // be invalidated; the caller gets the original 20013 and the request is not repeated.
    QTest::addRow("server unreachable: the session stays") << true << expired << 20013 << 1 << 1 << false;
}

void TestApiClient::renewalGoesThroughTheTokenSource()
{
    QFETCH(bool, hasSource);
    QFETCH(int, outcome);
    QFETCH(int, status);
    QFETCH(int, requests);
    QFETCH(int, refreshes);
    QFETCH(bool, invalidated);
    fx.storeDemoSession();
    ScriptedTokens tokens;
    // The stored token must equal the one passed to get(). If they differed, the client would take
    // the token for already rotated and repeat without a renewal, as
    // rotatedTokenRepeatsWithoutRefreshing shows.
    tokens.token = QStringLiteral("stale-token-0123456789");
    tokens.renewed = *QCoro::waitFor(fx.auth->getToken());
    tokens.outcome = static_cast<SessionRefreshOutcome>(outcome);
    fx.api.script(rule("GET", "/survey", 401, R"({"status":20013,"message":"TOKEN_EXPIRED"})"));
    ProbeRepository repository(hasSource ? &tokens : nullptr);
    const ApiResponse<Json> r = QCoro::waitFor(repository.get(QStringLiteral("/survey"), *tokens.token));
    QCOMPARE(r.status, status);
    const QList<Json> gets = fx.api.requests(QStringLiteral("GET"), QStringLiteral("/survey"));
    QCOMPARE(gets.size(), requests);
    // The second entry exists in the "renewed" row alone, so the count guards the access.
    if (requests == 2)
        QCOMPARE(bearerOf(gets.at(1)), QStringLiteral("Bearer ") + tokens.renewed);
    QCOMPARE(tokens.refreshes, refreshes);
    // The reason joins the cause and the request path, so the record shows which call ended the
    // session.
    QCOMPARE(tokens.invalidated, invalidated ? QStringList{QStringLiteral("refresh-rejected:/survey")} : QStringList());
    // The account's own session is never consulted.
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), 0);
}

void TestApiClient::expiredTokenRefreshesOnceAndRepeats()
{
    fx.storeDemoSession();
    const QString first = *QCoro::waitFor(fx.auth->getToken());
    // Expires the token on the server's side, leaving the client to learn of it from the answer to
    // its next request.
    fx.api.control("POST", QStringLiteral("expire"), Json::object());
    ProbeRepository repository(fx.auth);
    const ApiResponse<Json> r = QCoro::waitFor(repository.get(QStringLiteral("/survey"), first));
    QCOMPARE(r.status, 200);
    QVERIFY(r.result && r.result->is_array());
    // A renewal is a PATCH to /account/session, which is why the other tests count PATCH requests
    // to count renewals.
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH"), QStringLiteral("/account/session")).size(), 1);
    const QList<Json> gets = fx.api.requests(QStringLiteral("GET"), QStringLiteral("/survey"));
    QCOMPARE(gets.size(), 2);
    const QString renewed = *QCoro::waitFor(fx.auth->getToken());
    QVERIFY(renewed != first);
    QCOMPARE(bearerOf(gets.at(1)), QStringLiteral("Bearer ") + renewed);
    // The log names the token only by its fingerprint.
    for (const QString &line : std::as_const(fx.lines))
        QVERIFY2(!line.contains(first) && !line.contains(renewed), qPrintable(line));
}

void TestApiClient::concurrentExpiriesShareOneRefresh()
{
    fx.storeDemoSession();
    const QString token = *QCoro::waitFor(fx.auth->getToken());
    fx.api.control("POST", QStringLiteral("expire"), Json::object());
    ProbeRepository repository(fx.auth);
    // QCoro tasks start running when they are called, so both requests are under way with the same
    // expired token before the first waitFor. Waiting for the first before creating the second
    // would test them one after the other instead.
    auto a = repository.get(QStringLiteral("/survey"), token);
    auto b = repository.get(QStringLiteral("/notification"), token);
    const ApiResponse<Json> ra = QCoro::waitFor(a);
    const ApiResponse<Json> rb = QCoro::waitFor(b);
    QCOMPARE(ra.status, 200);
    QCOMPARE(rb.status, 200);
    // Five requests in all: each path is fetched twice, once with the old token and once with the
    // new, around one shared PATCH.
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), 1);
    QCOMPARE(fx.api.requests(QStringLiteral("GET"), QStringLiteral("/survey")).size(), 2);
    QCOMPARE(fx.api.requests(QStringLiteral("GET"), QStringLiteral("/notification")).size(), 2);
}

void TestApiClient::rotatedTokenRepeatsWithoutRefreshing()
{
    fx.storeDemoSession();
    ProbeRepository repository(fx.auth);
    // The token sent is not the one stored, as happens when another caller renewed it in the
    // meantime. After the refusal the client repeats with the stored token; a renewal here would
    // needlessly replace a token that still works.
    const ApiResponse<Json> r =
        QCoro::waitFor(repository.get(QStringLiteral("/survey"), QStringLiteral("at_replaced_by_another_caller")));
    QCOMPARE(r.status, 200);
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), 0);
    QCOMPARE(fx.sessionLines(QStringLiteral("api.token-rotated")).size(), 1);
}

void TestApiClient::repeatThatFailsAgainIsReturnedWithoutSecondRefresh()
{
    fx.storeDemoSession();
    const QString token = *QCoro::waitFor(fx.auth->getToken());
    // Two rules for the same path, each good for one request, are used in the order they were
    // added: the first GET gets 20013 and its repeat gets 20014.
    fx.api.script(rule("GET", "/survey", 401, R"({"status":20013})"));
    fx.api.script(rule("GET", "/survey", 401, R"({"status":20014})"));
    ProbeRepository repository(fx.auth);
    const ApiResponse<Json> r = QCoro::waitFor(repository.get(QStringLiteral("/survey"), token));
    // The caller sees the answer to the repeat, 20014, and not the 20013 that started the renewal.
    // One PATCH proves that the repeat is not renewed again, which is what keeps a stubborn server
    // from causing a loop.
    QCOMPARE(r.status, 20014);
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), 1);
    QCOMPARE(fx.sessionLines(QStringLiteral("api.expired")).size(), 2);
    QCOMPARE(fx.sessionLines(QStringLiteral("api.invalid-token")).size(), 1);
    // The renewal itself worked, so a repeat that fails is no reason to end the session: no dialog
    // is shown, no hook is called and the token stays stored.
    QCOMPARE(fx.ui.dialogs, 0);
    QVERIFY(fx.hooks.calls.isEmpty());
    QVERIFY(QCoro::waitFor(fx.auth->getToken()).has_value());
}

void TestApiClient::rejectedRefreshInvalidatesSessionOnce()
{
    fx.storeDemoSession();
    const QString token = *QCoro::waitFor(fx.auth->getToken());
    fx.api.control("POST", QStringLiteral("expire"), Json::object());
    // Both calls are needed. Expiring alone leads to a successful renewal, as in
    // expiredTokenRefreshesOnceAndRepeats; revoking makes the server refuse the renewal too.
    fx.api.control("POST", QStringLiteral("revoke"), Json::object());
    ProbeRepository repository(fx.auth);
    const ApiResponse<Json> r = QCoro::waitFor(repository.get(QStringLiteral("/survey"), token));
    // The caller gets the answer to its own request, not that of the refused renewal. The sign-out
    // shows as side effects: one dialog, one move to the login page, and no token or user id left.
    QCOMPARE(r.status, 20013);
    QCOMPARE(fx.ui.dialogs, 1);
    QCOMPARE(fx.ui.loginRoutes, 1);
    QVERIFY(!QCoro::waitFor(fx.auth->getToken()));
    QVERIFY(!fx.auth->getUserId());
    QCOMPARE(fx.sessionLines(QStringLiteral("session.invalidated")).size(), 1);
    // The sign-out reason wraps the one given to invalidateSession, the same "refresh-rejected:"
    // plus path that the scripted source records.
    QVERIFY(fx.sessionLines(QStringLiteral("signout.force")).constFirst().contains(u"session-invalidated:refresh-rejected:/survey"));
}

void TestApiClient::emailSignIn_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("scripted");  // empty: the stand-in's own answer; "drop": no answer
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addRow("signed in") << "ZorvDemo2024!" << QByteArray() << 200 << "OK";
    QTest::addRow("wrong password gives the reason") << "nope" << QByteArray() << 422 << "PASSWORD_MISMATCH";
    QTest::addRow("success without info") << "x" << QByteArray(R"({"status":200,"result":{"access_token":"a"}})")
                                          << 422 << "";
    // The reason says success, so reading goes on to the user, where `email` is a number instead
    // of text. That ends in -1 with a message about an error while processing the response data,
    // unlike a refusal, which gives 422.
    QTest::addRow("unreadable user") << "x" << QByteArray(R"({"status":200,"result":{"info":{"reason":"LOGIN_SUCCESS"},"user":{"email":5}}})")
                                     << -1 << QString::fromUtf8("응답 데이터 처리 중 오류가 발생했습니다.");
    QTest::addRow("network failure carries status and message only") << "x" << QByteArray("drop") << -1
                                                                      << Translations::text(QStringLiteral("api_error_network"));
}

void TestApiClient::emailSignIn()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, scripted);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (scripted == "drop")
        fx.api.script(Json::object({{"method", "POST"}, {"path", "/account/signin/email"}, {"drop", true}, {"times", 3}}));
    else if (!scripted.isEmpty())
        fx.api.script(rule("POST", "/account/signin/email", 200, scripted));

    const ApiResponse<UserData> r = QCoro::waitFor(fx.repository->emailSignIn(
        QStringLiteral("DEVICE"), QStringLiteral("demo@zorv.local"), password, QStringLiteral("linux")));
    QCOMPARE(r.status, status);
    QCOMPARE(r.message.value_or(QString()), message);
    // Holds for the dropped connection as well: emailSignIn passes on status and message but not
    // the flag, so its callers have to recognise a network failure by status -1.
    QVERIFY(!r.isNetworkError);
    QCOMPARE(r.result.has_value(), status == 200);
    if (status == 200) {
        QCOMPARE(r.result->result->user->email.value_or(QString()), QStringLiteral("demo@zorv.local"));
        QVERIFY(r.result->result->accessToken);
    }
    const QList<Json> sent = fx.api.requests(QStringLiteral("POST"), QStringLiteral("/account/signin/email"));
    QVERIFY(!sent.isEmpty());  // a dropped connection may be resent once by the network layer
    // The body keeps its documented key order and always names the platform "windows".
    QVERIFY(toQt(sent.first()["raw"]).startsWith(u"{\"email\":\"demo@zorv.local\",\"password\":"));
    QVERIFY(toQt(sent.first()["raw"]).endsWith(u"\"device_id\":\"DEVICE\",\"platform\":\"windows\"}"));
    QCOMPARE(fx.client->requestedTimeouts.constLast(), std::chrono::milliseconds(60s));
}

// Each operation has its own fallback for a refusal without a reason, such as SEND_FAILED or
// PASSWORD_RESET_FAIL. Refusals arrive in a successful envelope and are turned into 422; an
// envelope that fails itself, like 42900, keeps its own status and message.
void TestApiClient::codeOperationsMapReasons_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addRow("reset send without reason") << "reset-send" << QByteArray(R"({"status":200,"result":{"success":false,"reason":""}})")
                                               << 422 << "SEND_FAILED";
    QTest::addRow("reset send with reason") << "reset-send" << QByteArray(R"({"status":200,"result":{"success":false,"reason":"USER_NOT_FOUND"}})")
                                            << 422 << "USER_NOT_FOUND";
    QTest::addRow("reset confirm without reason") << "reset-confirm" << QByteArray(R"({"status":200,"result":{"success":false}})")
                                                  << 422 << "PASSWORD_RESET_FAIL";
    QTest::addRow("verification send refused") << "verify-send" << QByteArray(R"({"status":200,"result":{"success":false}})")
                                               << 422 << "VERIFICATION_SEND_FAILED";
    // The inner `status` is text inside the result and has nothing to do with the envelope's
    // integer status. It serves as the message here, where the reset operations use `reason`.
    QTest::addRow("code check gives the status text") << "verify-code" << QByteArray(R"({"status":200,"result":{"success":false,"status":"EXPIRED_CODE"}})")
                                                      << 422 << "EXPIRED_CODE";
    QTest::addRow("sign-up other reason") << "sign-up" << QByteArray(R"({"status":200,"result":{"info":{"reason":"EMAIL_ALREADY_EXISTS"}}})")
                                          << 422 << "EMAIL_ALREADY_EXISTS";
    QTest::addRow("sign-up success") << "sign-up" << QByteArray(R"({"status":201,"result":{"info":{"reason":"SIGNUP_SUCCESS"}}})")
                                     << 200 << "OK";
    QTest::addRow("server failure carries status and message")
        << "reset-send" << QByteArray(R"({"status":42900,"message":"TOO_MANY"})") << 42900 << "TOO_MANY";
}

void TestApiClient::codeOperationsMapReasons()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QString email = QStringLiteral("demo@zorv.local");
    ApiResponse<Json> r;
    // Captures by reference and is called within this function, just before the operation whose
    // path it scripts. HTTP is 200 in each row; the outcome lies in the body.
    const auto script = [&](const char *path) { fx.api.script(rule("POST", path, 200, answer)); };
    if (operation == u"reset-send") {
        script("/account/password-reset/send");
        r = QCoro::waitFor(fx.repository->sendPasswordResetCode(email));
    } else if (operation == u"reset-confirm") {
        script("/account/password-reset/confirm");
        r = QCoro::waitFor(fx.repository->confirmPasswordReset(email, QStringLiteral("pw"), QStringLiteral("req")));
    } else if (operation == u"verify-send") {
        script("/account/email/send-verification-code");
        r = QCoro::waitFor(fx.repository->sendVerificationCode(email));
    } else if (operation == u"verify-code") {
        script("/account/email/verification/code");
        r = QCoro::waitFor(fx.repository->verifyEmailCode(QStringLiteral("123456"), email, QStringLiteral("req")));
    } else {
        // Sign-up is the fallback branch, so a new operation name in the rows needs a branch of
        // its own above or it would run as a sign-up.
        script("/account/signup/email");
        r = QCoro::waitFor(fx.repository->emailSignUp(QStringLiteral("D"), email, QStringLiteral("A"), QStringLiteral("B"),
                                                      QStringLiteral("A B"), QStringLiteral("pw"), QStringLiteral("windows"),
                                                      std::nullopt, QStringLiteral("req")));
    }
    QCOMPARE(r.status, status);
    QCOMPARE(r.message.value_or(QString()), message);
}

// A token status has fewer distinctions than ApiResponse: a time-out counts as a network error and
// has no status. That lets a caller tell "could not ask" from "the server said no", which has
// status 401 and no network flag.
void TestApiClient::tokenStatus_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("network");
    QTest::addColumn<int>("status");  // -1: absent
    QTest::addColumn<bool>("hasRemain");
    QTest::addRow("valid token") << QByteArray() << true << false << 200 << true;
    QTest::addRow("time-out") << QByteArray("delay") << false << true << -1 << false;
    QTest::addRow("HTTP 401 without envelope") << QByteArray("401") << false << false << 401 << false;
    QTest::addRow("no remaining time") << QByteArray(R"({"status":200,"result":{"is_valid":true}})") << true << false
                                       << 200 << false;
}

void TestApiClient::tokenStatus()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, valid);
    QFETCH(bool, network);
    QFETCH(int, status);
    QFETCH(bool, hasRemain);
    fx.storeDemoSession();
    const QString token = *QCoro::waitFor(fx.auth->getToken());
    if (mode == "delay")
        fx.api.script(Json::object({{"method", "GET"}, {"path", "/account/session/status"}, {"delay", 5}}));
    else if (mode == "401")
        fx.api.script(rule("GET", "/account/session/status", 401, ""));
    else if (!mode.isEmpty())
        fx.api.script(rule("GET", "/account/session/status", 200, mode));
    const TokenStatusResult r = QCoro::waitFor(fx.repository->checkTokenStatus(token));
    QCOMPARE(r.isValid, valid);
    QCOMPARE(r.isNetworkError, network);
    QCOMPARE(r.status.value_or(-1), status);
    QCOMPARE(r.remainTime.has_value(), hasRemain);
    QCOMPARE(fx.client->requestedTimeouts.constLast(), std::chrono::milliseconds(10s));
    QCOMPARE(fx.api.requests(QStringLiteral("PATCH")).size(), 0);  // the status call never renews
}

void TestApiClient::contentApi()
{
    fx.storeDemoSession();
    const QString token = *QCoro::waitFor(fx.auth->getToken());

    fx.api.script(rule("GET", "/notification", 200,
                       R"({"status":200,"result":[{"id":1,"version":5},{"id":2},{"id":3}]})"));
    // Three entries are served and the first, with id 1, is returned as a single object.
    const ApiResponse<Json> note = QCoro::waitFor(NotificationRepository(fx.auth).getNotification());
    QCOMPARE(note.status, 200);
    QVERIFY((*note.result)["id"] == Json(1));

    fx.api.script(rule("GET", "/notification", 200, R"({"status":200,"result":[]})"));
    // An empty list is a success without a result, with a message saying there are no notices.
    // Callers must therefore check `result` before they dereference it, even at status 200.
    const ApiResponse<Json> none = QCoro::waitFor(NotificationRepository(fx.auth).getNotification());
    QCOMPARE(none.status, 200);
    QVERIFY(!none.result);
    QCOMPARE(none.message.value_or(QString()), QString::fromUtf8("공지사항이 없습니다."));

    fx.api.script(rule("GET", "/whats-new", 200, R"({"status":200,"result":{"items":"nope"}})"));
    // `items` is a string here instead of an array, and that gives an empty list and not a
    // failure.
    const auto cards = QCoro::waitFor(WhatsNewRepository(fx.auth).fetchCards());
    QCOMPARE(cards.status, 200);
    QVERIFY(cards.result && cards.result->empty());
    fx.api.script(rule("GET", "/whats-new", 200, R"({"status":200,"result":{"items":[{"id":1},7,{"id":2}]}})"));
    // Of the three items the number 7 is skipped and the two objects stay. The survey list further
    // down is stricter about the same kind of input.
    QCOMPARE(QCoro::waitFor(WhatsNewRepository(fx.auth).fetchCards()).result->size(), 2u);
    fx.api.control("POST", QStringLiteral("home_content"), parseJson(R"({"cards":[{"id":5,"content":{},
        "thumbnail":{"key":"t5","url":"https://media.zorv.studio/5/t.jpg"},
        "video":{"key":"v5","url":"https://media.zorv.studio/5/v.mp4"}}]})").value());
    const auto media = QCoro::waitFor(WhatsNewRepository(fx.auth).fetchMedia(5));
    QVERIFY(media.result && media.result->first && media.result->second);
    QCOMPARE(fx.api.requests(QStringLiteral("GET"), QStringLiteral("/whats-new/5/media")).size(), 1);

    VersionRepositoryImpl versions;
    // "linux" is passed in, but the query names the platform "windows". The plus sign in the
    // version goes out as it is, which the comparison with the raw query makes visible.
    const auto version = QCoro::waitFor(versions.checkVersion(QStringLiteral("1.6.1+rc"), QStringLiteral("linux"), std::nullopt));
    QCOMPARE(version.status, 200);
    const Json versionRequest = fx.api.requests(QStringLiteral("GET"), QStringLiteral("/version/check")).constLast();
    QCOMPARE(toQt(versionRequest["raw_query"]), QStringLiteral("platform=windows&ver=1.6.1+rc"));
    // A session is stored at this point, so the missing header shows that the version check leaves
    // the token out on purpose.
    QVERIFY(!versionRequest["headers"].contains("authorization"));

    fx.api.script(rule("GET", "/survey", 200,
                       R"({"status":200,"result":[{"display_order":3},{"display_order":1},{"display_order":2}]})"));
    SurveyRepositoryImpl surveys;
    // Served in the order 3, 1, 2 and returned as 1, 2, 3: the repository sorts by `display_order`
    // and does not rely on the server's order.
    const auto questions = QCoro::waitFor(surveys.getSurveyQuestions(token));
    QCOMPARE(questions.result->size(), 3u);
    QVERIFY(questions.result->at(0)["display_order"] == Json(1));
    QVERIFY(questions.result->at(2)["display_order"] == Json(3));

    fx.api.script(rule("GET", "/survey", 200, R"({"status":200,"result":[{"display_order":1},"text"]})"));
    // The failure arrives as an exception and not as a response value; catching() turns it into
    // something the test can inspect after waitFor.
    const auto failed = QCoro::waitFor(catching(surveys.getSurveyQuestions(token)));
    QVERIFY2(failed.threw, "a survey element that is not an object fails the whole list");

    UserSurveyRepositoryImpl userSurveys;
    const auto submitted = QCoro::waitFor(userSurveys.submitSurvey(Json::array(), QStringLiteral("user_survey_1"), token));
    QCOMPARE(submitted.status, 200);
    // The response status is normalised to 200, while the server's 201 stays readable in the
    // result.
    QVERIFY((*submitted.result)["status"] == Json(201));

    const auto created = QCoro::waitFor(StudioApiService(fx.auth).createProject(QStringLiteral("Desk"), QStringLiteral("DEFAULT")));
    QCOMPARE(created.status, 200);
    QVERIFY((*created.result).contains("project_id"));
    // The page comes back with its envelope, so the items are under "result" and not at the top
    // level.
    const auto page = QCoro::waitFor(StudioApiService(fx.auth).fetchProjectPage(1, token));
    QVERIFY(page && (*page)["result"]["items"].size() == 1);
}

// No session is stored, so the repositories have no token to send and must stop before the
// network. They report it in two ways: the content repositories with -1 and a message, the studio
// service with 401 and the key "no_auth_token".
void TestApiClient::contentWithoutTokenSendsNothing()
{
    const auto cards = QCoro::waitFor(WhatsNewRepository(fx.auth).fetchCards());
    QCOMPARE(cards.status, -1);
    QCOMPARE(cards.message.value_or(QString()), QString::fromUtf8("인증 토큰이 없습니다."));
    QCOMPARE(QCoro::waitFor(NotificationRepository(fx.auth).getNotification()).status, -1);
    const auto created = QCoro::waitFor(StudioApiService(fx.auth).createProject(QStringLiteral("x"), QStringLiteral("360")));
    QCOMPARE(created.status, 401);
    QCOMPARE(created.message.value_or(QString()), QStringLiteral("no_auth_token"));
    // Checked last, so that it covers all three calls above.
    QVERIFY(fx.api.requests().isEmpty());
}

// Runs the tests with a QCoreApplication, whose event loop waitFor needs and which requires no
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
