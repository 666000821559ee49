#pragma once

#include "modeling/modeling_outcome.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace zorv {

class ModelingSession;

// What the queue drives for one run of a job: the modeling runner (alignment, masks, training)
// implements it. The queue makes one runner per run and awaits `run`.
//
// Contract: the runner writes the session (phase, steps, log, live preview), offers every outside
// process it starts through `ModelingSession::setCancelHook` (and clears it when that process has
// ended), looks at `cancelRequested()` between its steps and never starts a new step once it is
// set, and always comes back with an outcome (cancelled after a stop, whatever the exit code). An
// exception out of `run` fails the job with "Unexpected error".
class ModelingJobRunner
{
public:
    virtual ~ModelingJobRunner() = default;
    virtual QCoro::Task<ModelingOutcome> run(ModelingJobRef job, ModelingSession *session) = 0;
};

using ModelingRunnerFactory = std::function<std::unique_ptr<ModelingJobRunner>()>;

} // namespace zorv
