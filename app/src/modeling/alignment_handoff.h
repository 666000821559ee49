#pragma once

#include "alignment/alignment_entry.h"
#include "alignment/alignment_inputs.h"
#include "core/json.h"
#include "modeling/queue_text.h"
#include "training/training_args_builder.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace zorv {

// The masks a job uses: in alignment, in training, and the engine's mask mode ("segment" when the
// masks mark the subject to keep, "ignore" when they mark objects to remove). The same three
// values as the job's stored mask snapshot.
struct JobMaskUse {
    bool alignMasks = false;
    bool modeling = false;
    QString engineMode = QStringLiteral("ignore");
    bool operator==(const JobMaskUse &) const = default;
};

// A kept mask set as the hand-off needs it.
struct MaskSetInfo {
    QString id;
    int number = 0;
    QString masksDir;
    std::optional<QString> stamp;
};
// Finds a project's kept mask set by id; none when it is missing or unreadable.
using MaskSetLookup = std::function<std::optional<MaskSetInfo>(const QString &project, const QString &id)>;

// What of a job the hand-off reads.
struct JobInputsRequest {
    QString projectPath;
    bool is360 = false;
    std::optional<QString> maskSetId;
    std::optional<QStringList> frames;
    std::optional<JobMaskUse> masks;  // none: the job was queued before masks were recorded
};

// The resolved inputs of one run, made once at its start.
struct JobInputs {
    std::optional<QStringList> frames;  // none for 360 jobs
    JobMaskUse masks;
    QString maskDir;
    bool alignMasks = false;
    bool modelingMasks = false;
    std::optional<QString> maskSetId;
    std::optional<QString> maskSetLabel;  // "M" + the set's number
    std::optional<QString> maskStamp;
    bool maskSetMissing = false;          // the job named a set that was not found
};

// Settles what a run is made from and how it gets its camera alignment: reuse the project's
// alignment, restore a kept one, or align again after clearing the COLMAP outputs.
class AlignmentHandoff
{
public:
    using Sink = std::function<void(const QString &)>;

    // The project's present masks as a job would use them.
    [[nodiscard]] static JobMaskUse liveMasks(const QString &project, const std::optional<QString> &legacyMaskMode);
    [[nodiscard]] static JobInputs resolveInputs(const JobInputsRequest &job, const std::optional<QString> &legacyMaskMode,
                                                 const MaskSetLookup &maskSets = {});

    // Auto mode of a standard job over its scanned inputs: reuse the current alignment when it
    // matches, restore the newest matching kept one whose frames are all unchanged, else realign.
    // Each choice writes one job-log line.
    static QCoro::Task<std::pair<AlignMode, std::optional<AlignmentEntry>>> resolveAuto(QString project,
                                                                                        AlignmentInputs inputs,
                                                                                        Sink jobLog);
    // The kept alignment a restore job names, when it exists and none of its frames changed.
    static QCoro::Task<std::optional<AlignmentEntry>> restorableEntry(QString project,
                                                                      std::optional<QString> restoreAlignmentId,
                                                                      Sink jobLog);
    // The whole mode decision: 360 jobs never use the history; `inputs` are the scanned inputs of a
    // standard job that does not reuse (none otherwise). Writes the session line
    // "modeling job <id> alignment: <mode>[ <entry>]".
    static QCoro::Task<std::pair<AlignMode, std::optional<AlignmentEntry>>> resolveMode(
        QString jobId, QString project, bool is360, AlignMode mode, std::optional<QString> restoreAlignmentId,
        std::optional<AlignmentInputs> inputs, Sink jobLog, Sink sessionLog);

    // Some folder directly inside colmap/sparse holds a cameras.bin.
    [[nodiscard]] static bool hasAlignedData(const QString &project);

    // Deletes the COLMAP outputs a new alignment replaces. Answers none when everything that
    // existed is gone, else what could not be deleted: the run must not align (or keep, or reuse)
    // on top of an old model.
    [[nodiscard]] static std::optional<QString> deleteColmapData(const QString &project, bool is360, bool is360V2);
    // The failure reason of a job whose old alignment could not be cleared.
    [[nodiscard]] static StoredText colmapNotClearedReason(const QString &error);
    // Marks the history's current entry (standard jobs only); a failure is a session warning.
    static void setCurrentAlignment(const QString &project, bool is360, const std::optional<QString> &id,
                                    const Sink &sessionWarning);

    // The options with "feature_extractor" → "ImageReader.mask_path" set to the mask folder,
    // unless there is no folder or the user set a mask path of their own.
    [[nodiscard]] static std::optional<Json> withAlignMasks(const std::optional<Json> &advanced,
                                                            const std::optional<QString> &maskFolder);
    // The 360 equirectangular pipeline's mask folder: the alignment mask folder of the mask
    // settings when the project has them, else colmap/masks.
    [[nodiscard]] static std::optional<QString> align360MaskPath(const QString &project);
    // The alignment options a 360 pipeline gets: the plan's sanitized alignment map for a
    // customized job, none otherwise. Never the job's raw settings: they can hold options and
    // values that cleaning rejected.
    [[nodiscard]] static std::optional<Json> panoramaAlignOptions(bool customized, const TrainingLaunchPlan &plan);
    // The engine mask mode when the inputs use masks for training; none otherwise.
    [[nodiscard]] static std::optional<QString> maskModeFor(const JobInputs &inputs);
    // "image_undistorter" of the "--advanced_options" JSON of the alignment options, when a map.
    [[nodiscard]] static std::optional<Json> undistorterOptions(const QStringList &colmapArgs);
};

} // namespace zorv
