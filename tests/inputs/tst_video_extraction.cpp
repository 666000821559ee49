/*
 * Runs VideoController with the real ffmpeg and checks what ends up on disk as well as the
 * returned FrameExtraction. An extraction test selects a clip, sets the rate or size it needs,
 * blocks on the coroutine with QCoro::waitFor, then compares file names, image sizes, log lines
 * and job state. The 3-second clip is made once before the first test and only read afterwards;
 * tests that need another length, or a file that is no video, make their own. Each extraction test
 * has its own controller and temporary folder, so exact file lists can be compared.
 */
#include "core/translations.h"
#include "test_commands.h"
#include "inputs/blur_detection.h"
#include "inputs/video_controller.h"
#include "test_profile.h"
#include "video_fixture.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace zorv;
using namespace zorv::test;

namespace {

// Lists plain files only, so a folder with an image's name is not counted. A missing folder gives
// an empty list, the same as an empty one. Sorting by name puts the zero-padded frame numbers in
// time order, which the first() and last() checks rely on.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// The video controller's frame extraction with the real ffmpeg on clips the test makes.
class TstVideoExtraction : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _clip;  // 3 s at 10 frames per second, 160 x 120

private slots:
    // Qt Test runs this before the test functions and skips them all if it fails, so none of them
    // has to check that the shared clip exists.
    void initTestCase()
    {
        // The locale is set before any text is compared: the log checks below hold English text,
        // while the progress checks go through t().
        Translations::instance().setLocale(QStringLiteral("en-US"));
        _clip = _dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY2(makeTestVideo(_clip), "ffmpeg could not make the test clip");
    }

    // The expected count is the clip's 3 seconds times the rate, and the size is the percentage of
    // 160 x 120. The number at the end of the folder name becomes the middle part of each file
    // name.
    void framesAtTheChosenRate_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QSize>("size");
        QTest::addRow("1 per second at full size")
            << 1 << 100.0 << "colmap/input/input3"
            << QStringList{"frame_3_00001.jpg", "frame_3_00002.jpg", "frame_3_00003.jpg"} << QSize(160, 120);
        // 3 s at 2 per second gives 6 frames, and 50 % of 160 x 120 is 80 x 60. The two-digit
        // folder number must come through whole, as frame_12 and not frame_2.
        QTest::addRow("2 per second at half size")
            << 2 << 50.0 << "colmap/input/input12"
            << QStringList{"frame_12_00001.jpg", "frame_12_00002.jpg", "frame_12_00003.jpg", "frame_12_00004.jpg",
                           "frame_12_00005.jpg", "frame_12_00006.jpg"}
            << QSize(80, 60);
        QTest::addRow("folder without a number takes 1")
            << 1 << 25.0 << "colmap/input/extra"
            << QStringList{"frame_1_00001.jpg", "frame_1_00002.jpg", "frame_1_00003.jpg"} << QSize(40, 30);
    }

    void framesAtTheChosenRate()
    {
        QFETCH(int, fps);
        QFETCH(double, percent);
        QFETCH(QString, folder);
        QFETCH(QStringList, expected);
        QFETCH(QSize, size);
        QTemporaryDir project;
        VideoController videos(testCommands());
        // The width checked next is the selected clip's own, so the selection has to finish before
        // it is read.
        QVERIFY(QCoro::waitFor(videos.selectVideo(_clip)));
        QCOMPARE(videos.videoWidth(), 160);
        videos.setFramesPerSecond(fps);
        videos.setResolutionPercent(percent);
        QStringList log;
        const QString out = project.filePath(folder);
        // The callback writes to a local by reference; that holds because waitFor returns only
        // when the extraction has ended.
        const FrameExtraction run = QCoro::waitFor(videos.extractFrames([&log](const QString &l) { log << l; }, out));
        QVERIFY2(run.ok, qPrintable(run.error));
        // The whole list is compared, so a surplus frame at the end of the clip fails the test
        // just as a missing one does.
        QCOMPARE(filesIn(out), expected);
        QCOMPARE(run.frames.size(), expected.size());
        // The size is read from the written JPEG itself. An unreadable file loads as a null image
        // with size 0 x 0, so it fails here too.
        QCOMPARE(QImage(out + QLatin1Char('/') + expected.first()).size(), size);
        QVERIFY(log.contains(QStringLiteral("✅ Frame extraction completed!")));
        QCOMPARE(videos.progressText(), t(QStringLiteral("video_extraction_completed")));
        QVERIFY(!videos.extractionJob()->running());
    }

    // A 30-second clip at 2 frames per second: 60 frames at half size, and once one of them is
    // blurred on purpose its blur score ranks it last and the pick marks it.
    void aThirtySecondVideoGivesItsFramesAndTheBlurredOneScoresLast()
    {
        QTemporaryDir project;
        const QString clip = project.filePath(QStringLiteral("long.mp4"));
        // 30 s at 2 per second makes the 60 frames, and 50 % of 320 x 240 makes the 160 x 120
        // checked below.
        QVERIFY(makeTestVideo(clip, 30, QStringLiteral("320x240")));
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(clip)));
        videos.setFramesPerSecond(2);
        videos.setResolutionPercent(50);
        const QString out = project.filePath(QStringLiteral("colmap/input/input4"));
        const FrameExtraction run = QCoro::waitFor(videos.extractFrames({}, out));
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList frames = filesIn(out);
        QCOMPARE(frames.size(), 60);
        QCOMPARE(frames.first(), QStringLiteral("frame_4_00001.jpg"));
        QCOMPARE(frames.last(), QStringLiteral("frame_4_00060.jpg"));
        QCOMPARE(QImage(out + QLatin1Char('/') + frames.first()).size(), QSize(160, 120));

        // A zero-based index into the sorted names, so 29 is frame_4_00030.jpg, in the middle of
        // the clip.
        const int blurred = 29;
        const QString victim = out + QLatin1Char('/') + frames[blurred];
        const QImage sharp(victim);
        // Shrinking to a sixth (160 x 120 becomes 27 x 20) and enlarging again removes fine detail
        // but keeps the dimensions, so the frame is still scored at the same size as its
        // neighbours.
        QVERIFY(sharp.scaled(sharp.size() / 6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .save(victim, "jpeg", 95));
        // Scores are kept in the order of the frame list, so an index into one is an index into
        // the other, and pickBlurry's result can be compared with the blurred index.
        QList<std::optional<double>> scores;
        for (const QString &frame : frames)
            scores.append(BlurDetectionService::scoreFileNow(out + QLatin1Char('/') + frame));
        int lowest = 0;
        for (int i = 0; i < scores.size(); ++i) {
            // Checked before the value is read. The lowest index always points at an entry already
            // checked, because it starts at 0 and only moves to the current one.
            QVERIFY(scores[i].has_value());
            if (*scores[i] < *scores[lowest])
                lowest = i;
        }
        QCOMPARE(lowest, blurred);
        QVERIFY(BlurDetectionService::pickBlurry(scores, BlurSensitivity::Normal).contains(blurred));
    }

    void equirectKeepsTheVideoSize()
    {
        QTemporaryDir project;
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(_clip)));
        // If this setting applied, the frames would be 16 x 12; the size check at the end expects
        // the full 160 x 120.
        videos.setResolutionPercent(10);
        const QString out = project.filePath(QStringLiteral("input2"));
        const FrameExtraction run = QCoro::waitFor(videos.extract360EquirectFrames({}, out));
        QVERIFY2(run.ok, qPrintable(run.error));
        // No rate is set in this test; three files from the 3-second clip correspond to one frame
        // per second.
        QCOMPARE(filesIn(out).size(), 3);
        QCOMPARE(QImage(out + QStringLiteral("/frame_2_00001.jpg")).size(), QSize(160, 120));
    }

    // A file that is no video: ffmpeg fails, the run says so and leaves no frame.
    void failingFfmpegLeavesNoFrames()
    {
        QTemporaryDir project;
        const QString broken = project.filePath(QStringLiteral("broken.mp4"));
        QVERIFY(writeFile(broken, QByteArray(4096, 'x')));
        VideoController videos(testCommands());
        // Selecting succeeds even for a file of filler bytes, so the failure has to surface in the
        // extraction.
        QVERIFY(QCoro::waitFor(videos.selectVideo(broken)));
        QStringList log;
        const QString out = project.filePath(QStringLiteral("colmap/input/input1"));
        const FrameExtraction run = QCoro::waitFor(videos.extractFrames([&log](const QString &l) { log << l; }, out));
        QVERIFY(!run.ok);
        // A failed run and a cancelled run both have ok false; this flag tells them apart.
        QVERIFY(!run.cancelled);
        QVERIFY(run.error.contains(QLatin1String("exit code")));
        QCOMPARE(filesIn(out), QStringList());
        QVERIFY(log.filter(QStringLiteral("❌ FFmpeg execution failed (exit code:")).size() == 1);
        QVERIFY(!videos.extractionJob()->running());
        // The failure is named where the dialog shows it, not only in the log.
        QVERIFY2(videos.extractionJob()->errorText().contains(QLatin1String("exit code")),
                 qPrintable(videos.extractionJob()->errorText()));
    }

    void cancelStopsFfmpegAndRemovesFrames()
    {
        QTemporaryDir project;
        const QString longClip = project.filePath(QStringLiteral("long.mp4"));
        // 60 s at 5 per second would be 300 frames, which leaves the poll time to step in while
        // ffmpeg is still writing.
        QVERIFY(makeTestVideo(longClip, 60, QStringLiteral("1280x720")));
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(longClip)));
        videos.setFramesPerSecond(5);
        const QString out = project.filePath(QStringLiteral("input1"));
        // Limits the request to one although the timer keeps firing, and shows afterwards that the
        // cancel came from the poll during the run.
        bool stopped = false;
        // Once ffmpeg has written a frame or two.
        QTimer poll;
        // The timer can fire during the extraction because waitFor runs an event loop while it
        // blocks.
        QObject::connect(&poll, &QTimer::timeout, &videos, [&] {
            if (!stopped && filesIn(out).size() >= 2) {
                stopped = true;
                videos.requestCancel();
            }
        });
        poll.start(20);
        // Attached before the extraction starts, so the count of 1 below covers the whole run.
        QSignalSpy finished(videos.extractionJob(), &JobState::finished);
        const FrameExtraction run = QCoro::waitFor(videos.extractFrames({}, out));
        QVERIFY(stopped);
        QVERIFY(run.cancelled);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!finished.first().first().value<JobOutcome>().ok);
        // A cancel is reported as not ok but is no error, so there must be no error text to show.
        QVERIFY(videos.extractionJob()->errorText().isEmpty());
        QVERIFY(!run.ok);
        QCOMPARE(filesIn(out), QStringList());
        QCOMPARE(videos.progressText(), t(QStringLiteral("video_extraction_cancelled")));
    }

    // Only camera 0 holds an earlier frame, number 4, yet all eight views must write number 5. The
    // numbering is shared by the views, so the same number stands for the same moment in each of
    // them.
    void rigViewsContinueTheNumbering()
    {
        QTemporaryDir project;
        const QString shortClip = project.filePath(QStringLiteral("short.mp4"));
        QVERIFY(makeTestVideo(shortClip, 1, QStringLiteral("320x160")));
        const QString images = project.filePath(QStringLiteral("colmap/images"));
        QVERIFY(writeFile(images + QStringLiteral("/pano_camera0/cam0_pano_00004.jpg"), "old"));
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(shortClip)));
        QStringList progress;
        // Each text is collected as it changes, because after the run only the last one can still
        // be read.
        connect(&videos, &VideoController::progressTextChanged, this, [&] { progress << videos.progressText(); });
        const FrameExtraction run = QCoro::waitFor(videos.extract360PanoramaFrames(1, {}, images));
        QVERIFY2(run.ok, qPrintable(run.error));
        // One new frame for each of the eight views; the earlier file is not counted.
        QCOMPARE(run.frames.size(), 8);
        for (int k = 0; k < 8; ++k) {
            const QString view = images + QStringLiteral("/pano_camera%1").arg(k);
            QVERIFY2(filesIn(view).contains(QStringLiteral("cam%1_pano_00005.jpg").arg(k)), qPrintable(view));
        }
        // The views are 2048 x 2048 although the source is only 320 x 160, so their size does not
        // follow the video's.
        QCOMPARE(QImage(images + QStringLiteral("/pano_camera3/cam3_pano_00005.jpg")).size(), QSize(2048, 2048));
        // The counter shown starts at 1 while the direction keys start at 0, so the eighth view
        // pairs 8 with direction 7.
        QVERIFY(progress.contains(t(QStringLiteral("video_360_extracting_direction"),
                                    {{QStringLiteral("current"), 8},
                                     {QStringLiteral("direction"), t(QStringLiteral("360_camera_direction_7"))}})));
        QCOMPARE(progress.last(), t(QStringLiteral("video_360_extraction_completed")));
    }

    // A view whose ffmpeg run fails is logged and the other views still run; only a run in which
    // no view wrote a frame fails.
    void rigViewFailureLeavesTheOtherViews_data()
    {
        // Zero-based camera numbers in ascending order; the log check in the test relies on that
        // order.
        QTest::addColumn<QList<int>>("blocked");
        QTest::addRow("the third view fails") << QList<int>{2};
        QTest::addRow("the first and the last view fail") << QList<int>{0, 7};
        QTest::addRow("every view fails") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
    }

    // With camera 2 blocked the run is ok with 7 frames, with 0 and 7 blocked it is ok with 6, and
    // with all eight blocked it fails with none.
    void rigViewFailureLeavesTheOtherViews()
    {
        QFETCH(QList<int>, blocked);
        QTemporaryDir project;
        const QString shortClip = project.filePath(QStringLiteral("short.mp4"));
        QVERIFY(makeTestVideo(shortClip, 1, QStringLiteral("320x160")));
        const QString images = project.filePath(QStringLiteral("colmap/images"));
        // A folder where a view's first frame goes: ffmpeg cannot write it and exits non-zero.
        for (int k : blocked)
            QVERIFY(QDir().mkpath(images + QStringLiteral("/pano_camera%1/cam%1_pano_00001.jpg").arg(k)));
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(shortClip)));
        QStringList log;
        const FrameExtraction run =
            QCoro::waitFor(videos.extract360PanoramaFrames(1, [&log](const QString &line) { log << line; }, images));

        const bool anyWritten = blocked.size() < 8;
        QCOMPARE(run.ok, anyWritten);
        QCOMPARE(run.frames.size(), 8 - blocked.size());
        for (int k = 0; k < 8; ++k) {
            const QString view = images + QStringLiteral("/pano_camera%1").arg(k);
            const QStringList expected =
                blocked.contains(k) ? QStringList() : QStringList{QStringLiteral("cam%1_pano_00001.jpg").arg(k)};
            // The blocking folder is still there but is no plain file, so a blocked view lists as
            // empty.
            QCOMPARE(filesIn(view), expected);
        }
        const QStringList failures = log.filter(QStringLiteral("❌"));
        // One line per failed view and no further one, not even when every view fails.
        QCOMPARE(failures.size(), blocked.size());
        // The views are logged in camera order, so line i belongs to entry i: for cameras 0 and 7
        // the second line must name camera 7.
        for (int i = 0; i < blocked.size(); ++i)
            QVERIFY2(failures[i].contains(QStringLiteral("camera %1 (exit code:").arg(blocked[i])), qPrintable(failures[i]));
        if (anyWritten) {
            QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
            QCOMPARE(videos.progressText(), t(QStringLiteral("video_360_extraction_completed")));
        } else {
            QVERIFY(run.error.contains(QLatin1String("exit code")));
        }
        QVERIFY(!videos.extractionJob()->running());
    }

    // ffmpeg reads "%" in an output name as a pattern, folders included: a project folder named
    // like one must still get its frames, under the names the source expects.
    void aPercentInTheProjectFolderIsLiteral_data()
    {
        QTest::addColumn<QString>("projectName");
        QTest::addRow("a number pattern") << "shots %d";
        QTest::addRow("a padded pattern") << "%05d";
        // In a pattern a doubled percent stands for a single one, so passed on unchanged this name
        // would point to a different folder.
        QTest::addRow("a doubled percent") << "100%% sure";
        QTest::addRow("a lone percent at the end") << "ratio 50%";
    }

    void aPercentInTheProjectFolderIsLiteral()
    {
        QFETCH(QString, projectName);
        QTemporaryDir dir;
        // The clip lives in the fixture's folder, so the project folder is the only entry expected
        // here and a stray one shows up in the last check.
        const QString out = dir.filePath(projectName + QStringLiteral("/colmap/input/input2"));
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(_clip)));
        videos.setFramesPerSecond(1);
        videos.setResolutionPercent(25);
        const FrameExtraction run = QCoro::waitFor(videos.extractFrames({}, out));
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(filesIn(out), (QStringList{"frame_2_00001.jpg", "frame_2_00002.jpg", "frame_2_00003.jpg"}));
        // Nothing went to a folder that ffmpeg made up from the pattern.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{projectName});
    }

    // The percent sits above the view folders here, so it must stay literal in all eight output
    // paths.
    void aPercentInTheProjectFolderIsLiteralForRigViews()
    {
        QTemporaryDir dir;
        const QString shortClip = dir.filePath(QStringLiteral("short.mp4"));
        QVERIFY(makeTestVideo(shortClip, 1, QStringLiteral("320x160")));
        const QString images = dir.filePath(QStringLiteral("rig %d/colmap/images"));
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(shortClip)));
        const FrameExtraction run = QCoro::waitFor(videos.extract360PanoramaFrames(1, {}, images));
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.frames.size(), 8);
        for (int k = 0; k < 8; ++k)
            QCOMPARE(filesIn(images + QStringLiteral("/pano_camera%1").arg(k)), QStringList{QStringLiteral("cam%1_pano_00001.jpg").arg(k)});
    }

    void rigFailureRemovesWhatItWrote()
    {
        QTemporaryDir project;
        const QString broken = project.filePath(QStringLiteral("broken.mov"));
        QVERIFY(writeFile(broken, QByteArray(2048, 'y')));
        const QString images = project.filePath(QStringLiteral("colmap/images"));
        // This folder exists before the run, so the cleanup has to tell it apart from folders the
        // run creates.
        QVERIFY(writeFile(images + QStringLiteral("/pano_camera0/cam0_pano_00001.jpg"), "old"));
        VideoController videos(testCommands());
        QVERIFY(QCoro::waitFor(videos.selectVideo(broken)));
        const FrameExtraction run = QCoro::waitFor(videos.extract360PanoramaFrames(1, {}, images));
        QVERIFY(!run.ok);
        // The earlier frame stays; no view folder was left behind.
        QCOMPARE(filesIn(images + QStringLiteral("/pano_camera0")), QStringList{"cam0_pano_00001.jpg"});
        QCOMPARE(QDir(images).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"pano_camera0"});
    }

    // The run must stop before it creates the output folder, so a refused extraction leaves no
    // trace in the project.
    void nothingWithoutASelectedVideo()
    {
        QTemporaryDir project;
        VideoController videos(testCommands());
        const QString out = project.filePath(QStringLiteral("input1"));
        const FrameExtraction run = QCoro::waitFor(videos.extractFrames({}, out));
        QVERIFY(!run.ok);
        QVERIFY(!QFileInfo::exists(out));
    }

    // The number counts only when it ends the last part of the path, with or without a slash after
    // it. Digits followed by a letter, as in input7x, fall back to 1 just like a name with no
    // digits.
    void folderNumbers_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("number");
        QTest::addRow("trailing") << "/p/colmap/input/input7" << 7;
        QTest::addRow("trailing slash") << "/p/colmap/input/input7/" << 7;
        QTest::addRow("inside the name") << "/p/input7x" << 1;
        QTest::addRow("none") << "/p/frames" << 1;
    }

    void folderNumbers()
    {
        QFETCH(QString, folder);
        QFETCH(int, number);
        QCOMPARE(VideoController::sourceNumberOfFolder(folder), number);
    }
};

// Uses a core application without a GUI: the coroutines and timers get their event loop, and
// QImage needs no display.
QTEST_GUILESS_MAIN(TstVideoExtraction)
#include "tst_video_extraction.moc"
