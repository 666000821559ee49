// The studio's sides of the open project and of the project library over a real modeling queue:
// what they read of the queue, and what they read while no queue is registered.
#include "shell/project_session_wiring.h"
#include "test_commands.h"

#include "../modeling/scripted_runner.h"
#include "core/service_container.h"
#include "modeling/modeling_queue_service.h"
#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;

// Checks three adapters that look up the modeling queue through a ServiceContainer, first with the
// container empty and then with a live queue in it. The second test holds one job running for
// project a, leaves two waiting for project b and gives project c none, then compares what each
// adapter answers for the three paths. Releasing b comes last because it removes the waiting jobs
// that the earlier checks read.
class TestProjectSessionWiring : public QObject
{
    Q_OBJECT

private slots:
    void withoutAQueueNoSetLooksUnused();
    void theSidesReadTheQueue();
};

void TestProjectSessionWiring::withoutAQueueNoSetLooksUnused()
{
    ServiceContainer services;
    // None, not an empty list: an empty list would let the clean-up delete sets queued jobs use.
    StudioProjectMaskSets maskSets(services);
    QVERIFY(!maskSets.namedByJobsAndResults(u"/p/a"_s));
    StudioProjectQueueView view(services);
    QVERIFY(!view.openJobs(u"/p/a"_s));
    StudioLibraryQueue library(services);
    QCOMPARE(library.activeJobFor(u"/p/a"_s), LibraryQueueState::None);
    // With no queue there are no jobs to hold the project, so the release succeeds.
    QVERIFY(library.releaseProject(u"/p/a"_s));
}

void TestProjectSessionWiring::theSidesReadTheQueue()
{
    QTemporaryDir dir;
    auto runs = std::make_shared<test::RunnerLog>();
    test::RunScript waiting;
    // Keeps a's job running until it is stopped, so b's jobs stay queued while the checks run.
    waiting.waitForStop = true;
    runs->scripts = {waiting};
    ModelingQueueService::Dependencies deps;
    deps.store = std::make_unique<ModelingQueueStore>(dir.filePath(u"modeling_queue.json"_s));
    deps.runnerFactory = test::scriptedRunners(runs);
    deps.log = [](LogLevel, const QString &) {};
    ModelingQueueService queue(testCommands(), std::move(deps));
    QCoro::waitFor(queue.init());
    // Blocks until the queue has answered, so jobs enter in call order; a null maskSetId makes a
    // job that names no mask set.
    const auto enqueue = [&](const QString &name, std::optional<QString> maskSetId) {
        ModelingEnqueueRequest request;
        request.projectName = name;
        request.projectPath = dir.filePath(name);
        request.maskSetId = std::move(maskSetId);
        request.training = *AppliedTrainingSettings::fromJson(*parseJson(
            R"({"presetId":null,"model":"default","align":{},"modeling":{},"appliedAt":"2026-03-01T10:00:00.000Z"})"));
        return QCoro::waitFor(queue.enqueue(request));
    };
    const ModelingJobRef running = enqueue(u"a"_s, std::nullopt);
    const ModelingJobRef first = enqueue(u"b"_s, u"mask_b"_s);
    const ModelingJobRef second = enqueue(u"b"_s, std::nullopt);
    // A returned enqueue does not mean the runner has started, so wait until the job has a session
    // that can be cancelled.
    QTRY_VERIFY(queue.sessionOf(running->id) && queue.sessionOf(running->id)->hasCancelHook());
    const QString a = dir.filePath(u"a"_s);
    const QString b = dir.filePath(u"b"_s);
    const QString c = dir.filePath(u"c"_s);

    ServiceContainer services;
    // The queue lives on this test's stack; the container only borrows it.
    services.putUnowned(&queue);

    StudioProjectQueueView view(services);
    const std::optional<OpenJobsView> runningView = view.openJobs(a);
    QVERIFY(runningView);
    QCOMPARE(runningView->jobIds, QStringList{running->id});
    QCOMPARE(runningView->runningJobId, std::optional<QString>(running->id));
    QVERIFY(runningView->runningPhase);
    QVERIFY(!runningView->openJobPosition);
    const std::optional<OpenJobsView> waitingView = view.openJobs(b);
    QVERIFY(waitingView);
    QCOMPARE(waitingView->jobIds, (QStringList{first->id, second->id}));
    // The position belongs to b's first job, not its second; a's running job above has none.
    QCOMPARE(waitingView->openJobPosition, std::optional<int>(1));
    QVERIFY(!waitingView->runningPhase);
    QVERIFY(view.openJobs(c)->jobIds.isEmpty());

    StudioProjectMaskSets maskSets(services);
    // Two jobs but one name: the job enqueued without a mask set adds nothing.
    QCOMPARE(maskSets.namedByJobsAndResults(b), std::optional<QStringList>(QStringList{u"mask_b"_s}));
    // An empty list here means the queue was asked and names no set, unlike the null result
    // without a queue.
    QCOMPARE(maskSets.namedByJobsAndResults(c), std::optional<QStringList>(QStringList{}));

    StudioLibraryQueue library(services);
    QCOMPARE(library.activeJobFor(a), LibraryQueueState::Running);
    QCOMPARE(library.activeJobFor(b), LibraryQueueState::Queued);
    QCOMPARE(library.activeJobFor(c), LibraryQueueState::None);
    // A running job makes the release fail, while b's two waiting jobs are dropped, which turns
    // its state from Queued to None.
    QVERIFY(!library.releaseProject(a));
    QVERIFY(library.releaseProject(b));
    QCOMPARE(library.activeJobFor(b), LibraryQueueState::None);

    (void)services.release<ModelingQueueService>();
    // Ends the job still held by waitForStop; the short wait then runs the event loop while the
    // queue is still alive.
    QCoro::waitFor(queue.stopForQuit());
    QTest::qWait(20);
}

QTEST_MAIN(TestProjectSessionWiring)
#include "tst_project_session_wiring.moc"
