// The cloud thumbnails and the cloud project sync over a scripted studio API and an in-memory
// registry: paging and its stop rules, rows added and updated (never removed), server times, the
// change of cloud user, and the thumbnail map's seeding and single-flight fetches.
#include "account/cloud_project_controller.h"
#include "account/cloud_project_sync.h"
#include "account/cloud_thumbnail_controller.h"
#include "core/preferences_store.h"
#include "test_profile.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// A signal that a coroutine can wait on. FakeCloud is a plain struct without signals of its own,
// so it holds one of these, and a test emits released() to let a held detail request go on.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void released();
};

// The studio API as the cloud side reads it: `total` projects in pages, details per id.
struct FakeCloud : CloudApi {
    int total = 0;
    QString accessToken = QStringLiteral("tok");
    // Each request is logged in the order it came, so the tests can count requests by the size of
    // the list as well as check which ids were asked for.
    QList<int> pagesAsked;
    QStringList detailsAsked;
    // An id with no entry here makes detailTask return nothing, which stands for a request that
    // failed.
    QHash<QString, Json> details;  // id -> body
    // While true, a detail request is logged and then waits for the gate. It is read when the
    // request runs, so set it before calling fetch.
    bool hold = false;
    Gate gate;
    // The default data the tests lean on: odd indexes have the type "360", so p0 is flat and p1 is
    // 360, and there is no "updated_at". A test may replace the function to change what the server
    // says between two runs.
    std::function<Json(int index)> project = [](int i) {
        Json p = Json::object();
        p["project_id"] = "p" + std::to_string(i);
        p["name"] = "Project " + std::to_string(i);
        p["type"] = i % 2 ? "360" : "DEFAULT";
        p["created_at"] = "2024-05-01 12:00:00";
        p["thumbnail_url"] = "https://cdn.example/p" + std::to_string(i) + ".png?sig=1";
        return p;
    };

    // Not owned: the test keeps the fake.
    std::shared_ptr<CloudApi> access() { return std::shared_ptr<CloudApi>(std::shared_ptr<CloudApi>(), this); }

    // An empty accessToken stands for a signed-out user and is handed on as no token at all, not
    // as an empty string.
    QCoro::Task<std::optional<QString>> token() override
    {
        const QString t = accessToken;
        if (t.isEmpty())
            co_return std::nullopt;
        co_return t;
    }
    // The token argument is dropped in both overrides, so the answers do not depend on which token
    // the caller sends.
    QCoro::Task<std::optional<Json>> fetchProjectPage(int page, QString) override { return pageTask(page); }
    QCoro::Task<std::optional<Json>> fetchProjectDetail(QString id, QString) override { return detailTask(std::move(id)); }

    QCoro::Task<std::optional<Json>> pageTask(int page)
    {
        pagesAsked << page;
        Json items = Json::array();
        // Pages count from 1 and hold 50 projects. With a total of 120, page 3 runs from index 100
        // to 119 and gives 20 items. For a page past the end the loop does not run, and the answer
        // is a valid body with an empty list, not a failure.
        for (int i = (page - 1) * 50; i < std::min(total, page * 50); ++i)
            items.push_back(project(i));
        Json body = Json::object();
        body["result"] = Json::object();
        body["result"]["items"] = items;
        co_return body;
    }

    // The id is taken by value because the coroutine may be suspended at the gate long after the
    // caller's string is gone.
    QCoro::Task<std::optional<Json>> detailTask(QString id)
    {
        // Logged before the wait, so a request that is still held already counts.
        detailsAsked << id;
        if (hold)
            co_await qCoro(&gate, &Gate::released);
        // Looked up after the wait, so a held request answers with what the map contains at the
        // time of its release.
        if (!details.contains(id))
            co_return std::nullopt;
        co_return details.value(id);
    }
};

// The registry in memory, recording what the sync asks of it.
struct FakeRegistry : CloudProjectRegistry {
    QList<CloudProjectRegistry::Row> rows;
    // Flags and dates are kept by row id beside the rows, since a Row is built here from just an
    // id and a path.
    QHash<qint64, bool> flags;
    QHash<qint64, std::pair<std::optional<QDateTime>, std::optional<QDateTime>>> dates;
    int loads = 0;
    int deletes = 0;
    // Ids start at 1, so in a fresh registry the first project added, p0, is found under id 1.
    qint64 nextId = 1;

    // Not owned: the test keeps the fake.
    std::shared_ptr<CloudProjectRegistry> access()
    {
        return std::shared_ptr<CloudProjectRegistry>(std::shared_ptr<CloudProjectRegistry>(), this);
    }

    QList<Row> cloudRows() const override { return rows; }
    // Adds without looking for the path among the existing rows, so a project added twice would
    // show up as an extra row in the size checks.
    QCoro::Task<std::optional<qint64>> addProject(QString, QString path, bool is360, std::optional<QDateTime> created,
                                                  std::optional<QDateTime> updated) override
    {
        const qint64 id = nextId++;
        rows.append({id, path});
        flags.insert(id, is360);
        dates.insert(id, {created, updated});
        co_return id;
    }
    QCoro::Task<bool> syncProject360Flag(qint64 id, bool is360) override
    {
        // True only when the stored value differs. An id without a stored flag reads as false, so
        // writing false to it reports no change.
        const bool changed = flags.value(id) != is360;
        flags.insert(id, is360);
        co_return changed;
    }
    QCoro::Task<bool> syncProjectDates(qint64 id, std::optional<QDateTime> created,
                                       std::optional<QDateTime> updated) override
    {
        // Both times are compared as one pair, so a change in either of them counts, and so does a
        // time appearing or going away.
        const bool changed = dates.value(id) != std::pair{created, updated};
        dates.insert(id, {created, updated});
        co_return changed;
    }
    // Only counts the calls. The rows stay as they are, which lets a test tell a reload from a
    // change of data.
    QCoro::Task<void> loadProjects() override
    {
        ++loads;
        co_return;
    }
    // Clears every row whatever its path, and returns how many there were. The deletes counter
    // goes up per call, even when there was nothing to remove.
    QCoro::Task<int> deleteCloudProjects() override
    {
        const int n = int(rows.size());
        rows.clear();
        ++deletes;
        co_return n;
    }
};

// Builds a detail answer in the shape result.thumbnail_url. A null pointer gives an explicit JSON
// null, so the key is present but without a URL.
Json detail(const char *url)
{
    Json body = Json::object();
    body["result"] = Json::object();
    body["result"]["thumbnail_url"] = url ? Json(url) : Json(nullptr);
    return body;
}

// The studio as a cloud page sees it: one origin, and thumbnail refreshes handed to the
// thumbnails under test (as the shell does).
class PageStudio : public CloudSession, public CloudStudio
{
public:
    PageStudio(QString origin, CloudThumbnailController *thumbnails) : _origin(std::move(origin)), _thumbnails(thumbnails) {}

    QCoro::Task<std::optional<QString>> token() override { co_return std::nullopt; }
    QCoro::Task<bool> refreshSession() override { co_return false; }
    QString origin() const override { return _origin; }
    QString language() const override { return {}; }
    bool openModelViewer(const QString &, const QString &) override { return false; }
    bool openRoute(const QString &, const QVariantMap &, bool) override { return false; }
    bool openExternal(const QUrl &) override { return false; }
    QCoro::Task<bool> showDialog(QString, QString) override { co_return false; }
    // The task from refreshFor is not awaited: the request runs on by itself, so the tests poll
    // for its effect instead of checking it straight away.
    void refreshThumbnail(const QString &projectId) override
    {
        if (_thumbnails)
            _thumbnails->refreshFor(projectId);
    }

private:
    QString _origin;
    // Becomes null by itself if the controller is destroyed first, and may be null from the start
    // when a test has no interest in thumbnails.
    QPointer<CloudThumbnailController> _thumbnails;
};

} // namespace

class TstCloudSync : public QObject
{
    Q_OBJECT

    TestProfile _profile;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<PreferencesStore> _prefs;
    // Shorthands for the objects owned below, set anew in init() and null before it has run.
    FakeCloud *_cloud = nullptr;
    FakeRegistry *_registry = nullptr;
    std::unique_ptr<FakeCloud> _ownCloud;
    std::unique_ptr<FakeRegistry> _ownRegistry;
    // Declared after the fakes so that it is destroyed before them: the API pointer it was given
    // does not keep the fake cloud alive.
    std::unique_ptr<CloudThumbnailController> _thumbs;

    // The result borrows the preferences, the fakes and the thumbnails, so it must not outlive the
    // test function that made it. Without a registry, that dependency is left at its default.
    CloudProjectSync makeSync(bool withRegistry = true)
    {
        CloudProjectSyncDependencies deps;
        deps.preferences = _prefs.get();
        deps.api = _cloud->access();
        deps.thumbnails = _thumbs.get();
        if (withRegistry)
            deps.registry = _registry->access();
        return CloudProjectSync(deps);
    }

private slots:
    // Qt Test calls this before each test function and each data row, so every counter starts at
    // zero and no rows carry over.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        // A file in a new directory, so a user marker or cache entry written by another test
        // cannot be found here.
        _prefs = std::make_unique<PreferencesStore>(_dir->filePath(QStringLiteral("prefs.ini")));
        _ownCloud = std::make_unique<FakeCloud>();
        _ownRegistry = std::make_unique<FakeRegistry>();
        _cloud = _ownCloud.get();
        _registry = _ownRegistry.get();
        // Must come after _cloud is set, because access() is called through it.
        _thumbs = std::make_unique<CloudThumbnailController>(_cloud->access());
    }

    void pagingStopsWhereItShould_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("added");
        // The third page has only 20 of 50 items, and a short page ends the run.
        QTest::addRow("120 in 50, 50, 20") << 120 << 3 << 120;
        // The second page is full, so the sync cannot know it was the last and has to ask once
        // more.
        QTest::addRow("exactly 100: a third, empty page") << 100 << 3 << 100;
        // 20 pages of 50 make 1000 projects; the remaining 30 are not requested.
        QTest::addRow("over 1000: the first 20 pages") << 1030 << 20 << 1000;
        QTest::addRow("none") << 0 << 1 << 0;
    }
    void pagingStopsWhereItShould()
    {
        QFETCH(int, total);
        QFETCH(int, requests);
        QFETCH(int, added);
        _cloud->total = total;
        CloudProjectSync sync = makeSync();
        QCOMPARE(QCoro::waitFor(sync.syncCloudProjects()), added);
        QCOMPARE(_cloud->pagesAsked.size(), requests);
        QCOMPARE(_registry->rows.size(), added);
        // Each default project carries a thumbnail URL, so the map grows by one entry per project.
        QCOMPARE(_thumbs->size(), added);
    }

    // Rows get the id path, the 360 flag and the server times; a second run with the same data
    // adds nothing and does not reload; a changed date reloads once; nothing is ever removed.
    void rowsAreAddedThenKept()
    {
        _cloud->total = 3;
        CloudProjectSync sync = makeSync();
        QCOMPARE(QCoro::waitFor(sync.syncCloudProjects()), 3);
        QCOMPARE(_registry->rows.at(1).path, QStringLiteral("cloud://p1"));
        QVERIFY(_registry->flags.value(_registry->rows.at(1).id));
        QVERIFY(!_registry->flags.value(_registry->rows.at(0).id));
        const auto stored = _registry->dates.value(1);
        QCOMPARE(stored.first, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        // Holds because the default project has no update time, see FakeCloud::project.
        QCOMPARE(stored.second, stored.first);  // no "updated_at": the created time
        // Adding rows does not by itself make the sync call loadProjects.
        QCOMPARE(_registry->loads, 0);

        QCOMPARE(QCoro::waitFor(sync.syncCloudProjects()), 0);
        QCOMPARE(_registry->loads, 0);

        // The new data has no "type" and only one project is served below. That is p0, whose flag
        // was already false, so the date is the one stored value that differs and accounts for the
        // single reload.
        _cloud->project = [](int i) {
            Json p = Json::object();
            p["project_id"] = "p" + std::to_string(i);
            p["name"] = "renamed";
            p["created_at"] = "2024-05-01 12:00:00";
            p["updated_at"] = "2024-06-01T08:00:00+09:00";
            return p;
        };
        _cloud->total = 1;  // the server lists fewer projects than the registry holds
        QCOMPARE(QCoro::waitFor(sync.syncCloudProjects()), 0);
        QCOMPARE(_registry->loads, 1);
        QCOMPARE(_registry->rows.size(), 3);
        // 08:00 at +09:00 is 23:00 UTC on the day before, hence 31 May.
        QCOMPARE(_registry->dates.value(1).second, QDateTime(QDate(2024, 5, 31), QTime(23, 0), Qt::UTC));
    }

    void withoutTokenOrRegistryNothingHappens()
    {
        _cloud->total = 5;
        _cloud->accessToken.clear();
        CloudProjectSync noToken = makeSync();
        QCOMPARE(QCoro::waitFor(noToken.syncCloudProjects()), 0);
        // Without a token the sync stops before the first page request.
        QVERIFY(_cloud->pagesAsked.isEmpty());
        _cloud->accessToken = QStringLiteral("tok");
        CloudProjectSync noRegistry = makeSync(/*withRegistry=*/false);
        QCOMPARE(QCoro::waitFor(noRegistry.syncCloudProjects()), 0);
        QCOMPARE(_thumbs->size(), 5);  // thumbnails are seeded all the same
    }

    void serverTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc");
        // The expected moment for each valid row: 21:00 at +09:00 is 12:00 UTC.
        const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
        QTest::addRow("blank separator, no zone: UTC") << "2024-05-01 12:00:00" << noon;
        QTest::addRow("offset with colon") << "2024-05-01T21:00:00+09:00" << noon;
        QTest::addRow("offset without colon") << "2024-05-01T21:00:00+0900" << noon;
        QTest::addRow("Z and padding") << "  2024-05-01T12:00:00Z " << noon;
        // An invalid QDateTime marks a text that must give no value; the test compares has_value()
        // with isValid().
        QTest::addRow("blank") << "   " << QDateTime();
        QTest::addRow("not a time") << "yesterday" << QDateTime();
    }
    void serverTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        const auto parsed = CloudProjectSync::parseServerTime(Json(toStd(text)));
        QCOMPARE(parsed.has_value(), utc.isValid());
        if (parsed) {
            // Compared in UTC so that the outcome does not depend on the time zone of the machine.
            // The next check requires the parsed value itself to be in local time.
            QCOMPARE(parsed->toUTC(), utc);
            QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        }
        // A JSON number is refused, not read as seconds since some epoch.
        QVERIFY(!CloudProjectSync::parseServerTime(Json(5)));
    }

    // Another user on this machine: the first user's rows, thumbnails and caches go at the next
    // guard run; the first run after an upgrade cleans once; without a user only the marker goes.
    void userGuardCleansOnAChangeOfUser()
    {
        CloudProjectSync sync = makeSync();
        _registry->rows = {{1, QStringLiteral("cloud://a")}};
        _thumbs->seedAll({{QStringLiteral("a"), QStringLiteral("https://x/a.png")}});
        _prefs->setString(QStringLiteral("cloud_download_cache_v1"), QStringLiteral("{\"f\":\"/tmp/f.ply\"}"));
        _prefs->setString(QStringLiteral("user_data"), QStringLiteral("{\"user_id\":\"u1\"}"));
        QCoro::waitFor(sync.enforceCloudUserGuard());  // no marker yet: cleans once
        QCOMPARE(_registry->deletes, 1);
        QCOMPARE(_thumbs->size(), 0);
        QVERIFY(!_prefs->contains(QStringLiteral("cloud_download_cache_v1")));
        QCOMPARE(_prefs->getString(QStringLiteral("last_cloud_user_id")), QStringLiteral("u1"));

        _registry->rows = {{2, QStringLiteral("cloud://b")}};
        QCoro::waitFor(sync.enforceCloudUserGuard());  // same user: nothing
        QCOMPARE(_registry->deletes, 1);
        QCOMPARE(_registry->rows.size(), 1);

        // The other accepted form: a different key and a number instead of text. The marker is
        // stored as the text "42", which differs from "u1", so the clean-up runs again.
        _prefs->setString(QStringLiteral("user_data"), QStringLiteral("{\"userId\":42}"));
        QCoro::waitFor(sync.enforceCloudUserGuard());
        QCOMPARE(_registry->deletes, 2);
        QCOMPARE(_prefs->getString(QStringLiteral("last_cloud_user_id")), QStringLiteral("42"));

        // User data that cannot be parsed counts as no user. The marker is removed, but the rows
        // are not deleted.
        _prefs->setString(QStringLiteral("user_data"), QStringLiteral("not json"));
        QCoro::waitFor(sync.enforceCloudUserGuard());
        QCOMPARE(_registry->deletes, 2);
        QVERIFY(!_prefs->contains(QStringLiteral("last_cloud_user_id")));
    }

    void seedingNotifiesOnlyOnChange()
    {
        QSignalSpy changed(_thumbs.get(), &CloudThumbnailController::thumbnailsChanged);
        const QString a = QStringLiteral("a");
        // Two new entries in one call give one signal, and the same URL seeded again gives none.
        // The entry for b records that the project has no thumbnail: hasEntry is true while urlFor
        // is empty, unlike an id that was not seeded.
        _thumbs->seedAll({{a, QStringLiteral("https://x/a.png?sig=1")}, {QStringLiteral("b"), std::nullopt}});
        _thumbs->seedAll({{a, QStringLiteral("https://x/a.png?sig=1")}});
        QCOMPARE(changed.count(), 1);
        _thumbs->seedAll({{a, QStringLiteral("https://x/a.png?sig=2")}});  // query differs: replaced
        QCOMPARE(changed.count(), 2);
        QCOMPARE(_thumbs->urlFor(a), QStringLiteral("https://x/a.png?sig=2"));
        QVERIFY(!_thumbs->urlFor(QStringLiteral("b")));
        QVERIFY(_thumbs->hasEntry(QStringLiteral("b")));
        QVERIFY(!_thumbs->urlFor(QStringLiteral("nobody")));
        _thumbs->seedAll({});
        QCOMPARE(changed.count(), 2);
    }

    void fetchComparesStableKeys()
    {
        const QString a = QStringLiteral("a");
        _thumbs->seedAll({{a, QStringLiteral("https://x/a.png?sig=1")}});
        // Created after the seeding, so the signal from that is not counted.
        QSignalSpy changed(_thumbs.get(), &CloudThumbnailController::thumbnailsChanged);
        // Only the query differs from the seeded URL. Unlike seedAll, fetch treats the two as the
        // same picture: the old URL stays and no signal is sent.
        _cloud->details.insert(a, detail("https://x/a.png?sig=9"));
        QCoro::waitFor(_thumbs->fetch(a));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(_thumbs->urlFor(a), QStringLiteral("https://x/a.png?sig=1"));

        _cloud->details.insert(a, detail("https://x/a2.png?sig=1"));
        QCoro::waitFor(_thumbs->fetch(a));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_thumbs->urlFor(a), QStringLiteral("https://x/a2.png?sig=1"));

        // An answer without "result" means that there is no thumbnail. The entry stays but loses
        // its URL, and that counts as a change.
        Json noResult = Json::object();
        noResult["status"] = 200;
        _cloud->details.insert(a, noResult);
        QCoro::waitFor(_thumbs->fetch(a));
        QCOMPARE(changed.count(), 2);
        QVERIFY(_thumbs->hasEntry(a) && !_thumbs->urlFor(a));
        QCoro::waitFor(_thumbs->fetch(a));  // none again: nothing changes
        QCOMPARE(changed.count(), 2);

        // A bad answer keeps the entry and is only logged.
        _cloud->details.insert(a, detail(nullptr));
        // A number is neither a URL nor null, so the answer cannot be used and must not wipe the
        // URL seeded next.
        _cloud->details[a]["result"]["thumbnail_url"] = 7;
        _thumbs->seedAll({{a, QStringLiteral("https://x/keep.png")}});
        QCoro::waitFor(_thumbs->fetch(a));
        QCOMPARE(_thumbs->urlFor(a), QStringLiteral("https://x/keep.png"));
        // The fetching mark has to go after a bad answer too, or later fetches of this id would be
        // skipped.
        QVERIFY(!_thumbs->isFetching(a));
    }

    void overlappingFetchesSendOneRequest()
    {
        const QString a = QStringLiteral("a");
        _cloud->details.insert(a, detail("https://x/new.png"));
        _cloud->hold = true;
        // The task starts at once and runs up to the gate, so the id is already marked as fetching
        // on the next line. The handle is kept to wait for the end later.
        auto first = _thumbs->fetch(a);
        QVERIFY(_thumbs->isFetching(a));
        QCoro::waitFor(_thumbs->refreshFor(a));  // completes at once
        _thumbs->seedAll({{a, QStringLiteral("https://x/seed.png")}});  // skipped while fetching
        QVERIFY(!_thumbs->hasEntry(a));
        // Resumes the held request. Only then does the map get an entry, and it comes from the
        // answer, not from the skipped seed.
        emit _cloud->gate.released();
        QCoro::waitFor(std::move(first));
        QCOMPARE(_cloud->detailsAsked.size(), 1);
        QCOMPARE(_thumbs->urlFor(a), QStringLiteral("https://x/new.png"));
        // Returns whether there was anything to clear, so the second call on the empty map gives
        // false.
        QVERIFY(_thumbs->clearAll());
        QVERIFY(!_thumbs->clearAll());

        // Released first, so that a request sent by mistake would fail the count below instead of
        // waiting for the gate forever.
        _cloud->hold = false;
        _cloud->accessToken.clear();
        QCoro::waitFor(_thumbs->fetch(a));
        QCOMPARE(_cloud->detailsAsked.size(), 1);  // no token: no request
    }

    void backAnswers_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("handled");
        QTest::addRow("true") << QVariant(true) << true;
        QTest::addRow("1") << QVariant(1) << true;
        QTest::addRow("text true") << QVariant(QStringLiteral("true")) << true;
        QTest::addRow("false") << QVariant(false) << false;
        QTest::addRow("0") << QVariant(0) << false;
        QTest::addRow("text false") << QVariant(QStringLiteral("false")) << false;
        // An invalid QVariant, as when the page gives no answer, counts as not handled.
        QTest::addRow("nothing") << QVariant() << false;
    }
    void backAnswers()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, handled);
        QCOMPARE(CloudProjectController::pageHandledBack(answer), handled);
    }

    void cloudPageAddresses_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QString>("url");
        QTest::addRow("id from the path") << "https://c.example" << QVariantMap{{"projectPath", "cloud://abc"}}
                                          << "https://c.example/projects/abc";
        // The slash at the end of the origin must not lead to a double slash before "projects".
        QTest::addRow("no arguments: the list") << "https://c.example/" << QVariantMap{} << "https://c.example/projects";
        // The blank becomes %20 and the slash %2F; a bare slash would split the id into two path
        // segments.
        QTest::addRow("id encoded") << "https://c.example" << QVariantMap{{"projectId", "a b/c"}}
                                    << "https://c.example/projects/a%20b%2Fc";
    }
    void cloudPageAddresses()
    {
        QFETCH(QString, origin);
        QFETCH(QVariantMap, arguments);
        QFETCH(QString, url);
        auto studio = std::make_shared<PageStudio>(origin, nullptr);
        CloudProjectDependencies deps;
        // One object plays both roles, as PageStudio implements both interfaces.
        deps.session = studio;
        deps.studio = studio;
        deps.bridge.preferences = _prefs.get();
        CloudProjectController controller(deps, arguments);
        controller.start();
        // Polled, since the address may not be set yet when start() returns. Fully encoded,
        // because the default form of toString() would decode the %20 again.
        QTRY_COMPARE(controller.pageUrl().toString(QUrl::FullyEncoded), url);
        QVERIFY(!controller.pageUrl().toString().contains(QStringLiteral("from=studio")));
    }

    // A switch to the shown project changes nothing; a switch to another refreshes the thumbnail
    // of the one shown before, and leaving refreshes the one shown last.
    void switchAndLeaveRefreshThumbnails()
    {
        // Declared before the dependencies and the controller, because the analytics callback
        // writes to it by reference and may be called as long as they live.
        QStringList events;
        auto studio = std::make_shared<PageStudio>(QStringLiteral("https://c.example"), _thumbs.get());
        CloudProjectDependencies deps;
        deps.session = studio;
        deps.studio = studio;
        deps.bridge.preferences = _prefs.get();
        deps.analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &p) {
            events << name + u' ' + p.value(QStringLiteral("project_id")).toString();
        };
        {
            // The inner block ends the controller's life before the last check: its destruction is
            // the leaving under test.
            CloudProjectController controller(deps, {{QStringLiteral("projectId"), QStringLiteral("p1")}});
            controller.switchProject(QStringLiteral("p1"), QStringLiteral("same"), QStringLiteral("cloud://p1"));
            QVERIFY(events.isEmpty());
            controller.switchProject(QStringLiteral("p2"), QStringLiteral("Other"), QStringLiteral("cloud://p2"));
            QCOMPARE(events, QStringList{QStringLiteral("cloud_project_open p2")});
            QCOMPARE(controller.title(), QStringLiteral("Other"));
            // No details are set for p1, so the fetch itself finds nothing, but the id is logged
            // all the same, and that is what is checked.
            QTRY_COMPARE(_cloud->detailsAsked, QStringList{QStringLiteral("p1")});
        }
        // p2 was the project shown last. The studio is held outside the block, so it is still
        // there to pass on the refresh when the controller goes.
        QTRY_COMPARE(_cloud->detailsAsked, (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
    }
};

// The include after it brings in the moc output, needed because the Q_OBJECT classes are defined
// in this source file and not in a header.
QTEST_MAIN(TstCloudSync)
#include "tst_cloud_sync.moc"
