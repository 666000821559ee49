/*
 * Runs tables of outside tools as coroutines, one process at a time. Stages hand their steps to a
 * loop that stops at the first failure; each step is prepared, run, checked and, if its rule asks
 * for it, run once more. The cancelled flag ties these layers together: it is read again after
 * each process ends, because a cancel can arrive while a run is suspended. It stays set until
 * resetCancelState(), and steps are refused until then.
 */
#include "system/tool_pipeline.h"

#include "system/process_killer.h"

namespace zorv {

using namespace Qt::StringLiterals;

ToolPipeline::ToolPipeline(CommandService &commands, QObject *parent)
    : QObject(parent)
    , _commands(commands)
{
}

QCoro::Task<void> ToolPipeline::cancel()
{
    // The flag goes up before the wait, so the suspended run finds it set when its process ends.
    _cancelled = true;
    QPointer<QProcess> process = _running;
    _running = nullptr;
    if (process)
        co_await ProcessKiller::killTree(process.data());
}

void ToolPipeline::resetCancelState()
{
    _cancelled = false;
    _running = nullptr;
}

QCoro::Task<CommandResult> ToolPipeline::runTracked(QString program, QStringList arguments, LineSink output,
                                                    QString failureLabel, QString workingFolder)
{
    // The sink and the code after the wait can run once the pipeline is gone, so both go through
    // this guarded pointer.
    QPointer<ToolPipeline> self(this);
    const ProcessSink keep = [self](QProcess *process) {
        if (!self)
            return;
        self->_running = process;
        // A cancel that came while the process was being started found nothing to stop.
        if (self->_cancelled)
            ProcessKiller::killTree(process);
    };
    CommandResult result = co_await _commands.runCommandWithRealtimeOutput(program, arguments, output, keep,
                                                                           failureLabel, workingFolder);
    if (self)
        self->_running = nullptr;
    co_return result;
}

QCoro::Task<StepRun> ToolPipeline::runOnce(PipelineStep step, LineSink log)
{
    StepRun run;
    if (_cancelled)
        co_return run;
    log(u"📝 "_s + step.label);
    // The exit line is written in one place: a label here leaves it to the process runner, an
    // empty one leaves it to the code below.
    const QString commandLabel = _wording.exitLineWhenCancelled ? step.label : QString();
    const CommandResult result =
        co_await runTracked(step.program, step.arguments, log, commandLabel, step.workingFolder);
    run.exitCode = result.exitCode;
    run.output = result.stdoutText + u"\n"_s + result.stderrText;
    // Tested before the exit code: a tool that still exits with 0 after a cancel is not ok, and
    // its outputs go unchecked.
    if (_cancelled) {
        if (_wording.exitLineWhenCancelled)
            log(u"⚠️ "_s + (step.cancelLabel.isEmpty() ? step.label : step.cancelLabel) + u" cancelled"_s);
        co_return run;
    }
    run.ok = result.success();
    if (!run.ok) {
        run.failure = step.label + u" exited with code "_s + CommandService::describeExitCode(result.exitCode);
        if (!_wording.exitLineWhenCancelled)
            log(u"❌ "_s + run.failure);
    } else if (step.check) {
        const QString missing = step.check();
        if (!missing.isEmpty()) {
            run.ok = false;
            run.failure = step.label + u" exited with code 0 but left no "_s + missing;
            log(u"❌ "_s + run.failure);
        }
    }
    co_return run;
}

QCoro::Task<StepRun> ToolPipeline::runStep(PipelineStep step, LineSink log)
{
    if (_cancelled)
        co_return StepRun{};
    if (step.prepare) {
        // Changes go to this call's own copy of the step, so the caller's table stays as it was.
        const QString error = step.prepare(step, log);
        if (!error.isEmpty()) {
            log(u"❌ "_s + error);
            StepRun refused;
            refused.failure = error;
            co_return refused;
        }
    }
    StepRun run = co_await runOnce(step, log);
    if (run.ok || _cancelled || !step.rerun || !step.rerun->when(run))
        co_return run;
    log(step.rerun->warning);
    // Copied after prepare has run, so program, folder and check carry over as prepared; prepare
    // itself is not repeated.
    PipelineStep again = step;
    again.label = step.rerun->label;
    again.arguments = step.rerun->arguments;
    again.cancelLabel = step.rerun->cancelLabel;
    again.rerun.reset();
    co_return co_await runOnce(again, log);
}

QCoro::Task<StepRun> ToolPipeline::runSteps(QList<PipelineStep> steps, LineSink log)
{
    // A default StepRun counts as failed, so an empty list needs these values for its stage to
    // pass.
    StepRun last;
    last.ok = true;
    last.exitCode = 0;
    for (const PipelineStep &step : steps) {
        last = co_await runStep(step, log);
        if (!last.ok)
            break;
    }
    co_return last;
}

QCoro::Task<JobOutcome> ToolPipeline::runStages(QList<PipelineStage> stages, LineSink log)
{
    for (const PipelineStage &stage : stages) {
        log(stage.opening);
        if (stage.enter)
            stage.enter();
        QList<PipelineStep> steps;
        // Built only now, so the list can depend on what earlier stages wrote.
        if (stage.steps)
            steps = stage.steps();
        const StepRun last = co_await runSteps(steps, log);
        if (!last.ok) {
            const QString name = stage.failureName.isEmpty() ? stage.name : stage.failureName;
            const QString failed = name + u" failed"_s;
            const QString cancelled = name + u" cancelled"_s;
            // The wording affects only the log line; the outcome says "cancelled" whenever the
            // flag is set.
            log(_cancelled && _wording.stageCancelLine ? u"⚠️ "_s + cancelled : u"❌ "_s + failed);
            co_return JobOutcome::failure(_cancelled ? cancelled : failed, last.failure);
        }
        if (stage.after)
            stage.after();
        log(u"✅ "_s + stage.name + u" completed"_s);
    }
    co_return JobOutcome::success();
}

} // namespace zorv
