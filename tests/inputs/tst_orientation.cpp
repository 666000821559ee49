/*
 * Runs the orientation pass on small projects in temporary folders and checks that photos, masks,
 * prompts and cached data stay in step. The helpers draw a picture with four different quadrants,
 * store it with a chosen EXIF orientation, run the pass and collect its log. A turn is proven by
 * looking up where each stored quadrant should appear and reading the pixel there. Other tests
 * cover what must stay untouched: a photo whose mask does not fit, a name with a line break, a
 * cancelled run and a project with nothing to turn. The last two test prompt mapping and the
 * worker count without any files.
 */
#include "core/json.h"
#include "inputs/image_orientation_normalizer.h"
#include "system/command_service.h"
#include "test_profile.h"
#include "required_tools.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;

namespace {

// The sides differ, so that a swap of width and height shows up in the size checks.
constexpr int kWidth = 48;
constexpr int kHeight = 32;

// Quadrant centres of the stored picture and their colours: top left red, top right green,
// bottom left blue, bottom right white.
struct Quadrant {
    // In pixels of the stored picture. The left quadrants cover x from 0 to 23 and the upper ones
    // y from 0 to 15, which puts the first centre at 12, 8.
    QPoint centre;
    QColor colour;
    int grey;  // the same quadrant in the mask
};
// The order matters: pattern() computes the index as two per row plus one per column.
const QList<Quadrant> kQuadrants{{{12, 8}, Qt::red, 40},
                                 {{36, 8}, Qt::green, 100},
                                 {{12, 24}, Qt::blue, 170},
                                 {{36, 24}, Qt::white, 240}};

// Draws the photo in colour or its mask in grey from the same quadrants, so one list of centres
// serves to check both.
QImage pattern(bool grey)
{
    QImage image(kWidth, kHeight, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // For x = 30 and y = 20 the index is 2 + 1 = 3, the white quadrant at the bottom
            // right.
            const Quadrant &q = kQuadrants[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
            image.setPixelColor(x, y, grey ? QColor(q.grey, q.grey, q.grey) : q.colour);
        }
    }
    return image;
}

// Returns what the tool printed, without the surrounding white space. A failed run is not reported
// here, so callers judge by the text or by reading the file again.
QString exiftool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("exiftool")), arguments);
    process.waitForFinished(zorv::test::scaled(30000));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A stored photo of the pattern with the given orientation tag and a camera make.
bool makePhoto(const QString &path, int orientation)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImageWriter writer(path, "jpeg");
    // The highest quality keeps the colour loss small, as the photo may be encoded once more when
    // it is turned.
    writer.setQuality(100);
    if (!writer.write(pattern(false)))
        return false;
    // The # makes exiftool take the orientation as a plain number and not as its description. The
    // -- ends the options, so the path is taken as a file name.
    exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=ZorvTest"),
              QStringLiteral("-Orientation#=%1").arg(orientation), QStringLiteral("--"), path});
    // Reading the tag back also catches a run of exiftool that failed, which the helper above does
    // not report.
    return ImageOrientation::read(path).orientation() == orientation;
}

// JPEG does not keep colours exactly, so each channel may be off by up to 47. The four quadrant
// colours differ from each other by 255 in at least two channels, so none can pass for another.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 && std::abs(a.blue() - b.blue()) < 48;
}

// Replaces the content of turned and returns the log lines of this one run. The log function holds
// a reference to the local list, which is valid because waitFor returns only when the pass has
// ended.
QStringList runPass(const QString &project, QList<TurnedPhoto> *turned, ImageOrientationNormalizer::Cancelled cancelled = {})
{
    QStringList lines;
    const auto log = [&lines](const QString &line) { lines.append(line); };
    CommandService commands;
    *turned = QCoro::waitFor(ImageOrientationNormalizer::normalizeProject(commands, project, log, cancelled));
    return lines;
}

} // namespace

// Turning sideways photos upright before alignment, with exiftool and real JPEG files made here.
class TstOrientation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZORV_REQUIRE_TOOLS("exiftool");
    }

    // Orientation 1 has no row, since such a photo is already upright; nothingToTurnLogsNothing
    // covers it.
    void everyOrientationComesOutUprightWithItsMaskAndPrompts_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addRow("2 mirrored") << 2;
        QTest::addRow("3 upside down") << 3;
        QTest::addRow("4 flipped") << 4;
        QTest::addRow("5 transposed") << 5;
        QTest::addRow("6 turned right") << 6;
        QTest::addRow("7 transversed") << 7;
        QTest::addRow("8 turned left") << 8;
    }

    void everyOrientationComesOutUprightWithItsMaskAndPrompts()
    {
        QFETCH(int, orientation);
        QTemporaryDir project;
        const QString photo = project.filePath(QStringLiteral("colmap/input/input1/IMG_0001.JPG"));
        QVERIFY(makePhoto(photo, orientation));
        // The mask lies at the same relative path under mask_input, with the extension png in
        // place of JPG.
        const QString mask = project.filePath(QStringLiteral("colmap/mask_input/input1/IMG_0001.png"));
        QDir().mkpath(QFileInfo(mask).absolutePath());
        QVERIFY(pattern(true).save(mask));
        // The first prompt belongs to the photo. The second names a frame that is not turned, and
        // "keep" is a key outside the objects, so both must come through unchanged.
        const Json prompts = Json::parse(R"({"objects": [{"id": 1, "prompts": [
            {"seq": "input1", "frame": "IMG_0001.JPG", "points": [[12, 8]], "labels": [1], "box": [2, 3, 20, 10]},
            {"seq": "input1", "frame": "other.jpg", "points": [[12, 8]]}]}], "keep": "me"})");
        QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/sam_prompts.json")), dumpJson(prompts)));
        const QString cache = project.filePath(QStringLiteral("colmap/sam_cache/input1"));
        // Any content will do, as the whole folder of the sequence is expected to go.
        QVERIFY(writeFile(cache + QStringLiteral("/IMG_0001.JPG.npz"), "x"));

        QList<TurnedPhoto> turned;
        const QStringList log = runPass(project.path(), &turned);

        QCOMPARE(turned.size(), 1);
        QCOMPARE(turned.first().rel, QStringLiteral("input1/IMG_0001.JPG"));
        QCOMPARE(turned.first().orientation, orientation);
        // The reported size is the stored one, before the turn. Mapping the old coordinates needs
        // exactly that size.
        QCOMPARE(QSize(turned.first().width, turned.first().height), QSize(kWidth, kHeight));
        // Orientations 5 to 8 swap the sides, so 48 x 32 becomes 32 x 48; 2 to 4 keep them.
        const QSize display = orientation >= 5 ? QSize(kHeight, kWidth) : QSize(kWidth, kHeight);

        // The photo: upright pixels, orientation 1, the upright size and its other tags kept.
        QImageReader reader(photo);
        // The pixels have to be read as they lie in the file. A reader that applied the tag could
        // make an unturned photo look upright.
        reader.setAutoTransform(false);
        const QImage upright = reader.read();
        QCOMPARE(upright.size(), display);
        QCOMPARE(ImageOrientation::read(photo).orientation(), 1);
        // With -s3 exiftool prints bare values, one per line and in the order asked for, so a tag
        // that was missing would shorten the list and fail the comparison.
        QCOMPARE(exiftool({QStringLiteral("-s3"), QStringLiteral("-n"), QStringLiteral("-Make"),
                           QStringLiteral("-ExifIFD:ExifImageWidth"), QStringLiteral("-ExifIFD:ExifImageHeight"),
                           QStringLiteral("--"), photo})
                     .split(QLatin1Char('\n')),
                 (QStringList{QStringLiteral("ZorvTest"), QString::number(display.width()), QString::number(display.height())}));
        // The mask turned the same way, so each quadrant sits where its photo quadrant went.
        const QImage turnedMask(mask);
        QCOMPARE(turnedMask.size(), display);
        for (const Quadrant &q : kQuadrants) {
            // Maps a stored point to its place in the upright picture. With orientation 6 the
            // point 12, 8 of the 48 x 32 picture goes to 32 - 8 = 24, 12.
            const QPoint at = ImageOrientation(orientation).toDisplay(QPointF(q.centre.x(), q.centre.y()), QSizeF(kWidth, kHeight)).toPoint();
            QVERIFY2(near(upright.pixelColor(at), q.colour), qPrintable(QStringLiteral("photo quadrant at %1,%2").arg(at.x()).arg(at.y())));
            // Compared exactly, unlike the photo, because PNG keeps grey values without loss.
            QCOMPARE(qGray(turnedMask.pixel(at)), q.grey);
        }
        // No temporary file may stay beside the mask once it has been replaced.
        QVERIFY(!QFileInfo::exists(mask + QStringLiteral(".orient-tmp")));
        // Prompts of the photo follow it; others keep their values; the cache is dropped.
        const Json after = *readJsonFile(project.filePath(QStringLiteral("colmap/sam_prompts.json")));
        const QPointF point = ImageOrientation(orientation).toDisplay(QPointF(12, 8), QSizeF(kWidth, kHeight));
        QCOMPARE(after["objects"][0]["prompts"][0]["points"][0][0].get<double>(), point.x());
        QCOMPARE(after["objects"][0]["prompts"][0]["points"][0][1].get<double>(), point.y());
        QVERIFY(after["objects"][0]["prompts"][0]["labels"] == Json::parse("[1]"));
        QVERIFY(after["objects"][0]["prompts"][1]["points"] == Json::parse("[[12, 8]]"));
        QVERIFY(after["keep"] == Json("me"));
        QVERIFY(!QFileInfo::exists(cache));
        QVERIFY(log.contains(QStringLiteral("🎭 Turned 1 masks with their photos")));
        QCOMPARE(log.last(), QStringLiteral("✅ Turned 1 photos upright"));
        // The work folder has to be gone as well, or files of this run would remain in the
        // project.
        QVERIFY(!QFileInfo::exists(ImageOrientationNormalizer::workDir(project.path())));

        // A second pass finds nothing left to turn.
        const QStringList again = runPass(project.path(), &turned);
        QVERIFY(turned.isEmpty());
        QVERIFY(again.isEmpty());
    }

    // Photo and mask must share one orientation to match pixel by pixel. If the mask cannot
    // follow, the photo keeps its pixels and its tag, while the other photo of the project is
    // still turned.
    void aPhotoWhoseMaskCannotTurnStaysAsStoredWithIt()
    {
        QTemporaryDir project;
        const QString kept = project.filePath(QStringLiteral("colmap/input/a.jpg"));
        const QString other = project.filePath(QStringLiteral("colmap/input/b.jpg"));
        QVERIFY(makePhoto(kept, 6));
        QVERIFY(makePhoto(other, 6));
        // A mask of neither the stored nor the upright size cannot be matched to the photo.
        const QString odd = project.filePath(QStringLiteral("colmap/mask_input/a.png"));
        QDir().mkpath(QFileInfo(odd).absolutePath());
        QVERIFY(QImage(10, 10, QImage::Format_Grayscale8).save(odd));

        QList<TurnedPhoto> turned;
        const QStringList log = runPass(project.path(), &turned);
        QCOMPARE(turned.size(), 1);
        QCOMPARE(turned.first().rel, QStringLiteral("b.jpg"));
        QCOMPARE(ImageOrientation::read(kept).orientation(), 6);
        QCOMPARE(QImage(odd).size(), QSize(10, 10));
        // Searched for in the whole log, so its position among the other lines does not matter.
        // The line has to name both the mask and the photo.
        QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QString &line) {
            return line.startsWith(QStringLiteral("⚠️ Could not turn the mask a.png")) && line.contains(QStringLiteral("a.jpg"));
        }));
    }

    void aNameWithALineBreakNeverReachesTheArgumentFile()
    {
        QTemporaryDir project;
        const QString plain = project.filePath(QStringLiteral("colmap/input/plain.jpg"));
        // An argument file of exiftool holds one argument per line. Written there, this name would
        // split in two, and the second half would be read as an option of its own.
        const QString broken = project.filePath(QStringLiteral("colmap/input/bad\n-all=.jpg"));
        QVERIFY(makePhoto(plain, 3));
        // This works here because the helper passes the path as a direct process argument, where a
        // line break has no special meaning.
        QVERIFY(makePhoto(broken, 3));
        QList<TurnedPhoto> turned;
        const QStringList log = runPass(project.path(), &turned);
        QCOMPARE(turned.size(), 1);
        QCOMPARE(turned.first().rel, QStringLiteral("plain.jpg"));
        QCOMPARE(ImageOrientation::read(broken).orientation(), 3);
        // The camera make of the other photo shows that its tags came through the run.
        QCOMPARE(exiftool({QStringLiteral("-s3"), QStringLiteral("-Make"), QStringLiteral("--"), plain}), QStringLiteral("ZorvTest"));
        // The function that builds the arguments refuses such a name by itself, whatever was
        // filtered before it.
        QVERIFY(!ImageOrientationNormalizer::metadataArguments(QStringLiteral("/p"), QStringLiteral("/w"),
                                                                {TurnedPhoto{QStringLiteral("a\nb.jpg"), 6, 4, 3}}));
    }

    void progressIsLoggedOncePerTenth()
    {
        QTemporaryDir project;
        for (int i = 0; i < 25; ++i) {
            // Padded to two digits, from p00 to p24.
            const QString path = project.filePath(QStringLiteral("colmap/input/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QVERIFY(pattern(false).save(path, "jpeg"));
        }
        // Tags all 25 files with one run over the folder instead of starting exiftool for each of
        // them.
        exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=8"),
                  project.filePath(QStringLiteral("colmap/input"))});
        QList<TurnedPhoto> turned;
        const QStringList log = runPass(project.path(), &turned);
        QCOMPARE(turned.size(), 25);
        QStringList progress;
        for (const QString &line : log) {
            // Progress lines are recognised by their three leading spaces.
            if (line.startsWith(QStringLiteral("   ")))
                progress.append(line.trimmed());
        }
        // A line appears at the first photo that reaches each tenth: 25 / 10 = 2.5 gives 3, 5.0
        // gives 5, 7.5 gives 8. The full count has no such line.
        QCOMPARE(progress, (QStringList{"3/25", "5/25", "8/25", "10/25", "13/25", "15/25", "18/25", "20/25", "23/25"}));
        QCOMPARE(log.first(), QStringLiteral("🔄 25 photos are stored sideways or upside down (EXIF orientation). Turning them upright..."));
    }

    // Covers both ways of being upright: a photo tagged with orientation 1 and a PNG written
    // without an orientation.
    void nothingToTurnLogsNothing()
    {
        QTemporaryDir project;
        QVERIFY(makePhoto(project.filePath(QStringLiteral("colmap/input/upright.jpg")), 1));
        QDir().mkpath(project.filePath(QStringLiteral("colmap/input")));
        QVERIFY(pattern(false).save(project.filePath(QStringLiteral("colmap/input/plain.png"))));
        QList<TurnedPhoto> turned;
        QVERIFY(runPass(project.path(), &turned).isEmpty());
        QVERIFY(turned.isEmpty());
    }

    void aCancelFromTheStartBakesNothing()
    {
        QTemporaryDir project;
        const QString photo = project.filePath(QStringLiteral("colmap/input/a.jpg"));
        QVERIFY(makePhoto(photo, 6));
        QList<TurnedPhoto> turned;
        // The callback says yes the first time it is asked, so no photo may be replaced, and the
        // work folder must not stay behind either.
        runPass(project.path(), &turned, [] { return true; });
        QVERIFY(turned.isEmpty());
        QCOMPARE(ImageOrientation::read(photo).orientation(), 6);
        QVERIFY(!QFileInfo::exists(ImageOrientationNormalizer::workDir(project.path())));
    }

    void promptMapping_data()
    {
        QTest::addColumn<QString>("prompts");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("warnings");
        // An orientation-6 photo stored 4000 x 3000, as in the user's guide.
        QTest::addRow("points and box of the turned photo")
            << R"({"objects":[{"prompts":[{"seq":"s","frame":"a.jpg","points":[[100,200]],"box":[100,200,300,400]}]}]})"
            << R"({"objects":[{"prompts":[{"seq":"s","frame":"a.jpg","points":[[2800.0,100.0]],"box":[2600.0,100.0,2800.0,300.0]}]}]})"
            << 0;
        // Orientation 6 takes x, y to 3000 - y, x, so the corners 100, 200 and 300, 400 land on
        // 2800, 100 and 2600, 300. They are then sorted again, with the smaller values first. The
        // polygon point 10, 0 becomes 3000, 10.
        QTest::addRow("fixed rectangles of a sequence that turns as one")
            << R"({"rects":{"s":[[100,200,300,400]]},"polygons":{"s":[[[0,0],[10,0]]]}})"
            << R"({"rects":{"s":[[2600.0,100.0,2800.0,300.0]]},"polygons":{"s":[[[3000.0,0.0],[3000.0,10.0]]]}})" << 0;
        // Only one of the two photos in "t" is turned. A region shared by the whole sequence
        // cannot fit both, so it is kept and one warning is given.
        QTest::addRow("fixed regions of a mixed sequence stay as drawn")
            << R"({"rects":{"t":[[1,2,3,4]]}})" << R"({"rects":{"t":[[1,2,3,4]]}})" << 1;
    }

    void promptMapping()
    {
        QFETCH(QString, prompts);
        QFETCH(QString, expected);
        QFETCH(int, warnings);
        Json document = Json::parse(prompts.toStdString());
        const QList<TurnedPhoto> photos{{QStringLiteral("s/a.jpg"), 6, 4000, 3000}, {QStringLiteral("t/c.jpg"), 6, 4000, 3000}};
        // Lists every image of each sequence, turned or not. Compared with the turned photos, it
        // shows whether a sequence turns as one: "s" does, while d.jpg in "t" does not.
        const QMap<QString, QStringList> images{{QStringLiteral("s"), {QStringLiteral("s/a.jpg")}},
                                                {QStringLiteral("t"), {QStringLiteral("t/c.jpg"), QStringLiteral("t/d.jpg")}}};
        QStringList told;
        ImageOrientationNormalizer::mapPrompts(document, photos, images, &told);
        // Both sides are written out the same way, so spacing plays no part. The text still tells
        // 2800 from 2800.0, which is why moved values have a decimal point in the table and
        // untouched ones do not.
        QCOMPARE(QString::fromStdString(document.dump()), QString::fromStdString(Json::parse(expected.toStdString()).dump()));
        QCOMPARE(told.size(), warnings);
        if (warnings)
            QCOMPARE(told.first(), QStringLiteral("Fixed mask regions in \"t\" were left as drawn. Check them in the mask editor."));
    }

    // The count must not fall to zero on a single processor, where leaving one free would leave
    // none to work with.
    void workers_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("workers");
        QTest::addRow("one processor") << 1 << 1;
        QTest::addRow("two processors leave one free") << 2 << 1;
        QTest::addRow("sixteen take four") << 16 << 4;
    }

    void workers()
    {
        QFETCH(int, processors);
        QFETCH(int, workers);
        QCOMPARE(ImageOrientationNormalizer::workerCount(processors), workers);
    }
};

QTEST_GUILESS_MAIN(TstOrientation)
#include "tst_orientation.moc"
