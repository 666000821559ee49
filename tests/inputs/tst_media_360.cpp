/*
 * Checks how the image and video controllers tell 360 media from ordinary media, by tags, by shape
 * and by rotation. initTestCase makes a set of small files once, and the tests on real files only
 * read them, so a test that changed one would disturb the others. The tests on tag maps need no
 * media: images get their tags from a stub of the tag reader, videos go straight to the static
 * judge360Video. A method ending in _data fills a table, and Qt Test runs the method of the same
 * name once per row. The last test covers video selection: its signals, the size it reports and
 * the reset.
 */
#include "image_controller_hooks.h"
#include "inputs/image_controller.h"
#include "inputs/video_controller.h"
#include "test_commands.h"
#include "system/tool_paths.h"
#include "test_profile.h"
#include "required_tools.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using zorv::test::testCommands;

using namespace zorv;

// The 360 check of photos and videos with the real exiftool over small files that the real
// ffmpeg and exiftool make, plus the metadata rules on hand-written tag maps.
class TstMedia360 : public QObject
{
    Q_OBJECT

    test::TestProfile *_profile = nullptr;

    // Blocks until the tool has ended, since later steps of the setup work on the files of earlier
    // ones. A failed run prints the program, its arguments and its error text, because the QVERIFY
    // in the caller would show only that the call returned false.
    static bool run(const QString &program, const QStringList &args)
    {
        const CommandResult result = QCoro::waitFor(testCommands().runCommandWithOutput(program, args));
        if (!result.success())
            qWarning() << program << args << result.stderrText;
        return result.success();
    }

    // An empty name gives the media folder itself, which is how initTestCase creates it.
    QString path(const QString &name) const { return _profile->path(QStringLiteral("media/") + name); }

    // The size is written as "400x200" and goes into the source filter. Both sides must be even,
    // because yuv420p stores colour at half the width and half the height. The -y lets ffmpeg
    // replace an existing file without asking.
    bool makeVideo(const QString &name, const QString &size) const
    {
        return run(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=s=%1:d=0.2").arg(size),
                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path(name)});
    }

    // Changes the file in place. Without -overwrite_original exiftool would leave a second file
    // with "_original" added to its name beside each tagged one.
    bool tag(const QString &name, const QStringList &assignments) const
    {
        QStringList args{QStringLiteral("-q"), QStringLiteral("-overwrite_original")};
        args << assignments << path(name);
        return run(QStringLiteral("exiftool"), args);
    }

    // One flat grey is enough, since the checks in this class depend on the size and the tags and
    // not on the content.
    bool makeImage(const QString &name, QSize size) const
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image.save(path(name), "JPG", 50);
    }

private slots:
    void initTestCase()
    {
        // Comes before any file is made, because the tagging and the videos below depend on both
        // tools.
        ZORV_REQUIRE_TOOLS("exiftool", "ffmpeg");
        _profile = new test::TestProfile;
        QVERIFY(QDir().mkpath(path(QString())));

        // 4000 / 2000 = 2 and no tag, so this picture has to pass on its size alone.
        QVERIFY(makeImage(QStringLiteral("pano 2to1.jpg"), QSize(4000, 2000)));
        QVERIFY(makeImage(QStringLiteral("photo 4to3.jpg"), QSize(4000, 3000)));
        // A ratio of 1 fails the size rule, so only the tag written next can make this picture a
        // panorama. The viewer picture below works the same way with a different tag.
        QVERIFY(makeImage(QStringLiteral("tagged square.jpg"), QSize(300, 300)));
        QVERIFY(tag(QStringLiteral("tagged square.jpg"), {QStringLiteral("-XMP-GPano:ProjectionType=equirectangular")}));
        QVERIFY(makeImage(QStringLiteral("viewer square.jpg"), QSize(300, 300)));
        QVERIFY(tag(QStringLiteral("viewer square.jpg"), {QStringLiteral("-XMP-GPano:UsePanoramaViewer=True")}));
        // Named like a picture but without picture data. The video test uses it too, as a file
        // that exists but is no video.
        QVERIFY(test::writeFile(path(QStringLiteral("broken.jpg")), "not a picture"));

        QVERIFY(makeVideo(QStringLiteral("wide.mp4"), QStringLiteral("400x200")));
        QVERIFY(makeVideo(QStringLiteral("flat.mp4"), QStringLiteral("320x240")));
        // 320 / 240 is about 1.33, so a 360 verdict for this file can come only from its tags.
        QVERIFY(makeVideo(QStringLiteral("spherical.mp4"), QStringLiteral("320x240")));
        QVERIFY(tag(QStringLiteral("spherical.mp4"), {QStringLiteral("-XMP-GSpherical:Spherical=true"),
                                                      QStringLiteral("-XMP-GSpherical:Stitched=true")}));
        // Stored with a ratio of 0.5. The rotation of 90 swaps the sides, so it is shown as 400 x
        // 200, a ratio of 2.
        QVERIFY(makeVideo(QStringLiteral("standing.mp4"), QStringLiteral("200x400")));
        QVERIFY(tag(QStringLiteral("standing.mp4"), {QStringLiteral("-Rotation=90")}));
        // The reverse case: stored with a ratio of 2 but shown as 200 x 400 after the turn of 270.
        // A check that ignored the rotation would accept it.
        QVERIFY(makeVideo(QStringLiteral("lying.mp4"), QStringLiteral("400x200")));
        QVERIFY(tag(QStringLiteral("lying.mp4"), {QStringLiteral("-Rotation=270")}));
    }

    // The pointer starts as null, so the delete is also valid when the setup ended before it made
    // the profile.
    void cleanupTestCase() { delete _profile; }

    void videosFromRealFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("is360");
        QTest::addColumn<QString>("reason");
        // No ratio is expected when a tag decides the case, nor when no size can be read.
        QTest::addColumn<double>("ratio");  // 0: none
        QTest::addRow("2:1 without tags") << "wide.mp4" << true << "aspect_ratio_2_1" << 2.0;
        QTest::addRow("4:3 without tags") << "flat.mp4" << false << "not_2_1_ratio" << 320.0 / 240.0;
        QTest::addRow("spherical tag wins over the size") << "spherical.mp4" << true << "spherical_metadata" << 0.0;
        QTest::addRow("stored 1:2, turned 90") << "standing.mp4" << true << "aspect_ratio_2_1" << 2.0;
        QTest::addRow("stored 2:1, turned 270") << "lying.mp4" << false << "not_2_1_ratio" << 0.5;
        // A file that is there but yields no size is "unknown", while a missing one has no tags at
        // all and gives "no_metadata". The tag map rows "size tags missing" and "nothing" show the
        // same difference.
        QTest::addRow("not a video") << "broken.jpg" << false << "unknown" << 0.0;
        QTest::addRow("missing file") << "missing.mp4" << false << "no_metadata" << 0.0;
    }

    void videosFromRealFiles()
    {
        QFETCH(QString, file);
        QFETCH(double, ratio);
        VideoController videos(testCommands());
        const Video360Check check = QCoro::waitFor(videos.detect360Video(path(file)));
        QTEST(check.is360, "is360");
        QTEST(check.reason, "reason");
        // Checked before the value is read, as an empty optional must not be dereferenced. The 0
        // in the table stands for "none" and is not compared as a number.
        QCOMPARE(check.aspectRatio.has_value(), ratio > 0);
        if (ratio > 0)
            QVERIFY(qFuzzyCompare(*check.aspectRatio, ratio));
    }

    void nonPanoramaVideosAreListedInOrder()
    {
        VideoController videos(testCommands());
        // The one panorama sits in the middle. Leaving it out moves lying.mp4 from index 2 to
        // index 1 of the result, while flat.mp4 stays first.
        const QStringList files{path(QStringLiteral("flat.mp4")), path(QStringLiteral("wide.mp4")),
                                path(QStringLiteral("lying.mp4"))};
        const QList<Non360Video> found = QCoro::waitFor(videos.findNon360Videos(files));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].file, files[0]);
        QCOMPARE(found[1].file, files[2]);
        QCOMPARE(found[1].reason, QStringLiteral("not_2_1_ratio"));
    }

    void imagesFromRealFiles()
    {
        ImageController::Dependencies deps;
        deps.tags = ExiftoolMediaTags::make(testCommands());
        ImageController images(deps);
        const QStringList paths{path(QStringLiteral("pano 2to1.jpg")), path(QStringLiteral("photo 4to3.jpg")),
                                path(QStringLiteral("tagged square.jpg")), path(QStringLiteral("viewer square.jpg")),
                                path(QStringLiteral("broken.jpg")), path(QStringLiteral("missing.jpg"))};
        // The first picture passes by its size, the two squares by their tags. The broken and the
        // missing file are listed too, without a ratio, so a picture that cannot be judged counts
        // as not 360.
        const QList<Non360Image> found = QCoro::waitFor(images.panoramaCheck()->findNon360Images(paths));
        QCOMPARE(found.size(), 3);
        QCOMPARE(found[0].path, paths[1]);
        QVERIFY(found[0].aspectRatio && qFuzzyCompare(*found[0].aspectRatio, 4000.0 / 3000.0));
        QCOMPARE(found[1].path, paths[4]);
        QVERIFY(!found[1].aspectRatio);
        QCOMPARE(found[2].path, paths[5]);
        QVERIFY(!found[2].aspectRatio);
    }

    // The matching and tag rules, with the metadata given.
    void imageRulesOnTagMaps_data()
    {
        QTest::addColumn<QString>("given");
        // Shaped like the JSON output of exiftool: an array with one object per file and group
        // names in the keys. In rows that expect no listing the ratio is not looked at.
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<double>("ratio");  // 0: none
        QTest::addRow("source file matched across separators and case")
            << "C:\\Data\\Pano.JPG" << QByteArray(R"([{"SourceFile":"c:/data/pano.jpg","File:ImageWidth":4000,"File:ImageHeight":2000}])")
            << false << 0.0;
        // The sizes are text here and must be read as numbers: 3000 / 2000 = 1.5. The width of 1
        // under the longer ExifIFD key must not be picked up, or the ratio would be 0.0005.
        QTest::addRow("EXIF size when the file group has none")
            << "/p/a.jpg" << QByteArray(R"([{"SourceFile":"/p/a.jpg","EXIF:ExifIFD:ImageWidth":1,"EXIF:ImageWidth":"3000","EXIF:ImageHeight":"2000"}])")
            << true << 1.5;
        // Both the key and the value are in unusual case. 10 / 10 = 1 would put the picture on the
        // list if the tag were missed.
        QTest::addRow("UsePanoramaViewer in any case")
            << "/p/a.jpg" << QByteArray(R"([{"SourceFile":"/p/a.jpg","XMP:XMP-GPano:usepanoramaviewer":"TRUE","File:ImageWidth":10,"File:ImageHeight":10}])")
            << false << 0.0;
        // Without any size, the tag alone has to keep the picture off the list.
        QTest::addRow("cylindrical projection")
            << "/p/a.jpg" << QByteArray(R"([{"SourceFile":"/p/a.jpg","XMP:XMP-GPano:ProjectionType":"Cylindrical"}])")
            << false << 0.0;
        // 190 / 100 = 1.9 still counts as 2:1, so the lower limit belongs to the accepted range.
        QTest::addRow("ratio 1.9 is the edge") << "/p/a.jpg"
            << QByteArray(R"([{"SourceFile":"/p/a.jpg","File:ImageWidth":190,"File:ImageHeight":100}])") << false << 0.0;
        QTest::addRow("ratio 2.11 is out") << "/p/a.jpg"
            << QByteArray(R"([{"SourceFile":"/p/a.jpg","File:ImageWidth":211,"File:ImageHeight":100}])") << true << 2.11;
        // A ratio cannot be formed with this height, so the picture is listed with an empty one.
        QTest::addRow("zero height has no ratio") << "/p/a.jpg"
            << QByteArray(R"([{"SourceFile":"/p/a.jpg","File:ImageWidth":211,"File:ImageHeight":0}])") << true << 0.0;
        // 200 / 100 = 2 would pass, but without a source file the entry cannot be tied to the
        // picture, which is then listed as if it had no tags.
        QTest::addRow("entry without SourceFile is dropped") << "/p/a.jpg"
            << QByteArray(R"([{"File:ImageWidth":200,"File:ImageHeight":100}])") << true << 0.0;
    }

    void imageRulesOnTagMaps()
    {
        QFETCH(QString, given);
        QFETCH(QByteArray, entries);
        QFETCH(double, ratio);
        ImageController::Dependencies hooks;
        const Json parsed = *parseJson(entries);
        auto tags = std::make_shared<test::TestMediaTags>();
        // Returns the entries of the row whatever paths are asked for, so matching them to the
        // given path is left to the code under test. The captures of a coroutine lambda live in
        // the lambda and not in the coroutine, so the lambda must outlive the task; tags keeps it
        // until the test ends.
        tags->groupedMany = [parsed](QStringList) -> QCoro::Task<std::vector<Json>> {
            co_return std::vector<Json>(parsed.begin(), parsed.end());
        };
        hooks.tags = tags;
        ImageController images(hooks);
        const QList<Non360Image> found = QCoro::waitFor(images.panoramaCheck()->findNon360Images({given}));
        // An empty list ends the row below, because first() needs an element.
        QTEST(!found.isEmpty(), "listed");
        if (found.isEmpty())
            return;
        QCOMPARE(found.first().path, given);
        QCOMPARE(found.first().aspectRatio.has_value(), ratio > 0);
        if (ratio > 0)
            QVERIFY(qFuzzyCompare(*found.first().aspectRatio, ratio));
    }

    void videoRulesOnTagMaps_data()
    {
        QTest::addColumn<QByteArray>("tags");
        QTest::addColumn<QString>("reason");
        // 3840 / 2160 is about 1.78, so the size could not give this verdict.
        QTest::addRow("spherical reads true in any case")
            << QByteArray(R"({"XMP:XMP-GSpherical:Spherical":"TRUE","QuickTime:Track1:ImageWidth":3840,"QuickTime:Track1:ImageHeight":2160})")
            << "spherical_metadata";
        // The number 1 counts as true, and the key is accepted without its XMP-GSpherical part.
        QTest::addRow("spherical 1") << QByteArray(R"({"XMP:Spherical":1})") << "spherical_metadata";
        QTest::addRow("projection type") << QByteArray(R"({"XMP:XMP-GSpherical:ProjectionType":"Equirectangular"})")
                                         << "projection_type";
        QTest::addRow("size tags missing") << QByteArray(R"({"File:FileType":"MP4"})") << "unknown";
        // The size may stand under a track other than the first: 3840 / 1920 = 2.
        QTest::addRow("second track's size") << QByteArray(R"({"QuickTime:Track2:ImageWidth":3840,"QuickTime:Track2:ImageHeight":1920})")
                                            << "aspect_ratio_2_1";
        // Text that is no number counts as no rotation, which leaves 1920 / 3840 = 0.5. A real
        // turn of 90 would have made it 2.
        QTest::addRow("rotation that is not a number")
            << QByteArray(R"({"Composite:Rotation":"ninety","File:ImageWidth":1920,"File:ImageHeight":3840})")
            << "not_2_1_ratio";
        QTest::addRow("nothing") << QByteArray("{}") << "no_metadata";
    }

    void videoRulesOnTagMaps()
    {
        QFETCH(QByteArray, tags);
        const Video360Check check = VideoController::judge360Video(*parseJson(tags));
        QTEST(check.reason, "reason");
    }

    void selectingTheSameVideoTwiceNotifiesTwice()
    {
        auto project = std::make_shared<test::TestFrameProject>();
        // A reference, so the checks below read the current count and not the one from before the
        // selections.
        const int &cleared = project->resultClears;
        VideoController::Dependencies hooks;
        hooks.project = project;
        VideoController videos(testCommands(), hooks);
        QSignalSpy selected(&videos, &VideoController::selectedVideoChanged);
        const QString file = path(QStringLiteral("standing.mp4"));
        QVERIFY(QCoro::waitFor(videos.selectVideo(file)));
        QCOMPARE(videos.selectedVideo(), file);
        QCOMPARE(videos.videoWidth(), 400);  // turned by its rotation
        QCOMPARE(videos.videoHeight(), 200);
        // Taken from the spy and not assumed, so the next check fixes only what the second
        // selection adds.
        const int afterFirst = selected.count();
        QVERIFY(QCoro::waitFor(videos.selectVideo(file)));
        QCOMPARE(selected.count(), afterFirst + 2);  // to none and back
        // One clear for each of the two selectVideo calls so far, even though the file was the
        // same.
        QCOMPARE(cleared, 2);

        // A file without a size falls back to 1920 x 1080.
        QVERIFY(QCoro::waitFor(videos.selectVideo(path(QStringLiteral("missing.mp4")))));
        QCOMPARE(videos.videoWidth(), 1920);
        QCOMPARE(videos.videoHeight(), 1080);
        videos.reset();
        QVERIFY(videos.selectedVideo().isEmpty());
    }
};

// A core application without a GUI is enough, since QImage can be used without one.
QTEST_GUILESS_MAIN(TstMedia360)
#include "tst_media_360.moc"
