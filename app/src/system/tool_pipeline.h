#pragma once

#include "core/job_outcome.h"
#include "system/command_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorv {

// Says what a step that exited with 0 failed to write (a short description), or "" when its
// outputs are there. Exit code 0 alone is not proof that a tool did its work.
using OutputCheck = std::function<QString()>;

// What one step's run came to.
struct StepRun {
    int exitCode = -1;  // -1 when the step never started
    bool ok = false;    // exit code 0 and the outputs there; false after a cancel
    QString output;     // standard output, "\n", standard error
    QString failure;    // why it failed, as the job log says it without its mark; empty when ok or cancelled
};

struct PipelineStep;

// A second run of a step after a failure that `when` recognises (never after a cancel): the
// warning goes to the log first, then the step runs again with these arguments and this label.
struct StepRerun {
    std::function<bool(const StepRun &failed)> when;
    QString warning;
    QString label;
    QStringList arguments;
    QString cancelLabel;  // see PipelineStep::cancelLabel
};

// One row of a pipeline table: an outside tool run with its label, program, arguments and the
// check of its outputs.
struct PipelineStep {
    QString label;          // "📝 <label>" opens its log lines; failures name it
    QString program;        // resolved by the process runner (tools folder, then PATH)
    QStringList arguments;
    OutputCheck check;      // none: the exit code decides
    QString workingFolder;  // empty: the studio's own folder
    // Names the step in "⚠️ <…> cancelled" where the pipeline's wording has that line; the label
    // when empty.
    QString cancelLabel;
    // Runs just before the step starts and may finish building it (arguments that depend on the
    // outputs of earlier steps) or write what it reads; an error text fails the step with
    // "❌ <error>" in the log. May throw, like the pipeline's own code.
    std::function<QString(PipelineStep &step, const LineSink &log)> prepare;
    std::optional<StepRerun> rerun;
};

// A numbered stage of a pipeline ("Step 2/6: Starting Feature Matching..."): its opening line,
// its steps and the line that closes it.
struct PipelineStage {
    QString opening;      // logged first
    QString name;         // "✅ <name> completed"
    QString failureName;  // "❌ <…> failed" / "⚠️ <…> cancelled"; the name when empty
    std::function<void()> enter;                  // after the opening line (progress, folders)
    std::function<QList<PipelineStep>()> steps;   // built when the stage starts; may throw
    std::function<void()> after;                  // after every step succeeded
};

// How a pipeline words failures in its job log. People and the progress parser read these lines,
// so each pipeline keeps its own words.
struct FailureWording {
    // false: the runner writes "❌ <label> exited with code N" for a run that failed by itself
    // (a start failure included) and nothing for a cancelled run. true: the process runner writes
    // that line for every started run that exited non-zero, a cancelled one too, and
    // "⚠️ <cancel label> cancelled" follows a cancelled run.
    bool exitLineWhenCancelled = false;
    // A stage a cancel stopped ends with "⚠️ <name> cancelled"; otherwise always "❌ <name> failed".
    bool stageCancelLine = true;
};

// Runs pipeline tables: outside tools started one at a time through the process runner, the one
// running process kept for cancelling, and the cancelled flag. One loop does the logging, the
// cancelling and the output checks for every step. A cancel stops the running process tree;
// steps that have not started refuse to start while the flag is set. UI thread only. The owner
// keeps the object alive until its running task has completed.
class ToolPipeline : public QObject
{
    Q_OBJECT

public:
    explicit ToolPipeline(CommandService &commands, QObject *parent = nullptr);

    // Sets the cancelled flag, takes the running process and stops it with everything below it.
    virtual QCoro::Task<void> cancel();
    // Clears the cancelled flag and forgets the running process.
    virtual void resetCancelState();
    [[nodiscard]] bool isCancelled() const { return _cancelled; }

    // One step, with its rerun when it has one. Refused (exit code -1, nothing logged) while
    // the cancelled flag is set.
    QCoro::Task<StepRun> runStep(PipelineStep step, LineSink log);
    // The steps in order until one fails; the failed (or last) run. No steps: ok.
    QCoro::Task<StepRun> runSteps(QList<PipelineStep> steps, LineSink log);
    // The stages in order until one fails. A failed stage's outcome says "<name> failed" or
    // "<name> cancelled", with the failing step's words as its detail.
    QCoro::Task<JobOutcome> runStages(QList<PipelineStage> stages, LineSink log);

protected:
    void setFailureWording(FailureWording wording) { _wording = wording; }
    // Starts the program with the runner, keeping it as the running process until it ends.
    QCoro::Task<CommandResult> runTracked(QString program, QStringList arguments, LineSink output,
                                          QString failureLabel, QString workingFolder);

    CommandService &_commands;
    QPointer<QProcess> _running;
    bool _cancelled = false;

private:
    QCoro::Task<StepRun> runOnce(PipelineStep step, LineSink log);

    FailureWording _wording;
};

} // namespace zorv
