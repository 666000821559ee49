// Amplitude batches, GA4 events and the location lookup against the analytics capture stand-in.
#include "account_fixture.h"
#include "analytics/amplitude_analytics.h"
#include "analytics/analytics_service.h"
#include "analytics/ip_api_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// A QObject with nothing but a signal, so a test can decide when a suspended coroutine goes on.
// Since it carries Q_OBJECT inside a .cpp file, the .moc include at the end of the file has to
// stay.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

// Runs up to its co_await as soon as it is called, because QCoro tasks start eagerly, and then
// stays suspended until the gate opens. An emission before the call would be missed, so start this
// task first and emit afterwards.
QCoro::Task<> waitForGate(Gate *gate)
{
    co_await qCoro(gate, &Gate::opened);
}

} // namespace

// The two servers start once and are shared by all tests. What must not leak from one test to the
// next is rebuilt around each of them: init sets up a session, clears the capture and configures
// the static AnalyticsService, and cleanup undoes this in reverse order.
class TestAnalytics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tenthEventUploadsTheBatch();
    void tickUploadsFewerEvents();
    void uploadsWaitForTheLocation();
    void eventRecord();
    void userIdNeedsFiveCharacters();
    void rejectedBatchIsDroppedFailedOneRequeued();
    void shortDeviceNameGetsRandomSuffix();

    void ga4Body_data();
    void ga4Body();
    void clientIdIsMadeOnceAndKept();
    void unconfiguredSenderDropsEvents();

    void locationLookup_data();
    void locationLookup();
    void concurrentLookupsShareOne();

private:
    std::unique_ptr<AmplitudeHttpClient> makeClient(const QString &deviceInfo = QStringLiteral("TESTBOXtester"));
    QList<Json> uploads() { return capture.requests(QStringLiteral("POST"), QStringLiteral("/2/httpapi")); }

    AccountFixture fx;
    StandIn capture{QStringLiteral("analytics_capture/analytics_capture.py")};
};

void TestAnalytics::initTestCase()
{
    QVERIFY(fx.startServer());
    QVERIFY(capture.start());
}

void TestAnalytics::init()
{
    // The session has to be set up before configure, which takes the preferences and the client by
    // dereferencing the fixture's pointers.
    fx.setUpSession();
    capture.reset();
    Ga4Config ga4;
    ga4.url = capture.url(QStringLiteral("/mp/collect"));
    ga4.measurementId = QStringLiteral("G-TESTTEST01");
    ga4.apiSecret = QStringLiteral("secretsecretsecret0000");
    AnalyticsService::configure(ga4, *fx.preferences, *fx.client);
}

void TestAnalytics::cleanup()
{
    // Reset goes before the teardown, so the static service lets go of the session's preferences
    // and client while they still exist.
    AnalyticsService::reset();
    fx.tearDownSession();
}

// Builds an initialized client that sends to the capture. It gets the HTTP client as a raw pointer
// and the fixture stays the owner, so the result must be gone before cleanup runs; the tests keep
// it local for that.
std::unique_ptr<AmplitudeHttpClient> TestAnalytics::makeClient(const QString &deviceInfo)
{
    AmplitudeConfig config;
    config.url = capture.url(QStringLiteral("/2/httpapi"));
    config.apiKey = QStringLiteral("0123456789abcdef0123456789abcde");
    config.appVersion = QStringLiteral("1.6.1");
    config.deviceInfo = [deviceInfo] { return std::optional<QString>(deviceInfo); };
    auto client = std::make_unique<AmplitudeHttpClient>(config, fx.client.get());
    client->initialize();
    return client;
}

void TestAnalytics::tenthEventUploadsTheBatch()
{
    auto client = makeClient();
    QCOMPARE(client->flushTimer().intervalAsDuration(), std::chrono::milliseconds(30000));
    for (int i = 1; i <= 9; ++i)
        QCoro::waitFor(client->track(QStringLiteral("event_%1").arg(i)));
    QCOMPARE(client->queued(), 9);
    QVERIFY(uploads().isEmpty());
    // The batch limit is ten: nine events stay queued with no request, and the tenth makes track
    // upload before it completes, so the queue is back to 0 without a flush or a timer tick.
    QCoro::waitFor(client->track(QStringLiteral("event_10")));
    QCOMPARE(client->queued(), 0);
    const QList<Json> sent = uploads();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first()["body"]["events"].size(), 10u);
    QVERIFY(sent.first()["body"]["api_key"] == "0123456789abcdef0123456789abcde");
    QVERIFY(sent.first()["body"]["events"][0]["event_type"] == "event_1");
    QCOMPARE(toQt(sent.first()["headers"]["accept"]), QStringLiteral("*/*"));
}

void TestAnalytics::tickUploadsFewerEvents()
{
    auto client = makeClient();
    QCoro::waitFor(client->track(QStringLiteral("one")));
    QCoro::waitFor(client->track(QStringLiteral("two")));
    QVERIFY(uploads().isEmpty());
    client->onFlushTick();  // what the 30-second timer does
    QTRY_COMPARE(uploads().size(), 1);
    QCOMPARE(uploads().first()["body"]["events"].size(), 2u);
    client->onFlushTick();  // nothing queued: nothing sent
    // An unwanted upload would need some time to arrive, so the test waits 100 ms before it counts
    // again; checking at once could pass even if the tick had sent something.
    zorv::test::watchFor(100);
    QCOMPARE(uploads().size(), 1);
}

void TestAnalytics::uploadsWaitForTheLocation()
{
    auto client = makeClient();
    Gate gate;
    auto holding = client->waitForLocation(waitForGate(&gate));
    QVERIFY(client->waitingForLocation());
    // Twelve events are more than the ten that normally start an upload, so this shows that the
    // wait for the location holds back the automatic upload too, not just the explicit flush
    // below.
    for (int i = 0; i < 12; ++i)
        QCoro::waitFor(client->track(QStringLiteral("early_%1").arg(i)));
    QVERIFY(!QCoro::waitFor(client->flush()));
    QCOMPARE(client->queued(), 12);
    QVERIFY(uploads().isEmpty());

    // The location is set before the gate opens, so it is known by the time uploads are allowed.
    // The twelve events were tracked earlier and still have to carry the city and country, so the
    // place must reach events already in the queue.
    client->setLocation(QStringLiteral("Seoul"), QStringLiteral("South Korea"));
    emit gate.opened();
    QCoro::waitFor(holding);
    QVERIFY(!client->waitingForLocation());
    QVERIFY(QCoro::waitFor(client->flush()));
    const QList<Json> sent = uploads();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first()["body"]["events"].size(), 12u);
    for (const Json &event : sent.first()["body"]["events"]) {
        QVERIFY(event["country"] == "South Korea");
        QVERIFY(event["city"] == "Seoul");
    }
}

void TestAnalytics::eventRecord()
{
    auto client = makeClient();
    QVariantMap props;
    props.insert(QStringLiteral("count"), 3);
    const Json withProps = client->buildEvent(QStringLiteral("opened"), props, {});
    const Json bare = client->buildEvent(QStringLiteral("opened"), {}, {});
    QVERIFY(withProps["event_properties"]["count"] == 3);
    // Empty property maps and unknown values are left out altogether instead of being sent as
    // empty objects or nulls. No user id and no location were set here, so those keys are missing
    // as well.
    QVERIFY(!bare.contains("event_properties") && !bare.contains("user_properties"));
    QVERIFY(!bare.contains("user_id") && !bare.contains("country"));
    QStringList keys;
    for (auto it = bare.begin(); it != bare.end(); ++it)
        keys << QString::fromStdString(it.key());
    // The keys are compared as a list, so their order is checked along with their names; a new or
    // moved field in buildEvent has to be matched here.
    QCOMPARE(keys, (QStringList{"event_type", "time", "insert_id", "device_id", "session_id", "platform", "os_name",
                                "os_version", "app_version", "language"}));
    QVERIFY(bare["platform"] == "Windows" && bare["os_name"] == "windows" && bare["app_version"] == "1.6.1");
    QVERIFY(bare["session_id"].is_number_integer());
    // Events built in the same millisecond still get different insert ids.
    QSet<QString> ids;
    for (int i = 0; i < 200; ++i)
        ids.insert(toQt(client->buildEvent(QStringLiteral("burst"), {}, {})["insert_id"]));
    QCOMPARE(ids.size(), 200);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+_[0-9a-f]{8}$")).match(*ids.begin()).hasMatch());
}

void TestAnalytics::userIdNeedsFiveCharacters()
{
    auto client = makeClient();
    // Five characters is the shortest id accepted: usr_1 has exactly five and is taken, abcd has
    // four and is ignored, which leaves the earlier id in place instead of clearing it.
    client->setUserId(QStringLiteral("usr_1"));
    client->setUserId(QStringLiteral("abcd"));
    QCOMPARE(client->userId().value_or(QString()), QStringLiteral("usr_1"));
    client->setUserId(QStringLiteral("usr_2"));
    QCOMPARE(client->userId().value_or(QString()), QStringLiteral("usr_2"));
}

void TestAnalytics::rejectedBatchIsDroppedFailedOneRequeued()
{
    auto client = makeClient();
    QCoro::waitFor(client->track(QStringLiteral("rejected")));
    // The server does answer here, with HTTP 400, so flush gives false and the batch is dropped:
    // the queue goes to 0 rather than back to 1.
    capture.script(Json::object({{"method", "POST"}, {"path", "/2/httpapi"}, {"http", 400}, {"raw", R"({"code":400})"}}));
    QVERIFY(!QCoro::waitFor(client->flush()));
    QCOMPARE(client->queued(), 0);

    QCoro::waitFor(client->track(QStringLiteral("in_transit")));
    // No answer arrives at all this time, and the rule covers three requests so that repeated
    // attempts within one flush would fail too. The event goes back into the queue, which stays at
    // 1.
    capture.script(Json::object({{"method", "POST"}, {"path", "/2/httpapi"}, {"drop", true}, {"times", 3}}));
    QVERIFY(!QCoro::waitFor(client->flush()));
    QCOMPARE(client->queued(), 1);
    capture.reset();  // the connection works again
    QCoro::waitFor(client->track(QStringLiteral("later")));
    QVERIFY(QCoro::waitFor(client->flush()));
    // This is a copy, not a reference, because uploads() returns a temporary list that is gone
    // after this statement. The requeued event stands before the later one, so a failed upload
    // does not change the order of events.
    const Json events = uploads().constLast()["body"]["events"];
    QCOMPARE(events.size(), 2u);
    QVERIFY(events[0]["event_type"] == "in_transit");
    QVERIFY(events[1]["event_type"] == "later");
}

void TestAnalytics::shortDeviceNameGetsRandomSuffix()
{
    auto client = makeClient(QStringLiteral("PCx"));
    // PCx is too short to serve as the id on its own and gets sixteen hex digits appended, 19
    // characters in all. TESTBOXtester with its 13 characters is used unchanged.
    QVERIFY(QRegularExpression(QStringLiteral("^PCx[0-9a-f]{16}$")).match(client->deviceId().value_or(QString())).hasMatch());
    QCOMPARE(makeClient()->deviceId().value_or(QString()), QStringLiteral("TESTBOXtester"));
}

void TestAnalytics::ga4Body_data()
{
    QTest::addColumn<QByteArray>("userData");  // empty: signed out
    QTest::addColumn<bool>("hasUserId");
    QTest::addColumn<bool>("hasEmail");
    QTest::addRow("signed out") << QByteArray() << false << false;
    QTest::addRow("user without e-mail") << QByteArray(R"({"user_id":"usr_1"})") << true << false;
    QTest::addRow("user with e-mail") << QByteArray(R"({"user_id":"usr_1","email":"a@b.c"})") << true << true;
}

void TestAnalytics::ga4Body()
{
    QFETCH(QByteArray, userData);
    QFETCH(bool, hasUserId);
    QFETCH(bool, hasEmail);
    if (!userData.isEmpty()) {
        // Saved through the session, which tells analytics its user.
        fx.preferences->setString(QStringLiteral("user_id"), QStringLiteral("usr_1"));
        fx.auth->saveUserData(*parseJson(userData));
    }
    QVERIFY(QCoro::waitFor(AnalyticsService::trackAppStart()));
    const Json request = capture.requests(QStringLiteral("POST"), QStringLiteral("/mp/collect")).constLast();
    QCOMPARE(toQt(request["query"]["measurement_id"]), QStringLiteral("G-TESTTEST01"));
    QCOMPARE(toQt(request["query"]["api_secret"]), QStringLiteral("secretsecretsecret0000"));
    const Json body = request["body"];
    QCOMPARE(body.contains("user_id"), hasUserId);
    // user_properties depends on the e-mail alone: a user without one still sends user_id, but no
    // empty user_properties object.
    QCOMPARE(body.contains("user_properties"), hasEmail);
    if (hasEmail)
        QVERIFY(body["user_properties"]["email"]["value"] == "a@b.c");
    QVERIFY(body["events"][0]["name"] == "session_start");
    QVERIFY(body["events"][0]["params"]["engagement_time_msec"] == 1);
}

void TestAnalytics::clientIdIsMadeOnceAndKept()
{
    // The id is made by the first event, not when the service is configured; init has already run
    // configure at this point.
    QVERIFY(!fx.preferences->contains(QStringLiteral("ga_client_id")));
    QVERIFY(QCoro::waitFor(AnalyticsService::logEvent(QStringLiteral("first"))));
    const QString id = fx.preferences->getString(QStringLiteral("ga_client_id")).value_or(QString());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")).match(id).hasMatch());
    QVERIFY(QCoro::waitFor(AnalyticsService::logEvent(QStringLiteral("second"))));
    for (const Json &r : capture.requests(QStringLiteral("POST"), QStringLiteral("/mp/collect")))
        QCOMPARE(toQt(r["body"]["client_id"]), id);
    // A failed send is a value for the caller, not an exception.
    Ga4Config dead;
    dead.url = QStringLiteral("http://127.0.0.1:%1/mp/collect").arg(freePort());
    AnalyticsService::configure(dead, *fx.preferences, *fx.client);
    QVERIFY(!QCoro::waitFor(AnalyticsService::logEvent(QStringLiteral("lost"))));
}

// Events sent before the shell configured the sender (or after a reset) go nowhere: no request,
// no client id made in some store the caller did not name.
void TestAnalytics::unconfiguredSenderDropsEvents()
{
    AnalyticsService::reset();
    QCOMPARE(AnalyticsService::preferences(), nullptr);
    QVERIFY(!QCoro::waitFor(AnalyticsService::logEvent(QStringLiteral("early"))));
    QVERIFY(!QCoro::waitFor(AnalyticsService::trackScreenView()));
    QVERIFY(QCoro::waitFor(ClientIdManager::getClientId()).isEmpty());
    QVERIFY(!fx.preferences->contains(QStringLiteral("ga_client_id")));
    QVERIFY(capture.requests(QStringLiteral("POST"), QStringLiteral("/mp/collect")).isEmpty());
}

void TestAnalytics::locationLookup_data()
{
    QTest::addColumn<QByteArray>("cached");
    QTest::addColumn<QByteArray>("answers");  // scripted answers before the stand-in's own
    QTest::addColumn<QString>("country");     // empty: none
    QTest::addColumn<int>("requests");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addRow("first answer") << QByteArray() << QByteArray("[]") << "South Korea" << 1 << QList<int>{};
    QTest::addRow("cached country answers without a request")
        << QByteArray(R"({"ip":"1.2.3.4","location":{"country":"Japan","city":"Tokyo"}})") << QByteArray("[]") << "Japan" << 0
        << QList<int>{};
    QTest::addRow("empty country is a failed attempt")
        << QByteArray() << QByteArray(R"([{"http":200,"raw":"{\"ip\":\"1\",\"location\":{\"country\":\"\"}}"}])")
        << "South Korea" << 2 << QList<int>{2000};
    // Three attempts are the limit, with pauses of 2000 and 5000 ms between them and none after
    // the last.
    QTest::addRow("three failures give none")
        << QByteArray() << QByteArray(R"([{"http":500,"raw":"x","times":3}])") << "" << 3 << QList<int>{2000, 5000};
    QTest::addRow("wrong kind makes the answer unreadable")
        << QByteArray() << QByteArray(R"([{"http":200,"raw":"{\"ip\":5}","times":3}])") << "" << 3 << QList<int>{2000, 5000};
    // A cache entry that cannot be parsed does not lead to a request: the lookup ends with no
    // location and zero requests.
    QTest::addRow("unreadable cache ends the lookup") << QByteArray("{not json") << QByteArray("[]") << "" << 0 << QList<int>{};
}

void TestAnalytics::locationLookup()
{
    QFETCH(QByteArray, cached);
    QFETCH(QByteArray, answers);
    QFETCH(QString, country);
    QFETCH(int, requests);
    QFETCH(QList<int>, pauses);
    if (!cached.isEmpty())
        fx.preferences->setString(QString::fromLatin1(IpApiService::cacheKey), QString::fromUtf8(cached));
    const Json rules = parseJson(answers).value_or(Json::array());
    for (Json r : rules) {
        r["method"] = "POST";
        r["path"] = "/ip/lookup";
        capture.script(r);
    }
    IpApiConfig config;
    config.url = capture.url(QStringLiteral("/ip/lookup"));
    config.apiKey = QStringLiteral("0123456789abcdef0123");
    IpApiService service(config, fx.preferences.get(), fx.client.get());
    QList<int> slept;
    // Notes the requested pause and returns a sleep of zero length, so the rows with pauses of
    // 2000 and 5000 ms do not take seven seconds.
    service.setSleeper([&slept](std::chrono::milliseconds d) -> QCoro::Task<> {
        slept << static_cast<int>(d.count());
        return QCoro::sleepFor(std::chrono::milliseconds(0));
    });
    const auto location = QCoro::waitFor(service.getCurrentIpInfo());
    QCOMPARE(location ? location->country : QString(), country);
    QCOMPARE(capture.requests(QStringLiteral("POST"), QStringLiteral("/ip/lookup")).size(), requests);
    QCOMPARE(slept, pauses);
    if (requests)
        QVERIFY(capture.requests().constFirst()["body"]["key"] == "0123456789abcdef0123");
    if (!country.isEmpty() && requests) {
        const auto stored = parseJson(fx.preferences->getString(QString::fromLatin1(IpApiService::cacheKey))->toUtf8());
        QVERIFY(stored && (*stored)["location"]["country"] == toStd(country));
    }
}

void TestAnalytics::concurrentLookupsShareOne()
{
    IpApiConfig config;
    config.url = capture.url(QStringLiteral("/ip/lookup"));
    config.apiKey = QStringLiteral("k");
    IpApiService service(config, fx.preferences.get(), fx.client.get());
    // Both calls are made before either is awaited, so the second starts while the first lookup is
    // still open. It has to join that lookup, as the count of one request at the end shows.
    auto a = service.getCurrentIpInfo();
    auto b = service.getCurrentIpInfo();
    QCOMPARE(QCoro::waitFor(a)->city, QStringLiteral("Seoul"));
    QCOMPARE(QCoro::waitFor(b)->city, QStringLiteral("Seoul"));
    // Later lookups are answered from memory, every time: the answer is never handed away.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(QCoro::waitFor(service.getCurrentIpInfo())->city, QStringLiteral("Seoul"));
    QCOMPARE(capture.requests().size(), 1);
}

QTEST_GUILESS_MAIN(TestAnalytics)
#include "tst_analytics.moc"
