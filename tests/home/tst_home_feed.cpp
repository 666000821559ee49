/*
 * Tests the home feed from raw JSON to what the screen is given, with no network. Feed documents
 * are decoded, merged and filtered into section views; server cards become items of the same kind,
 * which the controller puts in place of the feed's own. ControllerRig ties a temporary folder, a
 * FakeContentServer and a settable clock to a HomeFeedController and must outlive it. The allowed
 * link hosts are process-wide, so init() sets them and cleanup() clears them. LogCapture reads the
 * session log, opened once in initTestCase(), to check warnings. Time stamps, rich text and the
 * picture cache are tested on their own.
 */
#include "home/home_feed.h"
#include "home/home_feed_controller.h"
#include "home/home_video_player.h"
#include "home/image_cache.h"
#include "home/main_screen_tabs.h"
#include "home/whats_new.h"
#include "core/file_util.h"
#include "core/log_manager.h"
#include "core/preferences_store.h"
#include "test_profile.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace zorv;

namespace {

// For fixtures that must parse: value() throws on text that is not JSON, so a typing mistake in a
// fixture doesn't pass as an empty document.
Json js(const char *text)
{
    return parseJson(QByteArray(text)).value();
}

QString langOf(const std::optional<LocalizedText> &text, const char *language)
{
    return text ? text->of(QString::fromLatin1(language)) : QStringLiteral("<none>");
}

HomeFeedContext contextAt(const QString &locale, const QString &version = QStringLiteral("1.6.1"),
                          const QDateTime &now = QDateTime::currentDateTimeUtc())
{
    HomeFeedContext context;
    context.locale = locale;
    context.appVersion = version;
    context.now = now;
    return context;
}

// A list request answered from a scripted queue; the media request from a per-id map.
struct FakeContentServer {
    // Answers are used up in order until one is left, which then repeats. With {A, B}, three calls
    // get A, B, B; with no answers each call fails as a network error.
    QList<ApiResponse<std::vector<Json>>> listAnswers;
    // Keyed by card id. An id without an entry is answered with a network error, not with empty
    // media.
    QHash<qint64, ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> mediaAnswers;
    int listCalls = 0;
    int mediaCalls = 0;
    // Media answers wait for this timer's expiry when set, so that calls can overlap.
    int mediaDelayMs = 0;
};

// Counts the call before choosing the answer, so failed requests are counted too.
QCoro::Task<ApiResponse<std::vector<Json>>> fakeCards(FakeContentServer *server)
{
    ++server->listCalls;
    if (server->listAnswers.isEmpty())
        co_return ApiResponse<std::vector<Json>>::networkError();
    co_return server->listAnswers.size() > 1 ? server->listAnswers.takeFirst() : server->listAnswers.first();
}

// With a delay set, the coroutine suspends on the timer and finishes only when the event loop
// runs. The call is counted before that, so two overlapping requests would show as two.
QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> fakeMedia(FakeContentServer *server, qint64 id)
{
    ++server->mediaCalls;
    if (server->mediaDelayMs > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(server->mediaDelayMs);
        co_await timer;
    }
    co_return server->mediaAnswers.value(id, ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>::networkError());
}

// Wraps a JSON array literal as a successful list answer, one entry per card, without checking the
// cards; bad ones are passed on for the service to judge.
ApiResponse<std::vector<Json>> cardsAnswer(const char *items)
{
    std::vector<Json> cards;
    for (const Json &card : js(items))
        cards.push_back(card);
    return ApiResponse<std::vector<Json>>::success(std::move(cards));
}

// The rig's cache folder, its bundle as the built-in feed, and its fake server.
class FixtureFeedData : public HomeFeedData
{
public:
    // Borrows the bundle and the server from the rig and owns neither, so it must not be used
    // after the rig is gone.
    FixtureFeedData(QString cacheDir, const QByteArray *bundle, FakeContentServer *server)
        : _cacheDir(std::move(cacheDir)), _bundle(bundle), _server(server)
    {
    }
    QString cacheDir() const override { return _cacheDir; }
    // Reads through the pointer on each call, so a test may change the rig's bundle after the
    // controller is made and before the feed is loaded.
    std::optional<QByteArray> readAsset() const override { return *_bundle; }
    QCoro::Task<ApiResponse<std::vector<Json>>> fetchCards() override { return fakeCards(_server); }
    QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> fetchMedia(qint64 id) override
    {
        return fakeMedia(_server, id);
    }

private:
    QString _cacheDir;
    const QByteArray *_bundle;
    FakeContentServer *_server;
};

// A controller over a temporary cache folder, fake requests and a settable clock.
struct ControllerRig {
    // Must stay above `preferences`, whose initialiser asks it for a path; members are built in
    // declaration order.
    test::TestProfile profile;
    PreferencesStore preferences{profile.path(QStringLiteral("preferences.ini"))};
    FakeContentServer server;
    // The smallest feed with one item in each kind of section. The orders 0, 5 and 10 put hero
    // first, what's new second and videos last.
    QByteArray bundle = R"({"schemaVersion":1,"feedVersion":"b1","sections":[
        {"id":"hero","type":"hero","order":0},{"id":"whats_new","type":"whatsNew","order":5},
        {"id":"videos","type":"video","order":10}],
        "items":[{"id":"h1","section":"hero"},{"id":"w1","section":"whats_new"},{"id":"v1","section":"videos"}]})";
    // A fixed start that moves only when a test moves it, so rules about elapsed time can be
    // checked without waiting.
    QDateTime clock = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
    QList<std::pair<QString, QVariantMap>> events;
    QString version = QStringLiteral("1.6.1");
    // Null stands for a feed without a main screen. make() copies the pointer, so it has to be set
    // before that call.
    MainScreenTabs *tabs = nullptr;

    QString cacheDir() const { return profile.path(QStringLiteral("home_feed")); }

    // The callbacks capture the rig by address, so the rig must neither move nor go away while the
    // controller lives. Declaring the controller after the rig gives the right order of
    // destruction.
    std::unique_ptr<HomeFeedController> make()
    {
        HomeFeedController::Dependencies deps;
        deps.data = std::make_shared<FixtureFeedData>(cacheDir(), &bundle, &server);
        deps.preferences = &preferences;
        deps.analytics.amplitudeEvent = [this](const QString &name, const QVariantMap &props) { events.append({name, props}); };
        deps.appVersion = version;
        deps.now = [this] { return clock; };
        // Reports success without opening a browser, so a false result from openExternal() comes
        // from the link rules and not from the system.
        deps.openUrl = [](const QUrl &) { return true; };
        deps.tabs = tabs;
        return std::make_unique<HomeFeedController>(deps);
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const auto &[name, props] : events)
            names.append(name);
        return names;
    }
};

// The main screen's tabs as the feed's actions switch them.
struct RecordingTabs : MainScreenTabs {
    QList<int> shown;
    void showTab(int index) override { shown.append(index); }
};

// The session-log lines written while it lives.
class LogCapture
{
public:
    // Remembers the log's size at construction; only what is appended later is reported. Create it
    // just before the call under test, or unrelated lines are counted as well.
    LogCapture()
        : _start(QFileInfo(LogManager::instance().currentSessionFile()).size())
    {
    }
    // Reads from the remembered position to the end each time, so it may be called repeatedly. A
    // file that cannot be opened gives an empty list, which a test expecting a warning will notice
    // by its size check.
    [[nodiscard]] QStringList lines() const
    {
        QFile file(LogManager::instance().currentSessionFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(_start);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    qint64 _start;
};

// Compact names for comparing order and grouping at once: a section split by category reads
// "whats_new:tip", an unsplit one just "videos".
QStringList viewNames(const QList<HomeSectionView> &views)
{
    QStringList names;
    for (const HomeSectionView &view : views)
        names.append(view.section.id + (view.category ? QLatin1Char(':') + *view.category : QString()));
    return names;
}

} // namespace

class TstHomeFeed : public QObject
{
    Q_OBJECT

    // The session log of the whole run lives in a profile of its own.
    test::TestProfile _logProfile;

private slots:
    void initTestCase() { LogManager::instance().initialize(); }
    // The rows are written against these two hosts, so they are forced here whatever the built-in
    // list holds.
    void init() { HomeLinkPolicy::setAllowedHostsOverride({QStringLiteral("zorv.studio"), QStringLiteral("video.zorv.studio")}); }
    // Both settings are static and would leak into the next test, so the override and the
    // configured list are emptied together.
    void cleanup()
    {
        HomeLinkPolicy::setAllowedHostsOverride({});
        HomeLinkPolicy::configure({});
    }

    void documents_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("warning");
        QTest::addRow("schema version only: an empty feed") << QByteArray(R"({"schemaVersion":1})") << true << QString();
        // The number is 1 in value but is written as a decimal, which JSON parsing keeps as a
        // floating-point type; the integer check refuses it.
        QTest::addRow("schema version 1.0 is not an integer") << QByteArray(R"({"schemaVersion":1.0})") << false
                                                              << QStringLiteral("schemaVersion 이 없다");
        QTest::addRow("schema version 2 is not understood") << QByteArray(R"({"schemaVersion":2})") << false
                                                           << QStringLiteral("지원하지 않는 schemaVersion 2");
        QTest::addRow("top level array") << QByteArray("[1]") << false << QStringLiteral("최상위가 객체가 아니다");
        QTest::addRow("not JSON") << QByteArray("{") << false << QStringLiteral("피드 무시");
        QTest::addRow("feed version of another type") << QByteArray(R"({"schemaVersion":1,"feedVersion":3})") << false
                                                     << QStringLiteral("feedVersion");
        // Unlike a bad version field, a wrong type here does not reject the document: it reads as
        // no sections and logs nothing.
        QTest::addRow("sections not an array give none") << QByteArray(R"({"schemaVersion":1,"sections":{}})") << true
                                                         << QString();
    }

    // A document is read whole or ignored with one warning naming why.
    void documents()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        QFETCH(QString, warning);
        // Taken before decoding, so the count below covers just the lines this one document
        // causes.
        const LogCapture log;
        const std::optional<HomeFeed> feed = decodeHomeFeed(text, QStringLiteral("bundle"));
        const QStringList lines = log.lines();
        QCOMPARE(feed.has_value(), read);
        // The rows that read successfully describe empty feeds, so one set of checks fits both: no
        // version text, no sections or items, and no warning.
        if (read) {
            QCOMPARE(feed->feedVersion, QString());
            QVERIFY(feed->sections.isEmpty() && feed->items.isEmpty());
            QVERIFY(lines.isEmpty());
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(QStringLiteral("[home_feed] bundle 피드 무시: ")), qPrintable(lines.first()));
            QVERIFY2(lines.first().contains(warning), qPrintable(lines.first()));
        }
    }

    void items_data()
    {
        QTest::addColumn<QByteArray>("item");
        // Slashes are written "\/" inside raw strings: moc reads "//" there as a comment.
        QTest::addColumn<QString>("expect");
        // Builds an item with a fixed id and section plus the fields under test. The name goes
        // through "%s" because addRow() takes a printf format, and a percent sign in a name would
        // otherwise be interpreted.
        const auto row = [](const char *name, const char *fields, const char *expect) {
            QTest::addRow("%s", name) << (QByteArray("{\"id\":\"a\",\"section\":\"s\",") + fields + "}") << QString::fromUtf8(expect);
        };
        row("priority as text rejects the item", R"("priority":"3")", "rejected");
        // Fractions are cut, not rounded: 2.9 gives 2. A number written as text is a type error
        // instead and costs the whole item, as the row before shows.
        row("priority 2.9 reads as 2", R"("priority":2.9)", "priority=2");
        row("priority null reads as 0", R"("priority":null)", "priority=0");
        // A link that is refused takes only the action away; the item itself is still read and
        // shown without it.
        row("http link leaves no action", R"("action":{"type":"url","target":"http:\/\/zorv.studio\/a"})", "action=none");
        row("https outside the list leaves no action", R"("action":{"type":"url","target":"https:\/\/evil.example\/a"})", "action=none");
        row("https on a sub-domain gives the action", R"("action":{"type":"url","target":"https:\/\/docs.zorv.studio\/a"})",
            "action=url:https://docs.zorv.studio/a");
        // The name ends in "zorv.studio" but has no dot before it. A plain suffix comparison would
        // let it through, so this row guards the dot.
        row("look-alike host is not a sub-domain", R"("action":{"type":"url","target":"https:\/\/evilzorv.studio\/a"})", "action=none");
        row("unknown app target gives no action", R"("action":{"type":"app","target":"settings"})", "action=none");
        row("app target my_projects", R"("action":{"type":"app","target":"my_projects"})", "action=app:my_projects");
        row("asset image is taken", R"("image":"asset:\/\/\/assets\/home\/x.jpg")", "image=asset:///assets/home/x.jpg");
        row("file image is dropped", R"("image":"file:\/\/\/etc\/passwd")", "image=none");
        // Pictures follow the same host list as links, with asset paths as the exception two rows
        // above.
        row("image outside the list is dropped", R"("image":"https:\/\/cdn.example\/x.jpg")", "image=none");
        row("icon of another type rejects", R"("icon":5)", "rejected");
        row("unknown category becomes feature", R"("category":"promo")", "category=feature");
        row("known category stays", R"("category":"tip")", "category=tip");
        row("player full", R"("player":"full")", "full=1");
        row("conditions not an object are none", R"("conditions":[1])", "conditions=empty");
        // Text that can't be read as a date rejects the item, because ignoring it would show the
        // item at the wrong time. The next row differs: a value that isn't text at all is treated
        // as no condition.
        row("a start time that is not a date rejects", R"("conditions":{"startAt":"soon"})", "rejected");
        row("a start time given as a number is no condition", R"("conditions":{"startAt":5})", "conditions=empty");
        // Writes "section" a second time; the later value counts, so the item ends up with an
        // empty section and is rejected.
        row("missing section rejects", R"("section":"")", "rejected");
    }

    // Each entry reads by its own rules; a bad one is skipped and the rest of the document stands.
    void items()
    {
        QFETCH(QByteArray, item);
        // The value has the form "key=wanted", or the single word "rejected". The key selects
        // which field of the item is read back below.
        QFETCH(QString, expect);
        // Plain strings: braces left open inside raw strings confuse moc.
        const QByteArray document = "{\"schemaVersion\":1,\"items\":[" + item + ",{\"id\":\"b\",\"section\":\"s\"}]}";
        const std::optional<HomeFeed> feed = decodeHomeFeed(document, QStringLiteral("bundle"));
        QVERIFY(feed);
        if (expect == QLatin1String("rejected")) {
            // Only "b" is left, which proves that the first item was dropped and not merely
            // emptied.
            QCOMPARE(feed->items.size(), 1);
            QCOMPARE(feed->items.first().id, QStringLiteral("b"));
            return;
        }
        QCOMPARE(feed->items.size(), 2);
        const HomeItem &read = feed->items.first();
        const QString key = expect.section(QLatin1Char('='), 0, 0);
        // For "conditions" the item is matched against a context few real conditions would accept:
        // locale "xx", version 0.0.1 and an invalid time. A match there is taken to mean that no
        // condition was read.
        QString got;
        if (key == QLatin1String("priority"))
            got = QString::number(read.priority);
        else if (key == QLatin1String("action"))
            got = read.action ? homeActionTypeName(read.action->type) + QLatin1Char(':') + read.action->target : QStringLiteral("none");
        else if (key == QLatin1String("image"))
            got = read.image.value_or(QStringLiteral("none"));
        else if (key == QLatin1String("category"))
            got = read.category;
        else if (key == QLatin1String("full"))
            got = QString::number(int(read.fullPlayer));
        else if (key == QLatin1String("conditions"))
            got = read.conditions.matches(contextAt(QStringLiteral("xx"), QStringLiteral("0.0.1"), QDateTime()))
                      ? QStringLiteral("empty") : QStringLiteral("some");
        QCOMPARE(key + QLatin1Char('=') + got, expect);
        // Links from a feed document are never marked as server links, so they stay bound to the
        // host list. The mark comes from cards, as cardsToItems() shows.
        QVERIFY(!read.action || !read.action->serverLink);
    }

    void sectionsAndTexts()
    {
        // Mixes good and bad entries in one document: of four sections only "c" is valid, while
        // the five items all read and differ just in how their texts are given.
        const std::optional<HomeFeed> feed = decodeHomeFeed(R"({"schemaVersion":1,"sections":[
            {"id":"a","type":"whats_new"},{"id":"b","type":"whatsNew","order":"1"},{"id":"c","type":"whatsNew","order":3.7},
            {"type":"video"}],
            "items":[{"id":"t1","section":"c","title":"Plain"},{"id":"t2","section":"c","title":{"ko":"한국어","ja":""}},
                     {"id":"t3","section":"c","title":{"ja":"","xx":3}},
                     {"id":"t4","section":"c","bullets":["one","",7]},
                     {"id":"t5","section":"c","bullets":{"ko":[],"en":["only"]}}]})", QStringLiteral("bundle"));
        QVERIFY(feed);
        // Snake-case type, an order as text and a section without id are skipped.
        QCOMPARE(feed->sections.size(), 1);
        // 3.7 is cut to 3, the same way an item's priority is.
        QCOMPARE(feed->sections.first().order, 3);
        // A title given as plain text instead of a language map answers for whatever language is
        // asked.
        QCOMPARE(langOf(feed->items[0].title, "ko"), QStringLiteral("Plain"));
        // English is missing and Japanese is empty, so the lookup falls through to the one text
        // with content, the Korean one.
        QCOMPARE(langOf(feed->items[1].title, "en"), QStringLiteral("한국어"));
        // An empty string and a number leave nothing usable in the map, so there is no title at
        // all rather than a blank one.
        QCOMPARE(langOf(feed->items[2].title, "en"), QStringLiteral("<none>"));
        // The empty entry and the number are dropped singly; the rest of the list stays.
        QCOMPARE(feed->items[3].bullets->of(QStringLiteral("ja")), QStringList{QStringLiteral("one")});
        // An empty list counts as missing for that language, so the Korean request is answered
        // with the English bullets.
        QCOMPARE(feed->items[4].bullets->of(QStringLiteral("ko")), QStringList{QStringLiteral("only")});
    }

    void conditions_data()
    {
        QTest::addColumn<QByteArray>("conditions");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("matches");
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        const QByteArray window = R"({"startAt":"2025-01-01T00:00:00Z","endAt":"2025-01-02T00:00:00Z"})";
        const QString en = QStringLiteral("en");
        // The build number after '+' must not matter: 1.5.0+77 still satisfies a maximum of 1.5.0.
        const QString v = QStringLiteral("1.5.0+77");
        QTest::addRow("window includes its start") << window << en << v << start << true;
        QTest::addRow("window before its start") << window << en << v << start.addMSecs(-1) << false;
        // The window is half open. At exactly 2 January 00:00 the item is gone, while one
        // millisecond earlier, in the next row, it still shows; two windows that touch never
        // overlap.
        QTest::addRow("window excludes its end") << window << en << v << start.addDays(1) << false;
        QTest::addRow("window just before its end") << window << en << v << start.addDays(1).addMSecs(-1) << true;
        QTest::addRow("platforms without windows") << QByteArray(R"({"platforms":["mac"]})") << en << v << start << false;
        // A list is expected. A bare string is not read as a list of one but ignored, so the item
        // shows everywhere.
        QTest::addRow("platforms as text is no condition") << QByteArray(R"({"platforms":"mac"})") << en << v << start << true;
        QTest::addRow("locales ko for ko") << QByteArray(R"({"locales":["ko"]})") << QStringLiteral("ko") << v << start << true;
        QTest::addRow("locales ko for en") << QByteArray(R"({"locales":["ko"]})") << en << v << start << false;
        QTest::addRow("max 1.5.0 at 1.5.0+77") << QByteArray(R"({"maxAppVersion":"1.5.0"})") << en << v << start << true;
        QTest::addRow("max 1.5.0 at 1.5.1") << QByteArray(R"({"maxAppVersion":"1.5.0"})") << en << QStringLiteral("1.5.1") << start << false;
        // The missing third number counts as zero: 1.5.9 is below 1.6.0 although 9 is greater than
        // 0.
        QTest::addRow("min 1.6 at 1.5.9") << QByteArray(R"({"minAppVersion":"1.6"})") << en << QStringLiteral("1.5.9") << start << false;
    }

    void conditions()
    {
        QFETCH(QByteArray, conditions);
        QFETCH(QString, locale);
        QFETCH(QString, version);
        QFETCH(QDateTime, now);
        QFETCH(bool, matches);
        // Conditions are read and matched directly, with no feed around them, so a failure points
        // at these two methods alone.
        QCOMPARE(HomeConditions::fromJson(parseJson(conditions).value()).matches(contextAt(locale, version, now)), matches);
    }

    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        // Parts compare as numbers. As text, "1.10.0" would sort below "1.9.9".
        QTest::addRow("1.10.0 above 1.9.9") << "1.10.0" << "1.9.9" << 1;
        QTest::addRow("1.2 equals 1.2.0") << "1.2" << "1.2.0" << 0;
        QTest::addRow("1.2.x equals 1.2.0") << "1.2.x" << "1.2.0" << 0;
        // A part that is not purely a number counts as zero: "1-beta" becomes 0, so 2.0.1-beta
        // reads as 2.0.0 and not as 2.0.1.
        QTest::addRow("2.0.1-beta equals 2.0.0") << "2.0.1-beta" << "2.0.0" << 0;
        QTest::addRow("fourth number ignored") << "1.2.3.9" << "1.2.3" << 0;
        QTest::addRow("build number ignored") << "1.2.3+45" << "1.2.3" << 0;
        QTest::addRow("lower") << "1.2.3" << "1.3" << -1;
    }

    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        // Compares the result itself and not just its sign, so the function has to return exactly
        // -1, 0 or 1.
        QCOMPARE(compareAppVersions(a, b), sign);
    }

    // The cache feed replaces sections and items in place, appends new ones and brings its version.
    void mergeAndResolve()
    {
        // The built-in feed holds two items in "news" and one, "lost", whose section does not
        // exist. Decoding keeps "lost"; it only drops out when the views are resolved.
        const HomeFeed bundle = decodeHomeFeed(R"({"schemaVersion":1,"feedVersion":"b","sections":[
            {"id":"hero","type":"hero","order":0},{"id":"news","type":"whatsNew","order":5}],
            "items":[{"id":"i1","section":"news","priority":2},{"id":"i2","section":"news","priority":1},
                     {"id":"lost","section":"nowhere"}]})", QStringLiteral("bundle")).value();
        // Overrides "hero" and item "i1" and adds "videos". "i1" now names another section, which
        // moves it from "news" to "hero".
        const HomeFeed cache = decodeHomeFeed(R"({"schemaVersion":1,"feedVersion":"c","sections":[
            {"id":"videos","type":"video","order":-1},{"id":"hero","type":"hero","order":9,"title":"Top"}],
            "items":[{"id":"i1","section":"hero"}]})", QStringLiteral("cache")).value();
        const HomeFeed merged = bundle.mergedWith(cache);
        QCOMPARE(merged.feedVersion, QStringLiteral("c"));
        QCOMPARE(merged.sections.size(), 3);
        // "hero" keeps its first position although its order is now 9: merging preserves places,
        // and sorting is left to resolve().
        QCOMPARE(merged.sections[0].id, QStringLiteral("hero"));
        QCOMPARE(merged.sections[0].order, 9);
        QCOMPARE(merged.sections[2].id, QStringLiteral("videos"));
        QCOMPARE(merged.items[0].section, QStringLiteral("hero"));
        // Sorted by order; the item naming no section and the empty video section are not shown.
        const QList<HomeSectionView> views = merged.resolve(contextAt(QStringLiteral("en")));
        // "news" has order 5 and "hero" order 9. "videos" would come first with -1 but has no
        // items, so it gives no view.
        QCOMPARE(viewNames(views), (QStringList{QStringLiteral("news"), QStringLiteral("hero")}));
        // "i1" moved away, which leaves "i2" alone in "news".
        QCOMPARE(views[0].items.size(), 1);
        QCOMPARE(views[0].items[0].id, QStringLiteral("i2"));
    }

    void loadLocalSources()
    {
        test::TestProfile profile;
        const QString dir = profile.path(QStringLiteral("home_feed"));
        // Counts how often the built-in feed is read over the three loads that follow.
        int assetReads = 0;
        HomeFeedService service([dir] { return dir; }, [&assetReads]() -> std::optional<QByteArray> {
            ++assetReads;
            return QByteArray(R"({"schemaVersion":1,"feedVersion":"b","sections":[{"id":"s","type":"hero"}]})");
        });
        // No cache file exists yet, so the built-in feed is used on its own.
        auto [feed, source] = QCoro::waitFor(service.loadLocal());
        QCOMPARE(source, HomeFeedSource::bundle);
        // A cache that does not parse is passed over, and the source is reported as the bundle
        // again rather than as an error.
        QVERIFY(writeFileAtomic(dir + QStringLiteral("/feed.json"), "{ not json"));
        std::tie(feed, source) = QCoro::waitFor(service.loadLocal());
        QCOMPARE(source, HomeFeedSource::bundle);
        QVERIFY(writeFileAtomic(dir + QStringLiteral("/feed.json"), R"({"schemaVersion":1,"feedVersion":"c"})"));
        std::tie(feed, source) = QCoro::waitFor(service.loadLocal());
        QCOMPARE(source, HomeFeedSource::cache);
        QCOMPARE(feed.feedVersion, QStringLiteral("c"));
        // The cached feed has no sections; the one found here comes from the built-in feed, which
        // shows that a cache is merged over it and does not replace it.
        QCOMPARE(feed.sections.size(), 1);
        // The built-in text is read once and then kept, however often loadLocal() is called.
        QCOMPARE(assetReads, 1);
        QVERIFY(!QCoro::waitFor(service.refreshRemote()));
    }

    void newMarks_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("lastSeen");
        QTest::addColumn<bool>("isNew");
        const QString none = QStringLiteral("<none>");
        // With no last seen version an item is new if it belongs to the running version's major
        // and minor number and is not later than it: 1.4.1 at 1.4.3 qualifies, 1.3.9 and 1.5.0 do
        // not.
        QTest::addRow("first start, same minor") << "1.4.1" << "1.4.3" << none << true;
        QTest::addRow("first start, older minor") << "1.3.9" << "1.4.3" << none << false;
        QTest::addRow("first start, later version") << "1.5.0" << "1.4.3" << none << false;
        // The numbers would be equal, but the minor part is matched as written, and "04" is not
        // "4".
        QTest::addRow("first start, 1.04 is not 1.4") << "1.04" << "1.4" << none << false;
        // Once a last seen version is known the minor number no longer matters: whatever lies
        // above 1.3.2 is new, so an update across several versions marks them all.
        QTest::addRow("updated from 1.3.2: 1.3.3") << "1.3.3" << "1.4.0" << "1.3.2" << true;
        QTest::addRow("updated from 1.3.2: 1.4.0") << "1.4.0" << "1.4.0" << "1.3.2" << true;
        QTest::addRow("updated from 1.3.2: 1.3.2") << "1.3.2" << "1.4.0" << "1.3.2" << false;
        // After the first start the stored version equals the running one, so the marks vanish on
        // the next start.
        QTest::addRow("next start after the update") << "1.4.0" << "1.4.0" << "1.4.0" << false;
        QTest::addRow("no version") << none << "1.4.0" << none << false;
    }

    void newMarks()
    {
        QFETCH(QString, item);
        QFETCH(QString, current);
        QFETCH(QString, lastSeen);
        QFETCH(bool, isNew);
        const auto opt = [](const QString &v) { return v == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(v); };
        QCOMPARE(HomeFeedController::isNewSince(opt(item), current, opt(lastSeen)), isNew);
    }

    void cardsToItems_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("expect");
        // The expected text reads "section/category action=type:target style"; ":server" follows a
        // link that came from a card, and "template=" appears only where a template was taken
        // over.
        QTest::addRow("no category") << QByteArray(R"({"id":1})") << "whats_new/feature action=none popup";
        QTest::addRow("promo category") << QByteArray(R"({"id":1,"category":"promo"})") << "whats_new/feature action=none popup";
        QTest::addRow("hero category") << QByteArray(R"({"id":1,"category":"hero","content":{"template":"cloud_promo"}})")
                                       << "hero/hero action=none popup template=cloud_promo";
        // The template name is honoured for hero cards only; elsewhere it is dropped and the card
        // is shown normally.
        QTest::addRow("template on a non-hero card") << QByteArray(R"({"id":1,"content":{"template":"cloud_promo"}})")
                                                     << "whats_new/feature action=none popup";
        // A card whose purpose is its link is dropped entirely when that link is unusable, unlike
        // a feed item, which merely loses its action.
        QTest::addRow("http link card") << QByteArray(R"({"id":1,"action_type":"link","link_url":"http:\/\/a.example"})") << "none";
        QTest::addRow("link card without link") << QByteArray(R"({"id":1,"action_type":"link"})") << "none";
        // The host is not on the list set by init(), yet the action is kept and marked as a server
        // link. https is still required.
        QTest::addRow("https link card on any host")
            << QByteArray(R"({"id":1,"action_type":"link","link_url":"https:\/\/a.example\/x"})")
            << "whats_new/feature action=url:https://a.example/x:server popup";
        QTest::addRow("page card") << QByteArray(R"({"id":1,"action_type":"page","content":{"app_action":"cloud"}})")
                                   << "whats_new/feature action=app:cloud page";
        // As with feed items, an unreadable date costs the whole card, since showing it without
        // its time limit would be wrong.
        QTest::addRow("malformed conditions") << QByteArray(R"({"id":1,"content":{"conditions":{"endAt":"x"}}})") << "none";
    }

    void cardsToItems()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, expect);
        const std::optional<HomeItem> item = WhatsNewCard::fromJson(parseJson(card).value()).toHomeItem();
        if (expect == QLatin1String("none")) {
            QVERIFY(!item);
            return;
        }
        QVERIFY(item);
        // The item id is built from the card id under a fixed prefix, which keeps card items from
        // clashing with ids in the feed document.
        QCOMPARE(item->id, QStringLiteral("whats_new_api_1"));
        QString got = item->section + QLatin1Char('/') + item->category + QStringLiteral(" action=");
        got += item->action ? homeActionTypeName(item->action->type) + QLatin1Char(':') + item->action->target
                                  + (item->action->serverLink ? QStringLiteral(":server") : QString())
                            : QStringLiteral("none");
        got += item->detailStyle == HomeDetailStyle::page ? QStringLiteral(" page") : QStringLiteral(" popup");
        if (item->templateName)
            got += QStringLiteral(" template=") + *item->templateName;
        QCOMPARE(got, expect);
        QCOMPARE(item->remote->cardId, qint64(1));
    }

    void cardFieldsAndMedia()
    {
        // The thumbnail has an http link and expires at 10:00, the video an https link and expires
        // at 09:30, so the checks can tell which field each value came from.
        const WhatsNewCard card = WhatsNewCard::fromJson(js(R"({"id":7,"version":"1.6.0",
            "content":{"hide_version":"true","headline":"H"},
            "thumbnail":{"key":"t7","url":"http:\/\/media.example\/t.jpg","expires_at":"2026-12-01T10:00:00Z"},
            "video":{"key":"v7","url":"https:\/\/media.example\/v.mp4","expires_at":"2026-12-01T09:30:00Z"}})"));
        const HomeItem item = card.toHomeItem().value();
        QCOMPARE(item.version.value_or(QString()), QStringLiteral("1.6.0"));  // only boolean true hides
        QCOMPARE(langOf(item.title, "en"), QStringLiteral("H"));
        // The http link is dropped but its cache key is kept, so a picture stored earlier under
        // that key can still be looked up.
        QVERIFY(!item.image);
        QCOMPARE(item.imageCacheKey.value_or(QString()), QStringLiteral("t7"));
        QCOMPARE(item.video.value_or(QString()), QStringLiteral("https://media.example/v.mp4"));
        const QDateTime expiry(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
        QCOMPARE(item.remote->mediaExpiry->toUTC(), expiry);
        // Media count as expired two minutes early. With an end at 09:30:00, 09:27:59 is still
        // good and 09:28:00 is not.
        QVERIFY(!item.remote->mediaExpired(expiry.addSecs(-121)));
        QVERIFY(item.remote->mediaExpired(expiry.addSecs(-120)));
        const Json written = card.toJson();
        // Writing back yields eight keys with "id" first, although this card was read from fewer
        // fields: absent ones are written too.
        QCOMPARE(written.size(), 8u);
        QCOMPARE(toQt(written.begin().key()), QStringLiteral("id"));
        const HomeItem hidden = WhatsNewCard::fromJson(js(R"({"id":8,"version":"1.6.0","content":{"hide_version":true}})"))
                                    .toHomeItem().value();
        QVERIFY(!hidden.version);
    }

    // A list answer: a card without an integer id is dropped alone; a field of the wrong type
    // fails the whole answer and the list stays as it was.
    void listRefresh()
    {
        ControllerRig rig;
        auto controller = rig.make();
        WhatsNewService *service = controller->whatsNewService();
        // The id given as text drops that card alone, so two of the three remain and the refresh
        // still counts as successful.
        rig.server.listAnswers = {cardsAnswer(R"([{"id":"x"},{"id":2},{"id":3}])")};
        QVERIFY(QCoro::waitFor(service->refresh()));
        QCOMPARE(service->cards()->size(), 2);
        rig.server.listAnswers = {cardsAnswer(R"([{"id":4,"category":5}])")};
        // Here the id is fine but "category" is a number. The answer is refused as a whole, and
        // the two cards from before stay.
        QVERIFY(!QCoro::waitFor(service->refresh()));
        QCOMPARE(service->cards()->size(), 2);
        // An empty list is a valid answer, not a failure: it clears the cards.
        rig.server.listAnswers = {ApiResponse<std::vector<Json>>::success({})};
        QVERIFY(QCoro::waitFor(service->refresh()));
        QVERIFY(service->cards()->isEmpty());
        QFile cache(service->cacheFile());
        QVERIFY(cache.open(QIODevice::ReadOnly));
        // The empty list is written to the cache as well, so cards that were withdrawn do not
        // return at the next start.
        QVERIFY(parseJson(cache.readAll()).value() == Json::array());
    }

    void damagedCacheIsIgnoredWhole()
    {
        ControllerRig rig;
        auto controller = rig.make();
        WhatsNewService *service = controller->whatsNewService();
        // The second card's id is text. In a server answer that would drop one card; in the cache
        // file it discards everything, including the valid card 1.
        QVERIFY(writeFileAtomic(service->cacheFile(), R"([{"id":1},{"id":"2"}])"));
        const LogCapture log;
        QCoro::waitFor(service->loadCache());
        const QStringList lines = log.lines();
        // An unset list means "nothing known yet", which is different from an empty list: the
        // controller goes on showing the feed's own items only in the first case.
        QVERIFY(!service->cards());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("[whats_new] 캐시 무시: ")));
    }

    // One request per card at a time; a gone card leaves the list and the cache file.
    void mediaRefresh()
    {
        ControllerRig rig;
        auto controller = rig.make();
        WhatsNewService *service = controller->whatsNewService();
        rig.server.listAnswers = {cardsAnswer(R"([{"id":7,"thumbnail":{"key":"k","url":"https:\/\/a.example\/1"}},{"id":8}])")};
        QVERIFY(QCoro::waitFor(service->refresh()));
        // The delay keeps the first request open while the second call is made; with an immediate
        // answer the two would not overlap.
        rig.server.mediaDelayMs = 100;
        rig.server.mediaAnswers.insert(7, ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>::success(
                                              {js(R"({"key":"k","url":"https:\/\/a.example\/2"})"), std::nullopt}));
        auto first = service->refreshMedia(7);
        // Made before the event loop has run, so the first request is still waiting. This call
        // joins it, and both get the same result from one request.
        auto second = service->refreshMedia(7);
        QCOMPARE(QCoro::waitFor(std::move(first)), WhatsNewMediaResult::refreshed);
        QCOMPARE(QCoro::waitFor(std::move(second)), WhatsNewMediaResult::refreshed);
        QCOMPARE(rig.server.mediaCalls, 1);
        // The thumbnail's key stayed the same and only its link was renewed, so the card now holds
        // the second address.
        QCOMPARE(service->cards()->first().thumbnail->url.value_or(QString()), QStringLiteral("https://a.example/2"));

        rig.server.mediaAnswers.insert(8, ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>::failure(
                                              QStringLiteral("gone"), 404));
        // A 404 means the card itself is gone, which removes it from the list; other failures have
        // to be kept apart from this one.
        QCOMPARE(QCoro::waitFor(service->refreshMedia(8)), WhatsNewMediaResult::removed);
        QCOMPARE(service->cards()->size(), 1);
        QFile cache(service->cacheFile());
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QCOMPARE(parseJson(cache.readAll())->size(), 1u);
        // No card has this id. The fake would answer with a network error, and either way the
        // result is "unchanged" and not "removed".
        QCOMPARE(QCoro::waitFor(service->refreshMedia(99)), WhatsNewMediaResult::unchanged);
    }

    // Server items replace the feed's hero and what's-new items, placed by section order and
    // split by category; a later refresh runs only after 10 minutes.
    void controllerSections()
    {
        ControllerRig rig;
        // One card for each category, plus card 4, which has no category and so counts as a
        // feature, but is limited to Japanese.
        rig.server.listAnswers = {cardsAnswer(R"([{"id":1,"category":"tip"},{"id":2,"category":"feature"},
            {"id":3,"category":"hero"},{"id":4,"content":{"conditions":{"locales":["ja"]}}}])")};
        auto controller = rig.make();
        // Before any card list: the feed's own sections.
        controller->onInit();
        QCoro::waitFor(controller->loading());
        // Loading covers the local feed only; the card request runs on its own, so its arrival has
        // to be waited for.
        QTRY_COMPARE(rig.server.listCalls, 1);
        // The feed's what's-new section has become two views, feature before tip, at the place its
        // order gives it between hero and videos.
        QTRY_COMPARE(viewNames(controller->sectionsFor(QStringLiteral("ko"))),
                     (QStringList{QStringLiteral("hero"), QStringLiteral("whats_new:feature"), QStringLiteral("whats_new:tip"),
                                  QStringLiteral("videos")}));
        // Index 1 is the feature group. Japanese sees cards 2 and 4 there, Korean only card 2.
        QCOMPARE(controller->sectionsFor(QStringLiteral("ja"))[1].items.size(), 2);
        QVERIFY(controller->hasWhatsNew());
        QVERIFY(rig.eventNames().contains(QStringLiteral("home_feed_loaded")));
        // The running version is stored once the feed has been handled, which makes it the last
        // seen version at the next start.
        QCOMPARE(rig.preferences.getString(QStringLiteral("home_last_seen_version")).value_or(QString()), QStringLiteral("1.6.1"));

        // Three minutes after the first request is too soon, so showing the home screen again asks
        // for nothing.
        rig.clock = rig.clock.addSecs(180);
        QCoro::waitFor(controller->onHomeShown());
        QCOMPARE(rig.server.listCalls, 1);
        // 180 + 480 = 660 seconds since the first request, past the ten-minute limit, so this time
        // the server is asked.
        rig.clock = rig.clock.addSecs(480);
        rig.server.listAnswers = {ApiResponse<std::vector<Json>>::success({})};
        QCoro::waitFor(controller->onHomeShown());
        QCOMPARE(rig.server.listCalls, 2);
        // An empty card list removes both the server and the feed's own hero and what's-new items.
        QCOMPARE(viewNames(controller->sectionsFor(QStringLiteral("en"))), QStringList{QStringLiteral("videos")});
        QVERIFY(!controller->hasWhatsNew());
    }

    void feedItemsShowBeforeAnyCardList()
    {
        ControllerRig rig;
        auto controller = rig.make();
        controller->onInit();
        QCoro::waitFor(controller->loading());
        // The fake has no list answer here, so the request fails and the feed's own items stay.
        // "w1" has no category and is therefore grouped under feature.
        QCOMPARE(viewNames(controller->sectionsFor(QStringLiteral("en"))),
                 (QStringList{QStringLiteral("hero"), QStringLiteral("whats_new:feature"), QStringLiteral("videos")}));
    }

    void impressionsAndClicks()
    {
        ControllerRig rig;
        auto controller = rig.make();
        HomeItem item;
        item.id = QStringLiteral("x");
        item.section = QStringLiteral("hero");
        // The same item at three positions is reported as one impression. Clicks, below, are
        // counted each time.
        for (int i = 0; i < 3; ++i)
            controller->trackImpression(item, i);
        controller->trackClick(item);
        controller->trackClick(item);
        QCOMPARE(rig.eventNames().count(QStringLiteral("home_item_impression")), 1);
        QCOMPARE(rig.eventNames().count(QStringLiteral("home_item_clicked")), 2);
        // The item has no action, so the event leaves the property out instead of sending an empty
        // value.
        QVERIFY(!rig.events.last().second.value(QStringLiteral("action_type")).isValid());
    }

    // In-app actions reach the main screen only for "my_projects"; without a main screen they do
    // nothing.
    void appActions_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<int>("whatsNewShown");
        // The lists hold the tab indices the main screen is told to show; an empty list means that
        // it was not called.
        QTest::addRow("my projects switches to the projects tab") << QStringLiteral("my_projects") << QList<int>{1} << 0;
        QTest::addRow("what's new scrolls the home tab") << QStringLiteral("whats_new") << QList<int>{} << 1;
        QTest::addRow("an unknown target does nothing") << QStringLiteral("elsewhere") << QList<int>{} << 0;
    }

    void appActions()
    {
        QFETCH(QString, target);
        QFETCH(QList<int>, tabs);
        QFETCH(int, whatsNewShown);
        HomeItem item;
        item.id = QStringLiteral("x");
        item.section = QStringLiteral("hero");
        HomeAction action;
        action.type = HomeActionType::app;
        action.target = target;

        // Declared before the rig and the controller, so the pointer handed to them stays valid
        // until both are destroyed.
        RecordingTabs screen;
        ControllerRig rig;
        rig.tabs = &screen;
        auto controller = rig.make();
        QSignalSpy whatsNew(controller.get(), &HomeFeedController::showWhatsNewRequested);
        QCoro::waitFor(controller->run(item, action));
        QCOMPARE(screen.shown, tabs);
        QCOMPARE(whatsNew.count(), whatsNewShown);
        // The click is reported even when the target is unknown and nothing else happens.
        QCOMPARE(rig.eventNames().count(QStringLiteral("home_item_clicked")), 1);

        // A second rig without tabs runs the same action. It must neither crash on the null
        // pointer nor lose the click event.
        ControllerRig alone;
        auto withoutScreen = alone.make();
        QCoro::waitFor(withoutScreen->run(item, action));
        QCOMPARE(alone.eventNames().count(QStringLiteral("home_item_clicked")), 1);
    }

    // A card the server reports gone gives no item and leaves the next sections.
    void refreshMediaOfAGoneCard()
    {
        ControllerRig rig;
        rig.server.listAnswers = {cardsAnswer(R"([{"id":5,"content":{"bullets":["a"]}}])")};
        auto controller = rig.make();
        controller->onInit();
        QCoro::waitFor(controller->loading());
        QTRY_VERIFY(controller->hasWhatsNew());
        // The failure carries code 70001 where mediaRefresh() uses 404; both have to be understood
        // as a card that no longer exists.
        rig.server.mediaAnswers.insert(5, ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>::failure(
                                              QStringLiteral("gone"), 70001));
        // A copy, because the refresh below removes this item from the controller's list.
        const HomeItem item = controller->serverItems()->first();
        QVERIFY(!QCoro::waitFor(controller->refreshMedia(item, /*force=*/true)));
        // The card list is now empty but known, so the feed's own what's-new item does not come
        // back in its place.
        QVERIFY(!controller->hasWhatsNew());
    }

    void linkRules()
    {
        ControllerRig rig;
        auto controller = rig.make();
        QVERIFY(!controller->openExternal(QStringLiteral("https://evil.example/x"), /*serverLink=*/false));
        // The server mark lifts the host list for the same link that was refused one line above.
        // The http link after it shows that https is required regardless.
        QVERIFY(controller->openExternal(QStringLiteral("https://evil.example/x"), /*serverLink=*/true));
        QVERIFY(!controller->openExternal(QStringLiteral("http://zorv.studio/x"), /*serverLink=*/true));
        QVERIFY(controller->openExternal(QStringLiteral("https://docs.zorv.studio/x"), /*serverLink=*/false));
    }

    // The build's "home_allowed_hosts" as the shell hands it over: trimmed, lower-cased, empty
    // entries skipped; nothing usable leaves the built-in hosts; subdomains of a host pass.
    void configuredHosts_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("allowed");
        // Covers trimming, lower case and the blank entry between two commas in a single setting.
        QTest::addRow("a configured host") << " Example.COM , ,cdn.test" << "https://example.com/a" << true;
        QTest::addRow("a subdomain of one") << "example.com,cdn.test" << "https://img.cdn.test/a.png" << true;
        // A usable setting replaces the built-in hosts and is not added to them.
        QTest::addRow("a built-in host is no longer allowed") << "example.com" << "https://zorv.studio/" << false;
        QTest::addRow("a look-alike suffix") << "example.com" << "https://badexample.com/" << false;
        // Only separators and blanks are left after trimming, so the setting counts as empty;
        // otherwise each link would be refused.
        QTest::addRow("blank setting keeps the built-in hosts") << " , " << "https://zorv.studio/" << true;
        QTest::addRow("empty setting keeps the built-in hosts") << "" << "https://example.com/" << false;
        QTest::addRow("http is refused whatever the host") << "example.com" << "http://example.com/" << false;
    }
    void configuredHosts()
    {
        QFETCH(QString, setting);
        QFETCH(QString, link);
        QFETCH(bool, allowed);
        // init() has put an override in place, which would hide the configured hosts; it must be
        // cleared before configure() can show its effect.
        HomeLinkPolicy::setAllowedHostsOverride({});
        HomeLinkPolicy::configure(setting);
        QCOMPARE(HomeLinkPolicy::isAllowed(link), allowed);
    }

    void timeStamps_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("rest");
        // A value of -1 in the seconds column means that the line has no stamp; the two texts
        // after it are then not looked at.
        QTest::addRow("m:ss") << "1:05 Open the panel" << 65 << "1:05" << "Open the panel";
        QTest::addRow("bold stamp") << "**12:30** Train" << 750 << "12:30" << "Train";
        // 1 × 3600 + 2 × 60 + 3 = 3723 seconds.
        QTest::addRow("h:mm:ss") << "1:02:03 End" << 3723 << "1:02:03" << "End";
        QTest::addRow("stamp alone") << "0:07" << 7 << "0:07" << "";
        QTest::addRow("one-digit seconds") << "1:5 x" << -1 << "" << "";
        // Minutes have at most two digits. Longer times need the form with hours, so "123:00" is
        // ordinary text.
        QTest::addRow("three-digit minutes") << "123:00 x" << -1 << "" << "";
        QTest::addRow("seconds above 59") << "1:65 x" << -1 << "" << "";
        // A stamp must be followed by a space or the end of the line, or times inside words would
        // be split off.
        QTest::addRow("followed by a letter") << "1:05x" << -1 << "" << "";
        QTest::addRow("unclosed bold") << "**1:05 x" << -1 << "" << "";
    }

    void timeStamps()
    {
        QFETCH(QString, line);
        QFETCH(int, seconds);
        QFETCH(QString, stamp);
        QFETCH(QString, rest);
        const std::optional<HomeTimeStamp> split = homeSplitTime(line);
        // Covers both kinds of rows: a negative expected value requires that nothing was found.
        QCOMPARE(split.has_value(), seconds >= 0);
        if (split) {
            QCOMPARE(split->seconds, seconds);
            QCOMPARE(split->stamp, stamp);
            QCOMPARE(split->rest, rest);
        }
    }

    void shownHelpers()
    {
        // Each piece is a text and a flag for bold: "New" is bold, and the remainder forms the
        // second piece.
        const auto pieces = homeRichTextParse(QStringLiteral("**New** panel"));
        QCOMPARE(pieces.size(), 2);
        QVERIFY(pieces[0].second && pieces[0].first == QStringLiteral("New"));
        QVERIFY(!pieces[1].second);
        // A single pair of asterisks has no partner, so it stays in the text as typed and makes
        // nothing bold.
        const auto unpaired = homeRichTextParse(QStringLiteral("a ** b"));
        QCOMPARE(unpaired.size(), 1);
        QCOMPARE(unpaired[0].first, QStringLiteral("a ** b"));
        QVERIFY(!unpaired[0].second);
        // Markup in the source text is escaped, so tags from a feed are displayed as characters
        // and not interpreted.
        QCOMPARE(homeRichTextHtml(QStringLiteral("<b>x</b>")), QStringLiteral("&lt;b&gt;x&lt;/b&gt;"));
        QCOMPARE(homePanelColorIndex(QStringLiteral("aaaa")), 0);  // 4 × 97
        QCOMPARE(homeIconName(QStringLiteral("mask")), QStringLiteral("auto_fix_high"));
        QCOMPARE(homeIconName(std::nullopt), QStringLiteral("auto_awesome"));
        // The expected value is rounded to four places, hence the tolerance. A taller picture of
        // the same width, in the next check, needs no shift and gives exactly 0.
        QVERIFY(qAbs(HomeVideoPlayer::cropAnchorFor(1000, 400) - (-0.3077)) < 0.001);
        QCOMPARE(HomeVideoPlayer::cropAnchorFor(1000, 600), 0.0);
    }

    // Cache keys come from the server: whatever a key holds, its file is a hash-named file
    // directly inside the cache folder.
    void pictureKeysNeverBecomePaths_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("plain key") << QStringLiteral("thumb-101");
        QTest::addRow("parent steps") << QStringLiteral("../../outside.png");
        QTest::addRow("absolute path") << QStringLiteral("/etc/passwd");
        QTest::addRow("nested folders") << QStringLiteral("a/b/c");
        QTest::addRow("backslashes") << QStringLiteral("..\\..\\x");
        QTest::addRow("link as key") << QStringLiteral("https://cdn.example/x.jpg?sig=1");
    }
    void pictureKeysNeverBecomePaths()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        // Uses a subfolder of the temporary directory, so a key that climbed out of the cache
        // folder would leave a visible file beside it.
        const HomeImageCache cache(dir.filePath(QStringLiteral("pictures")));
        QVERIFY(cache.store(key, "bytes"));
        const QFileInfo stored(cache.pathFor(key));
        // The file's parent must be the cache folder itself; a key such as "a/b/c" must not create
        // folders inside it either.
        QCOMPARE(stored.absolutePath(), QDir(cache.folder()).absolutePath());
        // Sixty-four lower-case hex digits and a fixed ending: no character of the key reaches the
        // file name.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\.img$")).match(stored.fileName()).hasMatch());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("pictures")});
        QCOMPARE(cache.read(key), std::optional<QByteArray>("bytes"));
        // One more character in the key leads to another file, so nothing is found; a lookup
        // doesn't fall back to similar keys.
        QVERIFY(!cache.read(key + QStringLiteral("x")));
    }

    // The folder stays under its cap by dropping the least recently used pictures; one that
    // could never fit is not kept at all.
    void pictureCacheStaysUnderItsCap()
    {
        QTemporaryDir dir;
        // The cap of 2500 bytes has room for two pictures of 1000 but not for three.
        const HomeImageCache cache(dir.path(), 2500);
        const QByteArray thousand(1000, 'x');
        QVERIFY(cache.store(QStringLiteral("a"), thousand));
        // The short waits give each access a distinct time; accesses within the same clock tick
        // could not be ordered by last use.
        QTest::qWait(20);
        QVERIFY(cache.store(QStringLiteral("b"), thousand));
        QTest::qWait(20);
        QVERIFY(cache.read(QStringLiteral("a")));  // "a" is now the most recently used
        QTest::qWait(20);
        // The total would be 3000, so one picture has to go. "b" is now the one unused for
        // longest, although "a" was stored first.
        QVERIFY(cache.store(QStringLiteral("c"), thousand));
        QVERIFY(QFileInfo::exists(cache.pathFor(QStringLiteral("a"))));
        QVERIFY(!QFileInfo::exists(cache.pathFor(QStringLiteral("b"))));
        QVERIFY(QFileInfo::exists(cache.pathFor(QStringLiteral("c"))));

        QString error;
        // 3000 bytes exceed the whole cap. It is refused before anything is dropped, so "a" and
        // "c" are still there in the final count.
        QVERIFY(!cache.store(QStringLiteral("huge"), QByteArray(3000, 'y'), &error));
        QVERIFY(error.contains(QStringLiteral("too large")));
        QVERIFY(!QFileInfo::exists(cache.pathFor(QStringLiteral("huge"))));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // What the home screens are given as a picture source: assets stay assets, network pictures
    // go through the keyed cache, under the link when the item has no key.
    void pictureSources()
    {
        const QString link = QStringLiteral("https://zorv.studio/a.jpg?sig=1");
        const QString keyed = HomeImageProvider::sourceFor(link, QStringLiteral("k1"));
        QVERIFY(keyed.startsWith(QStringLiteral("image://homeimage/")));
        // Splitting at '/' puts the key at index 3, after "image:", an empty part and "homeimage".
        // Only the signature in the link differs, so both sources share one cache entry.
        QCOMPARE(HomeImageProvider::sourceFor(QStringLiteral("https://zorv.studio/a.jpg?sig=2"), QStringLiteral("k1")).section(u'/', 3, 3),
                 keyed.section(u'/', 3, 3));
        // Without a key the link serves as its own key, so a link whose signature changes is then
        // cached anew.
        QCOMPARE(HomeImageProvider::sourceFor(link, {}), HomeImageProvider::sourceFor(link, link));
        // The link inside the source must be encoded so that QUrl neither decodes nor re-encodes
        // it; otherwise the provider would receive a different address.
        QCOMPARE(QUrl(keyed).toString(), keyed);  // survives the trip through a QML url unchanged
    }
};

// Runs without a GUI application: the controller, the cache and the helpers used here are called
// directly and no window is opened.
QTEST_GUILESS_MAIN(TstHomeFeed)
#include "tst_home_feed.moc"
