/*
 * Exercises the project controller against an AppDatabase placed under a temporary test profile
 * path, checking return values, the in-memory project list and how often projectsChanged fires.
 * Each test builds its own profile, database and controller, so no rows or signal counts carry
 * over between tests. The controller calls are coroutines, and QCoro::waitFor runs the event loop
 * until one finishes, so the checks after it see the completed state. A signal spy counts from its
 * construction, so where it is created decides which calls it covers.
 */
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTask>

#include "projects/project_database_controller.h"
#include "test_profile.h"

using namespace zorv;

class TestProjectDatabaseController : public QObject
{
    Q_OBJECT

private slots:
    void loadFillsAndEmptiesTheList();
    void failingDatabaseLeavesListAndPassesErrors();
    void addProjectGivesOneInstant();
    // Qt Test pairs this with syncProjectDates by the _data suffix, so renaming one means renaming
    // both.
    void syncProjectDates_data();
    void syncProjectDates();
    void syncProject360FlagWritesOnlyChanges();
    void deletesReloadEvenWhenNothingChanged();
};

void TestProjectDatabaseController::loadFillsAndEmptiesTheList()
{
    // Declaration order matters here: locals are destroyed in reverse, so the controller goes
    // before the database it points to.
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectDatabaseController controller(&db);
    QSignalSpy changed(&controller, &ProjectDatabaseController::projectsChanged);
    QVERIFY(!controller.loaded());

    QCoro::waitFor(controller.loadProjects());
    QCOMPARE(changed.count(), 1);  // an empty table still notifies
    QVERIFY(controller.loaded());
    QCOMPARE(controller.count(), 0);

    const auto id = QCoro::waitFor(controller.addProject(QStringLiteral("A"), QStringLiteral("/a")));
    QVERIFY(id.ok());
    QCOMPARE(controller.count(), 1);
    QCOMPARE(controller.projects().first().id, id.value.value());
    // The result is the number of rows changed. The next check reads the new name without calling
    // loadProjects, so the update has to refresh the list before its task completes.
    QCOMPARE(QCoro::waitFor(controller.updateProjectName(id.value.value(), QStringLiteral("B"))).value.value(), 1);
    QCOMPARE(controller.projects().first().name, QStringLiteral("B"));
}

void TestProjectDatabaseController::failingDatabaseLeavesListAndPassesErrors()
{
    test::TestProfile profile;
    const QString blocked = profile.path(QStringLiteral("home/file"));
    // The regular file has to exist first, because it is what blocks the folder below it from
    // being created.
    QVERIFY(test::writeFile(blocked, "not a folder"));
    AppDatabase working(profile.path(QStringLiteral("home/Zorv")));
    AppDatabase broken(blocked + QStringLiteral("/Zorv"));  // cannot be created under a file

    // The same addProject call succeeds here, which ties the later error to the broken path and
    // not to the arguments.
    ProjectDatabaseController controller(&working);
    QCoro::waitFor(controller.addProject(QStringLiteral("A"), QStringLiteral("/a")));
    QCOMPARE(controller.count(), 1);

    ProjectDatabaseController failing(&broken);
    QSignalSpy changed(&failing, &ProjectDatabaseController::projectsChanged);
    QCoro::waitFor(failing.loadProjects());
    // An empty table gives one signal and a failed load gives none, so the count tells the two
    // apart.
    QCOMPARE(changed.count(), 0);
    const auto added = QCoro::waitFor(failing.addProject(QStringLiteral("A"), QStringLiteral("/a")));
    QVERIFY(!added.ok());
    QVERIFY(!added.error.isEmpty());
    QCOMPARE(changed.count(), 0);
}

void TestProjectDatabaseController::addProjectGivesOneInstant()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectDatabaseController controller(&db);
    QCoro::waitFor(controller.addProject(QStringLiteral("A"), QStringLiteral("/a")));
    ProjectDatabaseController::AddOptions options;
    options.createDate = QDateTime::fromSecsSinceEpoch(1000);
    options.updateDate = QDateTime::fromSecsSinceEpoch(2000);
    options.is360Panorama = true;
    QCoro::waitFor(controller.addProject(QStringLiteral("C"), QStringLiteral("cloud://c"), options));
    // The indexes expect A ahead of C, the order in which they were added.
    const Project a = controller.projects().at(0);
    const Project c = controller.projects().at(1);
    // A was added without options, so both dates must be filled from one instant; two clock
    // readings could differ.
    QCOMPARE(a.createDate, a.updateDate);
    QCOMPARE(c.createDate.toSecsSinceEpoch(), 1000);
    QCOMPARE(c.updateDate.toSecsSinceEpoch(), 2000);
    QVERIFY(c.is360Panorama && !c.is360V2Pipeline);
    QCOMPARE(c.trainCount, 0);
}

void TestProjectDatabaseController::syncProjectDates_data()
{
    QTest::addColumn<qint64>("createMs");  // -1: none given
    QTest::addColumn<qint64>("updateMs");
    QTest::addColumn<bool>("knownId");
    QTest::addColumn<bool>("written");
    QTest::addRow("neither date") << qint64(-1) << qint64(-1) << true << false;
    QTest::addRow("dates equal to the row") << qint64(1000000) << qint64(2000000) << true << false;
    // The row offers a date that differs from the stored one, so the id alone must prevent the
    // write.
    QTest::addRow("unknown id") << qint64(5000000) << qint64(-1) << false << false;
    QTest::addRow("new creation date") << qint64(5000000) << qint64(-1) << true << true;
    // 1000500 ms is 1000.5 s against a stored 1000 s. It counts as a change, yet the row still
    // reads 1000 s afterwards.
    QTest::addRow("a fraction never equals the stored second") << qint64(1000500) << qint64(-1) << true << true;
}

void TestProjectDatabaseController::syncProjectDates()
{
    QFETCH(qint64, createMs);
    QFETCH(qint64, updateMs);
    QFETCH(bool, knownId);
    QFETCH(bool, written);
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectDatabaseController controller(&db);
    ProjectDatabaseController::AddOptions options;
    options.createDate = QDateTime::fromMSecsSinceEpoch(1000000);
    options.updateDate = QDateTime::fromMSecsSinceEpoch(2000000);
    const qint64 id = QCoro::waitFor(controller.addProject(QStringLiteral("C"), QStringLiteral("cloud://c"), options)).value.value();

    // Turns the -1 marker from the table into an empty optional, meaning that date is not
    // supplied.
    const auto given = [](qint64 ms) { return ms < 0 ? std::nullopt : std::optional(QDateTime::fromMSecsSinceEpoch(ms)); };
    // Created after addProject so that the signal from the insert is not counted.
    QSignalSpy changed(&controller, &ProjectDatabaseController::projectsChanged);
    // The table holds one row, so id + 7 matches nothing. That must come back as ok with false,
    // not as an error.
    const auto result = QCoro::waitFor(controller.syncProjectDates(knownId ? id : id + 7, given(createMs), given(updateMs)));
    QVERIFY(result.ok());
    QCOMPARE(result.value.value(), written);
    QCOMPARE(changed.count(), 0);  // never reloads
    // The sync leaves the in-memory list as it was, so the stored date shows up only after this
    // explicit load.
    QCoro::waitFor(controller.loadProjects());
    // Integer division drops the milliseconds: 5000000 gives 5000 and 1000500 gives 1000.
    // Unwritten rows keep the 1000 s set at insertion.
    const qint64 expectedCreate = written ? createMs / 1000 : 1000;
    QCOMPARE(controller.projects().first().createDate.toSecsSinceEpoch(), expectedCreate);
}

void TestProjectDatabaseController::syncProject360FlagWritesOnlyChanges()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectDatabaseController controller(&db);
    ProjectDatabaseController::AddOptions options;
    // Only the v2 flag is set, so the panorama flag starts false and syncing false below changes
    // nothing.
    options.is360V2Pipeline = true;
    const qint64 id = QCoro::waitFor(controller.addProject(QStringLiteral("C"), QStringLiteral("cloud://c"), options)).value.value();
    QSignalSpy changed(&controller, &ProjectDatabaseController::projectsChanged);
    QCOMPARE(QCoro::waitFor(controller.syncProject360Flag(id, false)).value.value(), false);
    QCOMPARE(changed.count(), 0);
    // This value differs from the stored one, so it is written and the list reloads once.
    QCOMPARE(QCoro::waitFor(controller.syncProject360Flag(id, true)).value.value(), true);
    QCOMPARE(changed.count(), 1);
    QVERIFY(controller.projects().first().is360Panorama);
    QVERIFY(controller.projects().first().is360V2Pipeline);  // the v2 flag is left alone
}

void TestProjectDatabaseController::deletesReloadEvenWhenNothingChanged()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectDatabaseController controller(&db);
    QCoro::waitFor(controller.addProject(QStringLiteral("A"), QStringLiteral("/a")));
    QSignalSpy changed(&controller, &ProjectDatabaseController::projectsChanged);
    // No row has id 999 and the single project has a local path, so both deletes report 0 rows.
    // Each still reloads, giving two signals with the project kept.
    QCOMPARE(QCoro::waitFor(controller.deleteProject(999)).value.value(), 0);
    QCOMPARE(QCoro::waitFor(controller.deleteCloudProjects()).value.value(), 0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(controller.count(), 1);
}

// Supplies a main with a QCoreApplication, whose event loop waitFor needs, without requiring a
// display.
QTEST_GUILESS_MAIN(TestProjectDatabaseController)
#include "tst_project_database_controller.moc"
