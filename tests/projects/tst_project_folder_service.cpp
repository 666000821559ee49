/*
 * Checks the folder rules of the project library on real files: which names become folders, which
 * paths count as inside the product folder, what may be deleted, and how a sample is copied in.
 * The tests that touch the disk first create a TestProfile and take their paths from it or from
 * the user profile read after it. Deleting, copying and writing metadata report an empty result
 * for success and a non-empty one for refusal or failure. Cleaning a name and resolving a child
 * folder work the other way round, with empty meaning refused.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "projects/project_folder_service.h"
#include "test_profile.h"
#include "core/platform_paths.h"

using namespace zorv;

class TestProjectFolderService : public QObject
{
    Q_OBJECT

private slots:
    void sanitizeFolderName_data();
    void sanitizeFolderName();
    void childFolderStaysInside();
    void deleteProjectFolderGuards();
    void deleteDoesNotFollowLinksInside();
    void installFolderCopyIsWholeOrAbsent();
    void initialMetadata();
};

// Each row pairs a raw name with the folder name expected for it; an empty folder means the name
// can't be used at all.
void TestProjectFolderService::sanitizeFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    // Each space is replaced on its own; runs are not collapsed.
    QTest::addRow("spaces become underscores") << QStringLiteral("two  words") << QStringLiteral("two__words");
    // Only the slashes go. The four dots stay, because with text after them they no longer mean a
    // parent folder.
    QTest::addRow("separators removed") << QStringLiteral("../../etc/passwd") << QStringLiteral("....etcpasswd");
    QTest::addRow("windows specials removed") << QStringLiteral("a<b>c:d\"e\\f|g?h*i") << QStringLiteral("abcdefghi");
    // Unlike spaces, line breaks and tabs vanish without leaving an underscore.
    QTest::addRow("control characters removed") << QStringLiteral("a\nb\tc") << QStringLiteral("abc");
    QTest::addRow("dot") << QStringLiteral(".") << QString();
    QTest::addRow("dot dot") << QStringLiteral("..") << QString();
    // Dropping the slash leaves "...", so the check for names made only of dots has to run after
    // the cleaning.
    QTest::addRow("dots after cleaning") << QStringLiteral("./..") << QString();
    QTest::addRow("only forbidden") << QStringLiteral("/\\:") << QString();
    // Lower case on purpose: Windows reserves device names whatever their case, and with an
    // extension too, as the next row shows.
    QTest::addRow("device name") << QStringLiteral("con") << QString();
    QTest::addRow("device name with extension") << QStringLiteral("LPT1.txt") << QString();
    QTest::addRow("device-like prefix is fine") << QStringLiteral("console") << QStringLiteral("console");
    QTest::addRow("unicode kept") << QStringLiteral("항아리 샘플") << QStringLiteral("항아리_샘플");
}

void TestProjectFolderService::sanitizeFolderName()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QCOMPARE(ProjectFolderService::sanitizeFolderName(name), folder);
}

void TestProjectFolderService::childFolderStaysInside()
{
    test::TestProfile profile;
    const QString product = profile.path(QStringLiteral("home/Zorv"));
    QDir().mkpath(product);
    QCOMPARE(ProjectFolderService::childFolder(product, QStringLiteral("p")), product + QStringLiteral("/p"));
    QVERIFY(ProjectFolderService::childFolder(product, QStringLiteral("..")).isEmpty());
    QVERIFY(ProjectFolderService::childFolder(product, QStringLiteral("a/b")).isEmpty());
    // The link points to the profile root, above the product folder. Its path looks like an
    // ordinary child, so a comparison of the text alone would accept it.
    QVERIFY(QFile::link(profile.root(), product + QStringLiteral("/escape")));
    QVERIFY(ProjectFolderService::childFolder(product, QStringLiteral("escape")).isEmpty());
}

void TestProjectFolderService::deleteProjectFolderGuards()
{
    test::TestProfile profile;
    const QString home = PlatformPaths::userProfile();
    const QString product = home + QStringLiteral("/Zorv");
    // QVERIFY in a lambda leaves just the lambda: a failure is recorded, but the test itself
    // carries on.
    const auto makeProject = [](const QString &folder) {
        QVERIFY(test::writeFile(folder + QStringLiteral("/.project_metadata.json"), "{}"));
        QVERIFY(test::writeFile(folder + QStringLiteral("/colmap/input/input1/a.jpg"), "a"));
    };
    makeProject(product + QStringLiteral("/good"));
    QVERIFY2(ProjectFolderService::deleteProjectFolder(product + QStringLiteral("/good"), product).isEmpty(), "a project folder goes");
    QVERIFY(!QFileInfo::exists(product + QStringLiteral("/good")));
    // A folder that is already gone counts as deleted, so repeating a deletion is no error.
    QVERIFY(ProjectFolderService::deleteProjectFolder(product + QStringLiteral("/missing"), product).isEmpty());

    QVERIFY(test::writeFile(product + QStringLiteral("/plain/keep.txt"), "k"));
    // Without the metadata file the folder isn't recognised as a project, so it is refused and its
    // content stays.
    QVERIFY(!ProjectFolderService::deleteProjectFolder(product + QStringLiteral("/plain"), product).isEmpty());
    QVERIFY(QFileInfo::exists(product + QStringLiteral("/plain/keep.txt")));

    // A project folder that is the product folder, the home folder or a root is never deleted.
    makeProject(product);
    // The product and home folders get a metadata file as well, so their refusal must come from
    // where they are and not from a lacking marker.
    makeProject(home);
    QVERIFY(!ProjectFolderService::deleteProjectFolder(product, product).isEmpty());
    // The same folder spelled differently; comparing the raw strings would let it through.
    QVERIFY(!ProjectFolderService::deleteProjectFolder(product + QStringLiteral("/."), product).isEmpty());
    QVERIFY(!ProjectFolderService::deleteProjectFolder(home, product).isEmpty());
    QVERIFY(!ProjectFolderService::deleteProjectFolder(QStringLiteral("/"), product).isEmpty());
    QVERIFY(QFileInfo::exists(product + QStringLiteral("/plain/keep.txt")));

    // A link to a project folder is refused; the folder behind it stays.
    makeProject(profile.path(QStringLiteral("elsewhere/real")));
    QVERIFY(QFile::link(profile.path(QStringLiteral("elsewhere/real")), product + QStringLiteral("/linked")));
    QVERIFY(!ProjectFolderService::deleteProjectFolder(product + QStringLiteral("/linked"), product).isEmpty());
    QVERIFY(QFileInfo::exists(profile.path(QStringLiteral("elsewhere/real/colmap/input/input1/a.jpg"))));
}

void TestProjectFolderService::deleteDoesNotFollowLinksInside()
{
    test::TestProfile profile;
    const QString product = PlatformPaths::userProfile() + QStringLiteral("/Zorv");
    const QString project = product + QStringLiteral("/p");
    QVERIFY(test::writeFile(project + QStringLiteral("/.project_metadata.json"), "{}"));
    QVERIFY(test::writeFile(profile.path(QStringLiteral("precious/file.txt")), "keep"));
    // One link to a folder and one to a file, since a recursive delete could go wrong on either.
    QVERIFY(QFile::link(profile.path(QStringLiteral("precious")), project + QStringLiteral("/link_to_folder")));
    QVERIFY(QFile::link(profile.path(QStringLiteral("precious/file.txt")), project + QStringLiteral("/link_to_file")));
    // Deletion has to succeed despite the links: they are removed as entries of the project, while
    // what they point to keeps its content.
    QVERIFY(ProjectFolderService::deleteProjectFolder(project, product).isEmpty());
    QVERIFY(!QFileInfo::exists(project));
    QCOMPARE(test::readFile(profile.path(QStringLiteral("precious/file.txt"))), QByteArray("keep"));
}

void TestProjectFolderService::installFolderCopyIsWholeOrAbsent()
{
    test::TestProfile profile;
    const QString source = profile.path(QStringLiteral("src"));
    QVERIFY(test::writeFile(source + QStringLiteral("/colmap/input/input1/a.jpg"), "a"));
    QVERIFY(test::writeFile(source + QStringLiteral("/.project_metadata.json"), "{}"));
    // Points back into the source itself, so a copy that followed links would contain the images
    // twice.
    QVERIFY(QFile::link(profile.path(QStringLiteral("src/colmap")), source + QStringLiteral("/loop")));
    const QString parent = profile.path(QStringLiteral("home/Zorv"));
    const QString target = parent + QStringLiteral("/Sample");

    QVERIFY(ProjectFolderService::installFolderCopy(source, target).isEmpty());
    QCOMPARE(test::readFile(target + QStringLiteral("/colmap/input/input1/a.jpg")), QByteArray("a"));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/.project_metadata.json")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/loop")));  // links are passed over
    // Hidden entries are listed too, so a staging folder left beside the finished copy would make
    // this fail.
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Sample")});

    // An existing target is never merged into.
    QVERIFY(!ProjectFolderService::installFolderCopy(source, target).isEmpty());
    // A copy that cannot finish leaves neither the target nor the staging folder.
    QVERIFY(test::writeFile(profile.path(QStringLiteral("blocked")), "file"));
    // The parent here is a plain file, so no folder can be created below it and the copy has to
    // fail.
    const QString blockedTarget = profile.path(QStringLiteral("blocked/Sample"));
    QVERIFY(!ProjectFolderService::installFolderCopy(source, blockedTarget).isEmpty());
    QVERIFY(!QFileInfo::exists(blockedTarget));
    // For a source that doesn't exist either outcome is accepted, an error or a target with
    // nothing in it.
    QVERIFY(!ProjectFolderService::installFolderCopy(profile.path(QStringLiteral("nothing")), parent + QStringLiteral("/Other")).isEmpty()
            || QDir(parent + QStringLiteral("/Other")).isEmpty());
    // The name starts with a dot, so the leftovers would be overlooked without the Hidden flag.
    QCOMPARE(QDir(parent).entryList({QStringLiteral(".*partial*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void TestProjectFolderService::initialMetadata()
{
    test::TestProfile profile;
    const QString folder = profile.path(QStringLiteral("home/Zorv/p"));
    QDir().mkpath(folder);
    QVERIFY(ProjectFolderService::createInitialProjectMetadata(folder).isEmpty());
    // Compared byte for byte, so key order and the lack of spaces are part of what is checked.
    QCOMPARE(test::readFile(folder + QStringLiteral("/.project_metadata.json")),
             QByteArray("{\"projectPath\":\"") + folder.toUtf8() + "\",\"videoFiles\":[]}");
    // Puts different content in place to show that a second call reports success yet leaves an
    // existing file as it is.
    QVERIFY(test::writeFile(folder + QStringLiteral("/.project_metadata.json"), "{\"kept\":1}"));
    QVERIFY(ProjectFolderService::createInitialProjectMetadata(folder).isEmpty());
    QCOMPARE(test::readFile(folder + QStringLiteral("/.project_metadata.json")), QByteArray("{\"kept\":1}"));
}

// The folder service needs no window or image support, so a core application is enough and no
// display is required.
QTEST_GUILESS_MAIN(TestProjectFolderService)
#include "tst_project_folder_service.moc"
