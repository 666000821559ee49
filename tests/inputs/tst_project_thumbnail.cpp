/*
 * Checks how project thumbnails are cut, written, found and refreshed. ImageController makes the
 * picture file in the project folder, and ThumbnailController finds the file to show and gives it
 * a version; both must share one project, and the first gets a pointer to the second. The version
 * comes from a clock that the tests replace, so they can expect exact numbers. The tests also fix
 * which file wins when several are present, and that a failed attempt leaves the existing one in
 * place.
 */
#include "image_controller_hooks.h"
#include "test_commands.h"
#include "inputs/image_controller.h"
#include "inputs/thumbnail_controller.h"
#include "test_profile.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>

using zorv::test::testCommands;

using namespace zorv;

namespace {

// Names that begin with a dot are hidden on Unix, so they are found only with QDir::Hidden. The
// pattern matches the plain name and the numbered ones alike.
QStringList thumbnailsIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList({QStringLiteral(".thumbnail*")}, QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace

// Project thumbnails: the cut of wide and tall pictures, the file that wins, and a remake that
// fails without losing the thumbnail the project had.
class TstProjectThumbnail : public QObject
{
    Q_OBJECT

private slots:
    void cut_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<QPoint>("cropAt");
        // The width becomes 512 and the height 512 x 3 / 4 = 384. Half of the spare 79 rows,
        // rounded down, is cut at the top: 39.
        QTest::addRow("4:3 photo fills the width") << QSize(4000, 3000) << QSize(512, 384) << QPoint(0, 39);
        // 1920 / 1080 is about 1.78, so the height is set to 305 and the width becomes 542. The
        // crop starts at (542 - 512) / 2 = 15.
        QTest::addRow("16:9 frame fills the height") << QSize(1920, 1080) << QSize(542, 305) << QPoint(15, 0);
        // 1000 x 512 / 1675 is about 305.7 and is cut to 305, which just fills the box.
        QTest::addRow("exactly 1.675 takes the width branch") << QSize(1675, 1000) << QSize(512, 305) << QPoint(0, 0);
        // 512 x 4 / 3 is cut to 682, and (682 - 305) / 2 to 188.
        QTest::addRow("portrait") << QSize(3000, 4000) << QSize(512, 682) << QPoint(0, 188);
        QTest::addRow("2:1 panorama") << QSize(4000, 2000) << QSize(610, 305) << QPoint(49, 0);
        // Just above 1.675 a height of 305 would give 510 or 511 pixels: the box is covered.
        QTest::addRow("ratio 1.677 still covers the box") << QSize(1677, 1000) << QSize(512, 306) << QPoint(0, 0);
        QTest::addRow("tiny picture is enlarged") << QSize(20, 10) << QSize(610, 305) << QPoint(49, 0);
    }

    void cut()
    {
        QFETCH(QSize, source);
        const ProjectThumbnail::Cut cut = ProjectThumbnail::cutFor(source);
        QTEST(cut.scaled, "scaled");
        QTEST(cut.crop.topLeft(), "cropAt");
        QCOMPARE(cut.crop.size(), QSize(512, 305));
        // A crop that reached past the scaled picture would take in pixels that do not exist.
        QVERIFY(QRect(QPoint(0, 0), cut.scaled).contains(cut.crop));
    }

    void writesA512x305JpegFromWideAndTallImages_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format");
        QTest::addRow("wide jpeg") << QSize(1920, 1080) << QStringLiteral("jpg");
        QTest::addRow("tall png") << QSize(600, 1200) << QStringLiteral("png");
    }

    void writesA512x305JpegFromWideAndTallImages()
    {
        QFETCH(QSize, size);
        QFETCH(QString, format);
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(project));
        // Red band across the middle, blue elsewhere: the crop must keep the centre.
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // In the tall picture the band covers rows 480 to 719. Scaled to 512 x 1024 and cut from
        // row 359 on, it lies around the middle of the thumbnail, while a cut from the top would
        // end at row 304, before the band starts.
        for (int y = size.height() * 2 / 5; y < size.height() * 3 / 5; ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        // A misleading extension: the format comes from the content.
        const QString source = profile.path(format == u"png" ? QStringLiteral("photo.jpg") : QStringLiteral("photo.png"));
        QVERIFY(image.save(source, qPrintable(format)));
        // Both kinds of older thumbnail are present, the plain name and a numbered one. After a
        // successful save only the new file may be left.
        QVERIFY(test::writeFile(project + QStringLiteral("/.thumbnail.jpg"), "old"));
        QVERIFY(test::writeFile(project + QStringLiteral("/.thumbnail_5.jpg"), "old"));

        auto open = std::make_shared<test::TestFrameProject>(project);
        ThumbnailController thumbnails(open);
        thumbnails.setClock([] { return qint64(77); });
        // Set up before the save, or the signal could be missed.
        QSignalSpy refreshed(&thumbnails, &ThumbnailController::versionChanged);
        ImageController::Dependencies deps;
        deps.project = open;
        // A plain pointer, so the thumbnail controller must outlive the image controller. It is
        // declared first and therefore destroyed last.
        deps.thumbnails = &thumbnails;
        deps.tags = ExiftoolMediaTags::make(testCommands());
        ImageController images(deps);
        QVERIFY(QCoro::waitFor(images.thumbnail()->saveImageAsThumbnail(source)));
        // Keeps the event loop running for up to two seconds, as the refresh may come after the
        // save has returned.
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 1, 2000);

        const QStringList names = thumbnailsIn(project);
        QCOMPARE(names.size(), 1);
        QCOMPARE(thumbnails.thumbnailPath(), project + u'/' + names.first());
        QVERIFY(names.first().startsWith(u".thumbnail_"));
        QVERIFY(names.first() != u".thumbnail_5.jpg");
        QImageReader reader(project + u'/' + names.first());
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage thumbnail = reader.read();
        QCOMPARE(thumbnail.size(), QSize(512, 305));
        // The middle of 512 x 305. The limits leave room for the colour loss of JPEG but still
        // rule out blue.
        const QColor centre = thumbnail.pixelColor(256, 152);
        QVERIFY2(centre.red() > 200 && centre.blue() < 60, qPrintable(centre.name()));
    }

    // A source that is missing or cannot be decoded must be noticed before any old file is
    // removed. The name alone is compared, so the kept file needs no real picture in it.
    void aFailedRemakeKeepsTheThumbnail()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(project));
        QVERIFY(test::writeFile(project + QStringLiteral("/.thumbnail_100.jpg"), "kept"));
        QVERIFY(test::writeFile(profile.path(QStringLiteral("broken.jpg")), "not a picture"));
        ImageController images(test::plainImageControllerHooks(project));

        QVERIFY(!QCoro::waitFor(images.thumbnail()->saveImageAsThumbnail(profile.path(QStringLiteral("missing.jpg")))));
        QVERIFY(!QCoro::waitFor(images.thumbnail()->saveImageAsThumbnail(profile.path(QStringLiteral("broken.jpg")))));
        QCOMPARE(thumbnailsIn(project), QStringList{QStringLiteral(".thumbnail_100.jpg")});
        // Without a shown image nothing is written and nothing deleted.
        QVERIFY(!QCoro::waitFor(images.thumbnail()->saveSelectedImageAsThumbnail()));
        QCOMPARE(thumbnailsIn(project), QStringList{QStringLiteral(".thumbnail_100.jpg")});
    }

    void theLargestNumberWins_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("shown");
        // Compared as text, 99 would come after 100 and win. The name with x has no number and is
        // passed over.
        QTest::addRow("numbers compare as numbers")
            << QStringList{".thumbnail_100.jpg", ".thumbnail_99.jpg", ".thumbnail_x.jpg"} << ".thumbnail_100.jpg";
        // 0 does not count as a number here, so the plain name is chosen.
        QTest::addRow("the legacy file when no numbered one")
            << QStringList{".thumbnail.jpg", ".thumbnail_x.jpg", ".thumbnail_0.jpg"} << ".thumbnail.jpg";
        QTest::addRow("numbered beats legacy") << QStringList{".thumbnail.jpg", ".thumbnail_7.jpg"} << ".thumbnail_7.jpg";
        // A negative number, a missing leading dot and another extension each rule a file out.
        QTest::addRow("none") << QStringList{".thumbnail_-3.jpg", "thumbnail_5.jpg", ".thumbnail_5.png"} << "";
    }

    void theLargestNumberWins()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, shown);
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(project));
        for (const QString &name : files)
            QVERIFY(test::writeFile(project + u'/' + name, "x"));
        ThumbnailController thumbnails(std::make_shared<test::TestFrameProject>(project));
        thumbnails.setClock([] { return qint64(1234); });
        QSignalSpy versions(&thumbnails, &ThumbnailController::versionChanged);
        QCoro::waitFor(thumbnails.updateThumbnail());
        QCOMPARE(thumbnails.thumbnailPath(), shown.isEmpty() ? QString() : project + u'/' + shown);
        QCOMPARE(thumbnails.version(), shown.isEmpty() ? 0 : 1234);
        // The same file again changes nothing.
        thumbnails.setClock([] { return qint64(5678); });
        QCoro::waitFor(thumbnails.updateThumbnail());
        // The clock has moved on to 5678, but the path is the same, so the version stays and no
        // second signal is sent.
        QCOMPARE(thumbnails.version(), shown.isEmpty() ? 0 : 1234);
        QCOMPARE(versions.count(), shown.isEmpty() ? 0 : 1);
    }

    void forceRefreshBumpsTheVersionAndResetClears()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(project));
        QVERIFY(test::writeFile(project + QStringLiteral("/.thumbnail_3.jpg"), "x"));
        ThumbnailController thumbnails(std::make_shared<test::TestFrameProject>(project));
        qint64 clock = 10;
        // Captured by reference, so the test can move the time by changing the variable.
        thumbnails.setClock([&clock] { return clock; });
        QCoro::waitFor(thumbnails.updateThumbnail());
        QCOMPARE(thumbnails.version(), 10);
        clock = 20;
        // The path does not change here, yet the version does. That is the difference from
        // updateThumbnail, and it matters when a file is rewritten under the same name.
        QCoro::waitFor(thumbnails.forceRefresh());
        QCOMPARE(thumbnails.version(), 20);
        QCOMPARE(thumbnails.thumbnailPath(), project + QStringLiteral("/.thumbnail_3.jpg"));
        thumbnails.resetThumbnail();
        QVERIFY(thumbnails.thumbnailPath().isEmpty());
        QCOMPARE(thumbnails.version(), 0);
        // No project: nothing is looked for.
        ThumbnailController none;
        QCoro::waitFor(none.updateThumbnail());
        QVERIFY(none.thumbnailPath().isEmpty());
    }
};

// Reading, scaling and writing a QImage needs no GUI application.
QTEST_GUILESS_MAIN(TstProjectThumbnail)
#include "tst_project_thumbnail.moc"
