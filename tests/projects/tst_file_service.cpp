/*
 * Fills temporary folders and checks the tree FileService builds from them: which entries it
 * holds, in what order, and where the walk stops. The tree is obtained through the coroutine in
 * one place and through the direct call elsewhere. The splitting of paths into names is checked
 * separately, without touching the disk.
 */
#include "projects/file_service.h"

#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using zorv::test::writeFile;

namespace {

QStringList names(const DirectoryItem &item)
{
    QStringList list;
    for (const DirectoryItem &child : item.children)
        list.append(child.name);
    return list;
}

} // namespace

class TstFileService : public QObject
{
    Q_OBJECT

private slots:
    void emptyAndMissingFolders()
    {
        QTemporaryDir dir;
        const DirectoryItem root = QCoro::waitFor(FileService::buildDirectoryTree(dir.path()));
        QVERIFY(root.isDirectory);
        QCOMPARE(root.path, dir.path());
        QVERIFY(root.children.isEmpty());
        // A folder that does not exist is no error: the result still carries the last part of the
        // path as its name and has no children.
        const DirectoryItem missing = FileService::buildDirectoryTreeNow(dir.filePath(QStringLiteral("gone")));
        QCOMPARE(missing.name, QStringLiteral("gone"));
        QVERIFY(missing.children.isEmpty());
    }

    void foldersFirstInCodeUnitOrderHiddenLeftOut()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("b.txt")), "b");
        writeFile(dir.filePath(QStringLiteral("A.txt")), "a");
        writeFile(dir.filePath(QStringLiteral(".project_metadata.json")), "{}");
        writeFile(dir.filePath(QStringLiteral("colmap/input/x.jpg")), "x");
        writeFile(dir.filePath(QStringLiteral("Zeta/z.txt")), "z");
        writeFile(dir.filePath(QStringLiteral(".thumbnails/t.jpg")), "t");
        // The link points back at its own folder, so a walk that followed it would never reach an
        // end.
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("loop"))));

        const DirectoryItem root = FileService::buildDirectoryTreeNow(dir.path());
        // Upper case sorts before lower case, so Zeta precedes colmap. The link is listed among
        // the files although its target is a folder.
        QCOMPARE(names(root), (QStringList{"Zeta", "colmap", "A.txt", "b.txt", "loop"}));
        // The indexes from here on rely on the order just checked.
        const DirectoryItem &colmap = root.children[1];
        QVERIFY(colmap.isDirectory);
        QCOMPARE(colmap.path, dir.filePath(QStringLiteral("colmap")));
        QCOMPARE(names(colmap.children.first()), QStringList{"x.jpg"});
        QVERIFY(!root.children[2].isDirectory);
        QVERIFY(root.children[4].children.isEmpty());  // a link is a leaf, never walked

        const Json json = root.toJson();
        QCOMPARE(json["children"][0]["name"].get<std::string>(), std::string("Zeta"));
        QCOMPARE(json["children"][0]["children"][0]["isDirectory"].get<bool>(), false);
        QVERIFY(root.children[0].toString().endsWith(QStringLiteral("isDirectory: true, children: 1)")));
    }

    void mixedSeparatorsGivePlainNames()
    {
        // Both kinds of slash separate parts, even when mixed in one path.
        QCOMPARE(lastPathComponent(QStringLiteral("C:/proj\\colmap\\input")), QStringLiteral("input"));
        QCOMPARE(lastPathComponent(QStringLiteral("C:\\proj/colmap/a.txt")), QStringLiteral("a.txt"));
    }
};

QTEST_GUILESS_MAIN(TstFileService)
#include "tst_file_service.moc"
