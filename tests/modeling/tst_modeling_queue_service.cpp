// The queue service over a real queue file, with scripted runners and a scripted start check.
#include "modeling/modeling_queue_service.h"
#include "test_commands.h"
#include "modeling/queue_text.h"

#include "scripted_runner.h"
#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;
using test::RunScript;

namespace {

// What the scripted start check answers. Fixture and ScriptedAccount hold the same object through
// a shared_ptr, so a test can change valid or throws between two runs and the next check sees it.
struct GateScript {
    bool valid = true;
    bool throws = false;
    int checks = 0;
};

// A free coroutine that takes the script by value: its frame then owns a reference to the script
// for as long as the task lives, whatever happens to the account object that asked.
QCoro::Task<bool> gateAnswer(std::shared_ptr<GateScript> gate)
{
    ++gate->checks;
    // Thrown inside a coroutine, so the exception is kept in the task and comes out where the task
    // is awaited. runEndings expects its text to end up in the job's failure reason.
    if (gate->throws)
        throw std::runtime_error("network on fire");
    co_return gate->valid;
}

// The account as the gate sees it: answers from the script, no diagnostics written.
class ScriptedAccount : public RunGateAccount
{
public:
    explicit ScriptedAccount(std::shared_ptr<GateScript> script)
        : _script(std::move(script))
    {
    }
    QCoro::Task<bool> ensureValidSession() override { return gateAnswer(_script); }
    void diagnostics(const QString &, const SessionDiagnostics::Fields &) override {}

private:
    std::shared_ptr<GateScript> _script;
};

// Builds the same valid settings for each job. Both parse results are dereferenced unchecked, so
// the JSON literal has to stay something that fromJson accepts.
AppliedTrainingSettings training()
{
    return *AppliedTrainingSettings::fromJson(
        *parseJson(R"({"presetId":"balanced","model":"default","align":{},"modeling":{},"appliedAt":"2026-03-01T10:00:00.000Z"})"));
}

// Runs a task to its end from plain test code. If the task is not finished yet, QCoro::waitFor
// spins a local event loop, so other queue work, such as a job run, can advance during the wait.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

// One queue over a temporary profile; everything it talks to is scripted and recorded.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<test::RunnerLog> runs = std::make_shared<test::RunnerLog>();
    std::shared_ptr<GateScript> gate = std::make_shared<GateScript>();
    std::shared_ptr<std::optional<QString>> user = std::make_shared<std::optional<QString>>(u"me"_s);
    QStringList logLines;
    QStringList events;  // "started:<projectName>", …
    // Read by start(), so it has to be set before that call. False leaves the runner factory
    // empty, and a job then fails with "Modeling is not available in this version of the app."
    bool withRunner = true;
    // Declared last so that it is destroyed first: the log callback and the jobEvent handler write
    // to logLines and events, and the queue file lies in dir, so these have to outlive the
    // service.
    std::unique_ptr<ModelingQueueService> service;

    [[nodiscard]] QString queuePath() const { return dir.filePath(u"modeling_queue.json"_s); }
    // Only forms the path and creates no folder. Jobs with the same name share one project path,
    // which releaseAndMove relies on.
    [[nodiscard]] QString project(const QString &name) const { return dir.filePath(u"projects/"_s + name); }

    // Builds a service over the queue file and, by default, loads it. The queue file and
    // withRunner have to be prepared before the call. On a second call the new service would be
    // constructed before the assignment destroys the old one, so a test that restarts the queue
    // resets the pointer first.
    ModelingQueueService &start(bool runInit = true)
    {
        ModelingQueueService::Dependencies deps;
        deps.store = std::make_unique<ModelingQueueStore>(queuePath());
        if (withRunner)
            deps.runnerFactory = test::scriptedRunners(runs);
        deps.gate = ModelingRunGate(std::make_shared<ScriptedAccount>(gate));
        // The lambda shares the optional and reads it again at each call, so the service gets the
        // user set at that moment; an empty optional means nobody is signed in.
        deps.userId = [u = user] { return *u; };
        deps.log = [this](LogLevel, const QString &line) { logLines.append(line); };
        service = std::make_unique<ModelingQueueService>(testCommands(), std::move(deps));
        // Connected before init(), so an event raised while the file is loaded would be recorded
        // too. section(u'.', 1) keeps what follows the first dot of the type text, which gives
        // entries such as "started:a".
        QObject::connect(service.get(), &ModelingQueueService::jobEvent, service.get(), [this](const ModelingJobEvent &e) {
            events.append(modelingJobEventTypeText(e.type).section(u'.', 1) + u':' + e.job->projectName);
        });
        if (runInit)
            await(service->init());
        return *service;
    }

    ModelingJobRef enqueue(const QString &name)
    {
        ModelingEnqueueRequest request;
        request.projectName = name;
        request.projectPath = project(name);
        request.training = training();
        return await(service->enqueue(request));
    }

    // Reads the file through a fresh store, so a test sees what was written and not what the
    // service holds in memory. Without the wait for pending saves it could read an older state.
    [[nodiscard]] ModelingQueueSnapshot onDisk()
    {
        service->waitForSaves();
        return ModelingQueueStore(queuePath()).load();
    }

    // Puts a queue file in place as if an earlier session had left it; call it before start(). It
    // returns void because a failing QVERIFY leaves the function with a plain return.
    void writeQueue(const QList<ModelingJob> &jobs, bool autoStart = true)
    {
        ModelingQueueSnapshot snapshot;
        snapshot.jobs = jobs;
        snapshot.autoStartNext = autoStart;
        QVERIFY(test::writeFile(queuePath(), ModelingQueueStore::encode(snapshot)));
    }

    // A stored job as an earlier session could have left it, created an hour ago. Without an owner
    // it counts as queued while nobody was signed in, and the signed-in user may act on it.
    [[nodiscard]] ModelingJob record(const QString &id, ModelingJobStatus status, const QString &name,
                                     std::optional<QString> owner = std::nullopt) const
    {
        ModelingJob job;
        job.id = id;
        job.projectName = name;
        job.projectPath = project(name);
        job.training = training();
        job.status = status;
        job.ownerUserId = std::move(owner);
        job.createdAt = QDateTime::currentDateTime().addSecs(-3600);
        return job;
    }
};

// Flattens jobs to "project=status" in list order, so that one comparison checks order and states
// together and a failure prints readable text.
QStringList statuses(const QList<ModelingJobRef> &jobs)
{
    QStringList list;
    for (const ModelingJobRef &job : jobs)
        list.append(job->projectName + u'=' + modelingJobStatusName(job->status));
    return list;
}

} // namespace

// Each test of the queue makes its own Fixture, and with it its own folder and file, so no state
// passes from one test to the next. The slots ending in _data supply the rows for the test of the
// same name. The last tests of static helpers need no queue at all.
class TestModelingQueueService : public QObject
{
    Q_OBJECT

private slots:
    void initSettlesJobsLeftRunning();
    void initHoldsRestoredQueue_data();
    void initHoldsRestoredQueue();
    void runsOneJobAtATimeInOrder();
    void runEndings_data();
    void runEndings();
    void stopReachesTheRunOnce();
    void stopBeforeTheHookIsSetStillStops();
    void operationsCheckTheOwner_data();
    void operationsCheckTheOwner();
    void historyKeepsFiftyNewest();
    void quitRecordsInterruptedAndKeepsPreviewForNextStart();
    void signOutStopsAndHides();
    void releaseAndMove();
    void samePath_data();
    void samePath();
    void queueTextFallback_data();
    void queueTextFallback();
    void countSourceImages();
    void saveFailureIsShown();
};

// Two jobs are left as Running in the file. Both must come back as interrupted, but they differ in
// two ways: one has no end time and a preview inside its project, the other has an end time and a
// preview outside its project.
void TestModelingQueueService::initSettlesJobsLeftRunning()
{
    Fixture f;
    const QString output = f.project(u"a"_s) + u"/output"_s;
    QVERIFY(QDir().mkpath(output));
    const QString preview = output + u"/result_30000.ply"_s;
    QVERIFY(test::writeFile(preview, "ply\nformat binary_little_endian 1.0\n"));  // half-written
    QVERIFY(test::writeFile(preview + u".json"_s, "{\"step\":7000}"));
    const QString outside = f.dir.filePath(u"elsewhere.ply"_s);
    QVERIFY(test::writeFile(outside, "keep me"));

    ModelingJob killed = f.record(u"k"_s, ModelingJobStatus::Running, u"a"_s);
    killed.startedAt = QDateTime::currentDateTime().addSecs(-60);
    killed.previewPath = preview;
    ModelingJob finishedKnown = f.record(u"f"_s, ModelingJobStatus::Running, u"b"_s);
    // A day in the past, so that an end time newly set by init() could not be mistaken for the
    // stored one.
    const QDateTime known = QDateTime::currentDateTime().addDays(-1);
    finishedKnown.finishedAt = known;
    finishedKnown.previewPath = outside;  // from a file: never acted on outside its project
    f.writeQueue({killed, finishedKnown});

    ModelingQueueService &queue = f.start();
    QCOMPARE(statuses(queue.jobs()), (QStringList{u"a=interrupted"_s, u"b=interrupted"_s}));
    const ModelingJobRef a = queue.job(u"k"_s);
    QCOMPARE(a->failureReason.value_or(StoredText()).text(), u"The app was closed while this job was running."_s);
    QVERIFY(a->finishedAt.has_value());
    QCOMPARE(queue.job(u"f"_s)->finishedAt, std::optional<QDateTime>(known));
    QVERIFY2(!QFile::exists(preview), "an unfinished preview must not stay looking like a result");
    // The .json file beside the preview goes with it; left alone it would describe a result that
    // is no longer there.
    QVERIFY(!QFile::exists(preview + u".json"_s));
    QVERIFY(QFile::exists(outside));
    // Settled on disk too, without the preview paths.
    const ModelingQueueSnapshot disk = f.onDisk();
    QCOMPARE(disk.jobs.size(), 2);
    for (const ModelingJob &job : disk.jobs) {
        QCOMPARE(job.status, ModelingJobStatus::Interrupted);
        QVERIFY(!job.previewPath);
    }
}

// A queued job that the signed-in user "me" can see turns automatic start off after a restart and
// shows the banner, even if the file says on. A job of another user has no such effect, so the
// stored switch is kept as it was.
void TestModelingQueueService::initHoldsRestoredQueue_data()
{
    QTest::addColumn<QString>("queuedOwner");  // "none", "me" or "other"
    QTest::addColumn<bool>("storedAutoStart");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("banner");

    QTest::addRow("own queued job holds the queue") << u"me"_s << true << false << true;
    QTest::addRow("ownerless queued job holds the queue") << u"none"_s << true << false << true;
    QTest::addRow("only another user's job keeps the stored switch on") << u"other"_s << true << true << false;
    QTest::addRow("only another user's job keeps the stored switch off") << u"other"_s << false << false << false;
}

void TestModelingQueueService::initHoldsRestoredQueue()
{
    QFETCH(QString, queuedOwner);
    QFETCH(bool, storedAutoStart);
    QFETCH(bool, autoStart);
    QFETCH(bool, banner);
    Fixture f;
    // "none" becomes a job without an owner; other values are taken as the user id itself.
    f.writeQueue({f.record(u"q"_s, ModelingJobStatus::Queued, u"a"_s,
                           queuedOwner == u"none" ? std::nullopt : std::optional<QString>(queuedOwner))},
                 storedAutoStart);
    ModelingQueueService &queue = f.start();
    QCOMPARE(queue.autoStartNext(), autoStart);
    QCOMPARE(queue.holdBanner(), banner);
    // A hold after a restart is told by the banner alone. A reason is set in the other kind of
    // hold, when the start check finds the session expired, as runEndings shows.
    QVERIFY(!queue.holdReason());
    // Gives a wrongly started job some time to reach the runner; checked at once, the empty list
    // would prove little.
    zorv::test::watchFor(20);
    QVERIFY2(f.runs->ranJobs.isEmpty(), "init starts nothing");
    QCOMPARE(f.onDisk().autoStartNext, autoStart);
}

void TestModelingQueueService::runsOneJobAtATimeInOrder()
{
    Fixture f;
    RunScript held;
    // The script is copied into the log, but the copy shares this flag. Setting it to true further
    // down therefore releases the run that is already waiting.
    held.release = std::make_shared<bool>(false);
    f.runs->scripts = {held, RunScript{}};
    ModelingQueueService &queue = f.start();
    const ModelingJobRef first = f.enqueue(u"a"_s);
    const ModelingJobRef second = f.enqueue(u"b"_s);
    QTRY_COMPARE(f.events, QStringList{u"started:a"_s});
    QCOMPARE(queue.currentJob(), first);
    QCOMPARE(second->status, ModelingJobStatus::Queued);
    // Positions count from 1 over the waiting jobs only: the running job takes no place, so the
    // second job enqueued is at 1.
    QCOMPARE(queue.positionOf(second->id), std::optional<int>(1));
    // The added slash shows that the session is found by comparing folders and not by the exact
    // text of the path.
    QVERIFY(queue.sessionFor(f.project(u"a"_s) + u"/"_s));
    QCOMPARE(f.onDisk().jobs.first().status, ModelingJobStatus::Running);  // saved before the gate was asked
    *held.release = true;
    // Waits for the number of events first and compares the list afterwards, so a wrong order is
    // reported with its full contents. Two jobs with a start and an end each make four.
    QTRY_COMPARE(f.events.size(), 4);
    QCOMPARE(f.events, (QStringList{u"started:a"_s, u"completed:a"_s, u"started:b"_s, u"completed:b"_s}));
    QCOMPARE(f.runs->ranJobs, (QStringList{first->id, second->id}));
    QCOMPARE(first->ownerUserId, std::optional<QString>(u"me"_s));
    QVERIFY(!queue.sessionOf(first->id));
    QVERIFY(first->elapsedSeconds.has_value());
    QVERIFY(f.logLines.contains(u"modeling job "_s + first->id + u" completed"_s));
    const ModelingQueueSnapshot disk = f.onDisk();
    QCOMPARE(disk.jobs.size(), 2);
    QCOMPARE(disk.jobs[1].status, ModelingJobStatus::Completed);
}

// The word in "how" picks the set-up in runEndings, and the other columns give the outcome. An
// expired session is the one row without a "started" event: the job is held before it counts as
// started.
void TestModelingQueueService::runEndings_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("events");

    QTest::addRow("runner completes") << u"complete"_s << u"completed"_s << QString() << QStringList{u"started:a"_s, u"completed:a"_s};
    QTest::addRow("runner completes with a note") << u"note"_s << u"completed"_s << QString()
                                                  << QStringList{u"started:a"_s, u"completed:a"_s};
    QTest::addRow("a failed run keeps no note") << u"failNote"_s << u"failed"_s << u"Engine exited with code 3"_s
                                                << QStringList{u"started:a"_s, u"failed:a"_s};
    QTest::addRow("runner fails with its reason") << u"fail"_s << u"failed"_s << u"Engine exited with code 3"_s
                                                  << QStringList{u"started:a"_s, u"failed:a"_s};
    QTest::addRow("runner throws") << u"throw"_s << u"failed"_s << u"Unexpected error: engine exploded"_s
                                   << QStringList{u"started:a"_s, u"failed:a"_s};
    QTest::addRow("start check throws") << u"gateThrows"_s << u"failed"_s << u"Could not check the job: network on fire"_s
                                        << QStringList{u"started:a"_s, u"failed:a"_s};
    QTest::addRow("no runner in this build") << u"noRunner"_s << u"failed"_s
                                             << u"Modeling is not available in this version of the app."_s
                                             << QStringList{u"started:a"_s, u"failed:a"_s};
    QTest::addRow("session expired holds the job") << u"expired"_s << u"queued"_s << QString() << QStringList{u"held:a"_s};
}

void TestModelingQueueService::runEndings()
{
    QFETCH(QString, how);
    QFETCH(QString, status);
    QFETCH(QString, reason);
    QFETCH(QStringList, events);
    Fixture f;
    RunScript script;
    if (how == u"fail" || how == u"failNote")
        script.outcome = ModelingOutcome::failed(StoredText(reason));
    // A key, a fallback text and its arguments; with these values the fallback reads "5 of 8
    // panoramas aligned". The failNote row adds the same note to a failed outcome to show that the
    // service drops it there.
    const StoredText note = StoredText::of(u"queue_note_panoramas_aligned"_s, u"{aligned} of {total} panoramas aligned"_s,
                                           {{u"aligned"_s, u"5"_s}, {u"total"_s, u"8"_s}});
    if (how == u"note" || how == u"failNote")
        script.outcome.note = note;
    script.throwError = how == u"throw";
    // Scripts, gate and withRunner are all set before start() and enqueue(), because automatic
    // start is on and the job may begin as soon as it is enqueued.
    f.runs->scripts = {script};
    f.gate->throws = how == u"gateThrows";
    f.gate->valid = how != u"expired";
    f.withRunner = how != u"noRunner";
    ModelingQueueService &queue = f.start();
    const ModelingJobRef job = f.enqueue(u"a"_s);
    QTRY_COMPARE(f.events.size(), events.size());
    // The expected number of events has arrived by now; the extra time lets a surplus one show up
    // before the lists are compared.
    zorv::test::watchFor(10);
    QCOMPARE(f.events, events);
    QCOMPARE(modelingJobStatusName(job->status), status);
    QCOMPARE(job->failureReason.value_or(StoredText()).text(), reason);
    QVERIFY(!queue.currentJob());
    QVERIFY(!queue.sessionOf(job->id));
    if (how == u"expired") {
        // Back as the first visible queued job, automatic start off, the reason shown.
        QCOMPARE(queue.positionOf(job->id), std::optional<int>(1));
        QVERIFY(!job->startedAt);
        QVERIFY(!queue.autoStartNext());
        QCOMPARE(queue.holdReason().value_or(StoredText()).text(), u"Sign in again to continue the queue."_s);
        QVERIFY(f.runs->ranJobs.isEmpty());
        // A new sign-in resumes a queue the start check paused.
        f.gate->valid = true;
        // The gate answers through the shared script, so the check made after this call already
        // finds a valid session. The job then runs with the script that its held attempt never
        // used.
        await(queue.onUserChanged());
        QVERIFY(queue.autoStartNext());
        QTRY_COMPARE(job->status, ModelingJobStatus::Completed);
    }
    // Compared with the job itself and not with the status column: in the expired row the column
    // says "queued", but the job has completed since.
    QCOMPARE(modelingJobStatusName(f.onDisk().jobs.first().status), modelingJobStatusName(job->status));
    // A completed run's note goes with the job to the file; a job that did not complete has none.
    const std::optional<StoredText> expectedNote = how == u"note" ? std::optional<StoredText>(note) : std::nullopt;
    QCOMPARE(job->note, expectedNote);
    QCOMPARE(f.onDisk().jobs.first().note, expectedNote);
}

void TestModelingQueueService::stopReachesTheRunOnce()
{
    Fixture f;
    RunScript waiting;
    waiting.waitForStop = true;
    f.runs->scripts = {waiting};
    ModelingQueueService &queue = f.start();
    const ModelingJobRef job = f.enqueue(u"a"_s);
    // The session exists before the runner has offered a way to stop it. Waiting for the hook
    // makes sure that the cancel below goes through the runner and not only through the flags.
    QTRY_VERIFY(queue.sessionOf(job->id) && queue.sessionOf(job->id)->hasCancelHook());
    ModelingSession *session = queue.sessionOf(job->id);
    QVERIFY(!await(queue.remove(job->id)));  // a running job is not removed
    QVERIFY(await(queue.cancel(job->id, /*keepPartial=*/false)));
    QVERIFY(session->stopping());
    QVERIFY(!session->keepPartial());
    // The first stop asked to drop the partial result. A later stop may neither turn that around
    // nor call the runner's hook again, which the count of 1 below confirms.
    await(session->cancel(/*keepPartial=*/true));  // the second stop changes nothing
    QVERIFY(!session->keepPartial());
    QCOMPARE(f.runs->hookCalls, 1);
    QTRY_COMPARE(job->status, ModelingJobStatus::Cancelled);
    QTRY_COMPARE(f.events, (QStringList{u"started:a"_s, u"cancelled:a"_s}));

    // A queued job is cancelled by removal, with the removal reason and no event.
    f.runs->scripts = {waiting};
    // With automatic start off, the next job stays queued, so cancel() takes the path for waiting
    // jobs and not the one for a run.
    await(queue.setAutoStartNext(false));
    const ModelingJobRef queued = f.enqueue(u"b"_s);
    QVERIFY(await(queue.cancel(queued->id)));
    QCOMPARE(queued->status, ModelingJobStatus::Cancelled);
    QCOMPARE(queued->failureReason.value_or(StoredText()).text(), u"Removed from the queue before it started."_s);
    zorv::test::watchFor(10);
    QCOMPARE(f.events.size(), 2);
}

void TestModelingQueueService::stopBeforeTheHookIsSetStillStops()
{
    ModelingSession session(testCommands());
    await(session.cancel());  // no step has offered its stop yet: only the flags
    QVERIFY(session.cancelRequested() && session.stopping());
    auto runs = std::make_shared<test::RunnerLog>();
    // After a stop was requested, setCancelHook returns false, calls the hook and does not keep
    // it. A runner that offers its hook late is thus still stopped, and exactly once.
    QVERIFY(!session.setCancelHook([runs] { return test::detail::countHook(runs); }));
    QTRY_COMPARE(runs->hookCalls, 1);
    QVERIFY(!session.hasCancelHook());

    // Through the queue: a stop while the start check is still out ends the run without starting
    // the runner.
    Fixture f;
    ModelingQueueService &queue = f.start();
    auto gate = f.gate;
    const ModelingJobRef job = f.enqueue(u"a"_s);
    // The job has become the current one by the time enqueue() returns, so its session can be
    // looked up without waiting.
    ModelingSession *live = queue.sessionOf(job->id);
    QVERIFY(live);
    QCOMPARE(live->phase(), ModelingPhase::Preparing);
    await(queue.cancel(job->id));
    QTRY_COMPARE(job->status, ModelingJobStatus::Cancelled);
    QVERIFY(f.runs->ranJobs.isEmpty());
}

void TestModelingQueueService::operationsCheckTheOwner_data()
{
    QTest::addColumn<QString>("owner");  // of a finished and a queued job
    QTest::addColumn<bool>("allowed");

    QTest::addRow("own jobs") << u"me"_s << true;
    QTest::addRow("jobs queued while nobody was signed in") << QString() << true;
    QTest::addRow("another user's jobs") << u"other"_s << false;
}

// Runs retry, move, remove and cancel on jobs of one owner. Where the user may not act on them,
// each call must leave the jobs as they were, and the ones that answer must answer with false or
// null.
void TestModelingQueueService::operationsCheckTheOwner()
{
    QFETCH(QString, owner);
    QFETCH(bool, allowed);
    Fixture f;
    const std::optional<QString> o = owner.isEmpty() ? std::nullopt : std::optional<QString>(owner);
    f.writeQueue({f.record(u"done"_s, ModelingJobStatus::Failed, u"a"_s, o), f.record(u"q1"_s, ModelingJobStatus::Queued, u"a"_s, o),
                  f.record(u"q2"_s, ModelingJobStatus::Queued, u"a"_s, o)},
                 /*autoStart=*/false);
    ModelingQueueService &queue = f.start();
    await(queue.setAutoStartNext(false));

    // An allowed retry adds a new queued job at the end of the list and keeps the owner of the old
    // one; a refused retry gives a null reference.
    const ModelingJobRef retried = await(queue.retry(u"done"_s));
    QCOMPARE(bool(retried), allowed);
    await(queue.move(u"q2"_s, 0));
    // Another user's jobs are not visible, so the list is empty and the expected id is too. For an
    // allowed owner, index 0 puts q2 ahead of q1.
    QCOMPARE(queue.visibleQueued().isEmpty() ? QString() : queue.visibleQueued().first()->id, allowed ? u"q2"_s : QString());
    QCOMPARE(await(queue.remove(u"q1"_s)), allowed);
    QCOMPARE(await(queue.cancel(u"q2"_s)), allowed);
    // Removing a queued job does not erase its record: it stays in the list as cancelled. Compare
    // releaseProject, which leaves nothing behind.
    QCOMPARE(queue.job(u"q1"_s)->status, allowed ? ModelingJobStatus::Cancelled : ModelingJobStatus::Queued);
    QCOMPARE(queue.job(u"q2"_s)->status, allowed ? ModelingJobStatus::Cancelled : ModelingJobStatus::Queued);
    if (allowed) {
        QCOMPARE(retried->status, ModelingJobStatus::Queued);
        QCOMPARE(retried->ownerUserId, o);
        QCOMPARE(queue.jobs().last(), retried);
    }
    // With an allowed owner q1 and q2 are cancelled by now, but the retried job still waits, so
    // there is work. In the other case q1 and q2 are still queued, yet they belong to someone else
    // and do not count.
    QCOMPARE(queue.hasActiveWork(), allowed);
}

void TestModelingQueueService::historyKeepsFiftyNewest()
{
    Fixture f;
    QList<ModelingJob> jobs;
    const QDateTime base = QDateTime::currentDateTime().addDays(-10);
    for (int i = 0; i < 50; ++i) {
        // The finished jobs belong to another user, and the oldest still has to go: the limit of
        // fifty covers the whole file and not the visible jobs alone.
        ModelingJob job = f.record(u"h%1"_s.arg(i), ModelingJobStatus::Completed, u"a"_s, u"other"_s);
        job.createdAt = base.addSecs(i * 60);
        // Without an end time h0 is placed at base, while h1 ended at base + 90 s. That makes h0
        // the oldest and the one dropped.
        if (i != 0)  // h0 has no finishedAt: it is ordered by its creation
            job.finishedAt = base.addSecs(i * 60 + 30);
        jobs.append(job);
    }
    jobs.append(f.record(u"wait"_s, ModelingJobStatus::Queued, u"a"_s));
    f.writeQueue(jobs, /*autoStart=*/false);
    ModelingQueueService &queue = f.start();
    // Fifty finished jobs and one queued job: a waiting job does not count towards the limit, so
    // nothing is dropped while loading.
    QCOMPARE(queue.jobs().size(), 51);
    QVERIFY(await(queue.remove(u"wait"_s)));  // the 51st finished job
    QCOMPARE(queue.jobs().size(), 50);
    QVERIFY(!queue.job(u"h0"_s));
    QVERIFY(queue.job(u"h1"_s) && queue.job(u"wait"_s));
    QVERIFY(!queue.holdBanner());
    QCOMPARE(f.onDisk().jobs.size(), 50);
}

void TestModelingQueueService::quitRecordsInterruptedAndKeepsPreviewForNextStart()
{
    Fixture f;
    const QString preview = f.project(u"a"_s) + u"/output/run_7000.ply"_s;
    QVERIFY(test::writeFile(preview, "ply\n"));
    RunScript waiting;
    waiting.waitForStop = true;
    // The runner announces this path as its live preview, and the service stores it as the job's
    // previewPath.
    waiting.livePlan = LivePreviewPlan{preview, {7000}, 7000, true, false, false};
    f.runs->scripts = {waiting};
    ModelingQueueService &queue = f.start();
    const ModelingJobRef job = f.enqueue(u"a"_s);
    // A second job waits behind the first, so that the single entry in ranJobs below shows that
    // quitting does not start the next one.
    f.enqueue(u"b"_s);
    QTRY_VERIFY(queue.sessionOf(job->id) && queue.sessionOf(job->id)->hasCancelHook());
    // The path has to be in the file before the quit, because the next start learns of the
    // half-written preview only from there.
    QTRY_COMPARE(f.onDisk().jobs.first().previewPath, std::optional<QString>(preview));
    await(queue.stopForQuit());
    // The runner's hook is called as for a cancel, but the job is recorded as interrupted, and
    // this already holds when stopForQuit() returns.
    QCOMPARE(job->status, ModelingJobStatus::Interrupted);
    QCOMPARE(job->failureReason.value_or(StoredText()).text(), u"Stopped because the app was closed."_s);
    QCOMPARE(f.runs->hookCalls, 1);
    zorv::test::watchFor(30);  // the run unwinds: it neither changes the record nor announces anything
    QCOMPARE(job->status, ModelingJobStatus::Interrupted);
    QCOMPARE(f.events, QStringList{u"started:a"_s});
    QCOMPARE(f.runs->ranJobs.size(), 1);
    ModelingQueueSnapshot disk = f.onDisk();
    QCOMPARE(disk.jobs.first().status, ModelingJobStatus::Interrupted);
    QCOMPARE(disk.jobs.first().previewPath, std::optional<QString>(preview));

    // The next start settles the half-written preview the quit could not.
    f.service.reset();
    f.start();
    QVERIFY(!QFile::exists(preview));
    QCOMPARE(f.service->job(job->id)->status, ModelingJobStatus::Interrupted);
}

void TestModelingQueueService::signOutStopsAndHides()
{
    Fixture f;
    RunScript waiting;
    waiting.waitForStop = true;
    f.runs->scripts = {waiting};
    f.writeQueue({f.record(u"other"_s, ModelingJobStatus::Queued, u"z"_s, u"other"_s)}, /*autoStart=*/true);
    ModelingQueueService &queue = f.start();
    await(queue.setAutoStartNext(true));
    const ModelingJobRef running = f.enqueue(u"a"_s);
    const ModelingJobRef mineQueued = f.enqueue(u"b"_s);
    QTRY_VERIFY(queue.sessionOf(running->id) && queue.sessionOf(running->id)->hasCancelHook());
    await(queue.onSignedOut());
    QTRY_COMPARE(running->status, ModelingJobStatus::Cancelled);
    // The fixture's user still says "me", so the empty id shows that onSignedOut() itself ends the
    // user for the service, without asking the callback again.
    QVERIFY(!queue.userId());
    QVERIFY(queue.visibleQueued().isEmpty());
    QCOMPARE(queue.positionOf(mineQueued->id), std::nullopt);
    QCOMPARE(queue.positionOf(u"other"_s), std::nullopt);
    QTRY_VERIFY(f.events.contains(u"cancelled:a"_s));  // announced after the save of its end
    zorv::test::watchFor(10);
    QCOMPARE(mineQueued->status, ModelingJobStatus::Queued);  // hidden jobs never start
    // The three are the other user's job from the file, the cancelled one and the one still
    // queued.
    QCOMPARE(f.onDisk().jobs.size(), 3);                      // and stay in the file
}

void TestModelingQueueService::releaseAndMove()
{
    Fixture f;
    RunScript waiting;
    waiting.waitForStop = true;
    f.runs->scripts = {waiting};
    ModelingQueueService &queue = f.start();
    const ModelingJobRef running = f.enqueue(u"a"_s);
    const ModelingJobRef b1 = f.enqueue(u"b"_s);
    const ModelingJobRef c = f.enqueue(u"c"_s);
    const ModelingJobRef b2 = f.enqueue(u"b"_s);
    QCOMPARE(queue.currentJob(), running);

    // The path differs from the stored one in letter case and by a trailing slash, and still finds
    // both queued jobs of project b.
    const ProjectReferences refs = queue.referencesFor(f.project(u"B"_s) + u"/"_s);
    QCOMPARE(refs.activeJobs, 2);

    // Moves touch only the visible queued jobs; running and unknown ids change nothing.
    await(queue.move(b2->id, 99));
    QCOMPARE(queue.visibleQueued(), (QList<ModelingJobRef>{b1, c, b2}));
    await(queue.move(b2->id, -5));
    QCOMPARE(queue.visibleQueued(), (QList<ModelingJobRef>{b2, b1, c}));
    await(queue.move(running->id, 0));
    QCOMPARE(queue.currentJob(), running);
    QCOMPARE(queue.jobs().first(), running);

    QVERIFY(!await(queue.releaseProject(f.project(u"a"_s))));  // its job runs
    QVERIFY(await(queue.releaseProject(f.project(u"b"_s))));
    QCOMPARE(queue.visibleQueued(), QList<ModelingJobRef>{c});
    QVERIFY(!queue.job(b1->id) && !queue.job(b2->id));  // no history left behind
    // A project without jobs has nothing to release, which counts as success. An empty path,
    // checked next, matches no job.
    QVERIFY(await(queue.releaseProject(f.project(u"nothing"_s))));
    QVERIFY(queue.activeJobsFor(QString()).isEmpty());

    // A stop by the user does not hold the queue: c starts next and completes with no script of
    // its own.
    await(queue.cancel(running->id));
    QTRY_COMPARE(c->status, ModelingJobStatus::Completed);
}

// The folders need not exist, so the comparison has to work on the text of the paths. For example,
// "/work/x/../proj/." reduces to "/work/proj", while "/work/proj2" remains different although it
// begins with the same text.
void TestModelingQueueService::samePath_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::addRow("letter case") << u"/Work/Proj"_s << u"/work/proj"_s << true;
    QTest::addRow("trailing separator") << u"/work/proj/"_s << u"/work/proj"_s << true;
    QTest::addRow("backslashes") << u"C:\\work\\proj"_s << u"c:/work/proj"_s << true;
    QTest::addRow("dot segments") << u"/work/x/../proj/."_s << u"/work/proj"_s << true;
    QTest::addRow("different folders") << u"/work/proj2"_s << u"/work/proj"_s << false;
}

void TestModelingQueueService::samePath()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(ModelingQueueService::samePath(a, b), same);
}

void TestModelingQueueService::queueTextFallback_data()
{
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("expected");
    QTest::addRow("placeholder replaced") << u"Unexpected error: {error}"_s << u"Unexpected error: E"_s;
    QTest::addRow("placeholder twice") << u"{error} and {error}"_s << u"E and E"_s;
    QTest::addRow("placeholder without argument stays") << u"{error} at {path}"_s << u"E at {path}"_s;
}

void TestModelingQueueService::queueTextFallback()
{
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    // The key is unknown on purpose, so the fallback text is used and the test does not depend on
    // a translation.
    QCOMPARE(queueText(u"no_such_key_for_the_queue"_s, fallback, {{u"error"_s, u"E"_s}}), expected);
}

void TestModelingQueueService::countSourceImages()
{
    QTemporaryDir dir;
    // Four files lie under colmap/input, one of them in a subfolder and with an upper-case ending,
    // and one lies under colmap/images. The counts below show which folder is read for which kind
    // of job.
    for (const char *name : {"colmap/input/a.jpg", "colmap/input/sub/b.JPG", "colmap/input/c.png", "colmap/input/d.tif",
                             "colmap/images/e.jpeg"})
        QVERIFY(test::writeFile(dir.filePath(QString::fromLatin1(name)), "x"));
    ModelingJob job;
    job.projectPath = dir.path();
    QCOMPARE(ModelingRunGate::countSourceImages(job), 3);
    job.is360Panorama = true;
    // A panorama job counts the single file in colmap/images. With is360V2Pipeline set as well,
    // the count goes back to the three from colmap/input.
    QCOMPARE(ModelingRunGate::countSourceImages(job), 1);
    job.is360V2Pipeline = true;
    QCOMPARE(ModelingRunGate::countSourceImages(job), 3);
    // An explicit frame list wins over both panorama flags and is counted as it stands: neither
    // x.jpg nor y.jpg exists on disk.
    job.frames = QStringList{u"x.jpg"_s, u"y.jpg"_s};
    QCOMPARE(ModelingRunGate::countSourceImages(job), 2);
    job.frames.reset();
    job.projectPath = dir.filePath(u"missing"_s);
    // A missing project folder gives zero and not an error.
    QCOMPARE(ModelingRunGate::countSourceImages(job), 0);
}

void TestModelingQueueService::saveFailureIsShown()
{
    Fixture f;
    ModelingQueueService &queue = f.start();
    QVERIFY(queue.fileProblem().isEmpty());
    // Has to watch before the failing save, since a spy records only the signals sent after it was
    // made.
    QSignalSpy raised(&queue, &ModelingQueueService::fileProblemRaised);
    // Take the file's place with a folder: every save now fails.
    QVERIFY(QFile::remove(f.queuePath()));
    // The folder inside makes the queue path a directory with contents, which a file cannot
    // replace.
    QVERIFY(QDir().mkpath(f.queuePath() + u"/x"_s));
    // Changing the switch is used here simply to cause a save. The failure has been reported by
    // the time the call returns, so the checks below need no waiting.
    await(queue.setAutoStartNext(false));
    QCOMPARE(raised.size(), 1);
    QVERIFY(!queue.fileProblem().isEmpty());
    QVERIFY(std::any_of(f.logLines.begin(), f.logLines.end(),
                        [](const QString &line) { return line.startsWith(u"modeling queue could not be saved"_s); }));
    // The next save that lands clears the problem.
    QVERIFY(QDir(f.queuePath()).removeRecursively());
    await(queue.setAutoStartNext(true));
    QVERIFY(queue.fileProblem().isEmpty());
}

// Starts the tests with a QCoreApplication, so there is an event loop for the coroutines but no
// need for a display. The .moc include below is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestModelingQueueService)
#include "tst_modeling_queue_service.moc"
