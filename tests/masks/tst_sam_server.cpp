// The segmentation server owner against the stand-in server of tools/segmentation: real masks on a
// rendered scene, propagation over a moving object, start failures, a server killed mid-job, the
// developer override gate and the stop on quit.
#include "await_task.h"
#include "segmentation_scene.h"
#include "test_profile.h"

#include "core/log_manager.h"
#include "masks/sam_install_service.h"
#include "masks/sam_runtime_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <csignal>
#include <sys/types.h>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;
using namespace std::chrono_literals;

namespace {

// This program's one mask runtime, kept to the end as the studio keeps its own.
SamRuntimeService &samRuntime()
{
    // Built on the first call and reached through a pointer that nothing here deletes, so static
    // destruction cannot tear it down after the application object has gone. The tests share this
    // one object, and what one of them changes on it stays until cleanup() or the test itself puts
    // it back.
    static SamRuntimeService *runtime = new SamRuntimeService;
    return *runtime;
}

// Reads the whole file anew on each call, so the result is a snapshot: a test that expects a later
// line has to call it again after the event.
QString sessionLog()
{
    return QString::fromUtf8(readFile(LogManager::instance().currentSessionFile()));
}

// Signal 0 delivers nothing and only tells whether the pid exists. The guard matters because
// kill() takes 0 as the caller's own process group and negative values as other groups, which
// would pass for a live server. A child that has exited but has not been reaped still counts as
// alive.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Waits (running the event loop) until the process has gone, at most `ms`.
bool waitGone(qint64 pid, int ms = 10000)
{
    return zorv::test::waitUntil([pid] { return !processAlive(pid); }, ms);
}

// Turns an expected exception into a string that QCOMPARE can hold against the exact message. The
// task's value is dropped, and an exception that is not a SamServerException passes through to the
// caller.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const SamServerException &error) {
        return error.message();
    }
    // Stands for success. It equals none of the expected messages, so a start that should have
    // failed shows up as a readable mismatch.
    return QStringLiteral("(no failure)");
}

// The share of the region's pixels (white in `region`) that a remove mask marks (black there).
double markedShareOf(const QImage &removeMask, const QImage &region)
{
    // With both images in 8-bit grey a pixel is one byte, so x indexes a scan line directly in the
    // loop below.
    const QImage m = removeMask.convertToFormat(QImage::Format_Grayscale8);
    const QImage r = region.convertToFormat(QImage::Format_Grayscale8);
    qint64 inside = 0;
    qint64 marked = 0;
    // Walks the region's size and reads the mask at the same coordinates without scaling, so the
    // mask must be at least as large as the region.
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            if (r.constScanLine(y)[x] > 127) {
                ++inside;
                // Both images are cut at the same level: 128 and above is white, 127 and below is
                // black. With 200 white region pixels of which 10 are black in the mask, the share
                // is 10 / 200 = 0.05.
                marked += m.constScanLine(y)[x] <= 127 ? 1 : 0;
            }
    // An empty region gives 0 instead of a division by zero, so a neighbour that is out of view
    // counts as unmarked.
    return inside == 0 ? 0.0 : double(marked) / double(inside);
}

// Builds the request the propagation tests start from: one object with id 1, prompted by a single
// box on frame 0. Callers change the returned copy for their own case, for instance by hiding the
// object or by replacing it with a scan.
SamPropagateRequest boxRequest(const QStringList &frames, const SegmentationScene &scene, const QString &outDir,
                               const QString &cacheDir, bool keep)
{
    SamPropagateRequest request;
    request.frames = frames;
    request.outDir = outDir;
    request.cacheDir = cacheDir;
    request.keep = keep;
    // No dilation, because the masks are measured against the scene's exact truth.
    request.dilate = 0;
    SamObjectPrompts object;
    object.id = 1;
    SamPrompt prompt;
    prompt.frame = 0;
    // Moves each edge outwards by 8 pixels, so the prompt is a loose box: edges at 100 and 180
    // become 92 and 188.
    const QRectF box = scene.objectBox(0).adjusted(-8, -8, 8, 8);
    prompt.box = SamBox{box.left(), box.top(), box.right(), box.bottom()};
    object.prompts << prompt;
    request.objects << object;
    return request;
}

} // namespace

class TestSamServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestProfile> _profile;
    // Lives as long as the test object, so files of earlier tests stay in it. Tests and data rows
    // therefore use names of their own, or a leftover mask could satisfy a later check.
    QTemporaryDir _work;
    // Supplies both the frames sent to the server and the truth the masks are compared with, so
    // the two agree by construction.
    SegmentationScene _scene;

    static void useStandIn()
    {
        qputenv("ZORV_SAM_PYTHON", "/usr/bin/python3");
        qputenv("ZORV_SAM_SCRIPT", (sourceDir() + QStringLiteral("/tools/segmentation/sam_server.py")).toUtf8());
        qputenv("ZORV_SAM_CHECKPOINT", (sourceDir() + QStringLiteral("/tools/segmentation/sam_server.py")).toUtf8());
        SamRuntimeService::setDeveloperOverrideForTesting(true);
    }
    static void stopServer() { awaitTask(samRuntime().stop()); }

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase() makes Qt Test skip the test functions, so a missing
        // interpreter is reported once here and not as a start failure in each test.
        QVERIFY(QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable());
        QVERIFY(_work.isValid());
    }
    void init()
    {
        _profile = std::make_unique<TestProfile>();
        LogManager::instance().initialize();
        useStandIn();
    }
    void cleanup()
    {
        // Stops the server while its profile still exists; the profile goes last.
        stopServer();
        // Done here because a failed check returns from a test early, before its own clean-up
        // lines. The three path variables need no unsetting, since init() writes them again.
        for (const char *name : {"ZORV_SAM_STANDIN_FRAME_DELAY", "ZORV_SAM_STANDIN_PROTOCOL", "ZORV_SAM_STANDIN_SILENT",
                                 "ZORV_SAM_STANDIN_STDERR_LINES"})
            qunsetenv(name);
        // An empty optional removes the forced value, where false would force the override off.
        SamRuntimeService::setDeveloperOverrideForTesting(std::nullopt);
        _profile.reset();
    }

    void startsOnceAndSaysWhatItIs()
    {
        // The job is taken and watched before the first request, so the end of the start cannot be
        // missed.
        JobState *job = samRuntime().startJob();
        QSignalSpy started(job, &JobState::finished);
        // The task is not awaited yet, but the call already sets the start going: the next line
        // finds the job running.
        auto first = samRuntime().ensureStarted();
        QVERIFY(job->running());
        auto second = samRuntime().ensureStarted();  // joins the start in flight
        const auto a = awaitTask(std::move(first));
        const auto b = awaitTask(std::move(second));
        // Both callers get the same client, and the single finished signal below shows that one
        // start served them both.
        QCOMPARE(a, b);
        QCOMPARE(started.count(), 1);
        QVERIFY(started.first().first().value<JobOutcome>().ok);
        QVERIFY(!job->running());
        QCOMPARE(job->errorText(), QString());
        // A live server is handed out without another start.
        QCOMPARE(awaitTask(samRuntime().ensureStarted()), a);
        QCOMPARE(started.count(), 1);
        const auto info = samRuntime().serverInfo();
        QVERIFY(info.has_value());
        QCOMPARE(info->device, QStringLiteral("cpu"));
        QVERIFY(!info->usesGpu());
        QVERIFY(info->canDetect());
        const QString log = sessionLog();
        QVERIFY2(log.contains(QStringLiteral("SAM server ready: server zorv-standin")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("SAM developer override in use")));
        QCOMPARE(log.count(QStringLiteral("SAM server start: ")), 1);
    }

    // A box around one object of the scene gives that object's mask, and little else.
    void boxAndPointsGiveTheObject_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("box") << "box";
        QTest::addRow("positive point and a negative one") << "points";
    }
    void boxAndPointsGiveTheObject()
    {
        QFETCH(QString, kind);
        // The row's kind is part of the name, so the two rows do not share a scene or a preview
        // file.
        const QString imagePath = _work.filePath(QStringLiteral("scene_%1.png").arg(kind));
        QVERIFY(_scene.frame(0).save(imagePath));
        auto client = awaitTask(samRuntime().ensureStarted());
        // The backend holds the current client and a function that yields a live one.
        // killedServerFailsItsJobOnceAndRestarts() depends on that function to get over a dead
        // server.
        ClientSamBackend backend(client, [] { return samRuntime().ensureStarted(); });
        QCOMPARE(awaitTask(backend.setImage(imagePath)), _scene.size);

        SamPrompt prompt;
        if (kind == QLatin1String("box")) {
            const QRectF box = _scene.objectBox(0).adjusted(-10, -10, 10, 10);
            prompt.box = SamBox{box.left(), box.top(), box.right(), box.bottom()};
        } else {
            prompt.points = {_scene.centre(0), QPointF(260, 175)};  // the second lies on the blue square
            // Labels pair with the points by position: 1 marks the wanted object, 0 a place that
            // must stay out of the mask.
            prompt.labels = {1, 0};
        }
        const QString preview = _work.filePath(QStringLiteral("preview_%1.png").arg(kind));
        const SamPrediction prediction = awaitTask(backend.predict(1, preview, prompt));
        const QImage mask(preview);
        QVERIFY(!mask.isNull());
        // Intersection over union falls both for missing and for surplus pixels. With 1000 pixels
        // each in mask and truth and 900 in common, it is 900 / 1100 = 0.82, which the bound of
        // 0.85 rejects.
        const double iou = maskIoU(mask, _scene.truth(0));
        const double outside = maskOutsideShare(mask, _scene.truth(0));
        qInfo("%s: IoU %.3f, outside %.3f, coverage %.4f", qPrintable(kind), iou, outside, prediction.coverage);
        QVERIFY2(iou > 0.85, qPrintable(QString::number(iou)));
        QVERIFY2(outside < 0.08, qPrintable(QString::number(outside)));
        // The reported coverage is the mask's own share of the frame.
        const double truthShare = 3.14159 * _scene.radii.width() * _scene.radii.height()
                                  / (_scene.size.width() * _scene.size.height());
        // The truth is the area of an ellipse, pi times its two radii, over the frame's area. The
        // tolerance is a share of the whole frame: for a true share of 0.05, reports between 0.03
        // and 0.07 pass.
        QVERIFY(qAbs(prediction.coverage - truthShare) < 0.02);
    }

    // The object is followed through a sequence in which it moves.
    void propagationFollowsTheObject()
    {
        const int count = 5;
        const QStringList frames = _scene.writeFrames(_work.filePath(QStringLiteral("seq")), count);
        QCOMPARE(frames.size(), count);
        const QString out = _work.filePath(QStringLiteral("out"));
        const QString cache = _work.filePath(QStringLiteral("cache"));
        auto client = awaitTask(samRuntime().ensureStarted());
        ClientSamBackend backend(client, [] { return samRuntime().ensureStarted(); });

        auto job = awaitTask(backend.propagate(boxRequest(frames, _scene, out, cache, /*keep=*/true)));
        QList<SamProgress> progress;
        // Connected before the result is awaited, because the wait is where the event loop
        // delivers the signals.
        connect(job.get(), &SamJob::progress, this, [&progress](SamProgress p) { progress << p; });
        const SamJobResult result = awaitTask(job->result());
        QCOMPARE(result.status, SamJobStatus::Done);
        QCOMPARE(result.written, count);
        QCOMPARE(result.emptyFrames, 0);
        QCOMPARE(result.coverage.size(), count);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().done, count);
        QCOMPARE(progress.last().total, count);
        for (int i = 0; i < count; ++i) {
            // A mask is named after its frame with the extension kept, so a frame x.jpg has the
            // mask x.jpg.png and the cache file x.jpg.npz.
            const QString name = QFileInfo(frames[i]).fileName();
            const QImage mask(QDir(out).filePath(name + QStringLiteral(".png")));
            QVERIFY2(!mask.isNull(), qPrintable(name));
            const double iou = maskIoU(mask, _scene.truth(i));
            qInfo("frame %d: IoU %.3f", i, iou);
            QVERIFY2(iou > 0.8, qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(iou)));
            // The coverage is optional per frame; a frame that was written must have a value.
            QVERIFY(result.coverage[i].has_value());
            QVERIFY(QFileInfo::exists(QDir(cache).filePath(name + QStringLiteral(".npz"))));
        }

        // Removing the object instead of keeping it marks the same pixels black; the cache lets a
        // compose run build the masks again without the hidden object.
        SamPropagateRequest compose = boxRequest(frames, _scene, out, cache, /*keep=*/false);
        // Uses the cache files the first run left in the same folder, so this part cannot run
        // before it.
        compose.compose = true;
        job = awaitTask(backend.propagate(compose));
        QCOMPARE(awaitTask(job->result()).status, SamJobStatus::Done);
        // The run wrote into the same output folder. The earlier file had the object in white, so
        // the reversed comparison below can pass only if the file was written again.
        const QImage removed(QDir(out).filePath(QFileInfo(frames[2]).fileName() + QStringLiteral(".png")));
        QVERIFY(maskIoU(removed, _scene.truth(2), /*whiteIsObject=*/false) > 0.8);
        // The hidden object is the request's only one, so every frame must come out empty and the
        // mean coverage zero.
        compose.objects[0].hidden = true;
        job = awaitTask(backend.propagate(compose));
        const SamJobResult hidden = awaitTask(job->result());
        QCOMPARE(hidden.emptyFrames, count);
        QCOMPARE(hidden.meanCoverage, 0.0);
    }

    // One click on an object of a scene seen from several places: the propagated masks cover that
    // object in the views around the clicked one, and never its neighbour on the floor.
    void propagationFollowsTheClickedObjectAcrossViews_data()
    {
        // The object enums travel as int, a type Qt Test knows without registration, and are cast
        // back in the test.
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("other");
        QTest::addColumn<bool>("box");
        QTest::addColumn<double>("pan");  // scene units the camera moves between views
        QTest::addRow("a point on the ball") << int(MultiViewScene::Ball) << int(MultiViewScene::Cone) << false << 0.6;
        QTest::addRow("a point on the cone") << int(MultiViewScene::Cone) << int(MultiViewScene::Ball) << false << 0.6;
        // The ball moves by more than its own width from view to view.
        QTest::addRow("a box around the ball, long steps") << int(MultiViewScene::Ball) << int(MultiViewScene::Cone)
                                                           << true << 1.2;
    }
    void propagationFollowsTheClickedObjectAcrossViews()
    {
        QFETCH(int, clicked);
        QFETCH(int, other);
        QFETCH(bool, box);
        QFETCH(double, pan);
        const auto object = MultiViewScene::Object(clicked);
        const auto neighbour = MultiViewScene::Object(other);
        MultiViewScene scene;
        scene.pan = pan;
        // Makes a folder name of the row's name by turning each run of non-word characters into
        // one underscore: "a box around the ball, long steps" becomes
        // "a_box_around_the_ball_long_steps".
        const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("_"));
        const QStringList frames = scene.writeFrames(_work.filePath(QStringLiteral("views_") + tag));
        QCOMPARE(frames.size(), scene.views);
        // The click goes on a middle view, so the object has to be followed both backwards and
        // forwards. Five views, for example, would give view 2.
        const int middle = scene.views / 2;
        const QString out = _work.filePath(QStringLiteral("views_out_") + tag);

        SamPropagateRequest request;
        request.frames = frames;
        request.outDir = out;
        request.dilate = 0;
        request.keep = false;  // the clicked object is to be left out: black in its masks
        SamObjectPrompts prompts;
        prompts.id = 1;
        SamPrompt click;
        click.frame = middle;
        if (box) {
            const QRectF around = QRectF(scene.boxOf(middle, object)).adjusted(-6, -6, 6, 6);
            click.box = SamBox{around.left(), around.top(), around.right(), around.bottom()};
        } else {
            click.points = {scene.pointOn(middle, object)};
            click.labels = {1};
        }
        prompts.prompts << click;
        request.objects << prompts;

        auto client = awaitTask(samRuntime().ensureStarted());
        ClientSamBackend backend(client, [] { return samRuntime().ensureStarted(); });
        auto job = awaitTask(backend.propagate(request));
        const SamJobResult result = awaitTask(job->result());
        QCOMPARE(result.status, SamJobStatus::Done);
        QCOMPARE(result.written, scene.views);

        for (int view = 0; view < scene.views; ++view) {
            const QImage mask(QDir(out).filePath(QFileInfo(frames[view]).fileName() + QStringLiteral(".png")));
            QVERIFY2(!mask.isNull(), qPrintable(frames[view]));
            const QImage truth = scene.truth(view, object);
            const double iou = maskIoU(mask, truth, /*whiteIsObject=*/false);
            const double outside = maskOutsideShare(mask, truth, /*whiteIsObject=*/false);
            // Measures the neighbour separately, since a small spill onto it could stay within the
            // general limit for marked pixels outside the object.
            const double onNeighbour = markedShareOf(mask, scene.truth(view, neighbour));
            qInfo("view %d: IoU %.3f, outside %.3f, on the neighbour %.3f", view, iou, outside, onNeighbour);
            // Overlap is required only in the clicked view and the ones directly beside it: with
            // middle 2 these are views 1, 2 and 3. In views further off the object may be lost,
            // but the neighbour must stay unmarked there too.
            if (qAbs(view - middle) <= 1) {
                QVERIFY2(iou > 0.5, qPrintable(QStringLiteral("view %1: IoU %2").arg(view).arg(iou)));
                QVERIFY2(outside < 0.25, qPrintable(QStringLiteral("view %1: outside %2").arg(view).arg(outside)));
            }
            QVERIFY2(onNeighbour < 0.05, qPrintable(QStringLiteral("view %1: %2 of the neighbour").arg(view).arg(onNeighbour)));
        }
    }

    // The stand-in has no text detector: a query naming a colour finds regions of that colour, any
    // other query finds nothing.
    void textQueriesAnswerHonestly()
    {
        const QStringList frames = _scene.writeFrames(_work.filePath(QStringLiteral("text")), 3);
        auto client = awaitTask(samRuntime().ensureStarted());
        ClientSamBackend backend(client, [] { return samRuntime().ensureStarted(); });
        // Detection takes no image of its own and works on the one set here, so this has to come
        // first.
        awaitTask(backend.setImage(frames[0]));
        QVERIFY(awaitTask(backend.detect(QStringLiteral("/models"), QStringLiteral("a chair"))).isEmpty());
        const QList<SamDetection> found = awaitTask(backend.detect(QStringLiteral("/models"), QStringLiteral("orange ball")));
        QCOMPARE(found.size(), 1);
        const QRectF truth = _scene.objectBox(0);
        // Only the left and right edges are compared, each to within 4 pixels.
        QVERIFY(qAbs(found[0].box.left - truth.left()) < 4 && qAbs(found[0].box.right - truth.right()) < 4);
        QVERIFY(found[0].label.contains(QStringLiteral("orange")));

        // A scan during a propagation adds what it finds as objects of the job.
        SamPropagateRequest request = boxRequest(frames, _scene, _work.filePath(QStringLiteral("text_out")), {}, false);
        // Without the prompted object, whatever is masked must come from the scan.
        request.objects.clear();
        // The 7 is the id given to the first object found, which the result is checked for below.
        request.scan = SamScanRequest{QStringLiteral("orange"), QStringLiteral("/models"), 7, 5};
        auto job = awaitTask(backend.propagate(request));
        const SamJobResult result = awaitTask(job->result());
        QCOMPARE(result.status, SamJobStatus::Done);
        QCOMPARE(result.scanned.size(), 1);
        QCOMPARE(result.scanned[0].id, 7);
        QCOMPARE(result.scanned[0].frame, 0);
        QVERIFY(result.meanCoverage > 0.03);  // the found object is masked on every frame
    }

    void cancelEndsTheJobAsCancelled()
    {
        // Set before the start, because a process gets its environment when it is launched. The
        // delay keeps the job running long enough to be cancelled.
        qputenv("ZORV_SAM_STANDIN_FRAME_DELAY", "0.3");
        const QStringList frames = _scene.writeFrames(_work.filePath(QStringLiteral("cancel")), 6);
        auto client = awaitTask(samRuntime().ensureStarted());
        ClientSamBackend backend(client, [] { return samRuntime().ensureStarted(); });
        auto job = awaitTask(backend.propagate(
            boxRequest(frames, _scene, _work.filePath(QStringLiteral("cancel_out")), {}, true)));
        // The output folder appearing is the sign that the server has taken up the job, so the
        // cancel meets a running one.
        QVERIFY(zorv::test::waitUntil([&] { return QFileInfo::exists(_work.filePath(QStringLiteral("cancel_out"))); }));
        awaitTask(backend.cancel());
        QCOMPARE(awaitTask(job->result()).status, SamJobStatus::Cancelled);
        QVERIFY(!client->isClosed());  // the server lives on
    }

    // A server killed during a job fails that job once; the next request starts a new server.
    void killedServerFailsItsJobOnceAndRestarts()
    {
        qputenv("ZORV_SAM_STANDIN_FRAME_DELAY", "0.4");
        const QStringList frames = _scene.writeFrames(_work.filePath(QStringLiteral("kill")), 6);
        auto client = awaitTask(samRuntime().ensureStarted());
        const qint64 firstPid = samRuntime().processId();
        QVERIFY(processAlive(firstPid));
        ClientSamBackend backend(client, [] { return samRuntime().ensureStarted(); });
        auto job = awaitTask(
            backend.propagate(boxRequest(frames, _scene, _work.filePath(QStringLiteral("kill_out")), {}, true)));
        int finishes = 0;
        connect(job.get(), &SamJob::finished, this, [&finishes] { ++finishes; });
        bool progressed = false;
        connect(job.get(), &SamJob::progress, this, [&progressed] { progressed = true; });
        // Waits for the first progress signal, so that the kill lands in the middle of the job and
        // not before it.
        QVERIFY(zorv::test::waitUntil([&] { return progressed; }, 30000));

        ::kill(pid_t(firstPid), SIGKILL);
        const SamJobResult result = awaitTask(job->result());
        QCOMPARE(result.status, SamJobStatus::Failed);
        // The code is the negated signal number: SIGKILL is 9, hence -9.
        QCOMPARE(result.error.value_or(QString()), QStringLiteral("The mask engine stopped (code -9)"));
        // Leaves time for a second finished signal to turn up before the count is checked;
        // comparing at once could miss it.
        zorv::test::watchFor(100);
        QCOMPARE(finishes, 1);
        QVERIFY(sessionLog().contains(QStringLiteral("SAM server exited with -9")));

        // The backend's next request brings up a new server and gives it the image again.
        qunsetenv("ZORV_SAM_STANDIN_FRAME_DELAY");
        // The old client is dead by now, so the backend has to fetch a new one through its
        // function before it can send the image.
        QCOMPARE(awaitTask(backend.setImage(frames[0])), _scene.size);
        const qint64 secondPid = samRuntime().processId();
        QVERIFY(secondPid != firstPid);
        QVERIFY(processAlive(secondPid));
        QVERIFY(backend.client() != client);
    }

    void startFailures_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("failure");
        // The stderr tail is checked where the failure comes after a round trip, so that the
        // server's early stderr has certainly been read.
        QTest::addColumn<bool>("checkTail");
        QTest::addRow("older protocol") << QByteArray("ZORV_SAM_STANDIN_PROTOCOL") << QByteArray("3")
                                        << "Could not start the mask engine: The mask engine is out of date "
                                           "(protocol 3, expected 4). Reinstall it."
                                        << false;
        QTest::addRow("checkpoint missing") << QByteArray("ZORV_SAM_CHECKPOINT") << QByteArray("/nonexistent.pt")
                                            << "Could not start the mask engine: checkpoint not found: /nonexistent.pt"
                                            << true;
    }
    void startFailures()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, failure);
        QFETCH(bool, checkTail);
        qputenv(variable.constData(), value);
        // Five lines more than the log's tail keeps, so that the cut itself can be checked.
        qputenv("ZORV_SAM_STANDIN_STDERR_LINES", "45");
        JobState *job = samRuntime().startJob();
        QSignalSpy started(job, &JobState::finished);
        QCOMPARE(failureOf(samRuntime().ensureStarted()), failure);
        QVERIFY(!samRuntime().isRunning());
        // The failed start ends its job once, with the same message for the screen.
        QCOMPARE(started.count(), 1);
        QVERIFY(!started.first().first().value<JobOutcome>().ok);
        // The signal, the exception and the job's error text must carry the same message.
        QCOMPARE(started.first().first().value<JobOutcome>().userMessage, failure);
        QCOMPARE(job->errorText(), failure);
        QVERIFY(!job->running());
        const QString log = sessionLog();
        QVERIFY(log.contains(QStringLiteral("SAM server failed to start: ")));
        // The tail in the log holds only the last 40 stderr lines.
        if (checkTail) {
            QVERIFY(log.contains(QStringLiteral("--- sam_server stderr ---")));
            QVERIFY(log.contains(QStringLiteral("stand-in stderr line 45")));
            QVERIFY(log.contains(QStringLiteral("stand-in stderr line 6\n")));
            QVERIFY(!log.contains(QStringLiteral("stand-in stderr line 5\n")));
        }
        // The next request tries again.
        qunsetenv(variable.constData());
        useStandIn();
        QVERIFY(awaitTask(samRuntime().ensureStarted()) != nullptr);
        // The same job object serves each start, so the spy set up before the failure counts the
        // second one too, and success clears the earlier error text.
        QCOMPARE(started.count(), 2);
        QVERIFY(started.last().first().value<JobOutcome>().ok);
        QCOMPARE(job->errorText(), QString());
    }

    // The developer variables choose the program only behind the developer setting.
    void developerOverrideNeedsTheSetting()
    {
        // The variables from init() stay set and only the setting is turned off, so the refusal
        // can be put down to the setting.
        SamRuntimeService::setDeveloperOverrideForTesting(false);
        // A precondition: with an installed engine the request below would have something to start
        // and would not fail.
        QVERIFY(!SamInstallService::isInstalled());
        bool notInstalled = false;
        try {
            awaitTask(samRuntime().ensureStarted());
        } catch (const SamNotInstalled &) {
            // Caught by its type and not through failureOf(), because callers must be able to tell
            // a missing installation from other failures.
            notInstalled = true;
        }
        QVERIFY(notInstalled);
        QVERIFY(!samRuntime().isRunning());
        QVERIFY(sessionLog().contains(QStringLiteral("SAM developer override ignored")));
        QVERIFY(!sessionLog().contains(QStringLiteral("SAM server start: /usr/bin/python3")));

        // An empty variable means no override at all.
        qputenv("ZORV_SAM_PYTHON", "");
        SamRuntimeService::setDeveloperOverrideForTesting(true);
        // Resolving the launch is enough here: the failure comes before any process would be
        // started.
        QCOMPARE(failureOf(samRuntime().resolveLaunch()), QStringLiteral("The mask engine is not installed."));
    }

    void idleStopShutsTheServerDown()
    {
        // Replaces the regular idle time, so the server stops within the ten seconds waitGone()
        // allows.
        samRuntime().setIdleTimeoutForTesting(400ms);
        awaitTask(samRuntime().ensureStarted());
        const qint64 pid = samRuntime().processId();
        QVERIFY(waitGone(pid));
        QVERIFY(!samRuntime().isRunning());
        // The message names the regular ten minutes even when the timeout has been shortened.
        QVERIFY(sessionLog().contains(QStringLiteral("SAM server idle for 10 min — stopping")));
        // The runtime outlives this test, and the short timeout would otherwise stop the servers
        // of later ones.
        samRuntime().setIdleTimeoutForTesting(SamRuntimeService::kIdleTimeout);
    }

    // Quitting leaves no server behind: the quit routine's exit and an orderly application quit.
    void quitStopsTheServer()
    {
        awaitTask(samRuntime().ensureStarted());
        qint64 pid = samRuntime().processId();
        QVERIFY(processAlive(pid));
        // Returns without a task to await, for a quit routine that can no longer rely on the event
        // loop.
        samRuntime().stopBlocking();
        QVERIFY(waitGone(pid));
        QVERIFY(!samRuntime().isRunning());

        awaitTask(samRuntime().ensureStarted());
        pid = samRuntime().processId();
        QVERIFY(processAlive(pid));
        // The signal is private to QCoreApplication and cannot be emitted directly, so it is
        // invoked by name. This runs the quit handlers while the application itself carries on,
        // which lets the test look at the outcome.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(waitGone(pid));
        QVERIFY(sessionLog().contains(QStringLiteral("SAM server stopped on quit")));
    }
};

// Creates a QCoreApplication, which gives the awaited tasks their event loop without needing a
// display; QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestSamServer)
#include "tst_sam_server.moc"
