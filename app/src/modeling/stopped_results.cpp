/*
 * Decides what becomes of the snapshot file when a run is stopped, and clears the preview's
 * leftover files. settleStoppedResult() either deletes the snapshot or, if it is complete, works
 * out its step, renames it and passes it on to be recorded. File operations go through
 * retryFile(), since another process may still hold a file for a moment. The wait between attempts
 * is one process-wide value, which setRetryWait() changes for later calls.
 */
#include "modeling/stopped_results.h"
#include "system/command_service.h"

#include "modeling/ply_integrity.h"
#include "modeling/training_engine.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <exception>

namespace zorv {

namespace {

std::chrono::milliseconds &configuredWait()
{
    static std::chrono::milliseconds wait{300};
    return wait;
}

QString grouped(int value)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(value);
}

bool removeFile(const QString &path)
{
    return QFile::remove(path);
}

} // namespace

void StoppedResults::setRetryWait(std::chrono::milliseconds wait)
{
    configuredWait() = wait;
}

std::chrono::milliseconds StoppedResults::retryWait()
{
    return configuredWait();
}

QCoro::Task<bool> StoppedResults::retryFile(std::function<bool()> action, int attempts, std::chrono::milliseconds wait)
{
    // Waits after every failed attempt, the last one included: 10 attempts at the default 300 ms
    // give up after about 3 seconds. The waiting suspends the coroutine and leaves the event loop
    // running.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (action())
            co_return true;
        co_await QCoro::sleepFor(wait);
    }
    co_return false;
}

int StoppedResults::stoppedStep(const QString &file, const std::optional<LivePreviewSnapshot> &snapshot,
                                int currentStep, const LivePreviewPlan &plan)
{
    const QFileInfo info(file);
    // Equal size and modification time mean the file is still the one the snapshot describes, so
    // its step is known exactly.
    if (snapshot && info.size() == snapshot->size && info.lastModified() == snapshot->modified)
        return snapshot->step;
    // Without a snapshot the step is estimated from the progress: the planned step at or before
    // it, else the first planned step, or the total when none is planned.
    if (!snapshot) {
        if (const auto reached = plan.stepAtOrBefore(currentStep))
            return *reached;
        return plan.steps.isEmpty() ? plan.totalSteps : plan.steps.first();
    }
    // The file has changed since the snapshot was noted, so it counts as the next planned save:
    // noted at 5000, it becomes 10000 if stepAfter(5000) answers that, and the total if no step
    // follows.
    return plan.stepAfter(snapshot->step).value_or(plan.totalSteps);
}

QCoro::Task<void> StoppedResults::settleStoppedResult(StoppedRun run, StoppedRunSink &sink)
{
    if (!run.plan)
        co_return;
    try {
        const LivePreviewPlan plan = *run.plan;
        const QString file = plan.snapshotPath;
        if (!QFileInfo(file).isFile())
            co_return;
        const auto wait = retryWait();

        if (!run.keepPartial) {
            // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
            std::function<bool()> remove = [file] { return removeFile(file); };
            const bool deleted = co_await retryFile(remove, 10, wait);
            sink.jobLog(deleted ? QStringLiteral("🗑 Discarded the unfinished result.")
                                    : QStringLiteral("⚠️ Could not delete the unfinished result: ")
                                          + QFileInfo(file).fileName());
            co_return;
        }

        // The run can be stopped in the middle of a save, and a truncated file must not be renamed
        // and recorded as a result.
        if (!PlyIntegrity::isComplete(file)) {
            std::function<bool()> remove = [file] { return removeFile(file); };
            co_await retryFile(remove, 10, wait);
            sink.jobLog(QStringLiteral("⚠️ Modeling stopped while a snapshot was being saved, so there was "
                                           "no complete result to keep."));
            co_return;
        }

        // Must come before the rename, because stoppedStep() reads size and time from the file at
        // its original path.
        const int step = stoppedStep(file, run.liveSnapshot, run.currentStep, plan);
        const QFileInfo info(file);
        const QString target = info.dir().filePath(LivePreviewPlan::stoppedName(info.fileName(), step));
        QString kept = file;
        // QFile::rename() fails when the target exists, so renaming a file to its own name would
        // only use up all the retries.
        if (target != file) {
            std::function<bool()> rename = [file, target] { return QFile::rename(file, target); };
            const bool renamed = co_await retryFile(rename, 10, wait);
            // If the rename fails, the result is still kept and recorded, under its old name.
            if (renamed)
                kept = target;
        }
        sink.jobLog(QStringLiteral("💾 Kept the result up to step ") + grouped(step) + QStringLiteral(" of ")
                            + grouped(plan.totalSteps) + QStringLiteral(": ") + QFileInfo(kept).fileName());
        sink.sessionLog(QStringLiteral("kept stopped result at step ") + QString::number(step) + QLatin1Char('/')
                                + QString::number(plan.totalSteps));
        // Awaited inside the try, so a failure to record ends as a session warning while the file
        // stays on disk.
        co_await sink.record(kept, step, plan.totalSteps);
    } catch (const std::exception &error) {
        sink.sessionWarning(QStringLiteral("failed to settle stopped result: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        sink.sessionWarning(QStringLiteral("failed to settle stopped result: unknown error"));
    }
}

QCoro::Task<void> StoppedResults::removePreviewLeftovers(QString outputFolder, std::optional<LivePreviewPlan> plan)
{
    const QDir folder(outputFolder);
    const QString image = folder.filePath(TrainingEngine::previewImage);
    const QString info = folder.filePath(TrainingEngine::previewInfo);
    const QString tmp = QStringLiteral(".tmp");
    QStringList paths{image, image + tmp, info, info + tmp};
    // The snapshot itself is left out of the list: it may be the kept result, still under this
    // name after a failed rename.
    if (plan)
        paths << plan->snapshotPath + tmp << plan->snapshotMetaPath() << plan->snapshotMetaPath() + tmp;
    const auto wait = retryWait();
    for (const QString &path : std::as_const(paths)) {
        // QFile::remove() also fails for a missing file, so without this check each absent path
        // would cost the full series of waits.
        if (!QFileInfo::exists(path))
            continue;
        std::function<bool()> remove = [path] { return removeFile(path); };
        co_await retryFile(remove, 10, wait);
    }
}

} // namespace zorv
