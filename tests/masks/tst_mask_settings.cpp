// Mask settings file and the training masks' folders, image sizes, matching and import.

#include "core/json.h"
#include "core/translations.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"

#include "test_profile.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

// Checks the mask settings file and the training masks' folders against real files: tests that
// need a disk build a project in a QTemporaryDir, write known bytes into it, call MaskSettings or
// TrainingMaskService and read the result back. Slots ending in `_data` fill a table, and the slot
// of the same name then runs once for each row. The import and fill calls are coroutines, so the
// tests drive them to completion with QCoro::waitFor. Tests share no state and may run in any
// order. Declaring the metatype lets MaskSettings travel through the table columns.
Q_DECLARE_METATYPE(zorv::MaskSettings)

namespace {

// Encodes a plain gray picture in memory. Only the width and height in its header matter to the
// tests, so the pixels carry no information.
QByteArray imageBytes(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which must therefore outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The failure text of a task ("" when it succeeded): QCoro::waitFor never returns from a task
// that throws.
QCoro::Task<QString> importFailureOf(QString project, QString folder)
{
    // The exception is stored in the inner task and thrown again at co_await, so the await itself
    // has to sit inside the try block.
    try {
        // Both strings were taken by value and live in this coroutine's frame, so they stay valid
        // even when the caller's arguments were temporaries.
        auto importing = TrainingMaskService::importFromFolder(std::move(project), std::move(folder));
        co_await std::move(importing);
    } catch (const std::exception &failure) {
        co_return QString::fromUtf8(failure.what());
    }
    // Reached only when the import did not throw, which is why an empty text can stand for
    // success.
    co_return QString();
}

} // namespace

// QTest finds its tests through the private slots, so a new test has to be declared here as well
// as defined. There are no members to set up: each test makes what it needs locally.
class TestMaskSettings : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void saveWritesThreeOrFourKeys();
    void saveClearsWhatAKilledWriteLeft();
    void copyWith();
    void alignMaskPathAndMigration();

    void readImageSize_data();
    void readImageSize();
    void matchMasks_data();
    void matchMasks();
    void countAndClear();
    void importReplacesOnlyWhenSomethingMatched();
    void importFromInsideColmapIsRefused();
    void importFailingMidwayKeepsOldMasks();
    void swapFailureKeepsOldFolder();

    void summary_data();
    void summary();
    void fillMissingForAlignment();
};

// The rows fix an order of precedence: a readable file decides, then the legacy mode, then remove.
// A file that cannot be used counts as no file at all.
void TestMaskSettings::load_data()
{
    QTest::addColumn<QByteArray>("file");  // empty: no file
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<MaskSettings>("settings");
    // The values are purpose, preprocessing, modeling and madeFor, in that order. Keep leaves
    // preprocessing off unless the file says otherwise.
    const MaskSettings keep{MaskPurpose::Keep, false, true, std::nullopt};
    // Not the same as defaultsFor(Remove), which has preprocessing on: settings derived without a
    // file leave it off.
    const MaskSettings legacyRemove{MaskPurpose::Remove, false, true, std::nullopt};
    QTest::addRow("keep alone") << QByteArray(R"({"purpose": "keep"})") << "" << keep;
    // Only `modeling` is in the file, so `preprocessing` takes remove's default, true.
    QTest::addRow("remove without training")
        << QByteArray(R"({"purpose": "remove", "modeling": false})") << ""
        << MaskSettings{MaskPurpose::Remove, true, false, std::nullopt};
    QTest::addRow("other purpose reads as remove")
        << QByteArray(R"({"purpose": "other"})") << "" << MaskSettings::defaultsFor(MaskPurpose::Remove);
    QTest::addRow("made for keep")
        << QByteArray(R"({"purpose": "keep", "madeFor": "keep"})") << "" << MaskSettings{MaskPurpose::Keep, false, true, MaskPurpose::Keep};
    // An unknown `madeFor` is dropped alone; the rest of the file still counts.
    QTest::addRow("made for both reads as none") << QByteArray(R"({"purpose": "keep", "madeFor": "both"})") << "" << keep;
    // "segment" is the one legacy mode here that reads as keep; "ignore" and no mode both read as
    // remove.
    QTest::addRow("no file, legacy segment") << QByteArray() << "segment" << keep;
    QTest::addRow("no file, other legacy mode") << QByteArray() << "ignore" << legacyRemove;
    QTest::addRow("no file, no legacy mode") << QByteArray() << "" << legacyRemove;
    // The legacy mode still applies when the file does not parse, so "segment" gives keep, just as
    // with no file.
    QTest::addRow("damaged file") << QByteArray("{\"purpose\": ") << "segment" << keep;
    QTest::addRow("not an object") << QByteArray("[1]") << "" << legacyRemove;
    // One switch of the wrong type discards the whole file, including its valid purpose: the
    // result is the legacy remove, not keep.
    QTest::addRow("wrong kind of switch") << QByteArray(R"({"purpose": "keep", "modeling": "yes"})") << "" << legacyRemove;
}

void TestMaskSettings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, legacy);
    QFETCH(MaskSettings, settings);
    QTemporaryDir project;
    // An empty column must leave the file absent; writing zero bytes would test a damaged file
    // instead.
    if (!file.isEmpty())
        QVERIFY(writeFile(MaskSettings::path(project.path()), file));
    const MaskSettings loaded = MaskSettings::load(project.path(), legacy.isEmpty() ? std::nullopt : std::optional(legacy));
    // Compared field by field, so a failing row shows which setting differs.
    QCOMPARE(loaded.purpose, settings.purpose);
    QCOMPARE(loaded.preprocessing, settings.preprocessing);
    QCOMPARE(loaded.modeling, settings.modeling);
    QCOMPARE(loaded.madeFor, settings.madeFor);
}

void TestMaskSettings::saveWritesThreeOrFourKeys()
{
    QTemporaryDir project;
    QVERIFY(MaskSettings::defaultsFor(MaskPurpose::Keep).save(project.path()));
    // Compared byte for byte: one-space indent, this key order, no newline at the end, and no
    // `madeFor` key while it is unset.
    QCOMPARE(readFile(MaskSettings::path(project.path())),
             QByteArray("{\n \"purpose\": \"keep\",\n \"preprocessing\": false,\n \"modeling\": true\n}"));
    // Empty braces leave a setting as it was, so only madeFor changes.
    const MaskSettings made = MaskSettings::defaultsFor(MaskPurpose::Remove).copyWith({}, {}, {}, MaskPurpose::Remove);
    QVERIFY(made.save(project.path()));
    QCOMPARE(MaskSettings::load(project.path()), made);
    // The fourth key is `madeFor`, written now that it has a value.
    QCOMPARE(parseJson(readFile(MaskSettings::path(project.path())))->size(), 4u);
}

// A write killed between its temporary file and the rename leaves the temporary beside the file;
// the next save removes it, but not the temporary of a write still under way in a running process.
void TestMaskSettings::saveClearsWhatAKilledWriteLeft()
{
    QTemporaryDir project;
    const QString path = MaskSettings::path(project.path());
    // Starting a process and letting it end yields a process id that no longer belongs to a
    // running process.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), {});
    QVERIFY(gone.waitForStarted(zorv::test::scaled(30000)));
    // The id has to be read before the process finishes, because QProcess reports 0 afterwards.
    const qint64 deadPid = gone.processId();
    QVERIFY(gone.waitForFinished(zorv::test::scaled(30000)));
    // The name carries the writer's process id, which is how a later save can tell an abandoned
    // temporary from one in use.
    QVERIFY(writeFile(path + QStringLiteral(".tmp-%1-1").arg(deadPid), "{\"purpose\": \"ke"));
    // A temporary with no process id in its name counts as abandoned too.
    QVERIFY(writeFile(path + QStringLiteral(".tmp"), "{\"purp"));
    // This process must stay alive until the save below has returned; otherwise its temporary
    // would rightly be swept as well.
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    QVERIFY(running.waitForStarted(zorv::test::scaled(30000)));
    const QString inFlight = path + QStringLiteral(".tmp-%1-1").arg(running.processId());
    QVERIFY(writeFile(inFlight, "{\"purpose\": \"re"));

    QVERIFY(MaskSettings::defaultsFor(MaskPurpose::Keep).save(project.path()));
    running.kill();
    running.waitForFinished(zorv::test::scaled(30000));
    // Of the three temporaries only the live process's remains, and the save has left none of its
    // own.
    QCOMPARE(temporariesOf(path), QStringList{QFileInfo(inFlight).fileName()});
    QCOMPARE(MaskSettings::load(project.path()), MaskSettings::defaultsFor(MaskPurpose::Keep));
}

void TestMaskSettings::copyWith()
{
    const MaskSettings made{MaskPurpose::Keep, false, true, MaskPurpose::Keep};
    // Changing the purpose does not bring in that purpose's defaults: the switches stay false and
    // true, and madeFor stays Keep.
    QCOMPARE(made.copyWith(MaskPurpose::Remove), (MaskSettings{MaskPurpose::Remove, false, true, MaskPurpose::Keep}));
    QCOMPARE(made.copyWith({}, true, false), (MaskSettings{MaskPurpose::Keep, true, false, MaskPurpose::Keep}));
    // The clear flag wins even when a new value is passed with it.
    QCOMPARE(made.copyWith({}, {}, {}, MaskPurpose::Remove, /*clearMadeFor=*/true).madeFor, std::nullopt);
    // An empty madeFor means "unchanged", so clearing it needs the separate flag.
    QCOMPARE(made.copyWith({}, {}, {}, std::nullopt).madeFor, MaskPurpose::Keep);
}

// The steps build on each other. Migration writes a file only when working masks exist and no file
// does, and alignment gets the masks only once a file turns preprocessing on.
void TestMaskSettings::alignMaskPathAndMigration()
{
    QTemporaryDir project;
    const QString working = TrainingMaskService::maskInputDir(project.path());
    QVERIFY(!MaskSettings::migrateLegacy(project.path(), QStringLiteral("segment")));  // no working masks
    QVERIFY(writeFile(working + QStringLiteral("/day1/a.jpg.png"), "x"));
    QCOMPARE(MaskSettings::alignMaskPath(project.path()), std::nullopt);  // no settings file
    QVERIFY(MaskSettings::migrateLegacy(project.path(), QStringLiteral("segment")));
    // The migrated purpose comes from "segment", which reads as keep; this also shows that the
    // file was really written.
    QCOMPARE(MaskSettings::load(project.path()).purpose, MaskPurpose::Keep);
    QVERIFY(!MaskSettings::migrateLegacy(project.path(), QStringLiteral("ignore")));  // file already there
    QCOMPARE(MaskSettings::alignMaskPath(project.path()), std::nullopt);              // keep: no alignment use
    // Remove's defaults turn preprocessing on, so the same working folder is now offered to
    // alignment.
    QVERIFY(MaskSettings::defaultsFor(MaskPurpose::Remove).save(project.path()));
    QCOMPARE(MaskSettings::alignMaskPath(project.path()), working);
}

void TestMaskSettings::readImageSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");  // invalid: none
    QTest::addRow("png") << imageBytes(37, 21, "PNG") << QSize(37, 21);
    QTest::addRow("baseline jpeg") << imageBytes(64, 48, "JPG") << QSize(64, 48);
    QTest::addRow("bmp") << imageBytes(13, 9, "BMP") << QSize(13, 9);
    QByteArray topDown = imageBytes(13, 9, "BMP");
    // A BMP stores its height as a signed little-endian number at byte 22, and a negative one
    // means the rows run from top to bottom. The size must still come out as 9, not -9.
    qToLittleEndian<qint32>(-9, topDown.data() + 22);
    QTest::addRow("bmp with rows top-down") << topDown << QSize(13, 9);
    // A PNG has its width and height in bytes 16 to 23, so both are present in these 25 bytes, yet
    // a file this short must give no size.
    QTest::addRow("png of 25 bytes") << imageBytes(37, 21, "PNG").left(25) << QSize();
    // A progressive frame header after a DHT segment (0xC4 is skipped, 0xC2 read).
    QByteArray progressive = QByteArray::fromHex("ffd8" "ffc40006" "00000000" "ffc2000b08" "0030" "0040" "03011100");
    progressive += QByteArray(16, '\0');
    // A JPEG frame header stores height before width: 0x0030 is 48 and 0x0040 is 64, hence 64 by
    // 48. Reading the two in the wrong order would give 48 by 64.
    QTest::addRow("progressive jpeg after a huffman table") << progressive << QSize(64, 48);
    QTest::addRow("not an image") << QByteArray(64, 'x') << QSize();
    // After the start bytes a marker has to begin with 0xFF; here 0x00 follows, and the reader
    // must give up with no size.
    QTest::addRow("jpeg with a broken marker") << QByteArray::fromHex("ffd8" "00112233") + QByteArray(30, '\0') << QSize();
}

void TestMaskSettings::readImageSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    // The name has no extension, so the format can only be recognised from the bytes.
    const QString path = dir.filePath(QStringLiteral("image"));
    QVERIFY(writeFile(path, bytes));
    const std::optional<QSize> read = TrainingMaskService::readImageSize(path);
    // No size becomes the invalid QSize that the rows use for "none".
    QCOMPARE(read.value_or(QSize()), size);
}

// Names are compared without regard to case, and the candidates are tried in a fixed order: the
// image's full name plus a mask extension, its name without extension, then a base name found in
// another folder.
void TestMaskSettings::matchMasks_data()
{
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QStringList>("masks");
    QTest::addColumn<QStringList>("pairs");  // "image=mask", sorted
    // The full-name form wins although the other mask has the exact letter case: "img_001.jpg.png"
    // is taken before "IMG_001.png".
    QTest::addRow("image name plus mask extension first")
        << QStringList{"day1/IMG_001.JPG"} << QStringList{"day1/IMG_001.png", "day1/img_001.jpg.png"}
        << QStringList{"day1/IMG_001.JPG=day1/img_001.jpg.png"};
    QTest::addRow("name without extension")
        << QStringList{"day1/IMG_001.JPG"} << QStringList{"day1/IMG_001.png"} << QStringList{"day1/IMG_001.JPG=day1/IMG_001.png"};
    QTest::addRow("unique base name anywhere")
        << QStringList{"day1/IMG_001.JPG"} << QStringList{"other/img_001.png"} << QStringList{"day1/IMG_001.JPG=other/img_001.png"};
    // Both images could claim "x.png" and it lies beside neither, so it is given to neither rather
    // than to the first one.
    QTest::addRow("shared base name matches nothing")
        << QStringList{"a/x.jpg", "b/x.jpg"} << QStringList{"x.png"} << QStringList{};
    // The better form is listed second and still wins, so the order of the mask list does not
    // decide.
    QTest::addRow("candidate order wins")
        << QStringList{"IMG_1.JPG"} << QStringList{"img_1.png", "IMG_1.JPG.PNG"} << QStringList{"IMG_1.JPG=IMG_1.JPG.PNG"};
}

void TestMaskSettings::matchMasks()
{
    QFETCH(QStringList, images);
    QFETCH(QStringList, masks);
    QFETCH(QStringList, pairs);
    const QHash<QString, QString> matched = TrainingMaskService::matchMasks(images, masks);
    // A QHash has no fixed iteration order, so the pairs are turned into text and sorted before
    // comparing. A surplus pair fails the test just as a missing one does.
    QStringList found;
    for (auto it = matched.constBegin(); it != matched.constEnd(); ++it)
        found << it.key() + QLatin1Char('=') + it.value();
    found.sort();
    QCOMPARE(found, pairs);
}

void TestMaskSettings::countAndClear()
{
    QTemporaryDir project;
    const QString p = project.path();
    // Folders that do not exist count as zero, not as an error.
    QCOMPARE(TrainingMaskService::countImported(p), 0);
    QVERIFY(writeFile(TrainingMaskService::engineMaskDir(p) + QStringLiteral("/a.png"), "x"));
    QVERIFY(writeFile(TrainingMaskService::engineMaskDir(p) + QStringLiteral("/notes.txt"), "x"));
    QCOMPARE(TrainingMaskService::countImported(p), 1);
    QVERIFY(TrainingMaskService::removeEngineMasks(p));  // no working masks: the engine's stay
    QVERIFY(QFileInfo::exists(TrainingMaskService::engineMaskDir(p)));
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + QStringLiteral("/d/a.jpg.png"), "x"));
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + QStringLiteral("/d/b.txt"), "x"));
    // One mask in the engine's folder and one in the working folder; the two text files are not
    // counted.
    QCOMPARE(TrainingMaskService::countImported(p), 2);
    // A working mask exists now, so the same call that kept the engine's masks above removes them.
    QVERIFY(TrainingMaskService::removeEngineMasks(p));
    QVERIFY(!QFileInfo::exists(TrainingMaskService::engineMaskDir(p)));
    QVERIFY(writeFile(TrainingMaskService::workDir(p) + QStringLiteral("/x"), "x"));
    QVERIFY(TrainingMaskService::clear(p));
    QVERIFY(!QFileInfo::exists(TrainingMaskService::maskInputDir(p)));
    QVERIFY(!QFileInfo::exists(TrainingMaskService::workDir(p)));
}

void TestMaskSettings::importReplacesOnlyWhenSomethingMatched()
{
    QTemporaryDir root;
    const QString p = root.filePath(QStringLiteral("project"));
    // The frames lie under colmap/images here and under colmap/input in
    // importFailingMidwayKeepsOldMasks; the import finds them in both.
    QVERIFY(writeFile(p + QStringLiteral("/colmap/images/day1/IMG_1.JPG"), imageBytes(40, 30, "JPG")));
    QVERIFY(writeFile(p + QStringLiteral("/colmap/images/day1/IMG_2.JPG"), imageBytes(40, 30, "JPG")));
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + QStringLiteral("/old.png"), "old"));

    const QString wrongSize = root.filePath(QStringLiteral("wrong"));
    QVERIFY(writeFile(wrongSize + QStringLiteral("/IMG_1.png"), imageBytes(20, 15, "PNG")));
    // Nothing imported, two frames in the project, one mask refused: IMG_1.png matches a frame by
    // name, but is 20 by 15 where the frame is 40 by 30.
    QCOMPARE(QCoro::waitFor(TrainingMaskService::importFromFolder(p, wrongSize)), (MaskImportResult{0, 2, 1}));
    QVERIFY(QFileInfo::exists(TrainingMaskService::maskInputDir(p) + QStringLiteral("/old.png")));

    const QString made = root.filePath(QStringLiteral("made"));
    // This mask matches through its folder and stem. The next one lies outside day1 and matches
    // only because its base name is unique.
    QVERIFY(writeFile(made + QStringLiteral("/day1/IMG_1.png"), imageBytes(40, 30, "PNG")));
    QVERIFY(writeFile(made + QStringLiteral("/IMG_2.JPG.png"), imageBytes(40, 30, "PNG")));
    QCOMPARE(QCoro::waitFor(TrainingMaskService::importFromFolder(p, made)), (MaskImportResult{2, 2, 0}));
    QStringList working = TrainingMaskService::listRelative(TrainingMaskService::maskInputDir(p), TrainingMaskService::maskExtensions());
    working.sort();
    // Imported masks are named after their frame, whatever the source file was called:
    // day1/IMG_1.png becomes day1/IMG_1.JPG.png. The earlier old.png is gone because the folder is
    // replaced as a whole, not merged.
    QCOMPARE(working, (QStringList{QStringLiteral("day1/IMG_1.JPG.png"), QStringLiteral("day1/IMG_2.JPG.png")}));
    // The copies are collected in this folder first and then moved into place, so it must not
    // remain.
    QVERIFY(!QFileInfo::exists(TrainingMaskService::maskInputDir(p) + QStringLiteral(".new")));
}

void TestMaskSettings::importFromInsideColmapIsRefused()
{
    QTemporaryDir root;
    const QString p = root.path();
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + QStringLiteral("/a.png"), "x"));
    const QString expected = Translations::text(QStringLiteral("training_mask_folder_inside_colmap"));
    // The import replaces a folder inside colmap, so a source at or below colmap is refused. The
    // path is resolved first, which is why the spelling with ".." is refused too.
    QCOMPARE(TrainingMaskService::importRefusal(p, TrainingMaskService::maskInputDir(p)), expected);
    QCOMPARE(TrainingMaskService::importRefusal(p, p + QStringLiteral("/colmap")), expected);
    QCOMPARE(TrainingMaskService::importRefusal(p, p + QStringLiteral("/colmap/../colmap/masks")), expected);
    // "colmapx" begins with the same letters but is a different folder, so the check has to
    // compare whole path parts.
    QCOMPARE(TrainingMaskService::importRefusal(p, p + QStringLiteral("/colmapx")), std::nullopt);
    QCOMPARE(TrainingMaskService::importRefusal(p, root.path() + QStringLiteral("/../elsewhere")), std::nullopt);
}

void TestMaskSettings::importFailingMidwayKeepsOldMasks()
{
    QTemporaryDir root;
    const QString p = root.filePath(QStringLiteral("project"));
    QVERIFY(writeFile(p + QStringLiteral("/colmap/input/a.jpg"), imageBytes(40, 30, "JPG")));
    // A folder called a.jpg.png can lie beside a.jpg among the frames; the names collide only once
    // ".png" is added to make the mask names.
    QVERIFY(writeFile(p + QStringLiteral("/colmap/input/a.jpg.png/b.jpg"), imageBytes(40, 30, "JPG")));
    const QString working = TrainingMaskService::maskInputDir(p);
    QVERIFY(writeFile(working + QStringLiteral("/a.jpg.png"), "old a"));
    QVERIFY(writeFile(working + QStringLiteral("/keep/c.jpg.png"), "old c"));

    // Both masks match, but the first copy makes a file where the second needs a folder
    // ("a.jpg.png" and "a.jpg.png/b.jpg.png"): the import fails after one mask was copied.
    const QString made = root.filePath(QStringLiteral("made"));
    QVERIFY(writeFile(made + QStringLiteral("/a.png"), imageBytes(40, 30, "PNG")));
    QVERIFY(writeFile(made + QStringLiteral("/a.jpg.png/b.png"), imageBytes(40, 30, "PNG")));
    const QString failure = QCoro::waitFor(importFailureOf(p, made));
    // Only the start of the message is checked, since it is what tells a failed copy from other
    // failures.
    QVERIFY2(failure.startsWith(QStringLiteral("cannot copy the mask")), qPrintable(failure));

    // The old masks survive because the copies go to a separate folder, which is swapped in only
    // after all of them succeeded.
    QCOMPARE(readFile(working + QStringLiteral("/a.jpg.png")), QByteArray("old a"));
    QCOMPARE(readFile(working + QStringLiteral("/keep/c.jpg.png")), QByteArray("old c"));
    QCOMPARE(TrainingMaskService::listRelative(working, TrainingMaskService::maskExtensions()).size(), 2);
    // Neither the half-filled new folder nor a set-aside old one may be left behind.
    const QStringList beside = QDir(p + QStringLiteral("/colmap")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(beside, (QStringList{QStringLiteral("input"), QStringLiteral("mask_input")}));
}

void TestMaskSettings::swapFailureKeepsOldFolder()
{
    QTemporaryDir root;
    const QString target = root.filePath(QStringLiteral("mask_input"));
    QVERIFY(writeFile(target + QStringLiteral("/old.png"), "old"));
    // The new folder cannot be moved in (it vanished): the old one is back in its place.
    QVERIFY(!TrainingMaskService::replaceFolder(root.filePath(QStringLiteral("gone")), target));
    // The old folder is moved aside before the new one comes in, so a failed move has to be undone
    // for this file to be found here again.
    QCOMPARE(readFile(target + QStringLiteral("/old.png")), QByteArray("old"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".old")));

    QVERIFY(writeFile(root.filePath(QStringLiteral("fresh/new.png")), "new"));
    QVERIFY(TrainingMaskService::replaceFolder(root.filePath(QStringLiteral("fresh")), target));
    // The target holds the new folder's content alone: old.png is not carried over.
    QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{QStringLiteral("new.png")});
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".old")));
    // The folder is moved, not copied, so the source no longer exists after a successful swap.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("fresh"))));
}

// The text is the purpose followed by the uses that are switched on, or "not used" when both are
// off. The expected texts are English, so the test relies on that being the language in effect.
void TestMaskSettings::summary_data()
{
    QTest::addColumn<MaskSettings>("settings");
    QTest::addColumn<QString>("text");
    QTest::addRow("remove, both uses") << MaskSettings::defaultsFor(MaskPurpose::Remove)
                                       << QStringLiteral("Remove objects · Preprocessing, Modeling");
    QTest::addRow("keep defaults") << MaskSettings::defaultsFor(MaskPurpose::Keep)
                                   << QStringLiteral("Keep subject only · Modeling");
    QTest::addRow("keep, alignment only") << MaskSettings{MaskPurpose::Keep, true, false, std::nullopt}
                                          << QStringLiteral("Keep subject only · Preprocessing");
    // madeFor differs from the purpose here and must not show in the text.
    QTest::addRow("neither use") << MaskSettings{MaskPurpose::Keep, false, false, MaskPurpose::Remove}
                                 << QStringLiteral("Keep subject only · not used");
}

void TestMaskSettings::summary()
{
    QFETCH(MaskSettings, settings);
    QFETCH(QString, text);
    QCOMPARE(settings.summary(), text);
    QCOMPARE(settings.toString(), text);
    QCOMPARE(maskPurposeText(settings.purpose), QStringLiteral("MaskPurpose.") + maskPurposeName(settings.purpose));
}

void TestMaskSettings::fillMissingForAlignment()
{
    QTemporaryDir root;
    const QString p = root.path();
    const QString input = TrainingMaskService::inputDir(p);
    QVERIFY(writeFile(input + QStringLiteral("/s/frame_1.jpg"), imageBytes(40, 30, "JPG")));
    QVERIFY(writeFile(input + QStringLiteral("/s/frame_2.jpg"), imageBytes(40, 30, "JPG")));
    // Its size differs from the other frames, so a filled mask that took its size from a neighbour
    // would be noticed.
    QVERIFY(writeFile(input + QStringLiteral("/s/frame_3.jpg"), imageBytes(48, 20, "JPG")));
    QVERIFY(writeFile(input + QStringLiteral("/s/frame_4.jpg"), imageBytes(40, 30, "JPG")));
    QVERIFY(writeFile(input + QStringLiteral("/s/broken.jpg"), "not an image"));
    const QString masks = root.filePath(QStringLiteral("set/masks"));
    // Found despite the different letter case; otherwise frame_1 would be filled as well and the
    // count below would be 2.
    QVERIFY(writeFile(masks + QStringLiteral("/s/frame_1.JPG.png"), "by full name, other case"));
    QVERIFY(writeFile(masks + QStringLiteral("/s/frame_2.png"), "by stem"));

    // frame_4 is not among the included frames; broken.jpg has no readable size.
    const QStringList include{QStringLiteral("s/frame_1.jpg"), QStringLiteral("s/frame_2.jpg"),
                              QStringLiteral("s/frame_3.jpg"), QStringLiteral("s/broken.jpg")};
    // Of the four listed frames, two already have a mask and one has no readable size, which
    // leaves frame_3 as the only one filled.
    QCOMPARE(QCoro::waitFor(MaskSettings::fillMissingForAlignment(p, include, masks)), 1);
    const QImage white(masks + QStringLiteral("/s/frame_3.jpg.png"));
    QCOMPARE(white.size(), QSize(48, 20));
    // The filled mask is read back from disk as an 8-bit grayscale image, not as a colour one.
    QCOMPARE(white.format(), QImage::Format_Grayscale8);
    for (int y = 0; y < white.height(); ++y) {
        for (int x = 0; x < white.width(); ++x)
            QCOMPARE(qGray(white.pixel(x, y)), 255);
    }
    QVERIFY(!QFileInfo::exists(masks + QStringLiteral("/s/frame_4.jpg.png")));
    QVERIFY(!QFileInfo::exists(masks + QStringLiteral("/s/broken.jpg.png")));
    // An existing mask is never overwritten, even when its content is not a readable image.
    QCOMPARE(readFile(masks + QStringLiteral("/s/frame_2.png")), QByteArray("by stem"));

    // Every frame of the input when no list is given; the ones filled before count as masks now.
    QCOMPARE(QCoro::waitFor(MaskSettings::fillMissingForAlignment(p, std::nullopt, masks)), 1);
    // The count is 1 again: frame_3 has its mask from the first call and broken.jpg is still
    // skipped, so only frame_4 was filled.
    QVERIFY(QFileInfo::exists(masks + QStringLiteral("/s/frame_4.jpg.png")));
}

// Builds a QCoreApplication rather than a GUI one: QImage works without a display, and
// QCoro::waitFor needs the application for its event loop.
QTEST_GUILESS_MAIN(TestMaskSettings)
#include "tst_mask_settings.moc"
