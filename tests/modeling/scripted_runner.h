#pragma once

#include "modeling/modeling_job_runner.h"
#include "modeling/modeling_session.h"

#include <QCoro/QCoroTimer>
#include <QList>
#include <QStringList>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace zorv::test {

// One scripted run: what the runner does with the next job it is handed.
struct RunScript {
    ModelingOutcome outcome = ModelingOutcome::completed(QStringLiteral("00:00:01"));
    bool waitForStop = false;     // runs until its session is stopped, then answers cancelled
    bool offerHook = true;        // offers a stop hook while it waits
    bool throwError = false;      // throws "engine exploded" instead of answering
    std::optional<LivePreviewPlan> livePlan;  // set on the session before anything else
    std::shared_ptr<bool> release;            // when given, the run answers only once it is true
};

// What the scripted runners saw, shared by every runner a factory makes.
struct RunnerLog {
    QList<RunScript> scripts;  // taken from the front; an empty list completes every job
    QStringList ranJobs;
    int hookCalls = 0;
    bool lateHookRefused = false;
};

namespace detail {

inline QCoro::Task<void> countHook(std::shared_ptr<RunnerLog> log)
{
    ++log->hookCalls;
    co_return;
}

} // namespace detail

class ScriptedRunner : public ModelingJobRunner
{
public:
    explicit ScriptedRunner(std::shared_ptr<RunnerLog> log)
        : _log(std::move(log))
    {
    }

    QCoro::Task<ModelingOutcome> run(ModelingJobRef job, ModelingSession *session) override
    {
        const std::shared_ptr<RunnerLog> log = _log;
        const RunScript script = log->scripts.isEmpty() ? RunScript{} : log->scripts.takeFirst();
        log->ranJobs.append(job->id);
        if (script.livePlan)
            session->setLivePlan(script.livePlan);
        session->setPhase(ModelingPhase::Training);
        if (script.throwError)
            throw std::runtime_error("engine exploded");
        if (script.waitForStop) {
            if (script.offerHook && !session->setCancelHook([log] { return detail::countHook(log); }))
                log->lateHookRefused = true;
            while (!session->cancelRequested())
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            session->clearCancelHook();
            session->setPhase(ModelingPhase::Finished);
            co_return ModelingOutcome::cancelled();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        while (script.release && !*script.release)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        session->setPhase(ModelingPhase::Finished);
        co_return script.outcome;
    }

private:
    std::shared_ptr<RunnerLog> _log;
};

inline ModelingRunnerFactory scriptedRunners(std::shared_ptr<RunnerLog> log)
{
    return [log] { return std::make_unique<ScriptedRunner>(log); };
}

} // namespace zorv::test
