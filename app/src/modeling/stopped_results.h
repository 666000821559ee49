#pragma once

#include "modeling/live_preview_records.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace zorv {

// What a stopped training run leaves to settle, as the runner hands it over once the engine has
// exited, the watcher has stopped and the output has ended.
struct StoppedRun {
    std::optional<LivePreviewPlan> plan;
    bool keepPartial = true;                         // false when the user chose discard
    std::optional<LivePreviewSnapshot> liveSnapshot; // the last published snapshot
    int currentStep = 0;                             // the session's current training step
};

// Where the settling of a stopped run reports: the job's log, the session's log, and the result
// registry for a kept file. The runner implements it for one run.
class StoppedRunSink
{
public:
    virtual ~StoppedRunSink() = default;

    virtual void jobLog(const QString &line) = 0;
    virtual void sessionLog(const QString &line) = 0;
    virtual void sessionWarning(const QString &line) = 0;
    // Records the kept file as a result with the step it reached and the plan's total (the result
    // registry's recordResult with `resultFile` and `plannedSteps`).
    virtual QCoro::Task<void> record(QString keptFile, int step, int plannedSteps) = 0;
};

// The end of a stopped training run: keep the last complete snapshot under a name that says how far
// training got, or discard it; and, after every run, remove the live preview's side files.
class StoppedResults
{
public:
    // Discard: delete the snapshot. Keep: delete an incomplete snapshot (the engine was killed while
    // saving), rename a complete one to its stopped name and record it. Never throws. `sink`
    // outlives the settling.
    static QCoro::Task<void> settleStoppedResult(StoppedRun run, StoppedRunSink &sink);

    // The training step a stopped snapshot stands for: the published snapshot's step when the file
    // is unchanged since; the plan step after it when the engine saved again; without a published
    // snapshot, the plan step the training reached (else the plan's first step).
    [[nodiscard]] static int stoppedStep(const QString &file, const std::optional<LivePreviewSnapshot> &snapshot,
                                         int currentStep, const LivePreviewPlan &plan);

    // Deletes ".live_preview.jpg", ".live_preview.json" (and their ".tmp" companions) in
    // `outputFolder`, and with a plan the snapshot's ".tmp", meta file and the meta file's ".tmp".
    // Never touches the snapshot itself. Never throws; a path that cannot be deleted stays.
    static QCoro::Task<void> removePreviewLeftovers(QString outputFolder, std::optional<LivePreviewPlan> plan);

    // Runs a file operation until it succeeds, up to `attempts` times with `wait` after each
    // failure: a file that a just-killed engine still holds is often free a moment later. False
    // when every attempt failed (about 3 s with the defaults).
    static QCoro::Task<bool> retryFile(std::function<bool()> action, int attempts = 10,
                                       std::chrono::milliseconds wait = std::chrono::milliseconds(300));

    // The wait between attempts; tests shorten it.
    static void setRetryWait(std::chrono::milliseconds wait);
    [[nodiscard]] static std::chrono::milliseconds retryWait();
};

} // namespace zorv
