/*
 * Exercises the project registry database through its asynchronous calls, each blocked on until it
 * finishes. The database opens its file at the first query rather than at construction, so a test
 * can first plant a file of an older layout through a separate SQLite connection and then watch it
 * being upgraded to version 5. Other tests start from no file and check what is stored, refused,
 * counted or reported as an error. The last one needs no database and fixes the text and JSON
 * forms of the row types.
 */
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "projects/app_database.h"
#include "projects/project_dialog_util.h"
#include "test_profile.h"

using namespace zorv;

namespace {

// Blocks the test thread until the future is done, so consecutive calls run strictly in order. A
// failure travels inside the Result, so a caller that may meet one checks ok() before reading
// value.
template <typename T>
Result<T> wait(QFuture<Result<T>> future)
{
    future.waitForFinished();
    return future.result();
}

// Writes an older registry file with the plain SQLite driver, as an earlier studio left it.
class LegacyFile
{
public:
    // Every instance takes its own connection name (legacy_1, legacy_2 and so on), because Qt
    // replaces an existing connection when a name is added twice.
    explicit LegacyFile(const QString &path)
        : _name(QStringLiteral("legacy_%1").arg(++counter()))
    {
        // SQLite creates a missing file but not its missing folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
    }
    ~LegacyFile()
    {
        // The handle here is a temporary that dies at the end of the statement. removeDatabase
        // must run with no handle or query left on the connection, which is also why the class
        // stores the name and not a QSqlDatabase.
        QSqlDatabase::database(_name).close();
        QSqlDatabase::removeDatabase(_name);
    }
    // Runs one statement, binding the values in order to its placeholders; without values the text
    // runs as it stands.
    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(QSqlDatabase::database(_name));
        QVERIFY2(q.prepare(sql), qPrintable(sql));
        for (const QVariant &v : values)
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(sql));
    }
    // Returns the CREATE TABLE text SQLite keeps for the table, or an empty list if there is none.
    // The caller's value(0) then gives an empty string, so its checks fail instead of reading out
    // of range.
    QStringList columnSql()
    {
        QSqlQuery q(QSqlDatabase::database(_name));
        q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'projects'"));
        return q.next() ? QStringList{q.value(0).toString()} : QStringList{};
    }

private:
    // The function-local static is shared by all instances, and the reference lets the constructor
    // increment it in place.
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    QString _name;
};

} // namespace

// Each test that opens a database builds its own profile, so no rows or versions carry over from
// one to the next.
class TestAppDatabase : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesFolderFileAndTable();
    void upgradesOlderFiles_data();
    void upgradesOlderFiles();
    void versionTwoKeepsExistingDateColumn();
    void failedUpgradeKeepsVersionAndRetries();
    void insertRefusesMissingNameOrPath_data();
    void insertRefusesMissingNameOrPath();
    void datesKeepWholeSeconds();
    void deleteCloudProjectsMatchesPrefixOnly();
    void idsAreNeverReused();
    void updatesWriteOnlyPresentValues();
    void nullInRequiredColumnFailsRead();
    void boundValuesAreNotSql();
    void textForms();
};

void TestAppDatabase::firstStartCreatesFolderFileAndTable()
{
    test::TestProfile profile;
    const QString product = profile.path(QStringLiteral("home/Zorv"));
    AppDatabase db(product);
    QVERIFY(!QFileInfo::exists(product));  // made without touching the file

    // This first query is what creates the folder, the file and the table.
    const auto rows = wait(db.allProjects());
    QVERIFY2(rows.ok(), qPrintable(rows.error));
    QVERIFY(rows.value.value().isEmpty());
    QVERIFY(QFileInfo::exists(product + QStringLiteral("/.database/projects.sqlite")));
    QCOMPARE(wait(db.userVersion()).value.value(), 5);
    QVERIFY(wait(db.columnExists(QStringLiteral("is360_v2_pipeline"))).value.value());
    // The lookup is case-sensitive, although SQLite itself treats column names without regard to
    // case.
    QVERIFY(!wait(db.columnExists(QStringLiteral("IS360_V2_PIPELINE"))).value.value());

    LegacyFile file(db.databasePath());
    const QString sql = file.columnSql().value(0);
    QVERIFY(sql.contains(QStringLiteral("CHECK (\"is360_panorama\" IN (0, 1))")));
    // The comma directly after NOT NULL matters: it shows that the column carries no DEFAULT
    // clause.
    QVERIFY(sql.contains(QStringLiteral("\"create_date\" INTEGER NOT NULL,")));
}

void TestAppDatabase::upgradesOlderFiles_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("createSql");
    QTest::addColumn<QString>("insertSql");
    // True where the old table had no date columns, so the upgrade has to fill them in with the
    // current time.
    QTest::addColumn<bool>("datesAreUpgradeMoment");

    QTest::addRow("version 1: id, name and path only")
        << 1 << QStringLiteral("CREATE TABLE projects (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL)")
        << QStringLiteral("INSERT INTO projects (name, path) VALUES ('Old', '/p/old')") << true;
    QTest::addRow("version 2 without date columns")
        << 2 << QStringLiteral("CREATE TABLE projects (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL, output_path TEXT NULL)")
        << QStringLiteral("INSERT INTO projects (name, path) VALUES ('Old', '/p/old')") << true;
    QTest::addRow("version 3 without flags")
        << 3 << QStringLiteral("CREATE TABLE projects (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL, output_path TEXT NULL, train_count INTEGER NOT NULL DEFAULT 0, create_date INTEGER NOT NULL, update_date INTEGER NOT NULL, train_time INTEGER NULL)")
        << QStringLiteral("INSERT INTO projects (name, path, create_date, update_date) VALUES ('Old', '/p/old', 1600000000, 1600000500)") << false;
    QTest::addRow("version 4 without the v2 flag")
        << 4 << QStringLiteral("CREATE TABLE projects (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL, output_path TEXT NULL, train_count INTEGER NOT NULL DEFAULT 0, create_date INTEGER NOT NULL, update_date INTEGER NOT NULL, train_time INTEGER NULL, is360_panorama INTEGER NOT NULL DEFAULT 0 CHECK (is360_panorama IN (0, 1)))")
        << QStringLiteral("INSERT INTO projects (name, path, create_date, update_date, is360_panorama) VALUES ('Old', '/p/old', 1600000000, 1600000500, 1)") << false;
    // No step adds columns to this file, so its table must already have all of them for the read
    // to work.
    QTest::addRow("version above 5 runs no step")
        << 9 << QString::fromLatin1("CREATE TABLE \"projects\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"name\" TEXT NOT NULL, \"path\" TEXT NOT NULL, \"output_path\" TEXT NULL, \"train_count\" INTEGER NOT NULL DEFAULT 0, \"create_date\" INTEGER NOT NULL, \"update_date\" INTEGER NOT NULL, \"train_time\" INTEGER NULL, \"is360_panorama\" INTEGER NOT NULL DEFAULT 0, \"is360_v2_pipeline\" INTEGER NOT NULL DEFAULT 0)")
        << QStringLiteral("INSERT INTO projects (name, path, create_date, update_date, is360_v2_pipeline) VALUES ('Old', '/p/old', 1600000000, 1600000500, 1)") << false;
}

void TestAppDatabase::upgradesOlderFiles()
{
    QFETCH(int, version);
    QFETCH(QString, createSql);
    QFETCH(QString, insertSql);
    QFETCH(bool, datesAreUpgradeMoment);

    test::TestProfile profile;
    // Constructing this before the file exists is fine, since the constructor leaves the disk
    // alone. The block below closes the legacy connection before the first query starts the
    // upgrade.
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    {
        LegacyFile file(db.databasePath());
        file.exec(createSql);
        file.exec(insertSql);
        file.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }

    // The two clock readings bracket the upgrade. Dates are stored in whole seconds, so the
    // comparisons below include both ends.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto rows = wait(db.allProjects());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY2(rows.ok(), qPrintable(rows.error));
    QCOMPARE(rows.value.value().size(), 1);
    const Project old = rows.value.value().first();
    QCOMPARE(old.name, QStringLiteral("Old"));
    QCOMPARE(old.path, QStringLiteral("/p/old"));
    // Only the version 9 row was inserted with this flag set; in the others the upgrade adds the
    // column and the old row must read false.
    QCOMPARE(old.is360V2Pipeline, version > 5);
    // Only the version 4 row stored a 1 here. Version 9 has the column too, but its row took the
    // default 0.
    QCOMPARE(old.is360Panorama, version == 4);
    if (datesAreUpgradeMoment) {
        QVERIFY(old.createDate.toSecsSinceEpoch() >= before && old.createDate.toSecsSinceEpoch() <= after);
        QVERIFY(old.updateDate.toSecsSinceEpoch() >= before && old.updateDate.toSecsSinceEpoch() <= after);
        // Rows from versions 1 and 2 get a training time of 0, not null, unlike a freshly inserted
        // row that leaves it out.
        QCOMPARE(old.trainTime, std::optional<qint64>(0));
        QCOMPARE(old.trainCount, 0);
    } else {
        QCOMPARE(old.createDate.toSecsSinceEpoch(), 1600000000);
        QCOMPARE(old.updateDate.toSecsSinceEpoch(), 1600000500);
    }
    // The version is written as 5 even when it started higher: the file marked 9 ends at 5 as
    // well.
    QCOMPARE(wait(db.userVersion()).value.value(), 5);

    // The upgraded file takes new rows like a fresh one.
    ProjectsCompanion row;
    row.name = QStringLiteral("New");
    row.path = QStringLiteral("/p/new");
    row.createDate = QDateTime::currentDateTime();
    row.updateDate = QDateTime::currentDateTime();
    row.is360Panorama = true;
    row.is360V2Pipeline = true;
    const auto id = wait(db.insertProject(row));
    QVERIFY2(id.ok(), qPrintable(id.error));
    QVERIFY(id.value.value() > old.id);
}

// Covers a version 2 file that already has create_date but lacks update_date. SQLite refuses to
// add a column that exists, so the upgrade has to look at each column and not rely on the version
// alone; the stored date must survive.
void TestAppDatabase::versionTwoKeepsExistingDateColumn()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    {
        LegacyFile file(db.databasePath());
        file.exec(QStringLiteral("CREATE TABLE projects (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL, create_date INTEGER NOT NULL)"));
        file.exec(QStringLiteral("INSERT INTO projects (name, path, create_date) VALUES ('A', '/a', 1500000000)"));
        file.exec(QStringLiteral("PRAGMA user_version = 2"));
    }
    const auto rows = wait(db.allProjects());
    QVERIFY2(rows.ok(), qPrintable(rows.error));
    QCOMPARE(rows.value.value().first().createDate.toSecsSinceEpoch(), 1500000000);
    // The missing date is not copied from create_date: it ends up later than 1500000000.
    QVERIFY(rows.value.value().first().updateDate.toSecsSinceEpoch() > 1500000000);
}

void TestAppDatabase::failedUpgradeKeepsVersionAndRetries()
{
    test::TestProfile profile;
    const QString product = profile.path(QStringLiteral("home/Zorv"));
    const QString path = product + QStringLiteral("/.database/projects.sqlite");
    {
        LegacyFile file(path);
        // A view named like the table: ALTER TABLE fails, so the upgrade cannot finish.
        file.exec(QStringLiteral("CREATE TABLE base (id INTEGER PRIMARY KEY, name TEXT, path TEXT)"));
        file.exec(QStringLiteral("CREATE VIEW projects AS SELECT * FROM base"));
        file.exec(QStringLiteral("PRAGMA user_version = 4"));
    }
    {
        // The scope ends this database object before the file is edited below, so the later one
        // starts with a fresh opening.
        AppDatabase db(product);
        const auto rows = wait(db.allProjects());
        QVERIFY(!rows.ok());
    }
    {
        LegacyFile file(path);
        // Views and tables share one namespace in SQLite, so the view has to go before a table can
        // take its name.
        file.exec(QStringLiteral("DROP VIEW projects"));
        // The version 4 layout, lacking only is360_v2_pipeline. user_version is deliberately left
        // alone here, so the next opening sees whatever the failed upgrade left behind.
        file.exec(QStringLiteral("CREATE TABLE projects (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL, output_path TEXT NULL, train_count INTEGER NOT NULL DEFAULT 0, create_date INTEGER NOT NULL, update_date INTEGER NOT NULL, train_time INTEGER NULL, is360_panorama INTEGER NOT NULL DEFAULT 0)"));
    }
    AppDatabase db(product);
    // The stored version stayed 4, so this opening runs the upgrade again and finishes it.
    const auto rows = wait(db.allProjects());
    QVERIFY2(rows.ok(), qPrintable(rows.error));
    QCOMPARE(wait(db.userVersion()).value.value(), 5);
}

void TestAppDatabase::insertRefusesMissingNameOrPath_data()
{
    QTest::addColumn<bool>("withName");
    QTest::addColumn<bool>("withPath");
    QTest::addColumn<QString>("named");
    QTest::addRow("no name") << false << true << QStringLiteral("name");
    QTest::addRow("no path") << true << false << QStringLiteral("path");
}

void TestAppDatabase::insertRefusesMissingNameOrPath()
{
    QFETCH(bool, withName);
    QFETCH(bool, withPath);
    QFETCH(QString, named);
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectsCompanion row;
    if (withName)
        row.name = QStringLiteral("n");
    if (withPath)
        row.path = QStringLiteral("/p");
    // The dates are always given, so the missing name or path is the only thing that can be
    // refused.
    row.createDate = row.updateDate = QDateTime::currentDateTime();
    const auto id = wait(db.insertProject(row));
    QVERIFY(!id.ok());
    // The error begins with the name of the missing field, which tells the two rows apart.
    QVERIFY(id.error.startsWith(named));
    QVERIFY(wait(db.allProjects()).value.value().isEmpty());
}

void TestAppDatabase::datesKeepWholeSeconds()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    // The fraction is dropped, not rounded: 1700000000987 ms reads back as 1700000000000, where
    // rounding would give 1700000001000. The update date lies in the same second, so both dates
    // end up equal.
    const QDateTime withMs = QDateTime::fromMSecsSinceEpoch(1700000000987);
    ProjectsCompanion row;
    row.name = QStringLiteral("n");
    row.path = QStringLiteral("/p");
    row.createDate = withMs;
    row.updateDate = QDateTime::fromMSecsSinceEpoch(1700000000001);
    QVERIFY(wait(db.insertProject(row)).ok());
    const Project p = wait(db.allProjects()).value.value().first();
    QCOMPARE(p.createDate.toMSecsSinceEpoch(), 1700000000000);
    QCOMPARE(p.createDate, p.updateDate);
    QCOMPARE(p.createDate.timeSpec(), Qt::LocalTime);
    // Optional columns left out of the insert read back as null, not as an empty string or 0.
    QCOMPARE(p.outputPath, std::nullopt);
    QCOMPARE(p.trainTime, std::nullopt);
}

void TestAppDatabase::deleteCloudProjectsMatchesPrefixOnly()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    const auto add = [&db](const QString &path) {
        ProjectsCompanion row;
        row.name = QStringLiteral("n");
        row.path = path;
        row.createDate = row.updateDate = QDateTime::currentDateTime();
        QVERIFY(wait(db.insertProject(row)).ok());
    };
    add(QStringLiteral("/home/u/Zorv/a"));
    // Holds the cloud prefix in the middle of a local path. A pattern that matched anywhere would
    // delete this row; the count of 0 below shows that the match is tied to the start.
    add(QStringLiteral("/home/u/cloud://not-a-cloud"));
    QCOMPARE(wait(db.deleteCloudProjects()).value.value(), 0);
    QCOMPARE(wait(db.allProjects()).value.value().size(), 2);

    add(QStringLiteral("cloud://abc"));
    add(QStringLiteral("CLOUD://upper"));  // LIKE ignores ASCII case
    QCOMPARE(wait(db.deleteCloudProjects()).value.value(), 2);
    QCOMPARE(wait(db.allProjects()).value.value().size(), 2);
}

void TestAppDatabase::idsAreNeverReused()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectsCompanion row;
    row.name = QStringLiteral("n");
    row.path = QStringLiteral("/p");
    row.createDate = row.updateDate = QDateTime::currentDateTime();
    wait(db.insertProject(row));
    // The same name and path go in twice: neither has to be unique, and the id alone tells the
    // rows apart.
    const qint64 second = wait(db.insertProject(row)).value.value();
    // Deleting the highest id is the case that matters. With ids 1 and 2, a plain SQLite integer
    // key would hand out 2 again once it is gone; AUTOINCREMENT remembers it and goes on to 3.
    QCOMPARE(wait(db.deleteProject(second)).value.value(), 1);
    // Deleting an id that is no longer there succeeds with a count of 0; it is not an error.
    QCOMPARE(wait(db.deleteProject(second)).value.value(), 0);
    QVERIFY(wait(db.insertProject(row)).value.value() > second);
}

void TestAppDatabase::updatesWriteOnlyPresentValues()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectsCompanion row;
    row.name = QStringLiteral("n");
    row.path = QStringLiteral("/p");
    // A date far in the past makes any later change to the update date visible.
    row.createDate = row.updateDate = QDateTime::fromSecsSinceEpoch(1000);
    const qint64 id = wait(db.insertProject(row)).value.value();

    ProjectsCompanion change;
    // Only this field is present, so the other columns must keep their values; the name, path and
    // creation date are checked for that below.
    change.is360Panorama = true;
    QCOMPARE(wait(db.updateProject(id, change)).value.value(), 1);
    QCOMPARE(wait(db.updateProjectName(id, QStringLiteral("  spaced  "))).value.value(), 1);
    // An unknown id changes no row and reports 0, again without an error.
    QCOMPARE(wait(db.updateProjectName(id + 100, QStringLiteral("x"))).value.value(), 0);
    const Project p = wait(db.allProjects()).value.value().first();
    QVERIFY(p.is360Panorama);
    QVERIFY(!p.is360V2Pipeline);
    QCOMPARE(p.name, QStringLiteral("  spaced  "));
    QCOMPARE(p.path, QStringLiteral("/p"));
    QCOMPARE(p.createDate.toSecsSinceEpoch(), 1000);
    // Neither call passed an update date, so the database sets it itself when a row changes.
    QVERIFY(p.updateDate.toSecsSinceEpoch() > 1000);
}

void TestAppDatabase::nullInRequiredColumnFailsRead()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    {
        LegacyFile file(db.databasePath());
        // A hand-edited file: the name column lost its NOT NULL.
        file.exec(QStringLiteral("CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT NOT NULL, output_path TEXT, train_count INTEGER NOT NULL DEFAULT 0, create_date INTEGER NOT NULL, update_date INTEGER NOT NULL, train_time INTEGER, is360_panorama INTEGER NOT NULL DEFAULT 0, is360_v2_pipeline INTEGER NOT NULL DEFAULT 0)"));
        // A good row comes before the bad one: the read must fail as a whole and not return just
        // the rows it could convert.
        file.exec(QStringLiteral("INSERT INTO projects (name, path, create_date, update_date) VALUES ('ok', '/a', 1, 1)"));
        file.exec(QStringLiteral("INSERT INTO projects (name, path, create_date, update_date) VALUES (NULL, '/b', 1, 1)"));
        // Marked as current, so no upgrade step runs and the altered table is read as it is.
        file.exec(QStringLiteral("PRAGMA user_version = 5"));
    }
    const auto rows = wait(db.allProjects());
    QVERIFY(!rows.ok());
    QVERIFY(rows.error.contains(QStringLiteral("name")));
}

void TestAppDatabase::boundValuesAreNotSql()
{
    test::TestProfile profile;
    AppDatabase db(profile.path(QStringLiteral("home/Zorv")));
    ProjectsCompanion row;
    // Pasted into a statement, the quote would end the literal and the rest would run as SQL.
    // Bound as a value, it comes back character for character, on insert and on update.
    const QString hostile = QStringLiteral("x'); DROP TABLE projects; --");
    row.name = hostile;
    // Holds both LIKE wildcards and both kinds of quote, which must also be stored unchanged.
    row.path = QStringLiteral("/p/%_'\"");
    row.createDate = row.updateDate = QDateTime::currentDateTime();
    const qint64 id = wait(db.insertProject(row)).value.value();
    QVERIFY(wait(db.updateProjectName(id, hostile + hostile)).ok());
    const auto rows = wait(db.allProjects());
    QVERIFY(rows.ok());
    QCOMPARE(rows.value.value().first().name, hostile + hostile);
    QCOMPARE(rows.value.value().first().path, QStringLiteral("/p/%_'\""));
}

void TestAppDatabase::textForms()
{
    Project p;
    p.id = 3;
    p.name = QStringLiteral("A");
    p.path = QStringLiteral("cloud://x");
    p.createDate = p.updateDate = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // Only the start and the end are compared, which leaves the printed form of the dates open.
    QVERIFY(p.toString().startsWith(QStringLiteral("Project(id: 3, name: A, path: cloud://x, outputPath: null, trainCount: 0, ")));
    QVERIFY(p.toString().endsWith(QStringLiteral("is360Panorama: false, is360V2Pipeline: false)")));
    // Compares the exact text, so the order of the keys counts as well. Missing optional values
    // appear as null, and the epoch becomes the number 0.
    QCOMPARE(QString::fromStdString(p.toJson().dump()),
             QStringLiteral("{\"id\":3,\"name\":\"A\",\"path\":\"cloud://x\",\"outputPath\":null,\"trainCount\":0,\"createDate\":0,\"updateDate\":0,\"trainTime\":null,\"is360Panorama\":false,\"is360V2Pipeline\":false}"));
    QVERIFY(Project::fromJson(p.toJson()).toJson() == p.toJson());
    QCOMPARE(p.cloudId(), QStringLiteral("x"));
    // QString treats null and empty as equal, so this accepts either for a path with no id after
    // the prefix.
    QCOMPARE(ProjectDialogUtil::extractCloudProjectId(QStringLiteral("cloud://")), QString());
    QCOMPARE(ProjectDialogUtil::extractCloudProjectId(QStringLiteral("/home/a")), QString());
    QVERIFY(!ProjectDialogUtil::isCloudProjectPath(QStringLiteral("CLOUD://x")));

    ProjectsCompanion c;
    c.name = QStringLiteral("n");
    // A field has three states: absent, present with a value, and present but null. Assigning an
    // empty optional gives the third, printed as Value(null), whereas the untouched fields print
    // Value.absent().
    c.outputPath = std::optional<QString>();
    QCOMPARE(c.toString(), QStringLiteral("ProjectsCompanion(id: Value.absent(), name: Value(n), path: Value.absent(), outputPath: Value(null), trainCount: Value.absent(), createDate: Value.absent(), updateDate: Value.absent(), trainTime: Value.absent(), is360Panorama: Value.absent(), is360V2Pipeline: Value.absent())"));
}

// Runs the tests under a QCoreApplication, with no display needed.
QTEST_GUILESS_MAIN(TestAppDatabase)
#include "tst_app_database.moc"
