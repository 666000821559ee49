// The shell's ties to the modeling queue: the quit routine's view and stop, and the release the
// library asks for before removing a project.
#include "shell/modeling_wiring.h"
#include "test_commands.h"
#include "shell/queue_screens_wiring.h"
#include "shell/shell_services.h"

#include "../modeling/scripted_runner.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/queue_notices.h"
#include "core/service_container.h"
#include "settings/settings_service.h"
#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;

class TestQueueWiring : public QObject
{
    Q_OBJECT

private slots:
    void quitAndRemovalAskTheQueue();
    void aFailedSettingsSaveShowsInTheNoticeBar();
};

void TestQueueWiring::quitAndRemovalAskTheQueue()
{
    QTemporaryDir dir;
    auto runs = std::make_shared<test::RunnerLog>();
    test::RunScript waiting;
    waiting.waitForStop = true;
    runs->scripts = {waiting};
    ModelingQueueService::Dependencies deps;
    deps.store = std::make_unique<ModelingQueueStore>(dir.filePath(u"modeling_queue.json"_s));
    deps.runnerFactory = test::scriptedRunners(runs);
    deps.log = [](LogLevel, const QString &) {};
    ModelingQueueService queue(testCommands(), std::move(deps));
    QCoro::waitFor(queue.init());
    const auto enqueue = [&](const QString &name) {
        ModelingEnqueueRequest request;
        request.projectName = name;
        request.projectPath = dir.filePath(name);
        request.training = *AppliedTrainingSettings::fromJson(*parseJson(
            R"({"presetId":null,"model":"default","align":{},"modeling":{},"appliedAt":"2026-03-01T10:00:00.000Z"})"));
        return QCoro::waitFor(queue.enqueue(request));
    };
    const ModelingJobRef running = enqueue(u"a"_s);
    enqueue(u"b"_s);
    enqueue(u"b"_s);
    QTRY_VERIFY(queue.sessionOf(running->id) && queue.sessionOf(running->id)->hasCancelHook());

    const std::unique_ptr<QueueGate> gate = makeQueueGate(&queue);

    std::optional<QuitQueueView> view = gate->quitQueueState();
    QVERIFY(view && view->hasRunningJob);
    QCOMPARE(view->runningProjectName, u"a"_s);
    QCOMPARE(view->visibleQueued, 2);
    // The library's check before removing: a running project refuses, a waiting one lets its jobs go.
    QVERIFY(!queue.releaseProjectNow(dir.filePath(u"a"_s)));
    QVERIFY(queue.releaseProjectNow(dir.filePath(u"b"_s)));
    QCOMPARE(gate->quitQueueState()->visibleQueued, 0);

    // Quitting stops the running job through its hook and records it as interrupted.
    QCoro::waitFor(gate->stopQueueForQuit());
    QCOMPARE(runs->hookCalls, 1);
    QCOMPARE(running->status, ModelingJobStatus::Interrupted);
    QVERIFY(queue.quitting());
    QTest::qWait(20);
}

// A settings save that did not land is shown in the main window's bar, also when it failed before
// the bar was up (the sign-in screen), with the reason.
void TestQueueWiring::aFailedSettingsSaveShowsInTheNoticeBar()
{
    QTemporaryDir dir;
    const QString definitions = dir.filePath(u"definitions.json"_s);
    QVERIFY(test::writeFile(definitions, R"({"general": {"title": "t", "items": [
        {"key": "language", "type": "text_input", "title": "t", "default": "en-US"}]}})"));
    // A file where the settings folder should be: no save can land.
    QVERIFY(test::writeFile(dir.filePath(u"blocked"_s), "a file"));
    QueueNoticeHost &bar = QueueNoticeHost::instance();
    bar.setLive(false);

    ServiceContainer services;
    SettingsService *settings = services.emplace<SettingsService>(definitions, dir.filePath(u"blocked/settings.json"_s));
    installQueueScreens(services);
    settings->setSetting(u"language"_s, Json("ko-KR"));
    settings->waitForSaves();
    QTRY_VERIFY_WITH_TIMEOUT(!settings->saveProblem().isEmpty(), 5000);
    QVERIFY2(settings->saveProblem().contains(u"cannot create folder"_s), qPrintable(settings->saveProblem()));
    QVERIFY(!bar.showing());

    bar.setLive(true);
    QVERIFY(bar.showing());
    QCOMPARE(bar.message(), settings->saveProblem());
    QCOMPARE(bar.severity(), u"error"_s);
    bar.close();
    bar.setLive(false);
}

QTEST_MAIN(TestQueueWiring)
#include "tst_queue_wiring.moc"
