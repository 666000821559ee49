/*
 * Checks how a press of Start turns into at most one queued modeling job, and when a start, a
 * cancel, or the removal of frames or alignments is declined. Most start tests give a
 * ProjectController an identity and a path, then hand it with recording fakes to a ModelingStart
 * through startDependencies; what the fakes kept is compared afterwards. Tests that need the work
 * screen build a QueuedScreen, which puts a real queue behind the same start step. Starts are
 * coroutines, so a test either awaits start() with QCoro::waitFor or presses and polls until
 * isStarting() falls.
 */
#include "test_profile.h"
#include "required_tools.h"
#include "work_screen_fixture.h"

#include "../modeling/queue_screens_fixture.h"

#include "core/service_container.h"
#include "core/translations.h"
#include "inputs/image_orientation_normalizer.h"
#include "masks/mask_sets.h"
#include "projects/project_controller.h"
#include "shell/masks_wiring.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "workspace/modeling_start.h"
#include "workspace/modeling_start_folder.h"
#include "workspace/modeling_start_wiring.h"
#include "workspace/work_screen_controller.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include "test_time.h"
#include "test_commands.h"

using zorv::test::testCommands;


using namespace zorv;
using namespace Qt::StringLiterals;
using zorv::test::answer;
using zorv::test::followQueue;
using zorv::test::makeProject;
using zorv::test::Events;
using zorv::test::ScreenSetup;
using zorv::test::writeFile;

namespace {

// The account as a start sees it.
class FakeAccount : public StartAccount
{
public:
    // `valid` is the answer the check gives; `slow` only delays it by 60 ms.
    explicit FakeAccount(bool valid, bool slow = false)
        : _valid(valid)
        , _slow(slow)
    {
    }
    // Without `slow` the coroutine ends without suspending, so the check leaves no gap in which
    // another press could arrive.
    QCoro::Task<bool> ensureValidSession() override
    {
        // The account check waits on the network; presses arrive while it does.
        if (_slow)
            co_await QCoro::sleepFor(std::chrono::milliseconds(60));
        co_return _valid;
    }

private:
    bool _valid;
    bool _slow;
};

// An idle queue that starts jobs itself, keeping every job it is handed.
class RecordingQueue : public StartQueue
{
public:
    // Grows only after the wait in enqueue(), so its size counts jobs fully handed over, not calls
    // still under way.
    QList<ModelingEnqueueRequest> queued;
    // Called just before the job is appended, so a test can look at the disk as it stands at that
    // moment. An empty function is skipped.
    std::function<void()> atEnqueue;  // runs as a job is handed over

    [[nodiscard]] bool running() const override { return false; }
    [[nodiscard]] bool autoStart() const override { return true; }
    [[nodiscard]] int queuedCount() const override { return 0; }
    QCoro::Task<std::optional<AlignmentChoice>> askQueueAdd(QQuickItem *, QueueAddQuestion, TrainingSettings) override
    {
        // No choice is given, so a test that wants a job queued has to avoid the queue-add
        // question. RecordingQueue reports itself idle for that reason.
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QueuedStart>> enqueue(ModelingEnqueueRequest request) override
    {
        // Gives control back to the event loop before the job is recorded. Tests that read the
        // count as soon as isStarting() falls rely on the flag staying set across this wait.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (atEnqueue)
            atEnqueue();
        // Appended before the id is built, so numbering starts at one: the first job is "job-1",
        // the second "job-2".
        queued.append(request);
        co_return QueuedStart{u"job-%1"_s.arg(queued.size()), std::nullopt};
    }
};

// Info bars as "severity: title" and as messages, and job-log lines.
class RecordedNotices : public ProjectNotices
{
public:
    // titles and messages grow together in infoBar(), so the same index in both belongs to the
    // same bar. lines is filled separately by jobLog().
    QStringList titles;
    QStringList messages;
    QStringList lines;
    void infoBar(const QString &title, const QString &message, const QString &severity) override
    {
        // Severity and title share one string, so a single comparison such as "error: ..." checks
        // both.
        titles.append(severity + u": "_s + title);
        messages.append(message);
    }
    void jobLog(const QString &line) override { lines.append(line); }
};

// A project folder that is never on disk: its included frames as a test sets them, nothing
// aligned, no masks, no LiDAR need; the folders the start turned photos in are recorded.
class FakeStartFolder : public StartFolder
{
public:
    explicit FakeStartFolder(QStringList included)
        : frames(std::move(included))
    {
    }
    // Public and changeable after construction: a test empties it to stand for a project whose
    // frames are all excluded.
    QStringList frames;
    // One entry per preparation, so its length shows how many starts got as far as preparing the
    // photos.
    QStringList turnedIn;

    // With no aligned data there is nothing to reuse, which is why jobs started on this folder are
    // expected to carry AlignMode::Realign.
    [[nodiscard]] bool hasAlignedData(const QString &) const override { return false; }
    QCoro::Task<> turnPhotosUpright(QString project, Log) override
    {
        turnedIn.append(project);
        co_return;
    }
    void migrateMaskSettings(const QString &, const std::optional<QString> &) override {}
    [[nodiscard]] JobMaskUse liveMasks(const QString &, const std::optional<QString> &) const override { return {}; }
    [[nodiscard]] int importedMasks(const QString &) const override { return 0; }
    [[nodiscard]] QStringList includedFrames(const QString &) const override { return frames; }
    [[nodiscard]] QString maskStamp(const QString &) const override { return {}; }
    [[nodiscard]] std::optional<PanoramaFrameDiff> panoramaChanges(const QString &, bool) const override
    {
        return std::nullopt;
    }
    // Null means no error was found, so this check does not hold up a start on the fake folder.
    // lidarInitError() answers the same way.
    QCoro::Task<std::optional<QString>> panoramaInputsError(QString) override { co_return std::nullopt; }
    [[nodiscard]] std::optional<QString> lidarInitError(const QString &, const QStringList &) const override
    {
        return std::nullopt;
    }
    QCoro::Task<std::optional<MaskSet>> freezeMasks(QString) override { co_return std::nullopt; }
    void saveMetadata(const ProjectMetadata &) override {}
};

// A project without kept alignments whose frames stamp as nothing.
class FakeStartAlignments : public StartAlignments
{
public:
    QCoro::Task<AlignmentInputs> scanInputs(QString, QStringList, std::optional<QStringList>, std::optional<bool>,
                                            std::optional<QString>) override
    {
        co_return AlignmentInputs{};
    }
    QCoro::Task<Result<AlignmentHistory>> loadHistory(QString) override
    {
        // A success holding an empty history, not a failed result: the start sees a project with
        // no kept alignments rather than one whose history could not be read.
        co_return Result<AlignmentHistory>::success(AlignmentHistory{});
    }
    [[nodiscard]] FrameSyncPlan planFrameSync(const QString &, const AlignmentEntry &,
                                              const AlignmentInputs &) const override
    {
        return {};
    }
    QCoro::Task<int> applyFrameSync(QString, FrameSyncPlan) override { co_return 0; }
};

// The queue's side of the project's jobs, as a test sets it.
class FakeProjectJobs : public ProjectJobs
{
public:
    // Read afresh on each references() call, so a test fills it through its own shared pointer.
    References given;
    QStringList cancelled;
    [[nodiscard]] References references(const QString &) const override { return given; }
    // Records the id and reports success without touching a queue. An empty `cancelled` list
    // therefore proves that no cancel request got this far.
    QCoro::Task<bool> cancel(QString jobId, bool) override
    {
        cancelled.append(jobId);
        co_return true;
    }
};

// A folder that exists nowhere, for tests where the folder is not the point.
const QString absentProject = u"/p/Garden Fountain"_s;

// The project makeProject writes on disk, with its two frames, as a fake folder.
std::shared_ptr<FakeStartFolder> gardenFolder()
{
    // The same two names are expected in the `frames` of the queued job, so change them together
    // with those checks.
    return std::make_shared<FakeStartFolder>(QStringList{u"a.jpg"_s, u"b.jpg"_s});
}

// `folder` none: the project folder on disk.
ModelingStart::Dependencies startDependencies(ProjectController &session, std::shared_ptr<StartQueue> queue,
                                              std::shared_ptr<StartFolder> folder,
                                              std::shared_ptr<ProjectNotices> notices = {},
                                              std::shared_ptr<StartAccount> account = {})
{
    ModelingStart::Dependencies deps;
    // Kept as a plain pointer, so the session has to outlive the ModelingStart built from these
    // dependencies. The tests declare the session first.
    deps.session = &session;
    // Folder and alignments are switched as a pair: either both are fakes or both are the studio's
    // own, which work on the project on disk. Mixing them would pair made-up frames with a real
    // history.
    if (folder) {
        deps.folder = std::move(folder);
        deps.alignments = std::make_shared<FakeStartAlignments>();
    } else {
        deps.folder = std::make_shared<StudioStartFolder>(testCommands());
        deps.alignments = std::make_shared<StudioStartAlignments>();
    }
    deps.queue = std::move(queue);
    // Notices and account may be null and are passed on as they are; tests leave them out when
    // they assert nothing about them.
    deps.notices = std::move(notices);
    deps.account = std::move(account);
    return deps;
}

// The work screen over a real queue, started by the studio's own start step, with a project open
// (`folder` none: on disk).
struct QueuedScreen {
    // Member order matters, because members are destroyed in reverse: `start` goes first, then
    // `setup` with the session that `start` points to, and `fixture` with its queue goes last.
    test::QueueScreensFixture fixture;
    ScreenSetup setup;
    std::shared_ptr<RecordedNotices> notices = std::make_shared<RecordedNotices>();
    std::unique_ptr<ModelingStart> start;
    // Borrowed from setup.open(), not owned here; valid only while this struct lives.
    WorkScreenController *screen = nullptr;

    QueuedScreen(const QString &project, bool autoStart, bool freezeMasks, std::shared_ptr<StartFolder> folder = {})
        : fixture({}, autoStart)
    {
        followQueue(setup, fixture.queue.get());
        ModelingStart::Dependencies starting = startDependencies(
            setup.session, std::make_shared<StudioStartQueue>(fixture.queue.get()), std::move(folder), notices);
        // Only the mask tests ask for the lookup; otherwise the member keeps its default.
        if (freezeMasks)
            starting.maskSets = studioMaskLookup();
        // `starting` is moved from here and must not be used afterwards. The start has to exist
        // before its raw pointer goes into setup.deps below.
        start = std::make_unique<ModelingStart>(std::move(starting));
        setup.session.setIdentity(u"Garden Fountain"_s, 7, false, false);
        setup.session.setProjectPath(project);
        // Queue and start are put into the dependencies before open(), so the screen it returns is
        // opened with both in place.
        setup.deps.queue = fixture.queue.get();
        setup.deps.start = start.get();
        screen = &setup.open(project);
        // Set before any test looks at the screen, since a test may expect the face "start" right
        // after construction.
        screen->setHasInputSources(true);
    }
};

} // namespace

// The start of modeling from the work screen, and the open project's operations that ask the
// queue about its jobs.
class TstModelingStart : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and data row. The translations are one shared
    // instance, so a locale left behind would change the English texts that later tests compare.
    void cleanup()
    {
        Translations::instance().setLocale(u"en-US"_s);
    }

    // The first press suspends in the slow account check, so the two that follow find the session
    // already starting. The account's 60 ms and the queue's 20 ms keep that state for about 80 ms,
    // while all three presses are made without the event loop running in between.
    void secondStartWhilePreparingIsRefused()
    {
        test::TestProfile profile;
        ProjectController session(testCommands());
        session.setIdentity(u"Garden Fountain"_s, 7, false, false);
        session.setProjectPath(absentProject);
        auto queue = std::make_shared<RecordingQueue>();
        const QList<ModelingEnqueueRequest> &queued = queue->queued;
        auto folder = gardenFolder();
        ModelingStart start(
            startDependencies(session, queue, folder, {}, std::make_shared<FakeAccount>(true, /*slow=*/true)));
        // Attached before the first press, so that it also catches the change to true.
        QSignalSpy starting(&session, &ProjectController::isStartingChanged);

        // Three presses in a row: the first is still checking the account when the others come.
        start.press(nullptr);
        // No event loop has run yet, so this proves that press() raises the flag before it returns
        // and not at some later step.
        QVERIFY(session.isStarting());
        start.press(nullptr);
        start.press(nullptr, /*alignOnly=*/true);
        QTRY_VERIFY(!session.isStarting());
        QCOMPARE(queued.size(), 1);
        QCOMPARE(starting.count(), 2);  // set once, cleared once
        QCOMPARE(queued.first().frames, std::optional<QStringList>(QStringList{u"a.jpg"_s, u"b.jpg"_s}));
        QCOMPARE(queued.first().alignMode, AlignMode::Realign);
        // Tells which press won: the third one asked for align-only, so a job with that flag would
        // have come from a press that should be refused.
        QVERIFY(!queued.first().alignOnly);
        QCOMPARE(queued.first().projectId, qint64(7));
        QCOMPARE(folder->turnedIn, QStringList{absentProject});  // the refused presses prepared nothing

        // Once it is queued the next press starts again.
        start.press(nullptr);
        // The fake queue is never emptied, so the count goes from 1 to 2. A flag left set after
        // the first start would keep it at 1 until the wait times out.
        QTRY_COMPARE(queued.size(), 2);
        QTRY_VERIFY(!session.isStarting());
    }

    void startTurnsSidewaysPhotosUnlessAligning_data()
    {
        // An empty phase means the session is given no job at all, not a job without a phase.
        QTest::addColumn<QString>("runningPhase");
        QTest::addColumn<bool>("turned");
        QTest::addRow("no job of the project: turned before queuing") << QString() << true;
        QTest::addRow("a job of the project is training: turned") << u"training"_s << true;
        QTest::addRow("a job of the project is preparing: left to its run") << u"preparing"_s << false;
        QTest::addRow("a job of the project is aligning: left to its run") << u"aligning"_s << false;
    }

    // Before a start queues its job, a photo stored sideways is rewritten upright, unless a job of
    // the same project is preparing or aligning (that run owns the input folder then).
    void startTurnsSidewaysPhotosUnlessAligning()
    {
        QFETCH(QString, runningPhase);
        QFETCH(bool, turned);
        // exiftool is needed to write the orientation tag below; a picture saved by QImage is not
        // given one here.
        ZORV_REQUIRE_TOOLS("exiftool");
        const QString exiftool = QStandardPaths::findExecutable(u"exiftool"_s);
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = dir.filePath(u"Sideways"_s);
        const QString sideways = project + u"/colmap/input/side.jpg"_s;
        const QString upright = project + u"/colmap/input/upright.jpg"_s;
        // Deliberately not square: a quarter turn changes the stored size from 64x48 to 48x64, so
        // the size alone shows whether the pixels were rewritten.
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QVERIFY(QDir().mkpath(QFileInfo(sideways).absolutePath()));
        QVERIFY(picture.save(sideways, "JPG", 95));
        QVERIFY(picture.save(upright, "JPG", 95));
        QProcess tagging;
        // The "#" makes exiftool take 6 as the raw tag value, which asks viewers for a quarter
        // turn. -overwrite_original keeps it from leaving a backup copy in the input folder, and
        // "--" ends the options before the path.
        tagging.start(exiftool, {u"-q"_s, u"-overwrite_original"_s, u"-Orientation#=6"_s, u"--"_s, sideways});
        QVERIFY(tagging.waitForFinished(zorv::test::scaled(30000)) && tagging.exitCode() == 0);
        // Confirms the set-up: if the tag had not been written, the rows that expect an untouched
        // photo would prove nothing.
        QCOMPARE(ImageOrientation::read(sideways).orientation(), 6);

        OpenJobsView running;
        running.jobIds = QStringList{u"job1"_s};
        running.runningJobId = u"job1"_s;
        running.runningPhase = runningPhase;
        // `running` is filled in every row, but it reaches the session only when a phase is given.
        ProjectController session(testCommands(), runningPhase.isEmpty() ? ProjectSessionParts{} : test::partsWithJobs(running));
        session.setIdentity(u"Sideways"_s, 3, false, false);
        session.setProjectPath(project);
        // The jobs view may reach the session late, so wait for it before starting. Preparing and
        // aligning count as preprocessing; training and no job do not.
        QTRY_COMPARE(session.isPreprocessing(), !turned);
        auto notices = std::make_shared<RecordedNotices>();
        const QStringList &logged = notices->lines;
        QList<int> orientationWhenQueued;
        auto queue = std::make_shared<RecordingQueue>();
        // Reads the tag while the job is being handed over, which proves the photo was turned
        // before queuing and not merely by the end of the test. The list is captured by reference
        // and must outlive the queue's use of it.
        queue->atEnqueue = [&orientationWhenQueued, sideways] {
            orientationWhenQueued.append(ImageOrientation::read(sideways).orientation());
        };
        ModelingStart start(startDependencies(session, queue, /*folder=*/{}, notices, std::make_shared<FakeAccount>(true)));

        // Align-only, so a job ahead needs no queue-add dialog.
        QCoro::waitFor(start.start(nullptr, /*alignOnly=*/true));
        // Exactly one entry also means exactly one job. Orientation 1 is upright; 6 is the tag as
        // written above.
        QCOMPARE(orientationWhenQueued, QList<int>{turned ? 1 : 6});
        QImageReader stored(sideways);
        // The size has to be that of the stored pixels, not of the picture with its tag applied.
        stored.setAutoTransform(false);
        QCOMPARE(stored.size(), turned ? QSize(48, 64) : QSize(64, 48));
        QCOMPARE(ImageOrientation::read(upright).orientation(), 1);
        // Two photos are in the folder, but only the sideways one counts as turned. Where a
        // running job owns the folder, the line must be missing.
        QCOMPARE(logged.contains(u"✅ Turned 1 photos upright"_s), turned);
        // The normalizer's work folder must be gone in every row, whether or not a photo was
        // turned.
        QVERIFY(!QFileInfo::exists(ImageOrientationNormalizer::workDir(project)));
        QVERIFY(!session.isStarting());
    }

    void startEndsCleanlyWhenNothingCanBeQueued_data()
    {
        // Each row blocks the start at one point only: the first has frames but no valid session,
        // the second a valid session but no frames.
        QTest::addColumn<bool>("sessionValid");
        QTest::addColumn<bool>("framesExcluded");
        QTest::addRow("expired account session") << false << false;
        QTest::addRow("every frame excluded") << true << true;
    }

    void startEndsCleanlyWhenNothingCanBeQueued()
    {
        QFETCH(bool, sessionValid);
        QFETCH(bool, framesExcluded);
        test::TestProfile profile;
        auto folder = gardenFolder();
        // The start shares this folder object, so emptying the list here is what it sees later.
        if (framesExcluded)
            folder->frames.clear();
        ProjectController session(testCommands());
        session.setIdentity(u"Garden Fountain"_s, 7, false, false);
        session.setProjectPath(absentProject);
        auto queue = std::make_shared<RecordingQueue>();
        ModelingStart start(startDependencies(session, queue, folder, {}, std::make_shared<FakeAccount>(sessionValid)));
        // Returns only once the coroutine has finished, so the checks below need no polling. They
        // matter because an early exit must clear the starting flag too; otherwise later presses
        // would be refused.
        QCoro::waitFor(start.start(nullptr));
        QCOMPARE(queue->queued.size(), 0);
        QVERIFY(!session.isStarting());
    }

    // The job is still listed as running in its training phase but is already stopping. A second
    // cancel must neither reach the queue nor send an analytics event.
    void cancelWhileStoppingDoesNothing()
    {
        OpenJobsView view;
        view.jobIds = QStringList{u"job1"_s};
        view.runningJobId = u"job1"_s;
        view.runningPhase = u"training"_s;
        view.stopping = true;
        ProjectController session(testCommands(), test::partsWithJobs(view));
        Events events;
        session.setAnalytics(events.sink());
        auto jobs = std::make_shared<FakeProjectJobs>();
        const QStringList &cancelled = jobs->cancelled;
        session.setJobs(jobs);
        session.setProjectPath(u"/p/garden"_s);
        // The stopping state has to reach the session first; a cancel made earlier would meet a
        // session that does not know of it yet.
        QTRY_VERIFY(session.isStopping());
        QCoro::waitFor(session.cancelModeling());
        QVERIFY(cancelled.isEmpty());
        QVERIFY(events.sent.isEmpty());
    }

    void removingFramesInUse_data()
    {
        QTest::addColumn<int>("activeJobs");
        QTest::addColumn<bool>("wholeInput");
        QTest::addColumn<QStringList>("usedFrames");
        QTest::addColumn<QStringList>("removing");  // input-relative; "../x" lies outside the input
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("body");
        // An empty body means that no dialog may open; otherwise it is the exact text expected.
        QTest::addRow("no active jobs") << 0 << false << QStringList{} << QStringList{"input1/a.jpg"} << true << "";
        // `usedFrames` is empty here, yet both frames count because the flag covers the whole
        // input. Hence "2 of these frames are" with one job.
        QTest::addRow("a job uses the whole input: every frame counts")
            << 1 << true << QStringList{} << QStringList{"input1/a.jpg", "input1/b.jpg"} << false
            << "2 of these frames are used by 1 queued or running job of this project.";
        QTest::addRow("frames no job uses") << 2 << false << QStringList{"input1/a.jpg"}
                                            << QStringList{"input1/c.jpg"} << true << "";
        // Two frames are to be removed and only a.jpg is in use, so the text says "1 of these
        // frames is", while the two jobs take the plural.
        QTest::addRow("one of them is used") << 2 << false << QStringList{"input1/a.jpg"}
                                             << QStringList{"input1/a.jpg", "input1/c.jpg"} << false
                                             << "1 of these frames is used by 2 queued or running jobs of this project.";
        // The path becomes /p/garden/colmap/input/../images/input1/a.jpg. It ends like the used
        // frame input1/a.jpg but leaves the input folder, so it must not match.
        QTest::addRow("files outside the input never count") << 1 << false << QStringList{"input1/a.jpg"}
                                                             << QStringList{"../images/input1/a.jpg"} << true << "";
    }

    void removingFramesInUse()
    {
        QFETCH(int, activeJobs);
        QFETCH(bool, wholeInput);
        QFETCH(QStringList, usedFrames);
        QFETCH(QStringList, removing);
        QFETCH(bool, allowed);
        QFETCH(QString, body);
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        QStringList shown;
        // Takes the place of the dialog window: it keeps the body texts and presses the first
        // button at once, so the waiting coroutine goes on without a user.
        dialogs.setPresenter([&shown](const ChoiceRequest &request, std::function<void(int)> answer) {
            for (const ChoiceText &text : request.body)
                shown.append(text.text);
            answer(0);
        });
        ProjectSessionParts parts;
        parts.dialogs = &dialogs;
        ProjectController session(testCommands(), parts);
        session.setProjectPath(u"/p/garden"_s);
        auto jobs = std::make_shared<FakeProjectJobs>();
        jobs->given.activeJobs = activeJobs;
        jobs->given.someJobUsesWholeInput = wholeInput;
        jobs->given.frames = QSet<QString>(usedFrames.begin(), usedFrames.end());
        session.setJobs(jobs);
        QStringList files;
        for (const QString &relative : removing)
            files.append(u"/p/garden/colmap/input/"_s + relative);
        // False is expected exactly in the rows where a dialog explains why.
        const bool answer = QCoro::waitFor(session.canRemoveFrames(nullptr, files));
        QCOMPARE(answer, allowed);
        QCOMPARE(shown, body.isEmpty() ? QStringList{} : QStringList{body});
    }

    void deletingAKeptAlignment_data()
    {
        QTest::addColumn<bool>("inUse");
        // An index into the dialog's buttons: 0 leaves the alignment alone, 1 confirms the
        // deletion.
        QTest::addColumn<int>("pressed");  // the dialog button pressed
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("logged");
        QTest::addRow("a queued job will restore it: only told") << true << 0 << "Delete alignment 3?" << QStringList{};
        QTest::addRow("cancelled") << false << 0 << "Delete alignment 3?" << QStringList{};
        QTest::addRow("deleted: nothing to report")
            << false << 1 << "Delete alignment 3?" << QStringList{};
    }

    void deletingAKeptAlignment()
    {
        QFETCH(bool, inUse);
        QFETCH(int, pressed);
        QFETCH(QString, title);
        QFETCH(QStringList, logged);
        test::TestProfile profile;
        QTemporaryDir dir;
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        QList<ChoiceRequest> asked;
        // Keeps the whole request, not just its text, because the number of buttons tells the
        // notice from the question.
        dialogs.setPresenter([&](const ChoiceRequest &request, std::function<void(int)> answer) {
            asked.append(request);
            answer(pressed);
        });
        ProjectSessionParts parts;
        parts.dialogs = &dialogs;
        ProjectController session(testCommands(), parts);
        session.setProjectPath(dir.path());
        auto notices = std::make_shared<RecordedNotices>();
        const QStringList &log = notices->lines;
        session.setNotices(notices);
        auto jobs = std::make_shared<FakeProjectJobs>();
        jobs->given.activeJobs = 1;
        // Has to equal entry.id below. This match, not the active job count of 1 set in every row,
        // is what makes the alignment count as in use.
        if (inUse)
            jobs->given.restoreAlignmentIds.insert(u"20261201_101010_120frames"_s);
        session.setJobs(jobs);
        AlignmentEntry entry;
        entry.id = u"20261201_101010_120frames"_s;
        entry.number = 3;
        // The test puts no alignment files in the temporary folder, so the confirmed row checks
        // that deleting an entry with nothing on disk logs nothing.
        QCoro::waitFor(session.deleteAlignment(nullptr, entry));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().title, title);
        // The in-use notice offers nothing to press but "OK"; the question offers delete.
        QCOMPARE(asked.first().buttons.size(), inUse ? 1 : 2);
        // Checked before the loop, because a failed QCOMPARE leaves the test and so keeps log[i]
        // within range.
        QCOMPARE(log.size(), logged.size());
        for (int i = 0; i < logged.size(); ++i)
            QVERIFY2(log[i].startsWith(logged[i]), qPrintable(log[i]));
    }

    void startQueuesOneJobOnTheRealQueue_data()
    {
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<QString>("bar");  // the info bar's message; empty: none
        QTest::addRow("a held queue says so") << false << "The job is #1 in the queue. The queue is on hold.";
        QTest::addRow("an idle queue that starts jobs itself shows no bar") << true << "";
    }

    // Runs the same double press against a held queue and one that starts jobs itself. Held, the
    // job waits as #1, a bar says so and the face becomes "queued"; otherwise no bar appears and
    // the face becomes "stop".
    void startQueuesOneJobOnTheRealQueue()
    {
        QFETCH(bool, autoStart);
        QFETCH(QString, bar);
        test::TestProfile profile;
        const QString project = absentProject;
        QueuedScreen queued(project, autoStart, /*freezeMasks=*/false, gardenFolder());
        test::QueueScreensFixture &fixture = queued.fixture;
        ProjectController &session = queued.setup.session;
        const QStringList &bars = queued.notices->messages;
        WorkScreenController &screen = *queued.screen;
        QCOMPARE(screen.startFace(), u"start"_s);

        // Pressed twice in a row: one job.
        screen.pressStart(nullptr);
        // Comes before the event loop has run, so the first start cannot have finished through a
        // later event.
        screen.pressStart(nullptr);
        QTRY_VERIFY(!session.isStarting());
        // The session learns of the job from the queue, possibly after the start has ended, so the
        // count is polled.
        QTRY_COMPARE(session.openJobCount(), 1);
        const QList<ModelingJobRef> jobs = fixture.queue->activeJobsFor(project);
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first()->frames, std::optional<QStringList>(QStringList{u"a.jpg"_s, u"b.jpg"_s}));
        QCOMPARE(jobs.first()->alignMode, AlignMode::Realign);
        QCOMPARE(jobs.first()->projectName, u"Garden Fountain"_s);
        // The fake folder has no masks, yet the job must still record a mask use, here a default
        // one, rather than leave the field unset.
        QVERIFY(jobs.first()->masks.has_value());
        QCOMPARE(bars, bar.isEmpty() ? QStringList{} : QStringList{bar});
        // The face follows the queue: waiting, or running once the queue started it.
        QTRY_COMPARE(screen.startFace(), autoStart ? u"stop"_s : u"queued"_s);
        QVERIFY(screen.showAddAnother());
    }

    // With working masks the start freezes them into a mask set and the job names it; a second
    // start with the same masks names the same set.
    void startFreezesTheWorkingMasks()
    {
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = makeProject(dir);
        // A mask is named after its frame with ".png" added, so a.jpg belongs to a.jpg.png.
        writeFile(project + u"/colmap/mask_input/a.jpg.png"_s, "mask");
        // A held queue keeps the job waiting, so it can be examined without a run changing it.
        QueuedScreen queued(project, /*autoStart=*/false, /*freezeMasks=*/true);
        test::QueueScreensFixture &fixture = queued.fixture;
        ProjectController &session = queued.setup.session;
        WorkScreenController &screen = *queued.screen;

        screen.pressStart(nullptr);
        QTRY_COMPARE(session.openJobCount(), 1);
        const QList<ModelingJobRef> jobs = fixture.queue->activeJobsFor(project);
        QCOMPARE(jobs.size(), 1);
        QVERIFY(jobs.first()->maskSetId.has_value());
        // Looked up again under the project by the id the job carries, which proves the id leads
        // to a stored set.
        const std::optional<MaskSet> set = MaskSets::byId(project, *jobs.first()->maskSetId);
        QVERIFY(set);
        QCOMPARE(set->label(), u"M1"_s);
        // The set keeps the stamp of the masks it was made from. The working masks have not
        // changed since, so both stamps must agree.
        QCOMPARE(set->stamp, MaskSets::stampOf(project));
        QVERIFY(QFileInfo::exists(MaskSets::masksDir(project, set->id) + u"/a.jpg.png"_s));
        QVERIFY(jobs.first()->masks && jobs.first()->masks->modeling);
    }

    // A set that cannot be written stops the start: a job without it would train without masks.
    void panoramasWhoseViewsWouldCollideAreRefusedAtStart_data()
    {
        QTest::addColumn<QStringList>("panoramas");
        QTest::addColumn<bool>("aligned");  // an earlier alignment the start offers to reuse; the answer is reuse
        QTest::addColumn<bool>("refused");
        // The names differ only by a space against an underscore, which become the same once cut
        // views are named. c.jpg clashes with nothing and does not save the start.
        QTest::addRow("a space against an underscore: told, nothing queued")
            << QStringList{u"set/a b.jpg"_s, u"set/a_b.jpg"_s, u"set/c.jpg"_s} << false << true;
        QTest::addRow("names of their own: queued") << QStringList{u"set/a.jpg"_s, u"set/b.jpg"_s} << false << false;
        // The same clashing names as in the first row, but reuse cuts no views, so the clash does
        // no harm.
        QTest::addRow("the kept alignment reused: nothing is cut, queued")
            << QStringList{u"set/a b.jpg"_s, u"set/a_b.jpg"_s} << true << false;
    }

    // Panoramas whose cut views would take one name are refused when Start is pressed, with the
    // reason on screen, before a job is queued that could only fail.
    void panoramasWhoseViewsWouldCollideAreRefusedAtStart()
    {
        QFETCH(QStringList, panoramas);
        QFETCH(bool, aligned);
        QFETCH(bool, refused);
        ZORV_REQUIRE_TOOLS("colmap");
        test::TestProfile profile;
        QVERIFY(test::installToolStandIn(u"colmap/colmap"_s, u"colmap/colmap"_s));
        QTemporaryDir dir;
        const QString project = dir.filePath(u"Room"_s);
        // Every file holds the same plain text, so the outcome cannot depend on picture content.
        for (const QString &name : panoramas)
            writeFile(project + u"/colmap/input/"_s + name, "panorama");
        // This one file is enough for the project to count as aligned and for the start to offer
        // reuse.
        if (aligned)
            writeFile(project + u"/colmap/sparse/0/cameras.bin"_s, "cameras");
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        QStringList titles;
        QStringList shown;
        dialogs.setPresenter([&](const ChoiceRequest &request, std::function<void(int)> answer) {
            titles.append(request.title);
            for (const ChoiceText &text : request.body)
                shown.append(text.text);
            // Presses the button whose value is "reuse" wherever it stands, and falls back to the
            // first button when a dialog has none, as with a plain notice.
            int reuse = 0;
            for (int i = 0; i < request.buttons.size(); ++i) {
                if (request.buttons[i].value == QVariant(u"reuse"_s))
                    reuse = i;
            }
            answer(reuse);
        });
        ProjectController session(testCommands());
        session.setIdentity(u"Room"_s, 9, /*is360Panorama=*/true, /*is360V2Pipeline=*/true);
        session.setProjectPath(project);
        auto queue = std::make_shared<RecordingQueue>();
        auto notices = std::make_shared<RecordedNotices>();
        ModelingStart::Dependencies deps = startDependencies(session, queue, /*folder=*/{}, notices);
        deps.dialogs = &dialogs;
        ModelingStart start(std::move(deps));
        QCoro::waitFor(start.start(nullptr));
        QVERIFY(!session.isStarting());
        QCOMPARE(queue->queued.size(), refused ? 0 : 1);
        const QString title = Translations::text(u"project_panorama_names_title"_s);
        QCOMPARE(titles.contains(title), refused);
        if (!refused) {
            // Checks the reason for queuing as well: with an earlier alignment the job must carry
            // the chosen reuse, without one a new alignment.
            QCOMPARE(queue->queued.first().alignMode, aligned ? AlignMode::Reuse : AlignMode::Realign);
            return;
        }
        // `shown` collects the texts of all dialogs in order, so the refusal has to be the last
        // one. It must name both clashing files side by side.
        QVERIFY2(shown.last().contains(u"set/a b.jpg, set/a_b.jpg"_s), qPrintable(shown.join(u'\n')));
        // The same reason must also be in the job log, as its only line.
        QVERIFY2(notices->lines.size() == 1 && notices->lines.first().startsWith(u"❌ "_s)
                     && notices->lines.first().contains(u"set/a b.jpg, set/a_b.jpg"_s),
                 qPrintable(notices->lines.join(u'\n')));
    }

    // Freezing fails on purpose. The start must then report one error, clear its flag and leave
    // the queue empty.
    void startStopsWhenTheMasksCannotBeFrozen()
    {
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = makeProject(dir);
        writeFile(project + u"/colmap/mask_input/a.jpg.png"_s, "mask");
        // A regular file in the place of the sets folder makes creating that folder fail without
        // any change of permissions.
        writeFile(project + u"/mask_sets"_s, "a file where the sets folder belongs");
        QueuedScreen queued(project, /*autoStart=*/false, /*freezeMasks=*/true);
        test::QueueScreensFixture &fixture = queued.fixture;
        ProjectController &session = queued.setup.session;
        const QStringList &bars = queued.notices->titles;
        WorkScreenController &screen = *queued.screen;

        screen.pressStart(nullptr);
        QTRY_VERIFY(!session.isStarting());
        // Compares the whole list, so a second bar would fail the test as well.
        QCOMPARE(bars, QStringList{u"error: "_s + Translations::text(u"mask_set_freeze_failed_title"_s)});
        QVERIFY(fixture.queue->activeJobsFor(project).isEmpty());
    }
};

// Supplies main() with the Qt application whose event loop the timers and awaited tasks need. The
// .moc include below is required because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TstModelingStart)
#include "tst_modeling_start.moc"
