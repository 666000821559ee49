#pragma once

#include "alignment/alignment_entry.h"
#include "alignment/alignment_inputs.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// What is known when a start is pressed, gathered before anything is asked.
struct StartFacts {
    bool is360 = false;
    bool alignOnly = false;
    std::optional<AlignmentEntry> trainOn;       // train on this kept alignment
    std::optional<AlignmentEntry> useAlignment;  // restore this one (an align-only job)
    bool hasAligned = false;                     // "<project>/colmap/sparse/*/cameras.bin" exists
    int jobsAhead = 0;                           // the project's running and queued jobs
    int importedMasks = 0;
    bool liveAlignMasks = false;                 // the project's masks as a new job would take them
    bool liveModelingMasks = false;
    std::optional<QStringList> includedFrames;   // none when not read (360, kept alignment)
};

// The one question a start asks before it queues, if any.
enum class StartQuestion {
    None,              // queue at once with the plan's mode
    PanoramaReuse,     // 360: reuse the alignment or align again
    TrainOnAlignment,  // confirm training on a kept alignment
    UseAlignment,      // confirm restoring a kept alignment (frames may be matched to it)
    QueueAdd,          // jobs of the project are ahead: how the new one aligns
    AlignAgain,        // align-only, nothing ahead
    AlignmentChoice,   // a standard start, nothing ahead
};

// Why a start ends before anything is asked.
enum class StartStop { None, NoFrames };

// What a start does, decided from its facts alone.
struct StartPlan {
    bool alignOnly = false;
    StartQuestion question = StartQuestion::None;
    StartStop stop = StartStop::None;
    AlignMode mode = AlignMode::Realign;         // before the answer
    std::optional<QString> restoreId;
    std::optional<QStringList> frames;           // input-relative; none: the whole input
    bool masksInUse = false;                     // imported masks that alignment or training uses
    bool alignMasks = false;
    bool panoramaCompareFrames = false;          // PanoramaReuse: say how the frames changed
    bool panoramaAhead = false;                  // PanoramaReuse: the alignment is a job's ahead
    bool checkLidar = false;                     // a training job checks its LiDAR initialisation
};

// The info bar after a job was queued.
struct QueuedNotice {
    bool show = false;
    QString key;  // translation key
    int position = 1;
};

class StartDecision
{
public:
    [[nodiscard]] static StartPlan plan(const StartFacts &facts);
    // The plan after the user's answer. `keptFrames` are the frames of the kept alignment the
    // answer restores, when it names one that could be read.
    [[nodiscard]] static StartPlan answered(StartPlan plan, const AlignmentChoice &choice,
                                            const std::optional<QStringList> &keptFrames = std::nullopt);
    // A kept alignment's frames, sorted.
    [[nodiscard]] static QStringList keptFrames(const AlignmentEntry &entry);
    // The new job's place when it will wait; none when it runs at once.
    [[nodiscard]] static std::optional<int> waitingPosition(bool queueRunning, bool autoStart, int queuedCount);
    [[nodiscard]] static QueuedNotice queuedNotice(bool willWait, bool autoStart, bool screenShown,
                                                   std::optional<int> position);
};

} // namespace zorv
