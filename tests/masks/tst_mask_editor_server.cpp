// The mask editor's generation and text find against the stand-in segmentation server
// (classical segmentation) on a rendered scene: the feedback of a run over two folders, a run
// whose server is killed, and a find that turns a colour region into a named object.

#include "core/log_manager.h"
#include "core/translations.h"
#include "masks/mask_editor_operations.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_find_bar_controller.h"
#include "masks/mask_generation.h"
#include "masks/sam_client.h"
#include "masks/sam_install_service.h"
#include "masks/sam_runtime_service.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"

#include "await_task.h"
#include "mask_editor_test_host.h"
#include "segmentation_scene.h"
#include "test_profile.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// This program's one mask runtime, kept to the end as the studio keeps its own.
SamRuntimeService &samRuntime()
{
    // Allocated once and not deleted, so no destructor runs at program exit. Every caller gets the
    // same object, which is what lets startServer(), the restart callback inside it, cleanup() and
    // the processId() check all act on one server.
    static SamRuntimeService *runtime = new SamRuntimeService;
    return *runtime;
}

QString sessionLog()
{
    return QString::fromUtf8(readFile(LogManager::instance().currentSessionFile()));
}

double boxIoU(const SamBox &a, const QRectF &b)
{
    // Corner coordinates become a rectangle first, then the result is the shared area divided by
    // the joined area. Rectangles that don't meet intersect to an empty one and give 0. At least
    // one of the two must have an area, or the division is 0 by 0.
    const QRectF box(QPointF(a.left, a.top), QPointF(a.right, a.bottom));
    const QRectF both = box.intersected(b);
    const double overlap = both.width() * both.height();
    return overlap / (box.width() * box.height() + b.width() * b.height() - overlap);
}

// The editor state, predicting objects through the server as the editor does.
class ServerHost : public TestMaskEditorHost
{
public:
    using TestMaskEditorHost::TestMaskEditorHost;

    QCoro::Task<void> predict(int objectId, int load) override
    {
        // The request is recorded before anything can fail or suspend, so predicted lists what was
        // asked for and predictions only what came back.
        predicted << objectId;
        predictedLoads << load;
        const MaskObject *object = sessionPtr->objectById(objectId);
        const FramePrompt *prompt = object ? object->promptAt(sessionPtr->currentSequence().seq, sessionPtr->frameIndex())
                                           : nullptr;
        // An object without a prompt on the current frame ends here, leaving an id and a load
        // recorded but no prediction. The two lists can therefore differ in length.
        if (!prompt)
            co_return;
        // The prompt points into the session's own data, so it is converted to the request before
        // the co_await. Nothing after the suspension touches it, even if the session changes while
        // the server works.
        auto predicting = samBackend->predict(objectId, previewDir + u"/%1.png"_s.arg(objectId),
                                              prompt->toSamPrompt(sessionPtr->frameIndex()));
        const SamPrediction prediction = co_await std::move(predicting);
        predictions << prediction;
    }

    QString previewDir;
    QList<SamPrediction> predictions;
};

} // namespace

class TestMaskEditorServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void generationOverTwoFoldersReportsItsProgress();
    void killedServerFailsTheRun();
    void findTurnsAColourRegionIntoAnObject();

private:
    // Returns null if the server did not start, so each test checks the result before using it.
    std::shared_ptr<ClientSamBackend> startServer();

    std::unique_ptr<TestProfile> _profile;
    SegmentationScene _scene;
};

void TestMaskEditorServer::init()
{
    // The profile comes first because the checkpoint path below lies inside it.
    _profile = std::make_unique<TestProfile>();
    LogManager::instance().initialize();
    const QString checkpoint = _profile->path(u"weights/standin.pt"_s);
    QVERIFY(writeFile(checkpoint, "not read by the stand-in"));
    qputenv("ZORV_SAM_PYTHON", "/usr/bin/python3");
    // These variables have to be in place before a test calls startServer(), which is where the
    // runtime is first asked for a server.
    qputenv("ZORV_SAM_SCRIPT", (sourceDir() + u"/tools/segmentation/sam_server.py"_s).toUtf8());
    qputenv("ZORV_SAM_CHECKPOINT", checkpoint.toUtf8());
    SamRuntimeService::setDeveloperOverrideForTesting(true);
}

void TestMaskEditorServer::cleanup()
{
    // The runtime outlives each test, so its server is stopped here, while the profile still
    // exists, and the next test starts with one of its own.
    awaitTask(samRuntime().stop());
    // Also cleared here because a failed check returns from the slower test before it reaches its
    // own qunsetenv, and the delay would then leak into later tests.
    qunsetenv("ZORV_SAM_STANDIN_FRAME_DELAY");
    SamRuntimeService::setDeveloperOverrideForTesting(std::nullopt);
    _profile.reset();
}

std::shared_ptr<ClientSamBackend> TestMaskEditorServer::startServer()
{
    std::shared_ptr<SamClient> client = awaitTask(samRuntime().ensureStarted());
    if (!client)
        return {};
    // The callback gives the backend a way to ask for a client again later. The killed-server test
    // depends on this: it generates a second time through the same backend after its first server
    // is gone.
    return std::make_shared<ClientSamBackend>(client, [] { return samRuntime().ensureStarted(); });
}

void TestMaskEditorServer::generationOverTwoFoldersReportsItsProgress()
{
    const QString project = _profile->path(u"project"_s);
    // Three frames on the left and two on the right give the total of 5 that the saved count,
    // host.count and the log line are checked against.
    QCOMPARE(_scene.writeFrames(project + u"/colmap/input/left"_s, 3).size(), 3);
    QCOMPARE(_scene.writeFrames(project + u"/colmap/input/right"_s, 2).size(), 2);
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(project, false);
    QVERIFY(session);
    QCOMPARE(session->sequences().size(), 2);
    const QRectF box = _scene.objectBox(0).adjusted(-6, -6, 6, 6);
    // setBox() applies to the selected sequence, so each folder is selected before it gets its
    // box. The loop ends on index 1, hence the return to 0 afterwards.
    for (int index : {0, 1}) {
        session->selectSequence(index);
        QVERIFY(session->setBox({box.left(), box.top(), box.right(), box.bottom()}));
    }
    session->selectSequence(0);
    session->setDilate(0);

    ServerHost host(session.get());
    host.samBackend = startServer();
    QVERIFY(host.samBackend);
    // Declaration order matters from here: locals are destroyed in reverse, so operations goes
    // before the dialogs and the host it was given, and the session goes last.
    DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
    ChoiceDialogService dialogs{dialogHost};
    MaskEditorOperations operations(host.hosts(), &dialogs);
    // Watching starts before generate(), so the history holds the run's reports from the start.
    host.watch(operations.job());

    awaitTask(operations.generate(session->sequences()));

    QVERIFY2(!host.failed, qPrintable(host.status.value_or(QString())));
    QCOMPARE(host.savedCount, std::optional<int>(5));
    QVERIFY(!host.busy());
    // Every progress report named its folder and place, and the fraction never went back within one.
    QStringList names;
    std::optional<double> previous;
    QString previousName;
    for (const auto &entry : host.history) {
        if (!entry.progress)
            continue;
        QVERIFY(entry.busy);
        const QString name = entry.status.section(u':', 0, 0);
        // Fractions are compared only between neighbouring reports of the same folder. Left may
        // finish at 1.0 and right begin lower without failing.
        if (name == previousName && previous)
            QVERIFY(*entry.progress >= *previous);
        previous = entry.progress;
        previousName = name;
        // A name is added only when it differs from the last one, so going back to left after
        // right would give three entries and fail the comparison below.
        if (names.isEmpty() || names.back() != name)
            names << name;
        QVERIFY(*entry.progress >= 0.0 && *entry.progress <= 1.0);
    }
    const QString left = t(u"mask_editor_gen_progress"_s, {{u"name"_s, u"left (1/2)"_s}, {u"done"_s, 3}, {u"total"_s, 3}, {u"found"_s, 0}});
    const QString right = t(u"mask_editor_gen_progress"_s, {{u"name"_s, u"right (2/2)"_s}, {u"done"_s, 2}, {u"total"_s, 2}, {u"found"_s, 0}});
    QCOMPARE(names, (QStringList{left.section(u':', 0, 0), right.section(u':', 0, 0)}));
    bool sawLeftDone = false;
    bool sawRightDone = false;
    // The finishing text of each folder must match exactly but may stand anywhere in the history,
    // since other reports can follow it.
    for (const auto &entry : host.history) {
        sawLeftDone = sawLeftDone || entry.status == left;
        sawRightDone = sawRightDone || entry.status == right;
    }
    QVERIFY(sawLeftDone && sawRightDone);
    QVERIFY(!host.history.last().busy);
    QVERIFY(!host.history.last().progress);

    for (const MaskSequence &sequence : session->sequences()) {
        for (const QString &frame : sequence.frames)
            QVERIFY2(MaskGeneration::existingMask(project, sequence, frame), qPrintable(frame));
    }
    QCOMPARE(host.count, 5);
    QCOMPARE(MaskSettings::load(project).madeFor, std::optional<MaskPurpose>(MaskPurpose::Remove));
    const QString log = sessionLog();
    QVERIFY2(log.contains(u"Masks: create remove for left(3), right(2), dilate 0"_s), qPrintable(log));
    QVERIFY2(log.contains(u"Masks: done \u2014 5 written, "_s), qPrintable(log));
}

void TestMaskEditorServer::killedServerFailsTheRun()
{
    // Set before the server starts, because a child process takes its environment at launch.
    // Slower frames keep the first folder running long enough for the kill to land in the middle
    // of it.
    qputenv("ZORV_SAM_STANDIN_FRAME_DELAY", "0.4");
    const QString project = _profile->path(u"project"_s);
    QCOMPARE(_scene.writeFrames(project + u"/colmap/input/left"_s, 4).size(), 4);
    QCOMPARE(_scene.writeFrames(project + u"/colmap/input/right"_s, 2).size(), 2);
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(project, false);
    QVERIFY(session);
    const QRectF box = _scene.objectBox(0).adjusted(-6, -6, 6, 6);
    for (int index : {0, 1}) {
        session->selectSequence(index);
        QVERIFY(session->setBox({box.left(), box.top(), box.right(), box.bottom()}));
    }

    ServerHost host(session.get());
    host.samBackend = startServer();
    QVERIFY(host.samBackend);
    const qint64 pid = samRuntime().processId();
    // More than a sanity check: kill() with 0 or a negative number signals a whole process group,
    // which could include this test.
    QVERIFY(pid > 0);
    DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
    ChoiceDialogService dialogs{dialogHost};
    MaskEditorOperations operations(host.hosts(), &dialogs);
    host.watch(operations.job());

    // The task is held rather than awaited, so the test can go on to kill the server while the run
    // is in progress. It is awaited only after that.
    auto running = operations.generate(session->sequences());
    // Killed while the first folder runs.
    QTRY_VERIFY_WITH_TIMEOUT(host.progress().has_value(), 30000);
    QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
    awaitTask(std::move(running));

    QVERIFY(!host.busy());
    QVERIFY(host.failed);
    QVERIFY(host.status);
    // Only the start of the message is compared, since the error's wording after the folder name
    // is left open. This works as long as the translated text has nothing after its error
    // placeholder.
    const QString failedPrefix = t(u"mask_editor_gen_failed"_s, {{u"error"_s, u"left: "_s}});
    QVERIFY2(host.status->startsWith(failedPrefix), qPrintable(*host.status));
    // A failed run must leave no trace of success: no saved count, no change reported, no imported
    // masks and no work folder.
    QVERIFY(!host.savedCount);
    QVERIFY(!host.changed);
    QCOMPARE(TrainingMaskService::countImported(project), 0);
    QVERIFY(!QFileInfo::exists(MaskGeneration::sequenceWorkDir(project, u"left"_s)));
    QVERIFY2(sessionLog().contains(u"Masks: failed \u2014 left: "_s), qPrintable(sessionLog()));

    // The next run starts a new server and clears the red state.
    qunsetenv("ZORV_SAM_STANDIN_FRAME_DELAY");
    host.history.clear();
    // Only the second folder runs, so two saved masks are expected. It uses the same operations
    // object and backend as the failed run.
    awaitTask(operations.generate({session->sequences().at(1)}));
    QVERIFY2(!host.failed, qPrintable(host.status.value_or(QString())));
    QCOMPARE(host.savedCount, std::optional<int>(2));
}

void TestMaskEditorServer::findTurnsAColourRegionIntoAnObject()
{
    const QString project = _profile->path(u"project"_s);
    const QStringList frames = _scene.writeFrames(project + u"/colmap/input"_s, 2);
    QCOMPARE(frames.size(), 2);
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(project, false);
    QVERIFY(session);
    // These files are in place before the server starts, and canDetect() is checked on the started
    // server below. Their contents are mere placeholders.
    QVERIFY(writeFile(SamInstallService::detectorDir() + u"/detector.json"_s, R"({"version": "1"})"));
    QVERIFY(writeFile(SamInstallService::detectorModelDir() + u"/config.json"_s, "{}"));
    QVERIFY(writeFile(SamInstallService::detectorModelDir() + u"/model.safetensors"_s, "weights"));

    ServerHost host(session.get());
    host.previewDir = _profile->path(u"previews"_s);
    host.samBackend = startServer();
    QVERIFY(host.samBackend);
    const std::optional<SamServerInfo> info = samRuntime().serverInfo();
    QVERIFY(info && info->canDetect());
    // The frame as the editor loads it: the server holds the current image.
    QCOMPARE(awaitTask(host.samBackend->setImage(session->framePath())), _scene.size);
    // Gives the load number a known value, so that predictedLoads can be checked for exactly 1
    // after the find.
    host.loads = 1;
    // A default job state stands for a generation that isn't running. The bar keeps company with
    // pointers to it and to the host, so both are declared before the bar.
    const JobState generation;
    MaskFindBarController bar(&host, &host, &generation, {}, [](QString *) { return std::unique_ptr<MaskFindPresetStore>(); });

    awaitTask(bar.find(u"Blue"_s));

    QCOMPARE(bar.findStatus(), std::optional<QString>(t(u"mask_editor_find_found"_s, {{u"count"_s, 1}})));
    const QList<MaskObject> objects = session->objects();
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.front().name, std::optional<QString>(u"blue region 1"_s));
    const FramePrompt *prompt = objects.front().promptAt(u""_s, 0);
    QVERIFY(prompt && prompt->box);
    const QRectF square(230, 150, 60, 55);
    const double iou = boxIoU(prompt->box->toSamBox(), square);
    // The region is 60 by 55, an area of 3300. A box 2 pixels too large on every side is 64 by 59,
    // or 3776, and passes with about 0.87; at 3 pixels it is 66 by 61, or 4026, and fails with
    // about 0.82.
    QVERIFY2(iou > 0.85, qPrintable(u"overlap %1"_s.arg(iou)));
    // The new object was predicted at once, on the frame the find ran on.
    QCOMPARE(host.predicted, QList<int>{objects.front().id});
    QCOMPARE(host.predictedLoads, QList<int>{1});
    QCOMPARE(host.predictions.size(), 1);
    QVERIFY(host.predictions.front().coverage > 0.02);

    // Finding it again marks nothing new; a colour not on the frame finds nothing.
    awaitTask(bar.find(u"blue"_s));
    QCOMPARE(bar.findStatus(), std::optional<QString>(t(u"mask_editor_find_all_marked"_s)));
    awaitTask(bar.find(u"purple"_s));
    QCOMPARE(bar.findStatus(), std::optional<QString>(t(u"mask_editor_find_nothing"_s, {{u"text"_s, u"purple"_s}})));
    // Still one object after three finds: the repeat added no duplicate and the miss added
    // nothing.
    QCOMPARE(session->objects().size(), 1);
}

QTEST_MAIN(TestMaskEditorServer)
#include "tst_mask_editor_server.moc"
