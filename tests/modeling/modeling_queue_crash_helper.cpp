// A child studio for the crash test: the real queue service over a given queue file, queuing jobs
// of two projects without end while a runner writes each job's live preview under its result
// name (the test clears the history between runs). It prints what it knows to be on disk, so the parent can kill it at any moment and check.
//   modeling_queue_crash_helper <queue file> <projects folder> <seed>
// Lines: "ready", "queued <id>" (the save holding the job has landed), "completed <id>" (the
// save holding its completion has landed).
#include "modeling/modeling_queue_service.h"
#include "test_commands.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;

namespace {

QRandomGenerator chance;

void say(const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class CrashRunner : public ModelingJobRunner
{
public:
    QCoro::Task<ModelingOutcome> run(ModelingJobRef job, ModelingSession *session) override
    {
        const QString output = job->projectPath + u"/output"_s;
        QDir().mkpath(output);
        const QString result = output + u'/' + job->id + u".ply"_s;
        session->setPhase(ModelingPhase::Training);
        session->setLivePlan(LivePreviewPlan{result, {7000, 30000}, 30000, true, false, false});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // The engine's snapshot, written in place under the result's name as the engine does.
        writeWhole(result, "ply\npartial snapshot\n");
        co_await QCoro::sleepFor(std::chrono::milliseconds(chance.bounded(2, 30)));
        if (session->cancelRequested())
            co_return ModelingOutcome::cancelled();
        writeWhole(result, "ply\ncomplete " + job->id.toUtf8() + '\n');
        session->setPhase(ModelingPhase::Finished);
        co_return ModelingOutcome::completed(u"00:00:01"_s);
    }
};

QCoro::Task<void> drive(ModelingQueueService *queue, QString projects)
{
    co_await queue->init();
    say(u"ready"_s);
    co_await queue->setAutoStartNext(true);
    const QStringList names{u"alpha"_s, u"beta"_s};
    for (;;) {
        if (queue->jobs().size() < 40) {
            ModelingEnqueueRequest request;
            request.projectName = names[chance.bounded(2)];
            request.projectPath = projects + u'/' + request.projectName;
            request.projectId = request.projectName == u"alpha" ? 1 : 2;
            request.frames = QStringList{u"a.jpg"_s, u"b.jpg"_s};
            request.training = *AppliedTrainingSettings::fromJson(*parseJson(
                R"({"presetId":"balanced","model":"default","align":{},"modeling":{},"appliedAt":"2026-03-01T10:00:00.000Z"})"));
            const ModelingJobRef job = co_await queue->enqueue(request);
            say(u"queued "_s + job->id);
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(chance.bounded(0, 15)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    chance.seed(args[3].toUInt());
    ModelingQueueService::Dependencies deps;
    deps.store = std::make_unique<ModelingQueueStore>(args[1]);
    deps.runnerFactory = [] { return std::make_unique<CrashRunner>(); };
    deps.userId = [] { return std::optional<QString>(u"me"_s); };
    deps.log = [](LogLevel, const QString &) {};
    ModelingQueueService queue(testCommands(), std::move(deps));
    QObject::connect(&queue, &ModelingQueueService::jobEvent, &queue, [](const ModelingJobEvent &event) {
        if (event.type == ModelingJobEventType::Completed)
            say(u"completed "_s + event.job->id);
    });
    QCoro::connect(drive(&queue, args[2]), &app, [] {});
    return app.exec();
}
