#pragma once

#include "core/service_container.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_store.h"
#include "modeling/modeling_session.h"
#include "modeling/queue_screen_host.h"
#include "system/command_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include "test_time.h"

namespace zorv::test {

// Holds the job that runs until the test lets it go (or stops it); the session stays live for
// the screens to show.
class RunnerControl : public QObject
{
    Q_OBJECT

public:
    QPointer<ModelingSession> session;
    ModelingPhase phase = ModelingPhase::Training;
    int totalSteps = 30000;
    int doneSteps = 12000;

signals:
    void released();
};

class HeldRunner : public ModelingJobRunner
{
public:
    explicit HeldRunner(RunnerControl *control) : _control(control) {}

    QCoro::Task<ModelingOutcome> run(ModelingJobRef, ModelingSession *session) override
    {
        QPointer<RunnerControl> control = _control;
        control->session = session;
        session->setPhase(control->phase);
        if (control->totalSteps > 0)
            session->steps().setModelingSteps(control->totalSteps);
        session->steps().updateModelingStep(control->doneSteps);
        session->setCancelHook([control]() -> QCoro::Task<void> {
            if (control)
                emit control->released();
            co_return;
        });
        co_await qCoro(control.data(), &RunnerControl::released);
        session->clearCancelHook();
        co_return session->cancelRequested() ? ModelingOutcome::cancelled() : ModelingOutcome::completed();
    }

private:
    RunnerControl *_control;
};

inline AppliedTrainingSettings plainTraining()
{
    return AppliedTrainingSettings(std::nullopt, TrainingSettings(QStringLiteral("default"), Json::object(), Json::object()),
                                   QDateTime(QDate(2026, 12, 1), QTime(9, 0)));
}

// A job of the project "/projects/<project>" (named after it), owned by `owner`.
inline ModelingJob makeJob(const QString &id, const QString &project, ModelingJobStatus status,
                           std::optional<QString> owner = QStringLiteral("me"), int minute = 0)
{
    ModelingJob job;
    job.id = id;
    job.ownerUserId = std::move(owner);
    job.projectPath = QStringLiteral("/projects/") + project;
    job.projectName = project;
    job.training = plainTraining();
    job.alignMode = AlignMode::Auto;
    job.frames = QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    job.createdAt = QDateTime(QDate(2026, 12, 14), QTime(8, minute));
    job.status = status;
    if (isFinished(status)) {
        job.startedAt = job.createdAt.addSecs(60);
        job.finishedAt = job.createdAt.addSecs(3600);
        if (status == ModelingJobStatus::Completed)
            job.elapsedSeconds = 3540;
    }
    return job;
}

// A queue service over a queue file written from `jobs`, loaded, registered in the container.
class QueueScreensFixture
{
public:
    // `runner` false: the queue has no runner, as a build without modeling; every job it
    // starts fails at once.
    explicit QueueScreensFixture(const QList<ModelingJob> &jobs, bool autoStartNext = true,
                                 std::optional<QString> user = QStringLiteral("me"), bool runner = true)
        : userId(std::move(user))
        , withRunner(runner)
    {
        QFile file(path());
        file.open(QIODevice::WriteOnly);
        file.write(ModelingQueueStore::encode({jobs, autoStartNext}));
        file.close();
        queue = load();
        ServiceContainer::instance().putUnowned(queue.get());
    }

    ~QueueScreensFixture()
    {
        emit control.released();
        queue->waitForSaves();
        (void)ServiceContainer::instance().release<ModelingQueueService>();
    }

    [[nodiscard]] QString path() const { return dir.filePath(QStringLiteral("modeling_queue.json")); }

    // A new queue service over the queue file, loaded: the studio's next start. The saves of the
    // service before it have landed by then.
    std::unique_ptr<ModelingQueueService> load()
    {
        if (queue)
            queue->waitForSaves();
        ModelingQueueService::Dependencies deps;
        deps.store = std::make_unique<ModelingQueueStore>(path());
        if (withRunner)
            deps.runnerFactory = [this] { return std::make_unique<HeldRunner>(&control); };
        deps.userId = [this] { return userId; };
        deps.log = [](LogLevel, const QString &) {};
        auto loaded = std::make_unique<ModelingQueueService>(commands, std::move(deps));
        QCoro::waitFor(loaded->init());
        return loaded;
    }

    // Starts the first visible queued job and waits until its session is live.
    bool startFirst()
    {
        QCoro::waitFor(queue->setAutoStartNext(true));
        return zorv::test::waitUntil([this] { return control.session != nullptr; }, 5000);
    }

    QTemporaryDir dir;
    RunnerControl control;
    std::optional<QString> userId;
    bool withRunner = true;
    CommandService commands;  // the queue's sessions show their log folders through it
    std::unique_ptr<ModelingQueueService> queue;
    // The queue's own labels and dialogs, as the screens get them by default.
    QueueScreenDefaults host;
};

} // namespace zorv::test
