/*
 * Exercises the folder and image helpers of ImageListing against files written into temporary
 * directories. Each test builds its own tree, calls one helper and compares the result with fixed
 * values; a _data slot, where there is one, feeds its rows to the test of the same name. For the
 * grouping rows the image sizes come from a lookup table passed in as the size reader, so the
 * files on disk need no real picture content. Only the header test writes true images.
 */
#include "inputs/image_listing.h"

#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using zorv::test::writeFile;

namespace {

using SizeTable = QMap<QString, QSize>;
using ModelTable = QMap<QString, QString>;
using Positions = std::vector<std::pair<double, double>>;

// Builds a size reader backed by a table instead of files. The root passed here must be the one
// handed to extractionGroups(), because table keys are paths relative to it: root/input1/a.jpg is
// looked up as input1/a.jpg.
ImageSizeReader tableReader(const QString &root, const SizeTable &sizes)
{
    // Both values are captured by copy, so the reader stays usable after the arguments of
    // tableReader() are gone.
    return [root, sizes](const QString &path) -> std::optional<QSize> {
        const QString rel = QDir(root).relativeFilePath(path);
        // A frame absent from the table counts as unreadable. Returning the default value of the
        // map instead would pass an invalid QSize off as a size.
        if (!sizes.contains(rel))
            return std::nullopt;
        return sizes.value(rel);
    };
}

} // namespace

// The column types have to be known to the meta-type system before addColumn() and QFETCH can
// carry them in a QVariant. Positions is declared through its alias because the comma inside
// std::pair<double, double> would split the macro argument.
Q_DECLARE_METATYPE(std::vector<ExtractionGroup>)
Q_DECLARE_METATYPE(Positions)

class TstImageListing : public QObject
{
    Q_OBJECT

private slots:
    void listsImagesSortedAndRelative()
    {
        QTemporaryDir dir;
        for (const char *name : {"a.JPG", "b.txt", "sub/c.png", "sub/deeper/d.WebP", "Z.tiff", "e.jpeg.bak"})
            writeFile(dir.filePath(QString::fromLatin1(name)), "x");
        // The order is by code unit, so the capital Z comes before the small a. Extensions match
        // in any case, and only the last one counts: e.jpeg.bak is left out. The extra parentheses
        // keep the commas of the list from being read as macro arguments.
        QCOMPARE(ImageListing::listImages(dir.path()),
                 (QStringList{"Z.tiff", "a.JPG", "sub/c.png", "sub/deeper/d.WebP"}));
        // A folder that does not exist gives an empty list, not an error.
        QCOMPARE(ImageListing::listImages(dir.filePath(QStringLiteral("missing"))), QStringList{});
    }

    // Links are judged by where they lead: a link to a file inside the listed folder stays in the
    // list, one that leads outside is dropped.
    void doesNotFollowLinksOutOfTheFolder()
    {
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("secret.jpg")), "x");
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("in/a.jpg")), "x");
        // The folder link must not be entered, or in/escape/secret.jpg would be listed.
        QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("in/escape"))));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.jpg")), dir.filePath(QStringLiteral("in/b.jpg"))));
        // This target lies inside the folder, so c.jpg is expected next to a.jpg under its own
        // link name, while b.jpg is not.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("in/a.jpg")), dir.filePath(QStringLiteral("in/c.jpg"))));
        // A link back to the folder itself would loop forever if followed.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("in")), dir.filePath(QStringLiteral("in/loop"))));
        QCOMPARE(ImageListing::listImages(dir.filePath(QStringLiteral("in"))), (QStringList{"a.jpg", "c.jpg"}));
    }

    // In an expected group the last field is empty for a main group and holds the text
    // "WIDTHxHEIGHT" for frames split off because of their size.
    void groups_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<SizeTable>("sizes");
        QTest::addColumn<ModelTable>("models");
        QTest::addColumn<std::vector<ExtractionGroup>>("expected");

        const QSize big(4000, 3000), hd(1920, 1080);
        const QString def = QStringLiteral("OPENCV");
        QTest::addRow("one size, no per-source models")
            << QStringList{"input1/a.jpg", "input1/b.jpg"} << SizeTable{{"input1/a.jpg", big}, {"input1/b.jpg", big}}
            << QMap<QString, QString>{}
            << std::vector<ExtractionGroup>{{{"input1/a.jpg", "input1/b.jpg"}, def, std::nullopt}};
        // Three frames are 4000x3000 and two are 1920x1080, so the commoner size forms the main
        // group and the other two frames move to a group keyed 1920x1080.
        QTest::addRow("odd sizes in a folder get their own group")
            << QStringList{"input1/a.jpg", "input1/b.jpg", "input1/c.jpg", "input1/d.jpg", "input1/e.jpg"}
            << SizeTable{{"input1/a.jpg", big}, {"input1/b.jpg", hd}, {"input1/c.jpg", big}, {"input1/d.jpg", hd},
                         {"input1/e.jpg", big}}
            << QMap<QString, QString>{}
            << std::vector<ExtractionGroup>{{{"input1/a.jpg", "input1/c.jpg", "input1/e.jpg"}, def, std::nullopt},
                                            {{"input1/b.jpg", "input1/d.jpg"}, def, QStringLiteral("1920x1080")}};
        // Sizes are weighed within each folder, not over the whole project. Each folder here has a
        // single size, so nothing is odd in it and all four frames share one group.
        QTest::addRow("the same frames in a folder of their own join the main group")
            << QStringList{"input1/a.jpg", "input1/c.jpg", "input2/b.jpg", "input2/d.jpg"}
            << SizeTable{{"input1/a.jpg", big}, {"input1/c.jpg", big}, {"input2/b.jpg", hd}, {"input2/d.jpg", hd}}
            << QMap<QString, QString>{}
            << std::vector<ExtractionGroup>{
                   {{"input1/a.jpg", "input1/c.jpg", "input2/b.jpg", "input2/d.jpg"}, def, std::nullopt}};
        QTest::addRow("a source with its own model, sizes equal")
            << QStringList{"input1/a.jpg", "input2/b.jpg"} << SizeTable{{"input1/a.jpg", big}, {"input2/b.jpg", big}}
            << QMap<QString, QString>{{"input2", "PINHOLE"}}
            << std::vector<ExtractionGroup>{{{"input1/a.jpg"}, def, std::nullopt},
                                            {{"input2/b.jpg"}, QStringLiteral("PINHOLE"), std::nullopt}};
        // The empty size table makes the reader return nothing for both frames, so the models
        // alone decide the groups. No empty group for the default model may appear.
        QTest::addRow("every source with its own model leaves the default out")
            << QStringList{"input1/a.jpg", "input2/b.jpg"} << SizeTable{}
            << QMap<QString, QString>{{"input1", "SIMPLE_RADIAL"}, {"input2", "PINHOLE"}}
            << std::vector<ExtractionGroup>{{{"input1/a.jpg"}, QStringLiteral("SIMPLE_RADIAL"), std::nullopt},
                                            {{"input2/b.jpg"}, QStringLiteral("PINHOLE"), std::nullopt}};
        // With one frame of each size there is no majority. The first frame is 1920x1080, so that
        // size stays in the main group and 4000x3000 is split off.
        QTest::addRow("a tie keeps the size met first")
            << QStringList{"input1/a.jpg", "input1/b.jpg"} << SizeTable{{"input1/a.jpg", hd}, {"input1/b.jpg", big}}
            << QMap<QString, QString>{}
            << std::vector<ExtractionGroup>{{{"input1/a.jpg"}, def, std::nullopt},
                                            {{"input1/b.jpg"}, def, QStringLiteral("4000x3000")}};
        QTest::addRow("frames without a size stay in the main group")
            << QStringList{"input1/a.jpg", "input1/b.jpg", "input1/c.jpg"}
            << SizeTable{{"input1/a.jpg", big}, {"input1/b.jpg", big}} << QMap<QString, QString>{}
            << std::vector<ExtractionGroup>{{{"input1/a.jpg", "input1/b.jpg", "input1/c.jpg"}, def, std::nullopt}};
        // Keys are compared as text: "1920x1080" precedes "800x600" because 1 sorts before 8,
        // although 800 is the smaller number and b.jpg comes before d.jpg.
        QTest::addRow("size groups in code-unit order of their keys")
            << QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}
            << SizeTable{{"a.jpg", big}, {"b.jpg", QSize(800, 600)}, {"c.jpg", big}, {"d.jpg", hd}, {"e.jpg", big}}
            << QMap<QString, QString>{}
            << std::vector<ExtractionGroup>{{{"a.jpg", "c.jpg", "e.jpg"}, def, std::nullopt},
                                            {{"d.jpg"}, def, QStringLiteral("1920x1080")},
                                            {{"b.jpg"}, def, QStringLiteral("800x600")}};
    }

    void groups()
    {
        QFETCH(QStringList, frames);
        // The aliases are needed here too, since QFETCH is a macro and a bare QMap<QString, QSize>
        // would be split at its comma.
        QFETCH(SizeTable, sizes);
        QFETCH(ModelTable, models);
        QFETCH(std::vector<ExtractionGroup>, expected);
        QTemporaryDir dir;
        for (const QString &frame : frames)
            writeFile(dir.filePath(frame), "x");
        // The empty second argument means no restricting list, so the frames are taken from the
        // directory itself.
        const auto groups = ImageListing::extractionGroups(QStringLiteral("OPENCV"), std::nullopt, dir.path(), models,
                                                           tableReader(dir.path(), sizes));
        // A failed QCOMPARE leaves the function, so the loop below cannot index past the end of
        // expected.
        QCOMPARE(groups.size(), expected.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            QCOMPARE(groups[i].model, expected[i].model);
            QCOMPARE(groups[i].images, expected[i].images);
            QCOMPARE(groups[i].size, expected[i].size);
        }
    }

    void restrictingListKeepsOnlyItsFrames()
    {
        QTemporaryDir dir;
        for (const char *name : {"input1/a.jpg", "input1/b.jpg", "input2/c.jpg"})
            writeFile(dir.filePath(QString::fromLatin1(name)), "x");
        // input1/a.jpg exists on disk but is not in the list, so it must not turn up in the
        // default group. Each result is a pair of model and images, with the default model's group
        // first.
        const auto groups = ImageListing::groupImagesByCameraModel(
            QStringLiteral("OPENCV"), QStringList{"input1/b.jpg", "input2/c.jpg"}, dir.path(), {{"input2", "PINHOLE"}});
        QCOMPARE(groups.size(), std::size_t(2));
        QCOMPARE(groups[0].second, QStringList{"input1/b.jpg"});
        QCOMPARE(groups[1].first, QStringLiteral("PINHOLE"));
    }

    void readsHeaderSizes()
    {
        QTemporaryDir dir;
        // The pixels are never filled in, because only the dimensions are compared.
        const QImage image(64, 48, QImage::Format_RGB32);
        for (const char *format : {"png", "jpg", "bmp"}) {
            const QString path = dir.filePath(QStringLiteral("img.") + QLatin1String(format));
            QVERIFY(image.save(path, format));
            QCOMPARE(ImageListing::readImageSize(path), std::optional<QSize>(QSize(64, 48)));
        }
        // Three bytes hold no dimensions. A broken file and a missing one both have to give an
        // empty optional instead of a made-up size.
        writeFile(dir.filePath(QStringLiteral("bad.jpg")), "\xFF\xD8\xFF");
        QCOMPARE(ImageListing::readImageSize(dir.filePath(QStringLiteral("bad.jpg"))), std::nullopt);
        QCOMPARE(ImageListing::readImageSize(dir.filePath(QStringLiteral("missing.png"))), std::nullopt);
    }

    // Positions are latitude and longitude in degrees. Fewer than two of them have no distance
    // between them, so the spread is 0.
    void spread_data()
    {
        QTest::addColumn<Positions>("positions");
        QTest::addColumn<double>("metres");
        QTest::addRow("none") << std::vector<std::pair<double, double>>{} << 0.0;
        QTest::addRow("one") << std::vector<std::pair<double, double>>{{45.0, 7.0}} << 0.0;
        // The latitudes differ by 0.001 degree, and at 111320 metres a degree that is 111.32
        // metres.
        QTest::addRow("latitude around 45") << std::vector<std::pair<double, double>>{{44.9995, 7.0}, {45.0005, 7.0}}
                                            << 111.32;
        // A degree of longitude shrinks with the cosine of the latitude. At 60 degrees the cosine
        // is 0.5, so 0.001 degree gives 55.66 metres, half the latitude row.
        QTest::addRow("longitude at 60") << std::vector<std::pair<double, double>>{{60.0, 7.0}, {60.0, 7.001}} << 55.66;
    }

    void spread()
    {
        QFETCH(Positions, positions);
        QFETCH(double, metres);
        // An absolute tolerance of one centimetre is used because the expected values are rounded
        // and some are 0, where a relative comparison is of no use.
        QVERIFY2(std::abs(ImageListing::gpsSpread(positions) - metres) < 0.01,
                 qPrintable(QString::number(ImageListing::gpsSpread(positions))));
    }

    void deleteDir()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("work/a/b.txt")), "x");
        // deleteDir() is a coroutine, and waitFor() blocks until it has finished, so the check for
        // the folder afterwards sees the final state.
        QVERIFY(QCoro::waitFor(ImageListing::deleteDir(dir.filePath(QStringLiteral("work")))));
        QVERIFY(!QDir(dir.filePath(QStringLiteral("work"))).exists());
        // Deleting a folder that is already gone counts as success.
        QVERIFY(QCoro::waitFor(ImageListing::deleteDir(dir.filePath(QStringLiteral("missing")))));
    }
};

QTEST_GUILESS_MAIN(TstImageListing)
#include "tst_image_listing.moc"
