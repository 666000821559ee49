#pragma once

#include "alignment/alignment_inputs.h"
#include "training/applied_training_settings.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <optional>

class QQuickItem;

namespace zorv {

// The project's masks as a new job would take them. `snapshot` is the queue's own record of them,
// carried unopened from the moment of the start to the enqueue, so the job gets the masks the
// user started with even when a dialog was open in between.
struct StartMasks {
    bool alignMasks = false;
    bool modeling = false;
    std::any snapshot;
};

// What the session hands the modeling queue for one new job.
struct StartJobRequest {
    AlignMode alignMode = AlignMode::Realign;
    bool alignOnly = false;
    bool customized = false;
    std::optional<QStringList> frames;  // input-relative, "/"; none: the whole input
    bool is360Panorama = false;
    bool is360V2Pipeline = false;
    std::optional<QString> maskSetId;
    std::any masks;  // StartMasks::snapshot
    qint64 projectId = 0;
    QString projectName;
    QString projectPath;
    std::optional<QString> restoreAlignmentId;
    AppliedTrainingSettings training;
};

struct QueuedStart {
    QString jobId;
    std::optional<int> position;  // among the visible queued jobs; none when it runs at once
};

// The queue-add question's inputs: the jobs ahead and what the new job would align.
struct QueueAddQuestion {
    QString projectPath;
    QStringList jobsAhead;  // ids, running first
    bool hasAlignedData = false;
    AlignmentInputs inputs;
    std::optional<QString> maskStamp;
};

// A frozen mask set: its id and its label ("M" and its number).
struct FrozenMaskSet {
    QString id;
    QString label;
};

// What starting modeling needs from the subsystems above the project store (modeling queue,
// masks, account). The workspace fills them when a project opens; an empty hook means the owner
// does not exist here, and each step says what it does then.
struct ModelingStartHooks {
    // Empty: the account is not checked (no account service in this studio).
    std::function<QCoro::Task<bool>()> ensureValidSession;
    // Some folder directly inside "<project>/colmap/sparse" holds a "cameras.bin".
    std::function<bool(const QString &projectPath)> hasAlignedData;
    std::function<void(const QString &projectPath, const std::optional<QString> &legacyMaskMode)> migrateLegacyMasks;
    std::function<StartMasks(const QString &projectPath, const std::optional<QString> &legacyMaskMode)> liveMasks;
    std::function<int(const QString &projectPath)> countImportedMasks;
    // The stamp of the working masks; empty hook: no mask sets in this studio.
    std::function<std::optional<QString>(const QString &projectPath)> workingMaskStamp;
    // Freezes the working masks into a mask set (an equal set is reused); none: no working masks.
    // Throws std::runtime_error when the set cannot be written; the start then stops.
    std::function<QCoro::Task<std::optional<FrozenMaskSet>>(QString projectPath)> freezeMasks;
    // Mask-set numbers for the alignment dialogs; empty lookups name no set.
    AlignmentMaskLookup maskSets;
    // The reason a LiDAR initialisation cannot run for these training arguments, translated.
    std::function<std::optional<QString>(const QString &projectPath, const QStringList &trainingArgs)> lidarInitError;
    // The queue-add dialog; none when cancelled. Required to queue behind jobs of the same project.
    std::function<QCoro::Task<std::optional<AlignmentChoice>>(QQuickItem *context, QueueAddQuestion question)>
        askQueueAdd;
    // Read before queuing: whether the new job will wait (a job runs, or automatic start is off).
    std::function<bool()> queueRunning;
    std::function<bool()> queueAutoStart;
    // The number of visible queued jobs.
    std::function<int()> queuedCount;
    // The name of a preset as the queue shows it (custom settings named as such).
    std::function<QString(const std::optional<QString> &presetId, bool customized)> presetName;
    // Required: without it nothing can be queued and the start says so.
    std::function<QCoro::Task<std::optional<QueuedStart>>(StartJobRequest request)> enqueue;
    // Stops the running job or removes the queued one.
    std::function<QCoro::Task<bool>(QString jobId, bool keepPartial)> cancel;
    // The project's active jobs' references: frame paths, kept alignments to restore, job count,
    // and whether some active job uses the whole input (has no frame list).
    struct References {
        QSet<QString> frames;
        QSet<QString> restoreAlignmentIds;
        int activeJobs = 0;
        bool someJobUsesWholeInput = false;
    };
    std::function<References(const QString &projectPath)> references;
    // An info bar in the current window: title, message (both translated), severity name
    // ("info", "warning", "error", "success").
    std::function<void(const QString &title, const QString &message, const QString &severity)> infoBar;
    // Appends a line to the workspace job log.
    std::function<void(const QString &line)> jobLog;
};

} // namespace zorv
