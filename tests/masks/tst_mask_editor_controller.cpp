// The mask editor's state: phases from the runtime check to the work area, the drafts that
// prompts go to, undo, frame loading and live prediction, the keyboard map, the frame moves, the
// purpose choice and the prompts autosave.

#include "core/json.h"
#include "core/translations.h"
#include "masks/mask_editor_controller.h"
#include "masks/mask_generation.h"
#include "masks/sam_client.h"
#include "masks/sam_runtime_service.h"

#include "await_task.h"
#include "segmentation_scene.h"
#include "test_profile.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

using Phase = MaskServerController::Phase;
using Tool = MaskPromptsController::Tool;

namespace {

// The segmentation engine as the editor sees it: set_image answers the frame's size (after
// `imageDelayMs`), predict writes a small preview PNG and answers a fixed score and coverage.
class FakeBackend : public SamBackend
{
public:
    // The fake reads both delays when a call is made, so a test can change them for the next call
    // while an earlier one still waits on its old delay.
    int imageDelayMs = 0;
    int predictDelayMs = 0;
    QString failImage;  // set_image fails with this text when set
    // Paths in the order asked, noted before any delay. images.size() minus imagesAnswered is
    // therefore the number of calls still in flight, and predicted pairs with predictionsAnswered
    // in the same way.
    QStringList images;
    QList<int> predicted;  // object ids in the order asked
    // How many of the asked set_image and predict calls have answered (after their delays).
    int imagesAnswered = 0;
    int predictionsAnswered = 0;

    QCoro::Task<QSize> setImage(QString path) override
    {
        images << path;
        // staleResultsAreDropped sets failImage while an older load is still waiting. Without this
        // copy the older call would fail too, and the test could not tell a dropped late answer
        // from a failed one.
        const QString failure = failImage;  // decided when asked
        if (imageDelayMs > 0) {
            // The timer lives in the coroutine's frame, so it survives the suspension. With a
            // delay of 0 this block is skipped, and the task is already finished when setImage
            // returns.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(imageDelayMs);
            co_await qCoro(&timer, &QTimer::timeout);
        }
        // Counted before the throw, so that a failing call counts as answered too. Otherwise a
        // wait for imagesAnswered to reach images.size() would hang after a failure.
        ++imagesAnswered;
        if (!failure.isEmpty())
            throw SamServerException(failure);
        // The size comes from the image file itself, so the frames written by Project answer 320 x
        // 240. A file that cannot be read gives a null image and an empty size, not an exception.
        co_return QImage(path).size();
    }
    QCoro::Task<SamPrediction> predict(int objectId, QString previewPath, SamPrompt) override
    {
        predicted << objectId;
        if (predictDelayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(predictDelayMs);
            co_await qCoro(&timer, &QTimer::timeout);
        }
        QImage preview(8, 8, QImage::Format_Grayscale8);
        // Each object gets its own grey: object 1 is filled with 10, object 2 with 20. The format
        // keeps 8 bits per pixel, so the values stay distinct for the few objects these tests
        // make.
        preview.fill(objectId * 10);
        preview.save(previewPath);
        ++predictionsAnswered;
        // The fixed numbers are chosen to show up in the status text:
        // frameLoadPredictsMarkedObjects expects coverage 0.1234 as "12.34" and score 0.91 as 91.
        // The preview is saved before this answer, so the caller can open it at once.
        co_return SamPrediction{0.91, 0.1234, previewPath};
    }
    QCoro::Task<QList<SamDetection>> detect(QString, QString) override { co_return QList<SamDetection>{}; }
    QCoro::Task<std::shared_ptr<SamJob>> propagate(SamPropagateRequest) override
    {
        // There is no co_await or co_return here, so this is an ordinary function: the exception
        // leaves from the call itself and no task is ever made. A test that reached propagation
        // would fail with this text instead of waiting for a job.
        throw SamServerException(u"not here"_s);
    }
    QCoro::Task<void> cancel() override { co_return; }
};

// A client whose server answers set_image with a fixed size, so the preparation's backend works.
std::shared_ptr<SamClient> answeringClient()
{
    // The send callback needs the client, which does not exist until the callback has been handed
    // to its constructor. The holder is filled in afterwards. It holds a weak pointer because a
    // shared one would close the ring client, callback, holder, client, and the client would never
    // be freed.
    auto holder = std::make_shared<std::weak_ptr<SamClient>>();
    auto client = std::make_shared<SamClient>(
        [holder](const QByteArray &line) {
            // A line that is not JSON gets no reply at all, so whoever sent it would go on
            // waiting.
            const std::optional<Json> request = parseJson(line);
            if (!request)
                return;
            Json reply = Json::object();
            // The request's id goes back unchanged, so that a reply can be matched to its request
            // when several are under way.
            reply["id"] = (*request)["id"];
            reply["ok"] = true;
            // Two kinds of reply are enough: predict gets a preview with score and coverage, and
            // any other command gets a frame size. The preview is on disk before the reply is
            // scheduled, so whoever acts on the reply finds the file.
            if ((*request)["cmd"] == "predict") {
                QImage preview(8, 8, QImage::Format_Grayscale8);
                preview.fill(255);
                preview.save(QString::fromStdString((*request)["preview"].get<std::string>()));
                reply["score"] = 0.5;
                reply["coverage"] = 0.1;
            } else {
                // The same size as the frames that Project writes, so preparationEndsInPhase can
                // compare the frame's size with 320 x 240 after the answer.
                reply["width"] = 320;
                reply["height"] = 240;
            }
            const QString text = QString::fromStdString(reply.dump());
            // The reply is delivered from the event loop and not from inside the send call, so the
            // sender has finished its own step before the answer arrives. If the client is
            // destroyed in between, lock() gives nothing and the reply is dropped.
            QTimer::singleShot(0, [holder, text] {
                if (auto c = holder->lock())
                    c->onLine(text);
            });
        },
        [] {});
    *holder = client;
    return client;
}

// The runtime as a script: installed or not, a start that succeeds, fails or waits for `release`,
// an install that reports progress and then succeeds, fails or waits to be cancelled.
struct FakeEngine {
    // Read anew at each call of isInstalled(), and set to true by a successful install, so the
    // step after an install finds the runtime present.
    bool installed = true;
    QString startError;
    bool holdStart = false;
    // Left unset, it means that the server tells nothing about its device. headerNamesTheDevice
    // expects an empty label and no warning in that case.
    std::optional<SamServerInfo> info;
    QString installError;
    bool installWaitsForCancel = false;
    // The three counters rise as the call begins, so a start that fails or is held and an install
    // that is cancelled are counted as well.
    int starts = 0;
    int stops = 0;
    int installs = 0;
    // Finishing this promise lets a held start go on. It is looked at only when holdStart is set.
    std::shared_ptr<QPromise<void>> release = std::make_shared<QPromise<void>>();

    // The coroutine keeps a plain pointer to the script across its suspension, so the FakeEngine
    // must outlive it. The tests declare the engine before the Editor, which makes the Editor go
    // first.
    static QCoro::Task<std::shared_ptr<SamClient>> start(FakeEngine *engine)
    {
        ++engine->starts;
        if (engine->holdStart) {
            // The start stops here until the test finishes the promise. What comes after,
            // including the check of startError, runs only then.
            QFuture<void> released = engine->release->future();
            co_await released;
        }
        if (!engine->startError.isEmpty())
            throw SamServerException(engine->startError);
        co_return answeringClient();
    }
    // The outcomes are tried in a fixed order: wait for the cancel if asked to, then cancellation,
    // then the error, then success. A cancel therefore wins over an installError, and installed
    // changes only when neither of them threw.
    static QCoro::Task<void> install(FakeEngine *engine, std::shared_ptr<SamInstallCancel> cancel,
                                     SamInstallProgressCallback progress)
    {
        ++engine->installs;
        // 536870912 of 2147483648 bytes is a quarter, which the install test reads back as a
        // progress of 0.25. It is reported before the first wait, so an install that is cancelled
        // later has shown progress too.
        progress(SamInstallProgress{SamInstallPhase::Downloading, 536870912, 2147483648});
        // Looks at the cancel flag every 5 ms and gives the event loop the time in between. With
        // installWaitsForCancel set, the loop has no other way out than a cancel or a test that
        // clears the flag.
        while (engine->installWaitsForCancel && !cancel->isCancelled()) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(5);
            co_await qCoro(&timer, &QTimer::timeout);
        }
        if (cancel->isCancelled())
            throw SamInstallCancelled();
        if (!engine->installError.isEmpty())
            throw SamInstallException(engine->installError);
        engine->installed = true;
    }

    // Defined below ScriptedEngine because it needs that complete type. Each call makes a new
    // adapter over this same script, so the flags and counters are shared by all of them.
    std::shared_ptr<MaskEditorEngine> engine();
};

// The editor's view of a scripted runtime.
class ScriptedEngine : public MaskEditorEngine
{
public:
    // Does not own the script, which has to outlive this adapter and the tasks it hands out.
    explicit ScriptedEngine(FakeEngine *script)
        : _script(script)
    {
    }
    // Nothing is cached here: a test may change the script between two steps, as
    // failedPhaseTriesAgain does with startError, and the next call follows it.
    bool isInstalled() const override { return _script->installed; }
    QCoro::Task<std::shared_ptr<SamClient>> ensureStarted() override { return FakeEngine::start(_script); }
    QCoro::Task<void> stop() override
    {
        ++_script->stops;
        co_return;
    }
    QCoro::Task<void> install(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) override
    {
        // Passes the script's task on without being a coroutine itself. The arguments are moved
        // into the parameters of FakeEngine::install, whose coroutine frame keeps them alive
        // through its waits.
        return FakeEngine::install(_script, std::move(cancel), std::move(progress));
    }
    QCoro::Task<void> installDetector(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) override
    {
        // The detector's install runs the same script and raises the same counter, so
        // FakeEngine::installs does not tell the two apart.
        return FakeEngine::install(_script, std::move(cancel), std::move(progress));
    }
    std::optional<SamServerInfo> serverInfo() const override { return _script->info; }

private:
    FakeEngine *_script;
};

std::shared_ptr<MaskEditorEngine> FakeEngine::engine()
{
    return std::make_shared<ScriptedEngine>(this);
}

// A project with `frames` rendered frames in colmap/input (one sequence) or in two folders.
struct Project {
    // Deletes the folder when the Project goes. Tests therefore declare the Project before the
    // Editor that works in it.
    QTemporaryDir dir;
    QString path;
    QStringList frames;

    explicit Project(int count = 4, bool twoFolders = false)
    {
        path = dir.path();
        const SegmentationScene scene;
        if (twoFolders) {
            frames = scene.writeFrames(path + u"/colmap/input/walk"_s, count);
            // The second folder gets 2 frames whatever the count is, and they are appended after
            // those of the first. With a count of 3, frames[0] to frames[2] belong to walk and
            // frames[3] is the first of yard, which sequenceMoveResetsReview relies on.
            frames += scene.writeFrames(path + u"/colmap/input/yard"_s, 2);
        } else {
            frames = scene.writeFrames(path + u"/colmap/input"_s, count);
        }
    }
};

// A session and an editor over a project, ready without a preparation when `backend` is given.
struct Editor {
    // The order of these members matters. They are destroyed from the last to the first, so the
    // controller, which was given a plain pointer to the session, goes before the session does.
    std::unique_ptr<MaskEditorSession> session;
    std::unique_ptr<MaskEditorController> controller;
    std::shared_ptr<FakeBackend> backend;

    // With a backend the editor can load frames without open(). A null backend leaves the
    // controller to get one through the engine, which is how the preparation tests start.
    Editor(const QString &project, std::shared_ptr<FakeBackend> fake, MaskSettings settings = {},
           std::shared_ptr<MaskEditorEngine> engine = MaskEditorEngine::none(), MaskEditorQuestions *questions = nullptr)
        : backend(std::move(fake))
    {
        session = MaskEditorSession::discover(project, false);
        // The saved prompts are read before the controller exists, so it starts from a session
        // that is already filled and sees none of the loading.
        session->loadSaved();
        // The `true` allows the use of masks for the alignment.
        // scopeChangesAreSavedAndChangeTheResult builds a second controller with false to check
        // the other case.
        controller = std::make_unique<MaskEditorController>(session.get(), settings, true, std::move(engine),
                                                            /*dialogs=*/nullptr, questions);
        if (backend)
            controller->server()->setBackendForTesting(backend);
    }
    // Runs one frame load to its end without open(). The phase does not become Ready this way, so
    // tests that press keys go through a scripted engine instead.
    void load() { awaitTask(controller->loadFrame()); }
};

// Gives false when the phase is not seen within `ms`, so callers wrap it in QVERIFY to fail at
// that line and not at a later one.
bool waitForPhase(MaskEditorController &controller, Phase phase, int ms = 3000)
{
    return zorv::test::waitUntil([&] { return controller.server()->phase() == phase; }, ms);
}

// Answers the editor's own confirmations and counts them: `answer` for a question that names the
// masks' "remove objects" purpose, no for any other.
class CountingQuestions final : public MaskEditorQuestions
{
public:
    explicit CountingQuestions(bool answer)
        : _answer(answer)
    {
    }
    // The answer hangs on the wording shown to the user: an accepting instance says yes only while
    // the question's text contains "remove objects". If that text is reworded, the accepted row of
    // purposeChangeAsksOnlyForOtherMasks gets a no.
    QCoro::Task<bool> confirm(QString, QString message, QString) override
    {
        ++asked;
        co_return _answer && message.contains(u"remove objects"_s);
    }

    // Public and writable, so a test can set it back to 0 and count the questions of its next step
    // alone.
    int asked = 0;

private:
    bool _answer;
};

} // namespace

// Qt Test runs each private slot as one test, and a slot with a partner ending in _data once for
// each row of that table. The slots share no members: each builds its own Project and Editor, so
// their order does not matter.
class TestMaskEditorController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void preparationEndsInPhase_data();
    void preparationEndsInPhase();
    void headerNamesTheDevice_data();
    void headerNamesTheDevice();
    void installReportsProgressAndEnds_data();
    void installReportsProgressAndEnds();
    void failedPhaseTriesAgain();
    void closingWhileStartingLeavesTheEditorAlone();

    void shapesGoToDrafts();
    void boxesNeedFourPixelSides_data();
    void boxesNeedFourPixelSides();
    void undoFollowsTheDraft();
    void cancellingANewDraftRemovesIt();
    void clearFrameReportsAndEndsTheDraft_data();
    void clearFrameReportsAndEndsTheDraft();

    void frameLoadPredictsMarkedObjects();
    void staleResultsAreDropped();
    void setImageFailureIsReported();
    void statusLineOrder();
    void otherModelingIsNamedAsTheProject_data();
    void otherModelingIsNamedAsTheProject();
    void canvasTakesFixedToolsBeforeTheFrameIsReady();

    void keyboardMap_data();
    void keyboardMap();
    void busyEditorIgnoresKeysAndDone();
    void frameMovesClampAndCheckFrames();
    void sequenceMoveResetsReview();
    void scrollKeepsOrCentresTheRow_data();
    void scrollKeepsOrCentresTheRow();
    void frameRowsShowCoverage();

    void purposeChangeAsksOnlyForOtherMasks_data();
    void purposeChangeAsksOnlyForOtherMasks();
    void scopeChangesAreSavedAndChangeTheResult();

    void autosaveWaitsOneSecondAfterTheLastChange();
    void autosaveNeverWritesOverUnreadablePrompts_data();
    void autosaveNeverWritesOverUnreadablePrompts();
    void closeSavesAndStopsTheServer();
};

void TestMaskEditorController::initTestCase()
{
    // Sends the standard locations for settings and data to test folders, so that a run does not
    // touch those of the user. Qt Test calls this slot before the others, and so before any
    // controller is made.
    QStandardPaths::setTestModeEnabled(true);
}

void TestMaskEditorController::preparationEndsInPhase_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("startError");
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("error");

    QTest::addRow("installed and the server starts") << true << QString() << int(Phase::Ready) << QString();
    QTest::addRow("not installed offers the download") << false << QString() << int(Phase::NeedInstall) << QString();
    QTest::addRow("a failed start shows its text")
        << true << u"Could not start the mask engine: boom"_s << int(Phase::Failed) << u"Could not start the mask engine: boom"_s;
}

void TestMaskEditorController::preparationEndsInPhase()
{
    QFETCH(bool, installed);
    QFETCH(QString, startError);
    QFETCH(int, phase);
    QFETCH(QString, error);

    Project project;
    FakeEngine fake;
    fake.installed = installed;
    fake.startError = startError;
    Editor editor(project.path, nullptr, {}, fake.engine());
    // Building the controller does not start the check; the phase stays at Checking until open().
    QCOMPARE(editor.controller->server()->phase(), Phase::Checking);
    editor.controller->open();
    QVERIFY(waitForPhase(*editor.controller, Phase(phase)));
    QCOMPARE(editor.controller->server()->errorText(), error);
    // A runtime that is not installed must not be started at all. A start that fails counts as 1,
    // just like one that succeeds.
    QCOMPARE(fake.starts, installed ? 1 : 0);
    if (Phase(phase) == Phase::Ready) {
        // The frame went to the server and the size it reported is the frame's.
        QVERIFY(zorv::test::waitUntil([&] { return editor.controller->frameReady(); }, 3000));
        QCOMPARE(editor.controller->frame()->imageSize(), QSize(320, 240));
        // The backend exists in the Ready phase only; the other rows of this table check that it
        // is absent after a failure or an offered download.
        QVERIFY(editor.controller->backend());
    } else {
        QVERIFY(!editor.controller->backend());
    }
}

void TestMaskEditorController::headerNamesTheDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("gpu");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("warning");

    QTest::addRow("cuda shows the GPU's name") << u"cuda"_s << u"RTX 4090"_s << u"RTX 4090"_s << false;
    QTest::addRow("mps shows the GPU's name") << u"mps"_s << u"Apple M2"_s << u"Apple M2"_s << false;
    QTest::addRow("cpu warns") << u"cpu"_s << QString() << u"mask_editor_no_gpu_windows"_s << true;
    QTest::addRow("no information, no label") << QString() << QString() << QString() << false;
}

void TestMaskEditorController::headerNamesTheDevice()
{
    QFETCH(QString, device);
    QFETCH(QString, gpu);
    QFETCH(QString, label);
    QFETCH(bool, warning);

    Project project(1);
    FakeEngine fake;
    // An empty device leaves info unset, which is the row without information. An empty gpu leaves
    // just that field unset, as for a server that runs on the processor.
    if (!device.isEmpty()) {
        SamServerInfo info;
        info.device = device;
        if (!gpu.isEmpty())
            info.gpu = gpu;
        fake.info = info;
    }
    Editor editor(project.path, nullptr, {}, fake.engine());
    editor.controller->open();
    QVERIFY(waitForPhase(*editor.controller, Phase::Ready));
    // The label column holds two kinds of text. One that begins with "mask_editor_" is a
    // translation key and is looked up first; another, such as "RTX 4090", is compared as it
    // stands.
    const QString expected = label.startsWith(u"mask_editor_"_s) ? t(label) : label;
    QCOMPARE(editor.controller->server()->gpuLabel(), expected);
    QCOMPARE(editor.controller->server()->gpuWarning(), warning);
}

void TestMaskEditorController::installReportsProgressAndEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("phase");

    QTest::addRow("a finished install starts the server") << u"ok"_s << int(Phase::Ready);
    QTest::addRow("a cancelled install offers the download again") << u"cancel"_s << int(Phase::NeedInstall);
    QTest::addRow("a failed install shows its text") << u"fail"_s << int(Phase::Failed);
}

void TestMaskEditorController::installReportsProgressAndEnds()
{
    QFETCH(QString, how);
    QFETCH(int, phase);

    Project project(1);
    FakeEngine fake;
    fake.installed = false;
    // Only the cancel row holds the install open. The other two run through without a pause, so
    // their Installing phase may be over before the test could look at it.
    fake.installWaitsForCancel = how == u"cancel"_s;
    if (how == u"fail"_s)
        fake.installError = u"The disk is full."_s;
    Editor editor(project.path, nullptr, {}, fake.engine());
    editor.controller->open();
    QVERIFY(waitForPhase(*editor.controller, Phase::NeedInstall));
    QCOMPARE(editor.controller->server()->installStatus(), t(u"mask_editor_connecting"_s));
    JobState *job = editor.controller->server()->installJob();
    // Attached before the download starts, so that the end of a fast install is not missed.
    QSignalSpy finished(job, &JobState::finished);

    editor.controller->server()->download();
    if (how == u"cancel"_s) {
        QCOMPARE(editor.controller->server()->phase(), Phase::Installing);
        QVERIFY(job->running());
        // The wait ends with the first progress report, and the exact value is compared below.
        // Comparing at once would depend on how soon the report reaches the job.
        QVERIFY(zorv::test::waitUntil([&] { return job->progress() >= 0; }, 2000));
        // 0.5 GB of 2 GB.
        QCOMPARE(job->progress(), 0.25);
        // The amounts are in units of 1024 x 1024 x 1024 bytes: 536870912 / 1073741824 gives 0.50
        // and 2147483648 / 1073741824 gives 2.00.
        QCOMPARE(editor.controller->server()->installStatus(),
                 t(u"mask_editor_downloading"_s, {{u"received"_s, u"0.50 GB"_s}, {u"total"_s, u"2.00 GB"_s}}));
        QVERIFY(editor.controller->server()->installCancellable());
        editor.controller->server()->cancelInstall();
    }
    QVERIFY(waitForPhase(*editor.controller, Phase(phase)));
    QCOMPARE(fake.stops, 1);  // the server is stopped before its folder is replaced
    // One end of the install job, whatever way it ended; only a failure has words for the user.
    QVERIFY(!job->running());
    QCOMPARE(finished.size(), 1);
    // The outcome is the first argument of the one finished signal. A cancelled install also ends
    // with ok false, but without an error text, which is what tells it from a failure.
    const JobOutcome outcome = finished.at(0).at(0).value<JobOutcome>();
    QCOMPARE(outcome.ok, how == u"ok"_s);
    QCOMPARE(job->errorText(), how == u"fail"_s ? u"The disk is full."_s : QString());
    if (how == u"fail"_s)
        QCOMPARE(editor.controller->server()->errorText(), u"The disk is full."_s);
    if (how == u"cancel"_s) {
        // Pressing the download again runs a second install.
        fake.installWaitsForCancel = false;
        // The second download has to work after a cancel, with the same job and engine. installs
        // reaches 2 because the cancelled run was counted as it began.
        editor.controller->server()->download();
        QVERIFY(waitForPhase(*editor.controller, Phase::Ready));
        QCOMPARE(fake.installs, 2);
    }
}

void TestMaskEditorController::failedPhaseTriesAgain()
{
    Project project(1);
    FakeEngine fake;
    fake.startError = u"timed out"_s;
    Editor editor(project.path, nullptr, {}, fake.engine());
    editor.controller->open();
    QVERIFY(waitForPhase(*editor.controller, Phase::Failed));
    // The cause is removed before the retry, so the second start succeeds. The error text has to
    // go with it, or the ready editor would still show the old failure.
    fake.startError.clear();
    editor.controller->server()->tryAgain();
    QVERIFY(waitForPhase(*editor.controller, Phase::Ready));
    QCOMPARE(fake.starts, 2);
    QVERIFY(editor.controller->server()->errorText().isEmpty());
}

void TestMaskEditorController::closingWhileStartingLeavesTheEditorAlone()
{
    Project project(1);
    FakeEngine fake;
    fake.holdStart = true;
    Editor editor(project.path, nullptr, {}, fake.engine());
    editor.controller->open();
    QVERIFY(waitForPhase(*editor.controller, Phase::Starting));
    // Closing has to succeed while the server is still starting, without waiting for the start,
    // which is held until the next line.
    QVERIFY(awaitTask(editor.controller->close()));
    fake.release->finish();
    // The held start now delivers a client to a closed editor. The pause gives it time to do harm;
    // the phase has to stay at Starting and no backend may be taken up.
    zorv::test::watchFor(50);
    QCOMPARE(editor.controller->server()->phase(), Phase::Starting);
    QVERIFY(!editor.controller->backend());
}

void TestMaskEditorController::shapesGoToDrafts()
{
    Project project(2);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    MaskEditorController &c = *editor.controller;
    MaskEditorSession &s = *editor.session;

    // A box while adding starts object 1 (the empty first object is reused); points follow it.
    c.prompts()->drawBox(QRectF(10, 10, 40, 30));
    QCOMPARE(s.objects().size(), 1);
    QCOMPARE(c.prompts()->draftId(), std::optional<int>(1));
    // Both points join the draft that the box began. The flag becomes the stored label, true as 1
    // and false as 0, in the order of the points, which gives {1, 0} below.
    c.prompts()->addPoint(QPointF(20, 20), true);
    c.prompts()->addPoint(QPointF(5, 5), false);
    QCOMPARE(s.objectById(1)->promptAt(u""_s, 0)->points.size(), 2);
    QCOMPARE(s.objectById(1)->promptAt(u""_s, 0)->labels, QList<int>({1, 0}));

    // A second box while adding makes a new object.
    c.prompts()->drawBox(QRectF(100, 100, 30, 30));
    // The same call did two different things: the first box filled the empty object 1, the second
    // one opened object 2 because object 1 already had its box. The first object is left as it is.
    QCOMPARE(s.objects().size(), 2);
    QCOMPARE(c.prompts()->draftId(), std::optional<int>(2));
    QVERIFY(!c.prompts()->editingExisting());

    // Picking object 1 edits it: a new box replaces its box, no object is added.
    c.prompts()->pickObject(1);
    QVERIFY(c.prompts()->editingExisting());
    QCOMPARE(s.selectedObjectId(), 1);
    c.prompts()->drawBox(QRectF(200, 150, 50, 40));
    QCOMPARE(s.objects().size(), 2);
    // 200 is the left edge of the new box and 10 was that of the old one, so the box was replaced
    // and not kept beside the new one.
    QCOMPARE(s.objectById(1)->promptAt(u""_s, 0)->box->left, 200.0);

    // Adding ends the editing with its message.
    c.prompts()->add();
    QVERIFY(!c.prompts()->hasDraft());
    QCOMPARE(c.message(), t(u"mask_editor_finished_editing"_s, {{u"name"_s, s.objectById(1)->label()}}));

    // Picking the edited draft again only ends the editing.
    c.prompts()->pickObject(2);
    // Picking works as a switch: the first call opens object 2 for editing, the second one on the
    // same object closes it. No add() is needed in between.
    c.prompts()->pickObject(2);
    QVERIFY(!c.prompts()->hasDraft());
    QVERIFY(!c.prompts()->editingExisting());

    // Fixed areas belong to the sequence, not to an object.
    c.prompts()->setTool(Tool::Rect);
    c.prompts()->drawRect(QRectF(0, 0, 20, 20));
    QCOMPARE(s.rectsOf(u""_s).size(), 1);
    QVERIFY(!c.prompts()->hasDraft());
    c.prompts()->setTool(Tool::FixedPolygon);
    c.prompts()->onPolygon({QPointF(0, 0), QPointF(30, 0), QPointF(30, 30)});
    QCOMPARE(s.polygonsOf(u""_s).size(), 1);
    // One rectangle and one polygon, listed together. Removing the rectangle afterwards must leave
    // no rectangle in the sequence.
    QCOMPARE(c.prompts()->fixedAreaRows().size(), 2);
    c.prompts()->removeFixedRect(0);
    QCOMPARE(s.rectsOf(u""_s).size(), 0);

    // An unusable polygon changes nothing.
    c.prompts()->setTool(Tool::Polygon);
    // The polygon tried next has three vertices but is just 2 pixels wide and high, with an area
    // of 2, so having three vertices is not enough to be accepted. The count is kept to show that
    // no object was opened for it.
    const int before = int(s.objects().size());
    c.prompts()->onPolygon({QPointF(0, 0), QPointF(2, 0), QPointF(2, 2)});
    QCOMPARE(int(s.objects().size()), before);
    QVERIFY(!c.prompts()->hasDraft());
}

void TestMaskEditorController::boxesNeedFourPixelSides_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<bool>("taken");

    QTest::addRow("3 x 50 is ignored") << QRectF(10, 10, 3, 50) << false;
    QTest::addRow("50 x 3 is ignored") << QRectF(10, 10, 50, 3) << false;
    QTest::addRow("4 x 4 is taken") << QRectF(10, 10, 4, 4) << true;
    // Built from two corners, this rectangle has a width of -40 and a height of -30. It has to be
    // put in order before the size check, as left 20, top 30, right 60 and bottom 60, or it would
    // be ignored as too small.
    QTest::addRow("dragged up and left is ordered") << QRectF(QPointF(60, 60), QPointF(20, 30)) << true;
}

void TestMaskEditorController::boxesNeedFourPixelSides()
{
    QFETCH(QRectF, rect);
    QFETCH(bool, taken);

    Project project(1);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    editor.controller->prompts()->drawBox(rect);
    const FramePrompt *prompt = editor.session->currentPrompt();
    // An ignored box may leave no prompt at all or one without a box, so both are accepted as not
    // taken. The pointer is used below only when a box is expected.
    QCOMPARE(prompt != nullptr && prompt->box.has_value(), taken);
    if (taken) {
        QVERIFY(prompt->box->left <= prompt->box->right);
        QVERIFY(prompt->box->top <= prompt->box->bottom);
        QVERIFY(zorv::test::waitUntil([&] { return editor.controller->frame()->previews().contains(1); }, 2000));
    }
}

void TestMaskEditorController::undoFollowsTheDraft()
{
    Project project(1);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    MaskEditorController &c = *editor.controller;
    MaskEditorSession &s = *editor.session;

    // Undo while a polygon is being drawn takes its last vertex only.
    c.prompts()->drawBox(QRectF(10, 10, 40, 40));
    QSignalSpy vertexUndo(c.prompts(), &MaskPromptsController::polygonDraftUndoRequested);
    // The controller is told just the number of vertices. It cannot take one away itself, so
    // undo() sends a signal that asks for it and leaves the prompts alone.
    c.prompts()->setPolygonDraftVertices(2);
    QVERIFY(c.prompts()->undo());
    QCOMPARE(vertexUndo.size(), 1);
    QVERIFY(s.currentPrompt() && s.currentPrompt()->box);
    // No canvas answers the signal in this test, so the count would stay at 2 and each further
    // undo would go to the polygon. Setting it to 0 hands undo back to the prompts.
    c.prompts()->setPolygonDraftVertices(0);

    // Undoing the only prompt of a new draft keeps the draft object.
    c.prompts()->drawBox(QRectF(100, 100, 40, 40));  // object 2, a new draft
    QCOMPARE(s.objects().size(), 2);
    QVERIFY(zorv::test::waitUntil([&] { return c.frame()->previews().contains(2); }, 2000));
    QVERIFY(c.prompts()->undo());
    QCOMPARE(s.objects().size(), 2);
    QVERIFY(c.prompts()->hasDraft());
    // The emptied draft keeps its object but must lose its preview. The preview was awaited before
    // the undo, so this cannot pass merely because it had not arrived yet.
    QVERIFY(zorv::test::waitUntil([&] { return !c.frame()->previews().contains(2); }, 2000));

    // After the draft is added (no draft), undoing the last prompt of object 2 removes it...
    c.prompts()->drawBox(QRectF(100, 100, 40, 40));
    // Ends the draft, which changes what undo does: with a draft open the emptied object stays,
    // and without one the object goes together with its last prompt.
    c.prompts()->add();
    QVERIFY(zorv::test::waitUntil([&] { return c.frame()->previews().contains(2); }, 2000));
    QVERIFY(c.prompts()->undo());
    QCOMPARE(s.objects().size(), 1);
    QVERIFY(!c.frame()->previews().contains(2));
    // ...but never the only object; nothing left to undo answers false.
    s.selectObject(1);
    QVERIFY(c.prompts()->undo());
    QCOMPARE(s.objects().size(), 1);
    // Object 1 has lost its box and cannot be removed, so there is nothing left to take back. The
    // answer false tells the caller so.
    QVERIFY(!c.prompts()->undo());
}

void TestMaskEditorController::cancellingANewDraftRemovesIt()
{
    Project project(1);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    MaskEditorController &c = *editor.controller;
    c.prompts()->drawBox(QRectF(10, 10, 40, 40));
    c.prompts()->add();
    QCOMPARE(c.message(), t(u"mask_editor_object_added"_s, {{u"name"_s, t(u"mask_editor_object_name"_s, {{u"id"_s, 1}})}}));
    c.prompts()->addPoint(QPointF(120, 120), true);  // object 2
    QCOMPARE(editor.session->objects().size(), 2);
    // The text is kept to show that cancelling replaces it. A message that still said an object
    // was added would be wrong once object 2 is gone.
    const QString added = c.message();
    c.prompts()->cancelDraft();
    QCOMPARE(editor.session->objects().size(), 1);
    QVERIFY(!c.prompts()->hasDraft());
    QVERIFY(c.message() != added);
    // The frame loads again and predicts object 1 only.
    QVERIFY(zorv::test::waitUntil([&] { return c.frame()->previews().size() == 1 && c.frame()->previews().contains(1); }, 2000));
}

void TestMaskEditorController::clearFrameReportsAndEndsTheDraft_data()
{
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("workingMask");
    QTest::addColumn<QString>("message");

    const QString cleared = u"mask_editor_cleared_frame"_s;
    const QString nothing = u"mask_editor_nothing_marked_frame"_s;
    QTest::addRow("marks removed") << true << false << cleared;
    QTest::addRow("nothing marked") << false << false << nothing;
    QTest::addRow("nothing marked, a created mask") << false << true << nothing;
}

void TestMaskEditorController::clearFrameReportsAndEndsTheDraft()
{
    QFETCH(bool, marked);
    QFETCH(bool, workingMask);
    QFETCH(QString, message);

    Project project(2);
    if (workingMask) {
        QImage mask(320, 240, QImage::Format_Grayscale8);
        mask.fill(255);
        // QImage::save does not create folders, so the mask's folder has to exist first. A mask is
        // named after its whole frame file with .png added, such as frame_00000.png.png. It is
        // written before the Editor is made, so the first load finds it.
        QDir().mkpath(MaskGeneration::maskDir(project.path, u""_s));
        QVERIFY(mask.save(MaskGeneration::maskDir(project.path, u""_s) + u'/' + QFileInfo(project.frames[0]).fileName() + u".png"_s));
    }
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    MaskEditorController &c = *editor.controller;
    QCOMPARE(c.frame()->hasWorkingMask(), workingMask);
    c.prompts()->setTool(Tool::Rect);
    // Drawn in each row to show that clearing a frame leaves the sequence's fixed areas alone. It
    // must not count as a mark either: the unmarked rows still expect the message that nothing was
    // marked.
    c.prompts()->drawRect(QRectF(0, 0, 10, 10));
    c.prompts()->setTool(Tool::Points);
    if (marked) {
        c.prompts()->addPoint(QPointF(50, 50), true);
        QVERIFY(c.prompts()->hasDraft());
    }
    c.prompts()->clearFrame();
    // The note about the created mask is added after either message, separated by a space. It
    // explains why colour can remain on a frame that was just cleared.
    QString expected = t(message);
    if (workingMask)
        expected += u' ' + t(u"mask_editor_orange_is_created_mask"_s);
    QCOMPARE(c.message(), expected);
    QVERIFY(!c.prompts()->hasDraft());
    QVERIFY(c.frame()->previews().isEmpty());
    QCOMPARE(editor.session->objects().size(), 1);
    // Fixed areas and the working mask stay.
    QCOMPARE(editor.session->rectsOf(u""_s).size(), 1);
    QCOMPARE(c.frame()->hasWorkingMask(), workingMask);
}

void TestMaskEditorController::frameLoadPredictsMarkedObjects()
{
    Project project(2);
    auto backend = std::make_shared<FakeBackend>();
    Editor editor(project.path, backend);
    editor.load();
    MaskEditorController &c = *editor.controller;
    c.prompts()->drawBox(QRectF(10, 10, 40, 40));
    c.prompts()->drawBox(QRectF(100, 100, 40, 40));
    QVERIFY(zorv::test::waitUntil([&] { return c.frame()->previews().size() == 2; }, 2000));
    // The message belongs to the object predicted last, which is object 2. Coverage 0.1234 is
    // written as a percentage with two decimals and score 0.91 as the whole number 91.
    QCOMPARE(c.message(), t(u"mask_editor_predict_status"_s, {{u"name"_s, editor.session->objectById(2)->label()},
                                                               {u"coverage"_s, u"12.34"_s},
                                                               {u"score"_s, 91}}));
    c.prompts()->add();
    QCOMPARE(c.frame()->overlays().size(), 2);
    QCOMPARE(c.frame()->overlays().front().toMap().value(u"color"_s).toString(), MaskPromptsController::objectColor(1));
    QVERIFY(c.frame()->overlays().front().toMap().value(u"source"_s).toString().startsWith(u"data:image/png;base64,"_s));
    QCOMPARE(c.frame()->canvasOverlays().size(), 2);

    // The next frame has no marks: nothing to predict, previews empty.
    backend->predicted.clear();
    awaitTask(c.frameList()->moveToFrame(1));
    QCOMPARE(backend->images.last(), project.frames[1]);
    QVERIFY(c.frameReady());
    QVERIFY(c.frame()->previews().isEmpty());
    QVERIFY(backend->predicted.isEmpty());

    // Back on frame 0 every marked object is predicted, in the session's order.
    awaitTask(c.frameList()->moveToFrame(0));
    QCOMPARE(backend->predicted, QList<int>({1, 2}));
    QCOMPARE(c.frame()->previews().size(), 2);
}

void TestMaskEditorController::staleResultsAreDropped()
{
    Project project(2);
    auto backend = std::make_shared<FakeBackend>();
    Editor editor(project.path, backend);
    editor.load();
    MaskEditorController &c = *editor.controller;
    // 100 ms keeps the prediction under way while the editor moves on. Its answer then arrives for
    // a frame that is no longer shown.
    backend->predictDelayMs = 100;
    c.prompts()->drawBox(QRectF(10, 10, 40, 40));  // prediction in flight
    awaitTask(c.frameList()->moveToFrame(1));
    QTRY_COMPARE(backend->predictionsAnswered, backend->predicted.size());  // the stale one came back
    zorv::test::watchFor(100);  // and whatever its answer would start has had its time
    QVERIFY(c.frame()->previews().isEmpty());
    // The status of a prediction begins with the object's label, as the test above shows, so a
    // late answer would give itself away here even without a preview.
    QVERIFY(!c.message().startsWith(editor.session->objectById(1)->label()));

    // A slow set_image of an older load does not mark the newer frame ready.
    backend->predictDelayMs = 0;
    backend->imageDelayMs = 100;
    // Starts the load without waiting for it, and the empty function takes its end. The fake has
    // already read its 100 ms delay by the time the settings below change, so they apply to the
    // second load.
    QCoro::connect(c.loadFrame(), &c, [] {});
    const int first = c.loadCounter();
    backend->imageDelayMs = 0;
    backend->failImage = u"server gone"_s;
    awaitTask(c.loadFrame());
    // Each load raises the counter by one, which gives a late answer something to be compared
    // with. The second load is made to fail, so only the older one could wrongly mark the frame
    // ready.
    QCOMPARE(c.loadCounter(), first + 1);
    QTRY_COMPARE(backend->imagesAnswered, backend->images.size());  // the older load's came back
    zorv::test::watchFor(100);  // and whatever its answer would start has had its time
    QVERIFY(!c.frameReady());
}

void TestMaskEditorController::setImageFailureIsReported()
{
    Project project(1);
    auto backend = std::make_shared<FakeBackend>();
    backend->failImage = u"pipe closed"_s;
    Editor editor(project.path, backend);
    editor.load();
    // The failure must neither leave the load as an exception nor mark the frame ready. It ends up
    // in the status message with the engine's own text.
    QVERIFY(!editor.controller->frameReady());
    QCOMPARE(editor.controller->message(), t(u"mask_editor_image_load_failed"_s, {{u"error"_s, u"pipe closed"_s}}));
    // The frame stays shown at its header size.
    QCOMPARE(editor.controller->frame()->imageSize(), QSize(320, 240));
}

void TestMaskEditorController::statusLineOrder()
{
    Project project(3);
    auto backend = std::make_shared<FakeBackend>();
    // Keeps the frame unready through the first two checks, so the preparing note and the polygon
    // help compete for the line.
    backend->imageDelayMs = 100;
    Editor editor(project.path, backend);
    MaskEditorController &c = *editor.controller;
    QCoro::connect(c.loadFrame(), &c, [] {});
    QCOMPARE(c.statusText(), t(u"mask_editor_preparing_frame"_s));
    c.prompts()->setTool(Tool::Polygon);
    // The polygon help wins over the preparing note. Once the frame is ready and another tool is
    // chosen, the frame help shows with its number counted from 1, and a message set by the editor
    // replaces that.
    QCOMPARE(c.statusText(), t(u"mask_editor_polygon_help"_s));
    c.prompts()->setTool(Tool::Box);
    QVERIFY(zorv::test::waitUntil([&] { return c.frameReady(); }, 2000));
    QCOMPARE(c.statusText(), t(u"mask_editor_frame_help"_s, {{u"index"_s, 1}, {u"total"_s, 3}}));
    c.setMessage(u"note"_s);
    QCOMPARE(c.statusText(), u"note"_s);
}

void TestMaskEditorController::otherModelingIsNamedAsTheProject_data()
{
    QTest::addColumn<QString>("folder");  // of the running job; "<own>" for the editor's project
    QTest::addColumn<QString>("name");    // the project's name the queue shows
    QTest::addColumn<QString>("shown");   // what the editor names; "" for no other project
    QTest::newRow("named unlike its folder") << u"elsewhere/Room_360"_s << u"Room 360"_s << u"Room 360"_s;
    QTest::newRow("own project") << u"<own>"_s << u"Room 360"_s << QString();
    QTest::newRow("no name: the folder's") << u"elsewhere/Room_360"_s << QString() << u"Room_360"_s;
    QTest::newRow("no folder") << QString() << u"Room 360"_s << QString();
}

// The note and question about another project's modeling name that project as the studio shows
// it everywhere else, not by its folder.
void TestMaskEditorController::otherModelingIsNamedAsTheProject()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Project project(1);
    Editor editor(project.path, nullptr);
    QTemporaryDir elsewhere;
    // The editor's own path gets a trailing slash, so the comparison has to look past the spelling
    // of a path. Otherwise the editor would name its own project as another one.
    const QString running = folder == u"<own>"_s ? project.path + u"/"_s
                            : folder.isEmpty()   ? QString()
                                                 : QDir(elsewhere.path()).filePath(folder);
    editor.controller->setRunningProject([running, name] { return std::optional<RunningModelingProject>({running, name}); });
    QCOMPARE(editor.controller->otherModelingName(), shown);
    // No running job gives no name. The function is set anew here, which shows that the answer
    // follows the current one and is not kept from the earlier call.
    editor.controller->setRunningProject([] { return std::optional<RunningModelingProject>(); });
    QCOMPARE(editor.controller->otherModelingName(), QString());
}

void TestMaskEditorController::canvasTakesFixedToolsBeforeTheFrameIsReady()
{
    Project project(1);
    auto backend = std::make_shared<FakeBackend>();
    // Long enough to go through the tools while the frame is still unready. Box and points need
    // the engine's answer and stay blocked; the two fixed tools do not and can be used at once.
    backend->imageDelayMs = 200;
    Editor editor(project.path, backend);
    MaskEditorController &c = *editor.controller;
    QCoro::connect(c.loadFrame(), &c, [] {});
    QVERIFY(!c.prompts()->canvasEnabled());  // box is the first tool
    c.prompts()->setTool(Tool::Rect);
    QVERIFY(c.prompts()->canvasEnabled());
    c.prompts()->setTool(Tool::FixedPolygon);
    QVERIFY(c.prompts()->canvasEnabled());
    c.prompts()->setTool(Tool::Points);
    QVERIFY(!c.prompts()->canvasEnabled());
    // The points tool is still chosen, so the canvas opens by itself when the image has been
    // answered, without another choice of tool.
    QVERIFY(zorv::test::waitUntil([&] { return c.prompts()->canvasEnabled(); }, 2000));
}

void TestMaskEditorController::keyboardMap_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("polygonVertices");
    QTest::addColumn<bool>("draft");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QString>("effect");

    const int none = Qt::NoModifier;
    QTest::addRow("Enter closes a polygon draft") << int(Qt::Key_Return) << none << false << 3 << false << true << u"close"_s;
    // Two vertices do not make an area, yet the key counts as handled and the request to close is
    // sent all the same. Enter therefore does not fall through to adding the draft while a polygon
    // is being drawn.
    QTest::addRow("Enter with two vertices is handled") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << 2 << false << true << u"close"_s;
    QTest::addRow("Escape drops a polygon draft") << int(Qt::Key_Escape) << none << false << 2 << true << true << u"cancelPolygon"_s;
    QTest::addRow("Backspace repeats on a polygon draft") << int(Qt::Key_Backspace) << none << true << 2 << false << true << u"undoVertex"_s;
    QTest::addRow("Enter adds the draft") << int(Qt::Key_Return) << none << false << 0 << true << true << u"added"_s;
    // A held key arrives as repeats. The repeat is refused, so one long press cannot add a draft
    // and then act again on what follows.
    QTest::addRow("held Enter adds once") << int(Qt::Key_Return) << none << true << 0 << true << false << u"draft"_s;
    QTest::addRow("Escape cancels a new draft") << int(Qt::Key_Escape) << none << false << 0 << true << true << u"cancelled"_s;
    QTest::addRow("Escape without a draft is left alone") << int(Qt::Key_Escape) << none << false << 0 << false << false << u""_s;
    QTest::addRow("arrow right moves on") << int(Qt::Key_Right) << none << true << 0 << false << true << u"frame1"_s;
    QTest::addRow("arrow down moves on") << int(Qt::Key_Down) << none << false << 0 << false << true << u"frame1"_s;
    // The move is clamped to frame 0 but is still a move: the key is handled, the draft is
    // committed and the frame loads again.
    QTest::addRow("arrow left on the first frame stays") << int(Qt::Key_Left) << none << false << 0 << true << true << u"frame0"_s;
    QTest::addRow("Ctrl+Z undoes") << int(Qt::Key_Z) << int(Qt::ControlModifier) << true << 0 << true << true << u"undone"_s;
    QTest::addRow("Z alone is left alone") << int(Qt::Key_Z) << none << false << 0 << true << false << u"draft"_s;
    QTest::addRow("Delete clears the frame") << int(Qt::Key_Delete) << none << true << 0 << true << true << u"cleared"_s;
    QTest::addRow("1 picks points") << int(Qt::Key_1) << none << false << 0 << false << true << u"tool0"_s;
    QTest::addRow("Control+1 picks points too") << int(Qt::Key_1) << int(Qt::ControlModifier) << false << 0 << false << true << u"tool0"_s;
    QTest::addRow("5 picks the fixed polygon") << int(Qt::Key_5) << none << false << 0 << false << true << u"tool4"_s;
    // Refused digits leave the tool as it was, and tool1 is the box that the editor starts with.
    // In the rows where a digit is accepted, the tool's number is the digit minus one: 5 gives
    // tool4.
    QTest::addRow("keypad 3 is left alone") << int(Qt::Key_3) << int(Qt::KeypadModifier) << false << 0 << false << false << u"tool1"_s;
    QTest::addRow("held 3 is left alone") << int(Qt::Key_3) << none << true << 0 << false << false << u"tool1"_s;
}

void TestMaskEditorController::keyboardMap()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, repeat);
    QFETCH(int, polygonVertices);
    QFETCH(bool, draft);
    QFETCH(bool, handled);
    QFETCH(QString, effect);

    Project project(3);
    FakeEngine fake;
    // Keys work only in the Ready phase, which the shortcut through load() does not reach. The
    // scripted engine takes the editor through its whole preparation instead.
    Editor editor(project.path, nullptr, {}, fake.engine());
    editor.controller->open();
    QVERIFY(waitForPhase(*editor.controller, Phase::Ready));
    QVERIFY(zorv::test::waitUntil([&] { return editor.controller->frameReady(); }, 3000));
    MaskEditorController &c = *editor.controller;
    if (draft) {
        c.prompts()->addPoint(QPointF(40, 40), true);
        // The first prediction has to be over before the key is pressed, so that its answer cannot
        // mix with the effect under test.
        QVERIFY(zorv::test::waitUntil([&] { return c.frame()->previews().contains(1); }, 2000));
    }
    c.prompts()->setPolygonDraftVertices(polygonVertices);
    // The spies are attached after the set-up, and the load counter is read here too, so what they
    // show below comes from the key alone.
    QSignalSpy close(c.prompts(), &MaskPromptsController::polygonDraftCloseRequested);
    QSignalSpy cancelPolygon(c.prompts(), &MaskPromptsController::polygonDraftCancelRequested);
    QSignalSpy undoVertex(c.prompts(), &MaskPromptsController::polygonDraftUndoRequested);
    const int loads = c.loadCounter();

    QCOMPARE(c.handleKey(key, modifiers, repeat), handled);
    // Some effects, such as a frame move, run as tasks that end after handleKey has returned. This
    // gives them time; a row that expects no effect also gets the chance to show an unwanted one.
    zorv::test::watchFor(20);
    if (effect == u"close"_s)
        QCOMPARE(close.size(), 1);
    else if (effect == u"cancelPolygon"_s)
        QCOMPARE(cancelPolygon.size(), 1);
    else if (effect == u"undoVertex"_s)
        QCOMPARE(undoVertex.size(), 1);
    else if (effect == u"added"_s)
        QVERIFY(!c.prompts()->hasDraft() && editor.session->objectById(1)->promptCount(u""_s) == 1);
    else if (effect == u"draft"_s)
        QVERIFY(c.prompts()->hasDraft());
    else if (effect == u"cancelled"_s)
        QVERIFY(!c.prompts()->hasDraft() && editor.session->objectById(1)->isEmpty());
    else if (effect.startsWith(u"frame"_s)) {
        // The number is the rest of the word: "frame1" without its first 5 letters is 1, and
        // "tool4" without its first 4 is 4.
        QCOMPARE(editor.session->frameIndex(), effect.mid(5).toInt());
        QVERIFY(!c.prompts()->hasDraft());                // the draft was committed
        QVERIFY(c.loadCounter() > loads);      // and the frame loaded again, even when it stayed
    } else if (effect == u"undone"_s)
        QVERIFY(!editor.session->currentPrompt());
    else if (effect == u"cleared"_s)
        QCOMPARE(c.message(), t(u"mask_editor_cleared_frame"_s));
    else if (effect.startsWith(u"tool"_s))
        QCOMPARE(int(c.prompts()->tool()), effect.mid(4).toInt());
    else
        QVERIFY(close.isEmpty() && cancelPolygon.isEmpty() && undoVertex.isEmpty());
}

void TestMaskEditorController::busyEditorIgnoresKeysAndDone()
{
    Project project(2);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    MaskEditorController &c = *editor.controller;
    // Not in the ready phase: keys are left alone.
    QVERIFY(!c.handleKey(Qt::Key_Right, Qt::NoModifier, false));
    // begin() makes the job count as running without generating anything. The editor is then busy
    // until finish() is called below.
    QVERIFY(c.generationJob()->begin());
    QVERIFY(c.generationJob()->running());
    QVERIFY(!c.prompts()->canvasEnabled());
    QVERIFY(!c.handleKey(Qt::Key_Right, Qt::NoModifier, false));
    // A busy editor drops the box without a message, and the frame move that follows ends at once
    // without moving. Both would change the data that a generation works from.
    c.prompts()->drawBox(QRectF(10, 10, 40, 40));
    QVERIFY(!editor.session->currentPrompt());
    awaitTask(c.frameList()->moveToFrame(1));
    QCOMPARE(editor.session->frameIndex(), 0);
    // The answer false means that the editor stays open. Once the job has finished, the same call
    // succeeds.
    QVERIFY(!awaitTask(c.close()));
    c.generationJob()->finish(JobOutcome::success());
    QVERIFY(awaitTask(c.close()));
}

void TestMaskEditorController::frameMovesClampAndCheckFrames()
{
    Project project(6);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    MaskEditorController &c = *editor.controller;
    // Frames 1 and 4 stand out from their neighbours.
    QList<std::optional<double>> coverage{0.1, 0.9, 0.1, 0.1, 0.0, 0.1};
    // Frame 1 rises to 0.9 between neighbours at 0.1, and frame 4 falls to 0.0 between neighbours
    // at 0.1, so both directions count. The list is read from the saved coverage, hence the save
    // before refreshReview().
    QVERIFY(MaskGeneration::saveCoverage(project.path, editor.session->currentSequence(), coverage, false));
    c.refreshReview();
    QCOMPARE(c.frameList()->checkFrames(), QVariantList({1, 4}));

    QSignalSpy scroll(c.frameList(), &MaskFrameListController::scrollToFrameRequested);
    // The argument is a direction, -1 back and 1 on, and not a frame number. From frame 1 the next
    // call with 1 goes straight to 4, past the unmarked frames 2 and 3.
    c.frameList()->goToCheckFrame(-1);  // nothing before frame 0
    zorv::test::watchFor(20);
    QCOMPARE(editor.session->frameIndex(), 0);
    c.frameList()->goToCheckFrame(1);
    QVERIFY(zorv::test::waitUntil([&] { return editor.session->frameIndex() == 1; }, 1000));
    c.frameList()->goToCheckFrame(1);
    QVERIFY(zorv::test::waitUntil([&] { return editor.session->frameIndex() == 4; }, 1000));
    c.frameList()->goToCheckFrame(1);  // no wrap-around
    zorv::test::watchFor(20);
    QCOMPARE(editor.session->frameIndex(), 4);
    c.frameList()->goToCheckFrame(-1);
    QVERIFY(zorv::test::waitUntil([&] { return editor.session->frameIndex() == 1; }, 1000));
    // Each move also asks the list to scroll, with the new frame's index as the signal's argument.
    // The last request has to match the frame that was reached.
    QCOMPARE(scroll.last().front().toInt(), 1);

    awaitTask(c.frameList()->moveToFrame(99));
    // Six frames have the indexes 0 to 5, so 99 ends at 5. An index that is too high is clamped
    // and not refused.
    QCOMPARE(editor.session->frameIndex(), 5);
}

void TestMaskEditorController::sequenceMoveResetsReview()
{
    Project project(3, /*twoFolders=*/true);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    editor.load();
    MaskEditorController &c = *editor.controller;
    QCOMPARE(c.frameList()->sequenceItems().size(), 2);
    QCOMPARE(c.frameList()->sequenceItems().front().toString(), u"walk (3)"_s);
    QVERIFY(MaskGeneration::saveCoverage(project.path, editor.session->sequences()[1], {0.2, 0.3}, false));
    // Leaves the first sequence on frame 2 with a draft open, so the checks after the switch show
    // a real reset to frame 0 and a draft that has ended.
    awaitTask(c.frameList()->moveToFrame(2));
    c.prompts()->drawBox(QRectF(10, 10, 40, 40));
    awaitTask(c.frameList()->moveToSequence(1));
    QCOMPARE(c.frameList()->seqIndex(), 1);
    QCOMPARE(c.frameList()->frameIndex(), 0);
    // The two values saved for the second sequence, not data carried over from the first, which
    // has three frames. The row count has to change with it.
    QCOMPARE(c.frameList()->coverage().size(), 2);
    QVERIFY(!c.prompts()->hasDraft());
    QCOMPARE(c.frameList()->framePath(), project.frames[3]);
    QCOMPARE(c.frameList()->frameRows()->rowCount(), 2);
}

void TestMaskEditorController::scrollKeepsOrCentresTheRow_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("expected");

    // 440 visible, 2000 scrollable.
    QTest::addRow("wholly visible stays") << 3 << 0.0 << 0.0;
    QTest::addRow("last whole row stays") << 9 << 0.0 << 0.0;
    // A row that is not wholly in view is brought to the middle and not just to the edge. The
    // result is then held between 0 and 2000, which is what the two rows below check at either
    // end.
    QTest::addRow("partly hidden below centres") << 10 << 0.0 << 220.0;
    QTest::addRow("above the view centres, clamped at 0") << 2 << 300.0 << 0.0;
    QTest::addRow("far down clamps at the end") << 60 << 0.0 << 2000.0;
}

void TestMaskEditorController::scrollKeepsOrCentresTheRow()
{
    QFETCH(int, index);
    QFETCH(double, current);
    QFETCH(double, expected);
    // A static function from the row, the current position, the visible height and the furthest
    // scroll position to the new position, so it can be checked without a project or a window.
    QCOMPARE(MaskFrameListController::scrollFor(index, current, 440.0, 2000.0), expected);
}

void TestMaskEditorController::frameRowsShowCoverage()
{
    Project project(3);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    // An unset value stands for a frame without a measured coverage, which is not the same as 0.
    // The rows get it through refreshReview() alone; no frame is loaded in this test.
    QVERIFY(MaskGeneration::saveCoverage(project.path, editor.session->currentSequence(), {0.45, 0.001, std::nullopt}, false));
    editor.controller->refreshReview();
    const MaskFrameListModel *rows = editor.controller->frameList()->frameRows();
    QCOMPARE(rows->rowCount(), 3);
    const auto value = [rows](int row, MaskFrameListModel::Role role) { return rows->data(rows->index(row), role); };
    QCOMPARE(value(0, MaskFrameListModel::CoverageFillRole).toDouble(), 1.0);
    // The bar is not drawn to scale: 0.45 already fills it whole, and 0.001 still gets 0.04 so
    // that a tiny mask can be seen. The tip gives the real share, 0.001 as "0.10" percent.
    QCOMPARE(value(1, MaskFrameListModel::CoverageFillRole).toDouble(), 0.04);
    QCOMPARE(value(1, MaskFrameListModel::CoverageTipRole).toString(), t(u"mask_editor_coverage"_s, {{u"percent"_s, u"0.10"_s}}));
    QVERIFY(!value(2, MaskFrameListModel::HasCoverageRole).toBool());
    QCOMPARE(value(0, MaskFrameListModel::NameRole).toString(), QFileInfo(project.frames[0]).fileName());
    QCOMPARE(value(2, MaskFrameListModel::NumberRole).toInt(), 3);
}

void TestMaskEditorController::purposeChangeAsksOnlyForOtherMasks_data()
{
    QTest::addColumn<QString>("madeFor");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("masksKept");

    QTest::addRow("imported masks: no question") << QString() << false << false << true << true;
    QTest::addRow("made for remove, declined") << u"remove"_s << false << true << false << true;
    QTest::addRow("made for remove, accepted") << u"remove"_s << true << true << true << false;
    QTest::addRow("made for keep: no question") << u"keep"_s << false << false << true << true;
}

void TestMaskEditorController::purposeChangeAsksOnlyForOtherMasks()
{
    QFETCH(QString, madeFor);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, changed);
    QFETCH(bool, masksKept);

    Project project(2);
    const QString masks = MaskGeneration::maskDir(project.path, u""_s);
    // Three letters in place of a real picture are enough, because masks are counted by file. The
    // count of 1 is checked before the purpose changes.
    QVERIFY(writeFile(masks + u"/frame_00000.png.png"_s, "png"));
    MaskSettings settings = MaskSettings::defaultsFor(MaskPurpose::Remove);
    settings.madeFor = maskPurposeFromName(madeFor);
    QVERIFY(settings.save(project.path));
    CountingQuestions asker(answer);
    // A reference into the asker, so setting it to 0 further down restarts the asker's own count.
    int &questions = asker.asked;
    Editor editor(project.path, std::make_shared<FakeBackend>(), settings, {}, &asker);
    editor.controller->refreshMaskCount();
    QCOMPARE(editor.controller->maskCount(), 1);

    awaitTask(editor.controller->usage()->changePurposeTo(MaskPurpose::Keep));
    QCOMPARE(questions, asked ? 1 : 0);
    QCOMPARE(editor.controller->usage()->keepPurpose(), changed);
    QCOMPARE(editor.controller->usage()->changed(), changed);
    // The answer has to reach four places alike: the usage controller, the session, the mask files
    // and the settings on disk. A declined question must leave each of them as it was.
    QCOMPARE(editor.session->keep(), changed);
    QCOMPARE(QFileInfo::exists(masks + u"/frame_00000.png.png"_s), masksKept);
    const MaskSettings stored = MaskSettings::load(project.path);
    QCOMPARE(stored.purpose, changed ? MaskPurpose::Keep : MaskPurpose::Remove);
    if (changed) {
        // The defaults of keep, with madeFor carried over unless its masks went.
        QVERIFY(!stored.preprocessing);
        QVERIFY(stored.modeling);
        // With masks made for keep the value is carried over. Imported masks had none to carry,
        // and accepted removal deletes the masks, so the value goes with them and the mask count
        // falls to 0.
        QCOMPARE(stored.madeFor.has_value(), masksKept && !madeFor.isEmpty());
        QCOMPARE(editor.controller->maskCount(), masksKept ? 1 : 0);
    }
    // The same purpose again changes and asks nothing.
    questions = 0;
    // Asks for the purpose in force: keep in the rows that changed, remove in the declined one.
    // Even there, with masks on disk, no question may come.
    const bool before = editor.controller->usage()->keepPurpose();
    awaitTask(editor.controller->usage()->changePurposeTo(before ? MaskPurpose::Keep : MaskPurpose::Remove));
    QCOMPARE(questions, 0);
}

void TestMaskEditorController::scopeChangesAreSavedAndChangeTheResult()
{
    Project project(1);
    Editor editor(project.path, std::make_shared<FakeBackend>(), MaskSettings::defaultsFor(MaskPurpose::Remove));
    QVERIFY(!editor.controller->usage()->changed());
    editor.controller->usage()->setModeling(false);
    QVERIFY(editor.controller->usage()->changed());
    // Read from the disk right after the call, so a scope change is saved at once and does not
    // wait for the delay of the prompts autosave.
    QCOMPARE(MaskSettings::load(project.path).modeling, false);
    editor.controller->usage()->setPreprocessing(false);
    QCOMPARE(MaskSettings::load(project.path).preprocessing, false);

    // Without the alignment use allowed the box reads off and cannot change.
    auto session = MaskEditorSession::discover(project.path, false);
    // A second controller over its own session, with alignment use not allowed. Setting the box to
    // true has to be ignored and must not count as a change.
    MaskEditorController rig(session.get(), MaskSettings::defaultsFor(MaskPurpose::Remove), false, {}, /*dialogs=*/nullptr);
    QVERIFY(!rig.usage()->preprocessing());
    rig.usage()->setPreprocessing(true);
    QVERIFY(!rig.usage()->changed());
}

void TestMaskEditorController::autosaveWaitsOneSecondAfterTheLastChange()
{
    Project project(1);
    Editor editor(project.path, std::make_shared<FakeBackend>());
    QSignalSpy saved(editor.controller.get(), &MaskEditorController::promptsSaved);
    editor.controller->open();  // no engine: the preparation ends at once
    const QString prompts = MaskEditorSession::promptsPath(project.path);
    // The first change starts the delay. The second one, halfway through, has to start it anew:
    // with a delay of 1000 ms the changes come at 0 and 500, and the save is due at 1500 and not
    // at 1000.
    editor.session->setDilate(12);
    // The second change comes half the delay later, from a timer that falls due before the save's
    // own however late a loaded machine hands them out; the save comes no sooner than the delay
    // after it, and only once.
    int savedAtSecond = -1;
    QElapsedTimer sinceSecond;
    QTimer::singleShot(MaskEditorController::kSaveDelayMs / 2, Qt::PreciseTimer, editor.controller.get(), [&] {
        editor.session->setDilate(14);
        sinceSecond.start();
        // The number of saves is noted at the moment of the second change and compared later,
        // because a failed check inside this function would not end the test.
        savedAtSecond = int(saved.size());
    });
    QVERIFY(zorv::test::waitForSignal(saved, 5000));
    QCOMPARE(savedAtSecond, 0);
    // A coarse timer may fire a twentieth of its interval early.
    QVERIFY2(sinceSecond.elapsed() >= MaskEditorController::kSaveDelayMs * 19 / 20,
             qPrintable(QString::number(sinceSecond.elapsed())));
    // Waits through one more delay, in which a save left over from the first change would show up
    // as a second signal.
    QVERIFY(zorv::test::waitPastTimers(MaskEditorController::kSaveDelayMs));
    QCOMPARE(saved.size(), 1);
    QVERIFY(saved.front().front().toBool());
    const std::optional<Json> json = parseJson(readFile(prompts));
    QVERIFY(json);
    // The file has the later value. 12 would mean that the save had taken the state of the first
    // change.
    QCOMPARE((*json)["dilate"].get<int>(), 14);
}

void TestMaskEditorController::autosaveNeverWritesOverUnreadablePrompts_data()
{
    QTest::addColumn<bool>("copyable");

    QTest::addRow("a damaged file is set aside first") << true;
    QTest::addRow("a file that cannot be copied is never written over") << false;
}

void TestMaskEditorController::autosaveNeverWritesOverUnreadablePrompts()
{
    QFETCH(bool, copyable);

    Project project(1);
    const QString prompts = MaskEditorSession::promptsPath(project.path);
    // This is valid JSON, but the object's id is a word and not a number. The file has to count as
    // damaged by its content, although it parses and has a usable dilate value.
    const QByteArray damaged = R"({"dilate": 3, "objects": [{"id": "one"}]})";
    if (copyable) {
        QVERIFY(writeFile(prompts, damaged));
    } else {
        // A folder in the file's place: it cannot be read, nor copied aside.
        QVERIFY(QDir().mkpath(prompts));
        QVERIFY(writeFile(prompts + u"/keep.txt"_s, "the only record"));
    }
    Editor editor(project.path, std::make_shared<FakeBackend>());
    QVERIFY(editor.session->promptsDamaged());
    QSignalSpy saved(editor.controller.get(), &MaskEditorController::promptsSaved);
    editor.controller->open();
    // A change is needed to set off the save. By then the session holds none of the damaged file's
    // objects, so a plain write would lose them for good.
    editor.session->setDilate(20);
    QVERIFY(zorv::test::waitForSignal(saved, 2500));
    // The signal's first argument tells whether the prompts were written, and the second has the
    // error. If no copy can be set aside, the save has to give up and say so.
    QCOMPARE(saved.front().front().toBool(), copyable);
    const QStringList aside = QDir(project.path + u"/colmap"_s).entryList({u"sam_prompts.json.damaged*"_s});
    if (copyable) {
        QCOMPARE(aside.size(), 1);
        // The copy is compared byte by byte with what was there, so the user can still recover the
        // old prompts. The new file beside it has the changed value.
        QCOMPARE(readFile(project.path + u"/colmap/"_s + aside.front()), damaged);
        QCOMPARE((*parseJson(readFile(prompts)))["dilate"].get<int>(), 20);
    } else {
        QVERIFY(aside.isEmpty());
        QVERIFY(QFileInfo(prompts).isDir());
        QCOMPARE(readFile(prompts + u"/keep.txt"_s), QByteArray("the only record"));
        QCOMPARE(editor.controller->message(),
                 t(u"mask_editor_prompts_not_saved"_s, {{u"error"_s, saved.front().at(1).toString()}}));
        // Closing tries once more and still leaves it.
        QVERIFY(awaitTask(editor.controller->close()));
        QVERIFY(QFileInfo(prompts).isDir());
    }
}

void TestMaskEditorController::closeSavesAndStopsTheServer()
{
    Project project(1);
    FakeEngine fake;
    Editor editor(project.path, nullptr, {}, fake.engine());
    editor.controller->open();
    QVERIFY(waitForPhase(*editor.controller, Phase::Ready));
    QSignalSpy closing(editor.controller.get(), &MaskEditorController::closeRequested);
    QVERIFY(awaitTask(editor.controller->close()));
    // No change: the defaults are written all the same, and the answer is false.
    const std::optional<Json> json = parseJson(readFile(MaskEditorSession::promptsPath(project.path)));
    QVERIFY(json);
    // 8 is the dilate value of a new session, so closing wrote the file although nothing had been
    // edited.
    QCOMPARE((*json)["dilate"].get<int>(), 8);
    QCOMPARE(closing.size(), 1);
    QCOMPARE(closing.front().front().toBool(), false);
    // Stopping the server may take place after close() has answered, so the count is polled and
    // not read once.
    QTRY_COMPARE(fake.stops, 1);
    // A second Done while closed does nothing.
    QVERIFY(!awaitTask(editor.controller->close()));
    // Still one signal, so a second Done does not close the window again or report another result.
    QCOMPARE(closing.size(), 1);
}

// Supplies main() with the application object and runs the slots of the class. The .moc include
// after it is needed because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestMaskEditorController)
#include "tst_mask_editor_controller.moc"
