/*
 * Checks the two ways a project remembers its excluded frames: a list file beside the frames that
 * marks them where they are, or, while no such list exists, a folder called `excluded` that they
 * are moved into. The tests run FrameInclusion and FrameExclusion on throwaway folders and compare
 * both the answers and the files. Calling `replace` first puts a project into list mode, leaving
 * it out keeps it in folder mode, and `migrate` leads from the second to the first.
 */
#include "test_profile.h"

#include "inputs/frame_selection.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

using namespace zorv;
using zorv::test::readFile;
using zorv::test::writeFile;

namespace {

QSet<QString> setOf(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

// A set has no fixed order, so it is sorted before it is compared. The sort goes by code units:
// digits first, then upper case, then lower case.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// A project folder with frames under colmap/input.
struct Project {
    // Must stay ahead of `path`, which is built from it, as members are initialised in the order
    // they are declared. The folder is deleted together with the struct.
    QTemporaryDir dir;
    QString path;
    explicit Project(const QStringList &frames = {})
        : path(dir.path() + QStringLiteral("/proj"))
    {
        QDir().mkpath(path);
        // The content is plain text, not a picture; these tests look at names, places and bytes
        // and decode nothing.
        for (const QString &rel : frames)
            writeFile(path + QStringLiteral("/colmap/input/") + rel, "jpeg");
    }
    [[nodiscard]] QString frame(const QString &rel) const { return path + QStringLiteral("/colmap/input/") + rel; }
    [[nodiscard]] QString listFile() const { return FrameInclusion::path(path); }
};

} // namespace

// Tests that need a project create their own, with a new temporary path, so nothing remembered for
// one path is found by another test.
class TstFrameSelection : public QObject
{
    Q_OBJECT

private slots:
    void writtenLayoutIsExact_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QByteArray>("expected");
        // The bytes are fixed: one space of indent per level, `version` ahead of `excluded`, and
        // no line break at the end.
        QTest::addRow("empty list on the member's line") << QStringList{} << QByteArray("{\n \"version\": 1,\n \"excluded\": []\n}");
        // `A` is 0x41, `a` is 0x61 and `b` is 0x62, which gives this order whatever the locale.
        QTest::addRow("code-unit order, upper case first")
            << QStringList{"b.jpg", "A.jpg", "a.jpg"}
            << QByteArray("{\n \"version\": 1,\n \"excluded\": [\n  \"A.jpg\",\n  \"a.jpg\",\n  \"b.jpg\"\n ]\n}");
        QTest::addRow("quotes are escaped")
            << QStringList{"input1/a\"b.jpg"}
            << QByteArray("{\n \"version\": 1,\n \"excluded\": [\n  \"input1/a\\\"b.jpg\"\n ]\n}");
    }

    void writtenLayoutIsExact()
    {
        QFETCH(QStringList, paths);
        QFETCH(QByteArray, expected);
        Project project;
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, setOf(paths))));
        QCOMPARE(readFile(project.listFile()), expected);
        QVERIFY(zorv::test::temporariesOf(project.listFile()).isEmpty());
    }

    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("damaged");
        // A null or absent member counts as an empty list and not as damage, so no copy is set
        // aside later.
        QTest::addRow("null excluded") << QByteArray(R"({"version":1,"excluded":null})") << QStringList{} << false;
        QTest::addRow("no excluded key") << QByteArray(R"({"version":1})") << QStringList{} << false;
        // The number 5 is read as the text `5`, and it sorts ahead of `a.jpg`.
        QTest::addRow("non-string element as its text") << QByteArray(R"({"excluded":["a.jpg",5]})")
                                                        << QStringList{"5", "a.jpg"} << false;
        // The closing brackets are missing, so the name that is still legible is not used either.
        QTest::addRow("not JSON") << QByteArray("{\"excluded\": [\"a.jpg\"") << QStringList{} << true;
        QTest::addRow("not an object") << QByteArray(R"(["a.jpg"])") << QStringList{} << true;
        QTest::addRow("excluded not an array") << QByteArray(R"({"excluded":"a.jpg"})") << QStringList{} << true;
    }

    void readingRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(bool, damaged);
        Project project;
        QVERIFY(writeFile(project.listFile(), content));
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), expected);
        // Reading never touches the file.
        QCOMPARE(readFile(project.listFile()), content);

        // The next update starts from what was read, and a damaged file is kept aside first.
        const QStringList add{"input1/new.jpg"};
        const QStringList none;
        // For the row with the number, the list becomes `5`, `a.jpg`, `input1/new.jpg`. For a
        // damaged file it starts from nothing and holds only the new name.
        QVERIFY(QCoro::waitFor(FrameInclusion::update(project.path, add, none)));
        QStringList expectedAfter = expected + add;
        expectedAfter.sort();
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), expectedAfter);
        const QStringList aside = QDir(project.path).entryList({QStringLiteral("frame_selection.json.corrupt-*")});
        QCOMPARE(aside.size(), damaged ? 1 : 0);
        // The copy has to match the damaged file byte for byte. The guard is needed because
        // `first()` must not be called on an empty list.
        if (damaged)
            QCOMPARE(readFile(project.path + QLatin1Char('/') + aside.first()), content);
    }

    void emptyProjectPathIsNeverActive()
    {
        QTemporaryDir cwd;
        const QString previous = QDir::currentPath();
        // The current folder gets a list of its own, so an empty path that was taken for the
        // current folder would show up as an active project with one excluded frame.
        QDir::setCurrent(cwd.path());
        writeFile(cwd.path() + QStringLiteral("/frame_selection.json"), R"({"excluded":["a.jpg"]})");
        QVERIFY(!FrameInclusion::isActive(QString()));
        QVERIFY(FrameInclusion::excluded(QString()).isEmpty());
        // Put back before the temporary folder is deleted, as later tests should not run from a
        // folder that is gone.
        QDir::setCurrent(previous);
    }

    void updateAndOverlaps()
    {
        Project project;
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {})));
        const QStringList both{"input1/a.jpg"};
        // The same path is added and removed in one call, and the removal wins.
        QVERIFY(QCoro::waitFor(FrameInclusion::update(project.path, both, both)));
        QVERIFY(FrameInclusion::excluded(project.path).isEmpty());

        // Many updates started before any of them lands: every one of them survives, in the
        // cache and on disk.
        std::vector<QCoro::Task<bool>> tasks;
        QStringList expected;
        for (int i = 0; i < 40; ++i) {
            const QString rel = QStringLiteral("input1/f%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            expected.append(rel);
            // A QCoro task starts running when it is called, not when it is awaited, so forty
            // updates are under way before the first wait. If each one read the list and wrote it
            // back by itself, the last write would drop the others.
            tasks.push_back(FrameInclusion::update(project.path, QStringList{rel}, QStringList{}));
        }
        for (auto &task : tasks)
            QVERIFY(QCoro::waitFor(task));
        // `expected` is in sorted order already, because the numbers are padded to three digits.
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), expected);
        // The answer above may come from memory while the write is still pending; the file can be
        // judged only after this.
        FrameInclusion::waitForWrites(project.path);
        QByteArray onDisk = readFile(project.listFile());
        for (const QString &rel : expected)
            QVERIFY2(onDisk.contains(rel.toUtf8()), qPrintable(rel));
    }

    void externalChangeIsReadAgain()
    {
        Project project;
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, setOf({"a.jpg"}))));
        // This read also fills the cache, which the change below has to get past.
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), QStringList{"a.jpg"});
        QFile file(project.listFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"excluded":["b.jpg"]})");
        file.close();
        // Two writes in quick succession may carry the same file time. Moving it five seconds
        // ahead makes the change visible on a coarse clock too.
        const QDateTime later = QFileInfo(project.listFile()).lastModified().addSecs(5);
        // Setting the time needs an open file. It is done after the close above, so that writing
        // out the content cannot replace the time again.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), QStringList{"b.jpg"});
    }

    void clearSource()
    {
        Project project;
        // `input1` is also the beginning of `input10`. Clearing by bare prefix would remove both
        // entries.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, setOf({"input1/a.jpg", "input10/a.jpg"}))));
        QVERIFY(QCoro::waitFor(FrameInclusion::clearSource(project.path, QStringLiteral("input1"))));
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), QStringList{"input10/a.jpg"});

        const QDateTime before = QFileInfo(project.listFile()).lastModified();
        const QByteArray content = readFile(project.listFile());
        // Nothing is listed for this source, so the file must not be written at all: time and
        // content stay as they were.
        QVERIFY(QCoro::waitFor(FrameInclusion::clearSource(project.path, QStringLiteral("input2"))));
        QCOMPARE(QFileInfo(project.listFile()).lastModified(), before);
        QCOMPARE(readFile(project.listFile()), content);

        Project legacy;
        // Without a list the call succeeds but must not create one, since that alone would switch
        // the project to list mode.
        QVERIFY(QCoro::waitFor(FrameInclusion::clearSource(legacy.path, QStringLiteral("input1"))));
        QVERIFY(!FrameInclusion::isActive(legacy.path));
    }

    void relOfFollowsWindowsRules_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("rel");
        QTest::addRow("plain") << "/P/colmap/input/input2/IMG.jpg" << "input2/IMG.jpg";
        // Slashes of both kinds and any case are accepted in the folder part, while the returned
        // remainder keeps its own case.
        QTest::addRow("backslashes and case") << "\\p\\COLMAP\\Input\\input2\\IMG.jpg" << "input2/IMG.jpg";
        QTest::addRow("rig frame outside input") << "/P/colmap/images/x.jpg" << "";
        // The match has to end at a separator; otherwise `input2` would pass for something inside
        // `input`. An empty result means outside.
        QTest::addRow("sibling with the same prefix") << "/P/colmap/input2/x.jpg" << "";
        QTest::addRow("the folder itself") << "/P/colmap/input" << "";
    }

    void relOfFollowsWindowsRules()
    {
        QFETCH(QString, file);
        QFETCH(QString, rel);
        QCOMPARE(FrameInclusion::relOf(QStringLiteral("/P"), file), rel);
    }

    void listStoreMarksInPlace()
    {
        Project project({"input1/a.jpg"});
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {})));
        const QString frame = project.frame(QStringLiteral("input1/a.jpg"));
        // In list mode the returned path is the one passed in, as the file does not move.
        QCOMPARE(QCoro::waitFor(FrameExclusion::exclude(project.path, frame)), frame);
        QVERIFY(QFileInfo::exists(frame));
        QVERIFY(FrameExclusion::isExcluded(project.path, frame));
        QCOMPARE(FrameInclusion::included(project.path), QStringList{});
        QCOMPARE(QCoro::waitFor(FrameExclusion::restore(project.path, frame)), frame);
        QVERIFY(!FrameExclusion::isExcluded(project.path, frame));

        // A rig frame lies outside the input folder: unmoved, unmarked, not restorable.
        const QString rig = project.path + QStringLiteral("/colmap/images/r.jpg");
        writeFile(rig, "x");
        // Excluding hands the path back even though nothing was marked, whereas restoring answers
        // with an empty string. The returned path alone thus does not prove that a frame was
        // excluded.
        QCOMPARE(QCoro::waitFor(FrameExclusion::exclude(project.path, rig)), rig);
        QVERIFY(!FrameExclusion::isExcluded(project.path, rig));
        QCOMPARE(QCoro::waitFor(FrameExclusion::restore(project.path, rig)), QString());
        QVERIFY(FrameInclusion::excluded(project.path).isEmpty());
    }

    void legacyFolderMovesFrames()
    {
        Project project({"input1/a.jpg", "input1/b.JPG"});
        const QString frame = project.frame(QStringLiteral("input1/a.jpg"));
        // The part after `colmap` is kept below `excluded`, so the way back can be worked out from
        // the path.
        const QString moved = project.path + QStringLiteral("/excluded/input/input1/a.jpg");
        QCOMPARE(QCoro::waitFor(FrameExclusion::exclude(project.path, frame)), moved);
        QVERIFY(!QFileInfo::exists(frame));
        QVERIFY(FrameExclusion::isExcluded(project.path, moved));
        QCOMPARE(FrameExclusion::listSource(project.path, QStringLiteral("input"), QStringLiteral("input1")),
                 QStringList{moved});
        // The remaining frame ends in `.JPG`, which shows that upper-case endings are found too.
        QCOMPARE(FrameInclusion::included(project.path), QStringList{"input1/b.JPG"});

        // Restore refuses a taken place and leaves both files alone.
        writeFile(frame, "other");
        QCOMPARE(QCoro::waitFor(FrameExclusion::restore(project.path, moved)), QString());
        QVERIFY(QFileInfo::exists(moved));
        QCOMPARE(readFile(frame), QByteArray("other"));
        QFile::remove(frame);
        QCOMPARE(QCoro::waitFor(FrameExclusion::restore(project.path, moved)), frame);
        QCOMPARE(readFile(frame), QByteArray("jpeg"));

        // Exclude replaces a stale copy at its target.
        writeFile(moved, "stale");
        // Unlike restoring, excluding overwrites what is at its target: the frame still in use
        // wins over an old copy.
        QCOMPARE(QCoro::waitFor(FrameExclusion::exclude(project.path, frame)), moved);
        QCOMPARE(readFile(moved), QByteArray("jpeg"));

        QVERIFY(QCoro::waitFor(
            FrameExclusion::deleteSource(project.path, QStringLiteral("input"), QStringLiteral("input1"))));
        QVERIFY(!QFileInfo::exists(moved));
        // A source name that would lead out of the folder is refused.
        QVERIFY(!QCoro::waitFor(
            FrameExclusion::deleteSource(project.path, QStringLiteral("input"), QStringLiteral("../x"))));
    }

    void migrateMovesBackAndStartsTheList()
    {
        Project project({"input1/a.jpg", "input1/c.jpg"});
        writeFile(project.path + QStringLiteral("/excluded/input/input1/b.jpg"), "b");
        writeFile(project.path + QStringLiteral("/excluded/input/input2/deep/d.jpg"), "d");
        // The place is taken: this one stays in the legacy folder.
        writeFile(project.path + QStringLiteral("/excluded/input/input1/c.jpg"), "c-old");

        // Two of the three frames are moved, b and d. The one whose place is taken is neither
        // moved nor counted.
        QCOMPARE(QCoro::waitFor(FrameInclusion::migrate(project.path)), 2);
        QVERIFY(FrameInclusion::isActive(project.path));
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), (QStringList{"input1/b.jpg", "input2/deep/d.jpg"}));
        QVERIFY(QFileInfo::exists(project.frame(QStringLiteral("input2/deep/d.jpg"))));
        // Folders emptied by the move are removed along with their parents; `input1` stays,
        // because c is still in it.
        QVERIFY(!QFileInfo::exists(project.path + QStringLiteral("/excluded/input/input2")));
        QVERIFY(QFileInfo::exists(project.path + QStringLiteral("/excluded/input/input1/c.jpg")));
        // c is included: the file in the input folder is not on the list, and the one left aside
        // does not count.
        QCOMPARE(FrameInclusion::included(project.path), (QStringList{"input1/a.jpg", "input1/c.jpg"}));

        // Once the list is in force, migrating again does nothing.
        QCOMPARE(QCoro::waitFor(FrameInclusion::migrate(project.path)), 0);
        QCOMPARE(QCoro::waitFor(FrameInclusion::migrate(QString())), 0);

        Project empty;
        // 0 does not mean failure here. There was nothing to move, but the list has been started.
        QCOMPARE(QCoro::waitFor(FrameInclusion::migrate(empty.path)), 0);
        QVERIFY(FrameInclusion::isActive(empty.path));
        QVERIFY(!QFileInfo::exists(FrameExclusion::root(empty.path)));
    }

    void migrateWritesTheListBeforeMovingAnyFrame()
    {
        Project project({"input1/a.jpg"});
        const QString legacy = project.path + QStringLiteral("/excluded/input/input1/b.jpg");
        writeFile(legacy, "b");
        // The list cannot be written: the process may not write files of more than one byte.
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the limit raises this signal, which would end the process. Ignored, it lets
        // the write fail with an error that the code under test can handle.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = saved;
        // Only the soft limit is lowered. A process may raise that again up to the hard limit
        // without special rights.
        tiny.rlim_cur = 1;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        // No check stands between setting and lifting the limit, because a failing macro returns
        // at once and would leave it in force for the rest of the run.
        const int migrated = QCoro::waitFor(FrameInclusion::migrate(project.path));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QCOMPARE(migrated, 0);
        // The failed write must not leave a list file that puts the project into list mode.
        QVERIFY(!FrameInclusion::isActive(project.path));
        // The frame is still aside. Moved back without a list to name it, it would count as
        // included and the user's choice would be lost.
        QVERIFY(QFileInfo::exists(legacy));
        QVERIFY(!QFileInfo::exists(project.frame(QStringLiteral("input1/b.jpg"))));

        // Once the list can be written the migration goes through.
        QCOMPARE(QCoro::waitFor(FrameInclusion::migrate(project.path)), 1);
        QCOMPARE(sorted(FrameInclusion::excluded(project.path)), QStringList{QStringLiteral("input1/b.jpg")});
        QVERIFY(QFileInfo::exists(project.frame(QStringLiteral("input1/b.jpg"))));
    }
};

QTEST_GUILESS_MAIN(TstFrameSelection)
#include "tst_frame_selection.moc"
