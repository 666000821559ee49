/*
 * Drives the video queue controller through whole batches and checks the folders, states, signals
 * and log lines that come out. Each test builds a QueueProject on a temporary folder, asks it for
 * a controller over some clips and waits on run(), or presses the start button in a real dialog.
 * The controller reaches the project through QueueFakes, which reads from and writes to that same
 * QueueProject, so the test can inspect what happened afterwards. Sources are listed from the disk
 * on each request, so the folders that extraction leaves behind are what gets checked. The
 * QueueProject must outlive its controller, because the fakes and callbacks point back to it.
 */
#include "core/translations.h"
#include "test_commands.h"
#include "inputs/image_listing.h"
#include "inputs/video_controller.h"
#include "screenshot.h"
#include "test_profile.h"
#include "video_fixture.h"
#include "workspace/video_queue_controller.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

QCoro::Task<> queueDone()
{
    // The co_return is what makes this a coroutine; with an empty body there would be no task to
    // return.
    co_return;
}

// An open project for the queue: its folders, what the queue reported and logged, and the
// image sources as the image controller would list them.
struct QueueProject {
    // Must stay above path, whose initializer calls dir.filePath() and so needs dir to be built
    // already. The folder is removed with the struct.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("project"));
    bool v2 = false;
    QStringList log;
    QStringList created;     // "name:number"
    QStringList thumbnails;
    // Milliseconds of each pause the queue asked for, recorded instead of waited out.
    QList<int> pauses;
    VideoController videos{testCommands()};

    // Only the input root is made here. A root that doesn't exist lists as empty in sources(), so
    // the images root needs no setup.
    QueueProject() { QDir().mkpath(path + QStringLiteral("/colmap/input")); }

    QMap<QString, QStringList> sources() const
    {
        // Keyed by folder name across both roots. A name found in both keeps the files from
        // colmap/images, since that root comes second and insert() replaces. A folder without jpg
        // files still gets an entry, with an empty list.
        QMap<QString, QStringList> out;
        for (const QString &root : {QStringLiteral("/colmap/input"), QStringLiteral("/colmap/images")}) {
            const QDir dir(path + root);
            for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QStringList files;
                // Sorted by name so that first() in the tests is the same frame on each run.
                for (const QString &file : QDir(dir.filePath(name)).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
                    files << dir.filePath(name) + QLatin1Char('/') + file;
                out.insert(name, files);
            }
        }
        return out;
    }

    // Defined below QueueFakes, because it has to construct one and that class in turn needs the
    // complete QueueProject.
    VideoExtractionTarget target();

    std::unique_ptr<VideoQueueController> queue(const QStringList &clips, bool is360 = false)
    {
        // The callback captures this, so the project has to be declared before the controller in
        // each test; locals are destroyed in reverse order.
        auto controller = std::make_unique<VideoQueueController>(
            clips, is360, target(), &videos, [this](QString name, int number) { created << QStringLiteral("%1:%2").arg(name).arg(number); });
        // Replaces the wait with one that is already finished, so batches run without delay while
        // the requested lengths can still be compared.
        controller->pause = [this](int ms) {
            pauses << ms;
            return queueDone();
        };
        return controller;
    }
};

// The project, its image lists and its log as the queue sees them, over the fixture.
class QueueFakes : public InputSourceProject, public SourceFrameLists, public SourceThumbnail, public VideoExtractionHost
{
public:
    explicit QueueFakes(QueueProject *project)
        : fx(project)
    {
    }
    QueueProject *fx;

    [[nodiscard]] QString projectPath() const override { return fx->path; }
    [[nodiscard]] QString sourceImageFolder() const override { return QStringLiteral("input"); }
    [[nodiscard]] bool is360Panorama() const override { return false; }
    [[nodiscard]] bool is360V2Pipeline() const override { return fx->v2; }
    // Nothing to reload: imageSources() walks the disk each time it is called, so new folders show
    // up without a refresh.
    QCoro::Task<> loadDirectoryTree() override { return queueDone(); }

    [[nodiscard]] QMap<QString, QStringList> imageSources() const override { return fx->sources(); }
    QCoro::Task<> loadImagesForSource(QString, QString) override { return queueDone(); }
    QCoro::Task<bool> saveImageAsThumbnail(QString image) override
    {
        // Keeps just the file name and reports success; no thumbnail is written.
        fx->thumbnails << QFileInfo(image).fileName();
        return yes();
    }

    void log(QString line) override { fx->log << line; }
    QCoro::Task<> loadExistingImages(QString) override { return queueDone(); }
    QCoro::Task<> showError(QQuickItem *context, QString error) override
    {
        return showVideoExtractionFailed(context, std::move(error));
    }

private:
    static QCoro::Task<bool> yes() { co_return true; }
};

VideoExtractionTarget QueueProject::target()
{
    // One object plays all four roles, and the shared pointers in the returned target keep it
    // alive. It holds only a raw pointer back to the project.
    auto fakes = std::make_shared<QueueFakes>(this);
    return {fakes, fakes, fakes, fakes};
}

} // namespace

// The batch video queue with the real ffmpeg on short clips the test makes.
class TstVideoQueue : public QObject
{
    Q_OBJECT

    QTemporaryDir _clips;
    QStringList _three;

private slots:
    void initTestCase()
    {
        // Pins the language so that translated text doesn't depend on the machine. The log lines
        // checked below are matched as fixed Korean text regardless.
        Translations::instance().setLocale(QStringLiteral("en-US"));
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
            const QString clip = _clips.filePath(QString::fromLatin1(name));
            QVERIFY(makeTestVideo(clip, 2));
            _three << clip;
        }
    }

    void threeVideosBecomeThreeSourcesNumberedFromTheDisk()
    {
        QueueProject project;
        // The highest number present counts, including the one in old_input7, and gaps are not
        // filled: 1, 5 and 7 exist, so the new sources are 8, 9 and 10.
        for (const char *folder : {"input1", "input5", "old_input7"})
            QVERIFY(QDir().mkpath(project.path + QStringLiteral("/colmap/input/") + QLatin1String(folder)));
        auto queue = project.queue(_three);
        QCOMPARE(queue->mode(), QStringLiteral("standard"));
        queue->setFps(2);
        queue->setSizePercent(50);
        // The spies have to exist before run(), since they only record signals emitted after they
        // are attached.
        QSignalSpy closed(queue.get(), &VideoQueueController::closeRequested);
        QSignalSpy finished(queue.get(), &JobState::finished);
        QCoro::waitFor(queue->run());

        // The extra parentheses keep the commas in the braces from being read as separate macro
        // arguments.
        QCOMPARE(queue->states(), (QStringList{"completed", "completed", "completed"}));
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<JobOutcome>().ok);
        QCOMPARE(queue->progress(), 1.0);
        QCOMPARE(queue->completedCount(), 3);
        QCOMPARE(project.created, (QStringList{"input8:8", "input9:9", "input10:10"}));
        const auto sources = project.sources();
        for (const QString &id : {QStringLiteral("input8"), QStringLiteral("input9"), QStringLiteral("input10")}) {
            // At 2 frames per second each clip gives 4 frames, and 50 percent of 160x120 is 80x60.
            QCOMPARE(sources.value(id).size(), 4);
            QCOMPARE(QImage(sources.value(id).first()).size(), QSize(80, 60));
        }
        QVERIFY(QFileInfo(sources.value(QStringLiteral("input8")).first()).fileName().startsWith(QStringLiteral("frame_8_")));
        QCOMPARE(project.thumbnails.size(), 3);
        QCOMPARE(project.pauses, (QList<int>{300, 300, 300, 500}));
        QCOMPARE(closed.count(), 1);
        // The choices stay with the video controller for the next dialog.
        QCOMPARE(project.videos.framesPerSecond(), 2);
        QCOMPARE(project.videos.resolutionPercent(), 50.0);
    }

    void aFailingVideoIsFailedAndLeavesNoSource()
    {
        QueueProject project;
        const QString broken = _clips.filePath(QStringLiteral("broken.mp4"));
        QVERIFY(writeFile(broken, "this is no video"));
        // The broken clip sits in the middle so that the third one proves the batch carries on
        // after a failure.
        auto queue = project.queue({_three[0], broken, _three[1]});
        QCoro::waitFor(queue->run());
        QCOMPARE(queue->states(), (QStringList{"completed", "failed", "completed"}));
        // The batch as a whole is not done, and the screen can say so.
        QVERIFY(!queue->running());
        QCOMPARE(queue->errorText(), t(QStringLiteral("video_queue_failed")));
        QCOMPARE(queue->completedCount(), 2);
        QCOMPARE(project.created, (QStringList{"input1:1", "input2:2"}));
        // The failed video's folder went with it, so the next video took the next free number.
        QCOMPARE(QDir(project.path + QStringLiteral("/colmap/input")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{"input1", "input2"}));
        // Only the start of the line is matched, because the error text after it can vary.
        QVERIFY(std::any_of(project.log.cbegin(), project.log.cend(), [](const QString &line) {
            return line.startsWith(QStringLiteral("❌ broken.mp4 처리 실패: "));
        }));
    }

    void aStopLetsTheVideoUnderWayFinishAndKeepsTheRestPending()
    {
        QueueProject project;
        auto queue = project.queue(_three);
        VideoQueueController *raw = queue.get();
        // Pressed while the second video is being extracted.
        QSignalSpy closed(raw, &VideoQueueController::closeRequested);
        QSignalSpy finished(raw, &JobState::finished);
        // runningChanged fires on start and on end, hence the running() check; the state check
        // holds the stop back until the second clip. Passing raw as context drops the connection
        // when the controller is destroyed.
        QObject::connect(project.videos.extractionJob(), &JobState::runningChanged, raw, [raw, &project] {
            if (project.videos.extractionJob()->running() && raw->states().value(1) == u"processing")
                raw->requestStop();
        });
        QCoro::waitFor(queue->run());
        QCOMPARE(queue->states(), (QStringList{"completed", "completed", "pending"}));
        QVERIFY(project.log.contains(QStringLiteral("⚠️ 비디오 처리가 취소되었습니다.")));
        QVERIFY(!queue->running());
        QVERIFY(!queue->cancelling());
        QCOMPARE(closed.count(), 0);
        // A stopped batch ends once, as not done, and says so.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!finished.first().first().value<JobOutcome>().ok);
        QVERIFY(!queue->errorText().isEmpty());

        // Start again: only the pending video runs, and the dialog closes.
        QObject::disconnect(&project.videos, nullptr, raw, nullptr);
        QCoro::waitFor(queue->run());
        QCOMPARE(queue->states(), (QStringList{"completed", "completed", "completed"}));
        // Two sources from the first run plus one from the second; redoing the completed clips
        // would give more.
        QCOMPARE(project.created.size(), 3);
        QCOMPARE(closed.count(), 1);
    }

    // 360 equirectangular: whole frames at the video's size, and a stop lets the video finish and
    // keeps its source rather than failing it.
    void equirectVideosKeepTheirSizeAndAStopKeepsTheFinishedOne()
    {
        QueueProject project;
        // Set before the controller is made; together with the is360 argument it gives the
        // 360_equirect mode checked below.
        project.v2 = true;
        auto queue = project.queue({_three[0], _three[1]}, /*is360=*/true);
        QCOMPARE(queue->mode(), QStringLiteral("360_equirect"));
        VideoQueueController *raw = queue.get();
        QObject::connect(project.videos.extractionJob(), &JobState::runningChanged, raw, [raw, &project] {
            // No state check here, so the stop arrives as soon as the first extraction starts and
            // the second clip stays pending.
            if (project.videos.extractionJob()->running())
                raw->requestStop();
        });
        QCoro::waitFor(queue->run());
        QCOMPARE(queue->states(), (QStringList{"completed", "pending"}));
        QCOMPARE(project.created, QStringList{"input1:1"});
        QCOMPARE(QImage(project.sources().value(QStringLiteral("input1")).first()).size(), QSize(160, 120));
    }

    void theDialogShowsTheBatch()
    {
        QueueProject project;
        auto queue = project.queue(_three);
        // Declared after the queue so that the view goes away first; its QML holds a pointer to
        // the controller.
        ScreenHarness screen(QSize(900, 640));
        const QByteArray qml = R"QML(
import QtQuick
import Zorv.Studio
Rectangle {
    id: root
    required property VideoQueueController controller
    color: "#101010"
    VideoQueueDialog { id: dialog; controller: root.controller }
    Timer { interval: 0; running: true; onTriggered: dialog.open() }
}
)QML";
        QVERIFY2(screen.loadText(qml, {{QStringLiteral("controller"), QVariant::fromValue(queue.get())}}),
                 qPrintable(screen.errors()));
        // Retried because the zero-interval timer opens the dialog only once the event loop runs,
        // after loading has returned.
        QTRY_VERIFY(findItem(screen.view()->contentItem(), QStringLiteral("videoQueueStart"), true));
        QVERIFY(screen.waitForPopups());
        QVERIFY(findItem(screen.view()->contentItem(), QStringLiteral("queueSizeRow"), true));
        screen.grab(QStringLiteral("video_queue_idle"));

        // Pressed through the pointer: the progress block replaces the settings while it runs.
        QQuickItem *start = findItem(screen.view()->contentItem(), QStringLiteral("videoQueueStart"), true);
        // Clicks the centre of the button, converted from item to scene coordinates for the
        // window.
        QTest::mouseClick(screen.view(), Qt::LeftButton, Qt::NoModifier,
                          start->mapToScene(QPointF(start->width() / 2, start->height() / 2)).toPoint());
        QTRY_VERIFY(queue->running());
        QTRY_VERIFY(findItem(screen.view()->contentItem(), QStringLiteral("videoQueueProgress"), true));
        QVERIFY(!findItem(screen.view()->contentItem(), QStringLiteral("videoQueueSettings"), true));
        screen.grab(QStringLiteral("video_queue_running"));
        QSignalSpy closed(queue.get(), &VideoQueueController::closeRequested);
        // Real extraction of three clips can outlast the default five seconds, so this waits up to
        // a minute.
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 60000);
        QCOMPARE(queue->completedCount(), 3);
    }
};

// Supplies main() and runs the private slots as tests. The moc include after it is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstVideoQueue)
#include "tst_video_queue.moc"
