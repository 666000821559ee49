/*
 * Drives a project library from the user's actions (create, import, remove, rename, install a
 * sample) and checks what each one leaves behind in the registry, on disk, in the signals and in
 * the analytics record. A Library puts the registry, the controller and a local store on a
 * temporary profile, so tests share no rows or folders. Actions are coroutines: QCoro::waitFor
 * runs the event loop until one ends and hands back its result, while the job objects report
 * running state and failures beside it. Signal spies must be attached before the action starts,
 * because a job can finish inside the call.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "loopback_store.h"
#include "project_library_fixture.h"
#include "project_session_doubles.h"
#include "projects/main_my_project_controller.h"
#include "test_profile.h"
#include "core/navigator.h"
#include "core/platform_paths.h"
#include "core/service_container.h"

using namespace zorv;
using Filter = MainMyProjectController::ProjectTypeFilter;

namespace {

// The times are plain seconds since the epoch, so a test can write small numbers such as 100 and
// 900 where only their order matters. Fields not set here keep the defaults of Project.
Project project(qint64 id, const QString &name, const QString &path, qint64 created, qint64 updated, bool is360 = false)
{
    Project p;
    p.id = id;
    p.name = name;
    p.path = path;
    p.createDate = QDateTime::fromSecsSinceEpoch(created);
    p.updateDate = QDateTime::fromSecsSinceEpoch(updated);
    p.is360Panorama = is360;
    return p;
}

// Reducing rows to their names keeps the order, so one QCOMPARE checks both which projects are
// present and how they are sorted, and a mismatch prints readable text.
QStringList names(const QList<Project> &list)
{
    QStringList out;
    for (const Project &p : list)
        out << p.name;
    return out;
}

// The studio API stand-in of these tests: answers one scripted response after a turn of the
// event loop, and counts the calls.
class FakeCloudApi : public CloudProjectApi
{
public:
    // The fields are, in order, status, message, parsed JSON result and the network failure flag.
    // The default is a success, so a test that cares only about guards or names need not script an
    // answer.
    Response next{200, {}, Json{{"project_id", "c-42"}}, false};
    QStringList calls;

    // The parameters are taken by value because the coroutine outlives the call expression:
    // references to a caller's temporaries would dangle after the first suspension.
    QCoro::Task<Response> createProject(QString name, QString type) override
    {
        // Recorded before the suspension, as "name|type", for example "Tower|360". A creation that
        // is refused before it reaches the API therefore leaves no entry, which the guard tests
        // count on.
        calls << name + QLatin1Char('|') + type;
        // Taken before the wait, so setting a new answer while this call is suspended affects
        // later calls only.
        const Response answer = next;
        // The timer lives in the coroutine frame and so survives the suspension. Even at zero
        // milliseconds its timeout needs the event loop, which means the caller gets control back
        // while the creation is still in progress; without it the double creation test would have
        // no overlap to check.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
        co_return answer;
    }
};

// One library on a temporary profile: the registry file, the controller and a store.
struct Library : test::LibraryServices {
    // "name" or "name {key=value}" per analytics event; "screen:" and the screen for a view.
    QStringList events;
    ServiceContainer services;
    Navigator navigator;
    // The queue's answers; none until a test sets them.
    std::shared_ptr<test::LibraryQueueStub> queue = std::make_shared<test::LibraryQueueStub>();
    // Members are built in declaration order after the base class, so the navigator, the queue and
    // the events list must stay above this line: the initializer uses the first two, and the
    // analytics callback made here writes to the third.
    MainMyProjectController controller{&registry, &navigator, &samples, recordingAnalytics(), {queue, {}}};
    // Route and arguments of each openRequested signal, in order of arrival. An empty list is how
    // a test shows that nothing was opened.
    QList<std::pair<QString, QVariantMap>> opened;

    // Each event goes to both services; the Amplitude side is recorded, once per event.
    Analytics recordingAnalytics()
    {
        Analytics analytics;
        analytics.amplitudeEvent = [this](const QString &name, const QVariantMap &properties) {
            QString line = name;
            // QVariantMap iterates in key order, so the recorded line does not depend on the order
            // in which properties were inserted. Properties b=2 and a=1 give "name {a=1} {b=2}".
            for (auto it = properties.begin(); it != properties.end(); ++it)
                line += QStringLiteral(" {%1=%2}").arg(it.key(), it.value().toString());
            events << line;
        };
        return analytics;
    }

    Library()
    {
        // Screen views go into the same list as the events, so a test can also check their order
        // relative to each other.
        navigator.setScreenViewSink([this](const QString &screen) { events << QStringLiteral("screen:") + screen; });
        QObject::connect(&controller, &MainMyProjectController::openRequested, &controller,
                         [this](const QString &route, const QVariantMap &args) { opened.append({route, args}); });
        // Reports success without opening anything, so a test that clicks a link does not start a
        // browser.
        controller.setUrlOpener([](const QUrl &) { return true; });
    }
    QString product() const { return database.productFolder(); }
    // Registers a row directly, past the controller's checks on names and folders. Tests use it to
    // set up paths that the create and import actions would refuse, such as "/p/local", and keep
    // the returned id for later calls.
    qint64 add(const QString &name, const QString &path, bool is360 = false)
    {
        ProjectDatabaseController::AddOptions options;
        options.is360Panorama = is360;
        return QCoro::waitFor(registry.addProject(name, path, options)).value.value();
    }
};

} // namespace

// Qt Test runs the private slots as test functions in the order of declaration. A slot with the
// suffix _data is not a test itself: it fills the table for its namesake, which then runs once per
// row, with its local objects built anew each time.
class TestProjectLibrary : public QObject
{
    Q_OBJECT

private slots:
    void filterAndSort_data();
    void filterAndSort();
    void emptyTextFollowsFilterAndSearch();
    void createProject_data();
    void createProject();
    void createProjectRefusesExistingAndFiles();
    void doubleCreateIsGuarded();
    void importProject();
    void cloudProject_data();
    void cloudProject();
    void cloudCreationIsGuardedAndChecksNames();
    void removalReleasesQueueOnlyOnConfirmation();
    void deleteProjectFiles();
    void renameProject();
    void sampleActions();
    void sampleInstall();
    void sampleInstallFailureLeavesNoTarget();
    void analyticsEvents();
    void sampleStatusText_data();
    void sampleStatusText();
};

// The column names must match the QFETCH names in filterAndSort, and each value streamed into a
// row must have exactly the type of its column, since the table is checked only at run time. The
// expected lists refer to the five projects built there.
void TestProjectLibrary::filterAndSort_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("expected");
    const auto all = QStringList{};
    // By update time, newest first: beta 1000, Alpha two 900, cloud 360 800, Cloud flat 700, gamma
    // 100.
    QTest::addRow("most recent by modification") << int(Filter::All) << QString() << QStringLiteral("Most Recent")
                                                 << QStringList{"beta", "Alpha two", "cloud 360", "Cloud flat", "gamma"};
    // By creation time, oldest first: gamma 100, Alpha two 200, beta 300, Cloud flat 400, cloud
    // 360 500.
    QTest::addRow("oldest by creation") << int(Filter::All) << QString() << QStringLiteral("Oldest")
                                        << QStringList{"gamma", "Alpha two", "beta", "Cloud flat", "cloud 360"};
    // "cloud 360" precedes "Cloud flat" because, with case ignored, they first differ at "3" and
    // "f". Comparing character codes would put "Cloud flat" ahead of "beta".
    QTest::addRow("abc ignores case") << int(Filter::All) << QString() << QStringLiteral("ABC")
                                      << QStringList{"Alpha two", "beta", "cloud 360", "Cloud flat", "gamma"};
    QTest::addRow("unknown order keeps registry order") << int(Filter::All) << QString() << QStringLiteral("?")
                                                        << QStringList{"Alpha two", "beta", "gamma", "cloud 360", "Cloud flat"};
    // Standard means not 360, wherever the project lives: the flat cloud project stays in, while
    // gamma and cloud 360 drop out.
    QTest::addRow("standard keeps flat cloud") << int(Filter::Standard) << QString() << QStringLiteral("ABC")
                                               << QStringList{"Alpha two", "beta", "Cloud flat"};
    QTest::addRow("360 keeps 360 cloud") << int(Filter::Panorama360) << QString() << QStringLiteral("ABC")
                                         << QStringList{"cloud 360", "gamma"};
    QTest::addRow("cloud") << int(Filter::Cloud) << QString() << QStringLiteral("ABC") << QStringList{"cloud 360", "Cloud flat"};
    QTest::addRow("search any case") << int(Filter::All) << QStringLiteral("CLOUD") << QStringLiteral("ABC")
                                     << QStringList{"cloud 360", "Cloud flat"};
    // A single space matches the three names that contain one. If the query were trimmed it would
    // become empty and let beta and gamma through too.
    QTest::addRow("search of one space is not trimmed") << int(Filter::All) << QStringLiteral(" ") << QStringLiteral("ABC")
                                                       << QStringList{"Alpha two", "cloud 360", "Cloud flat"};
    // Both conditions have to hold: the cloud filter leaves two projects, and the text "360" then
    // leaves one.
    QTest::addRow("search and filter") << int(Filter::Cloud) << QStringLiteral("360") << QStringLiteral("ABC")
                                       << QStringList{"cloud 360"};
}

void TestProjectLibrary::filterAndSort()
{
    // The filter travels through the table as an int and is cast back below, so the enum need not
    // be known to Qt's meta-type system.
    QFETCH(int, filter);
    QFETCH(QString, query);
    QFETCH(QString, order);
    QFETCH(QStringList, expected);
    const QList<Project> registry{
        project(1, QStringLiteral("Alpha two"), QStringLiteral("/p/a"), 200, 900),
        project(2, QStringLiteral("beta"), QStringLiteral("/p/b"), 300, 1000),
        project(3, QStringLiteral("gamma"), QStringLiteral("/p/g"), 100, 100, true),
        project(4, QStringLiteral("cloud 360"), QStringLiteral("cloud://x"), 500, 800, true),
        project(5, QStringLiteral("Cloud flat"), QStringLiteral("cloud://y"), 400, 700),
    };
    QCOMPARE(names(MainMyProjectController::filterAndSort(registry, Filter(filter), query, order)), expected);
}

// The text depends on why the list is empty, and the reasons have a rank: a search text wins over
// a type filter, which wins over an empty registry. With anything to show, the text is empty.
void TestProjectLibrary::emptyTextFollowsFilterAndSearch()
{
    Library lib;
    QCOMPARE(lib.controller.emptyText(), QStringLiteral("No projects yet."));  // before the first load
    // No reload is asked for after this call: the controller has to follow the registry's change
    // by itself for the next two checks to hold.
    lib.add(QStringLiteral("local"), QStringLiteral("/p/l"));
    QVERIFY(lib.controller.emptyText().isEmpty());
    QCOMPARE(lib.controller.projects()->count(), 1);
    lib.controller.setTypeFilter(Filter::Cloud);
    QCOMPARE(lib.controller.emptyText(), QStringLiteral("No projects of this kind."));
    // The cloud filter from the step above is still set, so both reasons apply here and the search
    // message must be the one shown.
    lib.controller.setSearchQuery(QStringLiteral("zz"));
    QCOMPARE(lib.controller.emptyText(), QStringLiteral("No projects match \"zz\"."));
    // An empty sort order falls back to the default instead of being stored as it is.
    lib.controller.setSortOrder(QString());
    QCOMPARE(lib.controller.sortOrder(), QStringLiteral("Most Recent"));
}

// A row with an error expects a refusal and leaves the folder empty. The folder column holds the
// name on disk, which can differ from the project's name in the registry.
void TestProjectLibrary::createProject_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("is360");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QString>("folder");  // empty: refused
    QTest::addColumn<QString>("error");
    // The outer spaces are trimmed and each inner space becomes an underscore, without merging: "
    // my  scan " gives the folder "my__scan". The registered name keeps its two inner spaces, "my
    // scan".
    QTest::addRow("two words with outer spaces") << QStringLiteral("  my  scan ") << false << true << QStringLiteral("my__scan") << QString();
    QTest::addRow("360 on v2") << QStringLiteral("pano") << true << false << QStringLiteral("pano") << QString();
    QTest::addRow("360 on v1") << QStringLiteral("pano") << true << true << QStringLiteral("pano") << QString();
    QTest::addRow("only spaces") << QStringLiteral("   ") << false << false << QString() << QStringLiteral("Please enter a project name.");
    // The slashes are dropped and the dots stay, so "../../evil" becomes "....evil", one ordinary
    // folder inside the product folder and not a way out of it.
    QTest::addRow("path escape is one folder") << QStringLiteral("../../evil") << false << false << QStringLiteral("....evil") << QString();
    // Here nothing but the dots is left, and ".." would mean the parent folder, so the name is
    // refused rather than changed.
    QTest::addRow("dot dot refused") << QStringLiteral("..") << false << false << QString() << QStringLiteral("This name cannot be used as a folder name.");
    // NUL is a reserved device name on Windows and cannot serve as a folder there.
    QTest::addRow("device name refused") << QStringLiteral("NUL") << false << false << QString() << QStringLiteral("This name cannot be used as a folder name.");
}

// Runs each row through the whole creation and checks both outcomes: a refusal must leave no row
// and no folder, a success must leave the folder, its metadata file, one row and one request to
// open it.
void TestProjectLibrary::createProject()
{
    QFETCH(QString, typed);
    QFETCH(bool, is360);
    QFETCH(bool, legacy);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    Library lib;
    QSignalSpy finished(lib.controller.createJob(), &JobState::finished);
    QSignalSpy created(&lib.controller, &MainMyProjectController::newProjectCreated);
    const bool ok = QCoro::waitFor(lib.controller.createProjectTask(typed, is360, legacy));
    QCOMPARE(ok, error.isEmpty());
    QVERIFY(!lib.controller.createJob()->running());
    // The job ends exactly once on either path, so a screen waiting on this signal is released
    // after a refusal as well.
    QCOMPARE(finished.count(), 1);
    const QStringList failed = test::failureMessages(finished);
    if (!ok) {
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first(), error);
        QCOMPARE(lib.controller.createJob()->errorText(), error);
        QCOMPARE(lib.registry.count(), 0);
        // The filter omits QDir::Hidden, so dot folders on Unix do not count as leftovers. A
        // product folder that does not exist also gives an empty list.
        QCOMPARE(QDir(lib.product()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    const QString path = lib.product() + QLatin1Char('/') + folder;
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/.project_metadata.json")));
    QCOMPARE(created.count(), 1);
    QCOMPARE(lib.registry.count(), 1);
    const Project row = lib.registry.projects().first();
    QCOMPARE(row.name, typed.trimmed());
    QCOMPARE(row.path, path);
    QCOMPARE(row.is360Panorama, is360);
    // The V2 flag needs both a 360 project and a non-legacy choice. A 360 project with legacy set
    // is stored as 360 without V2, and a flat one never gets the flag.
    QCOMPARE(row.is360V2Pipeline, is360 && !legacy);
    QCOMPARE(lib.opened.size(), 1);
    QCOMPARE(lib.opened.first().first, QStringLiteral("/project"));
    // The id in the arguments has to be the one the registry assigned, so the project screen opens
    // the row just written.
    QCOMPARE(lib.opened.first().second.value(QStringLiteral("projectId")).toLongLong(), row.id);
    QCOMPARE(lib.opened.first().second.value(QStringLiteral("projectName")).toString(), typed.trimmed());
    QCOMPARE(lib.opened.first().second.value(QStringLiteral("is360V2Pipeline")).toBool(), is360 && !legacy);
}

// Covers two obstacles on disk with nothing in the registry: a folder of the same name, which has
// its own message, and a plain file standing where the folder should go.
void TestProjectLibrary::createProjectRefusesExistingAndFiles()
{
    Library lib;
    QSignalSpy finished(lib.controller.createJob(), &JobState::finished);
    QDir().mkpath(lib.product() + QStringLiteral("/taken"));
    QVERIFY(!QCoro::waitFor(lib.controller.createProjectTask(QStringLiteral("taken"), false, false)));
    QCOMPARE(test::failureMessages(finished).last(), QStringLiteral("A project with this name already exists."));

    // "a file" maps to the folder name "a_file", so this file occupies the very path the creation
    // needs. Only the start of the message is compared below; the detail after the colon is left
    // open.
    QVERIFY(test::writeFile(lib.product() + QStringLiteral("/a_file"), "x"));
    QVERIFY(!QCoro::waitFor(lib.controller.createProjectTask(QStringLiteral("a file"), false, false)));
    QVERIFY(test::failureMessages(finished).last().startsWith(QStringLiteral("The project could not be created: ")));
    QCOMPARE(lib.registry.count(), 0);
}

// Two creations of the same name overlap, and just the first may succeed. The later part checks
// that registered paths are compared by the place they name and not as text.
void TestProjectLibrary::doubleCreateIsGuarded()
{
    Library lib;
    // The second press comes as the first creation starts running. One made after the call could
    // come too late: the registry's worker may finish the row before the creation awaits it, and
    // the creation then ends within the call.
    JobState *job = lib.controller.createJob();
    // Kept outside the lambda so the task can be awaited after the signal handler has returned.
    // The optional also serves as a once-only flag, as runningChanged fires again when the job
    // ends.
    std::optional<QCoro::Task<bool>> second;
    QObject::connect(job, &JobState::runningChanged, job, [&] {
        if (job->running() && !second)
            second.emplace(lib.controller.createProjectTask(QStringLiteral("twice"), false, false));
    });
    // QCoro tasks start at once and run until their first suspension, so the job turns to running,
    // and the handler above makes its second call, before this line returns.
    auto first = lib.controller.createProjectTask(QStringLiteral("twice"), false, false);
    // Shows that the handler did run; without this check the dereference on the next line could
    // hit an empty optional.
    QVERIFY(second);
    // The refused task is awaited before the first one. Tasks can only be moved, hence the
    // std::move.
    QVERIFY(!QCoro::waitFor(std::move(*second)));
    QVERIFY(QCoro::waitFor(std::move(first)));
    QCOMPARE(lib.registry.count(), 1);

    // A registered row under another written form of the folder blocks a new one too.
    QVERIFY(QDir().rmdir(lib.product() + QStringLiteral("/twice")) || QFile::remove(lib.product() + QStringLiteral("/twice/.project_metadata.json")));
    QDir().rmdir(lib.product() + QStringLiteral("/twice"));
    lib.add(QStringLiteral("other"), lib.product() + QStringLiteral("/./again/"));
    // "/./again/" and "/again" differ as text but name the same folder, so the creation is
    // refused. The two rows that remain are "twice" and "other".
    QVERIFY(!QCoro::waitFor(lib.controller.createProjectTask(QStringLiteral("again"), false, false)));
    QCOMPARE(lib.registry.count(), 2);
}

// Follows one folder through three stages: refused without a metadata file, registered once it has
// one, and opened instead of registered again when it is reached by another path.
void TestProjectLibrary::importProject()
{
    Library lib;
    const QString folder = lib.profile.path(QStringLiteral("shots/Garden Scan"));
    QDir().mkpath(folder);
    QSignalSpy invalid(&lib.controller, &MainMyProjectController::importInvalid);
    QSignalSpy bars(&lib.controller, &MainMyProjectController::infoBar);
    QSignalSpy added(lib.controller.importJob(), &JobState::finished);
    QVERIFY(!QCoro::waitFor(lib.controller.importProjectTask(folder)));
    QCOMPARE(invalid.count(), 1);
    QCOMPARE(lib.registry.count(), 0);
    QCOMPARE(added.count(), 0);  // a folder that is no project is refused before any job runs

    // The metadata holds no name and no 360 information, so the row's name must come from the
    // folder, "Garden Scan", and both 360 flags must be false.
    QVERIFY(test::writeFile(folder + QStringLiteral("/.project_metadata.json"), "{\"x\":1}"));
    QVERIFY(QCoro::waitFor(lib.controller.importProjectTask(folder)));
    QCOMPARE(lib.registry.count(), 1);
    QCOMPARE(added.count(), 1);
    QVERIFY(added.last().first().value<JobOutcome>().ok);
    QVERIFY(!lib.controller.importJob()->running());
    const Project row = lib.registry.projects().first();
    QCOMPARE(row.name, QStringLiteral("Garden Scan"));
    QVERIFY(!row.is360Panorama && !row.is360V2Pipeline);
    QCOMPARE(bars.last().at(1).toString(), QStringLiteral("Project added"));

    // The same folder under another written form (a link, a trailing slash) opens the row.
    QCoro::waitFor(lib.registry.syncProject360Flag(row.id, true));
    // "alias" links to "shots", so "alias/Garden Scan/" is the folder imported above. A comparison
    // of the path texts would miss this and add a second row.
    QVERIFY(QFile::link(lib.profile.path(QStringLiteral("shots")), lib.profile.path(QStringLiteral("alias"))));
    QVERIFY(QCoro::waitFor(lib.controller.importProjectTask(lib.profile.path(QStringLiteral("alias/Garden Scan/")))));
    QCOMPARE(lib.registry.count(), 1);
    const QVariantMap args = lib.opened.last().second;
    QCOMPARE(args.value(QStringLiteral("projectId")).toLongLong(), row.id);
    // The flag was switched on in the registry after the import and appears nowhere in the folder,
    // so seeing it here proves that the arguments come from the existing row.
    QVERIFY(args.value(QStringLiteral("is360Panorama")).toBool());
    QCOMPARE(args.value(QStringLiteral("projectName")).toString(), QStringLiteral("Garden Scan"));
}

// Each row is one scripted API answer. A success status is not enough on its own: the answer also
// has to carry a usable project_id.
void TestProjectLibrary::cloudProject_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("result");  // JSON text, empty for none
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("error");   // empty: created
    QTest::addRow("created") << 201 << QString() << QStringLiteral("{\"project_id\":\"c-42\"}") << false << QString();
    QTest::addRow("numeric id") << 200 << QString() << QStringLiteral("{\"project_id\":77}") << false << QString();
    // Message and status are joined as "message (status)", which gives "no_auth_token (401)".
    QTest::addRow("no token") << 401 << QStringLiteral("no_auth_token") << QString() << false
                              << QStringLiteral("The project could not be created: no_auth_token (401)");
    // The network flag decides the text here: neither "offline" nor the status -1 reaches the
    // user.
    QTest::addRow("network") << -1 << QStringLiteral("offline") << QString() << true
                             << QStringLiteral("The project could not be created: The network is not reachable.");
    QTest::addRow("missing id") << 200 << QString() << QStringLiteral("{\"other\":1}") << false
                                << QStringLiteral("The project could not be created: missing project_id");
    QTest::addRow("empty id") << 200 << QString() << QStringLiteral("{\"project_id\":\"\"}") << false
                              << QStringLiteral("The project could not be created: missing project_id");
}

// Checks that every answer ends the job once, and that a failed one registers nothing.
void TestProjectLibrary::cloudProject()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, result);
    QFETCH(bool, network);
    QFETCH(QString, error);
    Library lib;
    FakeCloudApi api;
    // An empty text stands for an answer without a body and is passed as no value, which is not
    // the same as a parsed but empty JSON object.
    api.next = {status, message, result.isEmpty() ? std::nullopt : parseJson(result.toUtf8()), network};
    lib.controller.setCloudApi(&api);
    QSignalSpy finished(lib.controller.cloudCreateJob(), &JobState::finished);
    const bool ok = QCoro::waitFor(lib.controller.createCloudProjectTask(QStringLiteral(" Tower "), true));
    QVERIFY(!lib.controller.cloudCreateJob()->running());
    // The name is trimmed before it is sent, and the 360 choice becomes the type "360". The single
    // entry also shows that a failed call is not repeated.
    QCOMPARE(api.calls, QStringList{QStringLiteral("Tower|360")});
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(finished.count(), 1);
    if (!ok) {
        QCOMPARE(test::failureMessages(finished).first(), error);
        QCOMPARE(lib.registry.count(), 0);
        return;
    }
    const Project row = lib.registry.projects().first();
    // The table has no column for the id, so both ids of the success rows are accepted.
    QVERIFY(row.path == QStringLiteral("cloud://c-42") || row.path == QStringLiteral("cloud://77"));
    QCOMPARE(row.name, QStringLiteral("Tower"));
    QVERIFY(row.is360Panorama && !row.is360V2Pipeline);
    QVERIFY(lib.opened.isEmpty());  // a cloud project is not opened after its creation
}

void TestProjectLibrary::cloudCreationIsGuardedAndChecksNames()
{
    Library lib;
    FakeCloudApi api;
    lib.controller.setCloudApi(&api);
    lib.add(QStringLiteral("Local twin"), QStringLiteral("/p/local"));
    // This task is suspended on the fake's timer when the call returns. No event loop runs between
    // the two calls, so the second one must find the job still running.
    auto first = lib.controller.createCloudProjectTask(QStringLiteral("Local twin"), false);
    QVERIFY(!QCoro::waitFor(lib.controller.createCloudProjectTask(QStringLiteral("Local twin"), false)));
    QVERIFY(QCoro::waitFor(std::move(first)));  // a local project of the same name does not count
    // One entry for two calls: the refused creation never reached the API. A flat project is sent
    // with the type "DEFAULT".
    QCOMPARE(api.calls, QStringList{QStringLiteral("Local twin|DEFAULT")});

    QSignalSpy finished(lib.controller.cloudCreateJob(), &JobState::finished);
    // Now a cloud project of that name is registered, so the same request is refused, and the
    // unchanged call count shows that this happens before the API is asked.
    QVERIFY(!QCoro::waitFor(lib.controller.createCloudProjectTask(QStringLiteral("Local twin"), false)));
    QCOMPARE(test::failureMessages(finished).last(), QStringLiteral("A project with this name already exists."));
    QCOMPARE(api.calls.size(), 1);
}

// The queue stub reports one project as queued and one as running. A queued project can be removed
// and is then released from the queue; a running one is refused and keeps its row.
void TestProjectLibrary::removalReleasesQueueOnlyOnConfirmation()
{
    Library lib;
    const qint64 queued = lib.add(QStringLiteral("queued"), QStringLiteral("/p/queued"));
    const qint64 running = lib.add(QStringLiteral("running"), QStringLiteral("/p/running"));
    // A reference, so the checks below see the stub's current list and not a copy from the start
    // of the test.
    const QStringList &released = lib.queue->released;
    lib.queue->state = [](const QString &path) {
        if (path.endsWith(QLatin1String("queued")))
            return MainMyProjectController::QueueState::Queued;
        if (path.endsWith(QLatin1String("running")))
            return MainMyProjectController::QueueState::Running;
        return MainMyProjectController::QueueState::None;
    };

    // Asking (and then cancelling the dialogs) releases nothing.
    QCOMPARE(lib.controller.removalCheck(queued).value(QStringLiteral("state")).toString(), QStringLiteral("queued"));
    QCOMPARE(lib.controller.removalCheck(running).value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    QVERIFY(released.isEmpty());

    QSignalSpy refused(&lib.controller, &MainMyProjectController::removalFailed);
    // The refusal has to be reported through removalFailed as well as by the result, and both rows
    // must still be there afterwards.
    QVERIFY(!QCoro::waitFor(lib.controller.removeTask(running, false)));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(lib.registry.count(), 2);

    QVERIFY(QCoro::waitFor(lib.controller.removeTask(queued, false)));
    // The queue is released by the project's path, not by its id.
    QCOMPARE(released, QStringList{QStringLiteral("/p/queued")});
    QCOMPARE(lib.registry.count(), 1);
}

// The second argument of removeTask chooses between deleting the files (true) and only dropping
// the row (false). Files are deleted just when the folder holds the project metadata file; the row
// goes in all three cases here.
void TestProjectLibrary::deleteProjectFiles()
{
    Library lib;
    QSignalSpy bars(&lib.controller, &MainMyProjectController::infoBar);
    const QString good = lib.product() + QStringLiteral("/good");
    // This file marks the folder as a project. The image deeper down shows that the deletion takes
    // the whole tree, not only an empty folder.
    QVERIFY(test::writeFile(good + QStringLiteral("/.project_metadata.json"), "{}"));
    QVERIFY(test::writeFile(good + QStringLiteral("/colmap/input/input1/a.jpg"), "a"));
    QVERIFY(QCoro::waitFor(lib.controller.removeTask(lib.add(QStringLiteral("good"), good), true)));
    QVERIFY(!QFileInfo::exists(good));
    // The bar has the "warning" level even though the deletion succeeded. Its arguments are the
    // level first, then the title.
    QCOMPARE(bars.last().at(0).toString(), QStringLiteral("warning"));
    QCOMPARE(bars.last().at(1).toString(), QStringLiteral("Project files deleted"));

    // A registry row that points at a folder that is no project: the row goes, the folder
    // stays, and the screen shows an error instead of the success bar.
    const QString documents = lib.profile.path(QStringLiteral("home/Documents"));
    QVERIFY(test::writeFile(documents + QStringLiteral("/letter.txt"), "keep"));
    // The result is false although the row is removed, so a caller must not read false as "nothing
    // changed".
    QVERIFY(!QCoro::waitFor(lib.controller.removeTask(lib.add(QStringLiteral("docs"), documents), true)));
    QVERIFY(QFileInfo::exists(documents + QStringLiteral("/letter.txt")));
    QCOMPARE(bars.last().at(0).toString(), QStringLiteral("error"));
    QCOMPARE(lib.registry.count(), 0);

    // Remove from list keeps the folder.
    const QString kept = lib.product() + QStringLiteral("/kept");
    QVERIFY(test::writeFile(kept + QStringLiteral("/.project_metadata.json"), "{}"));
    QVERIFY(QCoro::waitFor(lib.controller.removeTask(lib.add(QStringLiteral("kept"), kept), false)));
    QVERIFY(QFileInfo::exists(kept + QStringLiteral("/.project_metadata.json")));
}

// The new name is trimmed before it is stored. A name of spaces only is refused, and so is id + 1,
// which matches no row because just one was added.
void TestProjectLibrary::renameProject()
{
    Library lib;
    const qint64 id = lib.add(QStringLiteral("old"), QStringLiteral("/p/old"));
    QVERIFY(QCoro::waitFor(lib.controller.renameProjectTask(id, QStringLiteral("  new name "))));
    QCOMPARE(lib.registry.projects().first().name, QStringLiteral("new name"));
    QVERIFY(!QCoro::waitFor(lib.controller.renameProjectTask(id, QStringLiteral("   "))));
    QVERIFY(!QCoro::waitFor(lib.controller.renameProjectTask(id + 1, QStringLiteral("x"))));
}

// A sample counts as present when its target folder exists or when a row has exactly its name;
// otherwise the action is "download". Opening an existing sample needs a row, so a bare folder
// opens nothing.
void TestProjectLibrary::sampleActions()
{
    Library lib;
    QCoro::waitFor(lib.controller.startTask());
    // startTask may return while the sample list is still loading, so the test keeps the event
    // loop running until that job stops. Before then the row count and the indexes below cannot be
    // relied on.
    QTRY_VERIFY(!lib.controller.sampleListJob()->running());
    QCOMPARE(lib.controller.samples()->rowCount(), 5);
    QCOMPARE(lib.controller.sampleAction(0).value(QStringLiteral("action")).toString(), QStringLiteral("download"));

    // The target folder exists but is not registered: "exists", and opening it opens nothing.
    QDir().mkpath(lib.product() + QStringLiteral("/Vintage_Post_Office_Halloween"));
    QCOMPARE(lib.controller.sampleAction(0).value(QStringLiteral("action")).toString(), QStringLiteral("exists"));
    lib.controller.openExistingSample(0);
    QVERIFY(lib.opened.isEmpty());

    // Registered elsewhere under exactly the sample's name: opens that row; another case does not match.
    lib.add(QStringLiteral("museum"), QStringLiteral("/p/m"));
    QCOMPARE(lib.controller.sampleAction(3).value(QStringLiteral("action")).toString(), QStringLiteral("download"));
    const qint64 id = lib.add(QStringLiteral("Museum"), QStringLiteral("/elsewhere/museum"));
    QCOMPARE(lib.controller.sampleAction(3).value(QStringLiteral("action")).toString(), QStringLiteral("exists"));
    lib.controller.openExistingSample(3);
    QCOMPARE(lib.opened.size(), 1);
    // Both "museum" and "Museum" are registered by now; the id proves that the exact match was
    // opened.
    QCOMPARE(lib.opened.first().second.value(QStringLiteral("projectId")).toLongLong(), id);
    QCOMPARE(lib.opened.first().second.value(QStringLiteral("projectPath")).toString(), QStringLiteral("/elsewhere/museum"));
}

// Follows a sample from the served archive to its registered, opened project, and checks that no
// partial or temporary folder stays behind.
void TestProjectLibrary::sampleInstall()
{
    Library lib;
    // The store answers by path, so this has to be in place before the install asks for it. The
    // images sit in a folder "jar" inside the archive.
    lib.store.put(QStringLiteral("/zorv_windows_install/Sample_Hangari.zip"),
                  {200, test::makeZip({{QStringLiteral("jar/1.jpg"), "1"}, {QStringLiteral("jar/2.jpg"), "2"}})});
    QCoro::waitFor(lib.controller.startTask());
    QTRY_VERIFY(!lib.controller.sampleListJob()->running());
    QSignalSpy state(lib.controller.sampleJob(), &JobState::progressChanged);
    QSignalSpy finished(lib.controller.sampleJob(), &JobState::finished);
    QVERIFY(QCoro::waitFor(lib.controller.installSampleTask(4)));
    QVERIFY(!lib.controller.sampleJob()->running());
    // A lower bound only: progress has to be reported in several steps, but their exact number is
    // not part of the contract.
    QVERIFY(state.count() > 5);
    QCOMPARE(finished.count(), 1);
    QVERIFY(finished.first().first().value<JobOutcome>().ok);
    QCOMPARE(lib.controller.sampleJob()->progress(), 1.0);

    const QString target = lib.product() + QStringLiteral("/Hangari");
    // "jar/2.jpg" lands directly in input1, so the archive's own top folder is dropped on the way.
    QCOMPARE(test::readFile(target + QStringLiteral("/colmap/input/input1/2.jpg")), QByteArray("2"));
    const std::optional<Json> metadata = readJsonFile(target + QStringLiteral("/.project_metadata.json"));
    QVERIFY(metadata.has_value());
    QCOMPARE(QString::fromStdString((*metadata)["projectName"].get<std::string>()), QStringLiteral("Hangari"));
    QVERIFY((*metadata)["isSampleProject"].get<bool>());
    QCOMPARE(lib.registry.count(), 1);
    QCOMPARE(lib.registry.projects().first().path, target);
    QCOMPARE(lib.opened.last().second.value(QStringLiteral("projectPath")).toString(), target);
    // QDir::Hidden is required here: names with a leading dot are hidden on Unix, and without the
    // flag a leftover would go unnoticed.
    QCOMPARE(QDir(lib.product()).entryList({QStringLiteral(".*partial*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    QCOMPARE(QDir(PlatformPaths::temporary()).entryList({QStringLiteral("zorv_sample_*")}, QDir::Dirs), QStringList());
    QCOMPARE(lib.controller.sampleAction(4).value(QStringLiteral("action")).toString(), QStringLiteral("exists"));
}

void TestProjectLibrary::sampleInstallFailureLeavesNoTarget()
{
    // The registry cannot be opened (its folder is blocked by a file): the copy is taken back
    // out, so the sample can be installed again later.
    test::TestProfile profile;
    // The parts are built by hand instead of through Library, because the blocking file has to
    // exist before the database object is made on that folder.
    test::LoopbackStore store;
    store.put(QStringLiteral("/zorv_windows_install/Sample_Hangari.zip"), {200, test::makeZip({{QStringLiteral("1.jpg"), "1"}})});
    const QString product = PlatformPaths::userProfile() + QStringLiteral("/Zorv");
    // A plain file now has the name the database folder needs, so the folder cannot be created and
    // registering the sample fails after its files were copied.
    QVERIFY(test::writeFile(product + QStringLiteral("/.database"), "blocked"));
    AppDatabase database(product);
    ProjectDatabaseController registry(&database);
    SampleProjectService samples(store.root());
    MainMyProjectController controller(&registry, nullptr, &samples);
    QCoro::waitFor(controller.startTask());
    QTRY_VERIFY(!controller.sampleListJob()->running());
    QSignalSpy failed(controller.sampleJob(), &JobState::finished);
    QVERIFY(!QCoro::waitFor(controller.installSampleTask(4)));
    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.last().first().value<JobOutcome>().ok);
    QVERIFY(!controller.sampleJob()->running());
    QVERIFY(!controller.sampleJob()->errorText().isEmpty());
    QVERIFY(!QFileInfo::exists(product + QStringLiteral("/Hangari")));
    // With the copy gone, the sample is offered for download again; a folder left behind would
    // make it "exists" with no row to open.
    QCOMPARE(controller.sampleAction(4).value(QStringLiteral("action")).toString(), QStringLiteral("download"));

    // A download failure reaches the failure dialog without the "Exception: " prefix.
    QVERIFY(!QCoro::waitFor(controller.installSampleTask(0)));
    QCOMPARE(failed.count(), 2);
    // The expected prefix is 30 characters long including its final space, so whatever follows it
    // is not compared.
    QCOMPARE(failed.last().first().value<JobOutcome>().detail.left(30), QStringLiteral("The sample cannot be reached: "));
}

void TestProjectLibrary::analyticsEvents()
{
    Library lib;
    lib.store.put(QStringLiteral("/zorv_windows_install/Sample_Hangari.zip"), {200, test::makeZip({{QStringLiteral("1.jpg"), "1"}})});
    // Only a path ending in "running" is busy, so the first removal below is refused and the two
    // cloud rows can go.
    lib.queue->state = [](const QString &path) {
        return path.endsWith(QLatin1String("running")) ? MainMyProjectController::QueueState::Running
                                                       : MainMyProjectController::QueueState::None;
    };
    QCoro::waitFor(lib.controller.startTask());
    QTRY_VERIFY(!lib.controller.sampleListJob()->running());
    lib.controller.cloudCardClicked(nullptr);
    lib.controller.importStarted();
    // A removal the queue refuses sends nothing.
    QVERIFY(!QCoro::waitFor(lib.controller.removeTask(lib.add(QStringLiteral("r"), QStringLiteral("/p/running")), false)));
    QVERIFY(QCoro::waitFor(lib.controller.removeTask(lib.add(QStringLiteral("a"), QStringLiteral("cloud://a")), false)));
    // The event follows the chosen action: true gives "delete_project_files", even for a cloud
    // row, and false gives "remove_project_from_list" as above.
    QVERIFY(QCoro::waitFor(lib.controller.removeTask(lib.add(QStringLiteral("b"), QStringLiteral("cloud://b")), true)));
    QVERIFY(QCoro::waitFor(lib.controller.installSampleTask(4)));

    const QStringList expected{QStringLiteral("screen:MainMyProjectWidget"),
                               QStringLiteral("main_my_project_open"),
                               QStringLiteral("create_cloud_project_card"),
                               QStringLiteral("import_project"),
                               QStringLiteral("remove_project_from_list"),
                               QStringLiteral("delete_project_files"),
                               QStringLiteral("download_sample_project {project_name=Hangari}")};
    // Comparing the whole list checks order, number and absence together, so an extra event from
    // the refused removal or a repeated one would fail here.
    QCOMPARE(lib.events, expected);
}

// The fractions lie inside the stages rather than on their limits, so the exact switching points
// are not fixed by this table. Only the download text contains the sample's name.
void TestProjectLibrary::sampleStatusText_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");
    QTest::addRow("0.15") << 0.15 << QStringLiteral("Downloading Hangari...");
    QTest::addRow("0.5") << 0.5 << QStringLiteral("Preparing files...");
    QTest::addRow("0.84") << 0.84 << QStringLiteral("Extracting files...");
    QTest::addRow("0.95") << 0.95 << QStringLiteral("Finishing...");
    QTest::addRow("1.0") << 1.0 << QStringLiteral("Finishing...");
}

void TestProjectLibrary::sampleStatusText()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QCOMPARE(MainMyProjectController::sampleStatusText(fraction, QStringLiteral("Hangari")), text);
}

// This main creates a QCoreApplication, which supplies the event loop the coroutines and timers
// need, without requiring a display. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProjectLibrary)
#include "tst_project_database_library.moc"
