/*
 * Holds the rules for starting a job as functions without state or file access. plan() turns the
 * gathered facts into a plan and perhaps a question, and answered() works the user's choice into
 * that plan. The other two work out the queue position and the notice about it.
 */
#include "workspace/start_decision.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorv {

QStringList StartDecision::keptFrames(const AlignmentEntry &entry)
{
    QStringList frames;
    for (auto it = entry.files.begin(); it != entry.files.end(); ++it)
        frames.append(QString::fromStdString(it.key()));
    std::sort(frames.begin(), frames.end());
    return frames;
}

StartPlan StartDecision::plan(const StartFacts &facts)
{
    StartPlan plan;
    // Using a kept alignment implies align-only, which also turns the lidar check off.
    plan.alignOnly = facts.alignOnly || facts.useAlignment.has_value();
    plan.checkLidar = !plan.alignOnly;
    const bool ahead = facts.jobsAhead > 0;

    if (facts.is360) {
        // 360 jobs take the whole input and never use imported masks at the start.
        if (!plan.alignOnly && (facts.hasAligned || ahead)) {
            // Aligned data with nothing ahead compares frames; a job ahead turns that off.
            // `panoramaAhead` is set only when the project has no aligned data of its own.
            plan.question = StartQuestion::PanoramaReuse;
            plan.panoramaCompareFrames = !ahead;
            plan.panoramaAhead = !facts.hasAligned;
        }
        return plan;
    }

    plan.masksInUse = facts.importedMasks > 0 && (facts.liveAlignMasks || facts.liveModelingMasks);
    plan.alignMasks = plan.masksInUse && facts.liveAlignMasks;

    if (facts.trainOn || facts.useAlignment) {
        // `useAlignment` wins when both are set.
        const AlignmentEntry &entry = facts.useAlignment ? *facts.useAlignment : *facts.trainOn;
        plan.question = facts.trainOn && !facts.useAlignment ? StartQuestion::TrainOnAlignment
                                                            : StartQuestion::UseAlignment;
        plan.mode = AlignMode::Restore;
        plan.restoreId = entry.id;
        plan.frames = keptFrames(entry);
        return plan;
    }

    plan.frames = facts.includedFrames.value_or(QStringList());
    // A missing list and an empty one both stop the start.
    if (plan.frames->isEmpty()) {
        plan.stop = StartStop::NoFrames;
        return plan;
    }
    if (ahead && plan.alignOnly)
        plan.question = StartQuestion::None;  // aligns again behind the jobs ahead
    else if (ahead)
        plan.question = StartQuestion::QueueAdd;
    else if (plan.alignOnly)
        plan.question = StartQuestion::AlignAgain;
    else
        plan.question = StartQuestion::AlignmentChoice;
    return plan;
}

StartPlan StartDecision::answered(StartPlan plan, const AlignmentChoice &choice,
                                  const std::optional<QStringList> &keptFrames)
{
    plan.mode = choice.mode;
    // Panorama plans take only the mode; a restore id in the choice is ignored.
    if (plan.question == StartQuestion::PanoramaReuse)
        return plan;
    plan.restoreId = choice.restoreId;
    // Behind other jobs, a restore takes exactly the frames the kept alignment was made from.
    if (plan.question == StartQuestion::QueueAdd && choice.restoreId && keptFrames)
        plan.frames = keptFrames;
    return plan;
}

// Idle with automatic start gives no position. With two jobs queued behind a running one, the
// result is 3.
std::optional<int> StartDecision::waitingPosition(bool queueRunning, bool autoStart, int queuedCount)
{
    if (!queueRunning && autoStart)
        return std::nullopt;
    return queuedCount + 1;
}

QueuedNotice StartDecision::queuedNotice(bool willWait, bool autoStart, bool screenShown, std::optional<int> position)
{
    QueuedNotice notice;
    notice.show = willWait && screenShown;
    notice.key = autoStart ? u"project_queue_added_auto"_s : u"project_queue_added_manual"_s;
    // Falls back to 1 when no position is known.
    notice.position = position.value_or(1);
    return notice;
}

} // namespace zorv
