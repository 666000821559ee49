#pragma once

#include "alignment/alignment_inputs.h"
#include "core/json.h"
#include "modeling/queue_text.h"
#include "training/applied_training_settings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zorv {

// A job's state. Stored by its lower-case name; an unknown name reads as interrupted.
enum class ModelingJobStatus { Queued, Running, Completed, Failed, Cancelled, Interrupted };
[[nodiscard]] QString modelingJobStatusName(ModelingJobStatus status);
[[nodiscard]] ModelingJobStatus modelingJobStatusFromName(const QString &name);
// Completed, failed, cancelled and interrupted.
[[nodiscard]] bool isFinished(ModelingJobStatus status);

// The masks a job was queued with. JSON: "alignMasks", "modeling", "engineMode" ("ignore" or
// "segment"), all three always written.
struct JobMaskSnapshot {
    bool alignMasks = false;
    bool modeling = false;
    QString engineMode = QStringLiteral("ignore");

    [[nodiscard]] Json toJson() const;
    // Absent booleans read false and an absent "engineMode" "ignore"; throws std::invalid_argument
    // when a present key has the wrong kind of value.
    [[nodiscard]] static JobMaskSnapshot fromJson(const Json &object);
    bool operator==(const JobMaskSnapshot &) const = default;
};

// One request to align a project and (unless align-only) train a model from it. A plain value:
// the queue service is its only writer, and hands jobs out as shared read-only references
// (ModelingJobRef) that always show the job's present state.
struct ModelingJob {
    QString id;                              // UUID v4
    std::optional<QString> ownerUserId;      // none: queued while nobody was signed in
    qint64 projectId = 0;
    QString projectPath;
    QString projectName;
    bool is360Panorama = false;
    bool is360V2Pipeline = false;
    AppliedTrainingSettings training;
    bool customized = false;
    AlignMode alignMode = AlignMode::Realign;
    std::optional<QString> restoreAlignmentId;
    bool alignOnly = false;
    std::optional<QStringList> frames;       // none: the project's whole input
    std::optional<QString> maskSetId;
    std::optional<JobMaskSnapshot> masks;
    QDateTime createdAt;
    ModelingJobStatus status = ModelingJobStatus::Queued;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;
    // Why a job did not complete, shown in the language of the moment. The file keeps the English
    // words as "failureReason" and the key as "failureReasonKey"; a record with the words alone
    // (written before keys were kept) shows them as they are.
    std::optional<StoredText> failureReason;
    // What the user of a completed job should know beside its completion ("5 of 8 panoramas
    // aligned"); kept as "note" and "noteKey" in the same way. Written only when set.
    std::optional<StoredText> note;
    std::optional<qint64> elapsedSeconds;
    // The live-preview file the engine was writing under the result's name while the job ran
    // (absolute, inside the project folder). Kept in the file while the job runs so that a run
    // cut short by a killed or quitting studio has its half-written file settled at the next
    // start; cleared when the run ends normally. Written only when set.
    std::optional<QString> previewPath;
    // The id of the copy that a retry made of this finished job. While that copy waits or runs,
    // the job offers no second retry; kept in the file so a restart does not offer it again.
    // Written only when set; a record without it has not been retried.
    std::optional<QString> retriedAs;

    // The queue file's form: keys in field order; optional fields only when set, "alignOnly" only
    // when true.
    [[nodiscard]] Json toJson() const;
    // Throws std::invalid_argument when a required key ("id", "projectPath", "training") is
    // missing or any present key has the wrong kind of value; `now` stands for a missing
    // "createdAt".
    [[nodiscard]] static ModelingJob fromJson(const Json &object, const QDateTime &now = QDateTime::currentDateTime());

    // A new queued copy of a finished job: a training job aligns again from scratch, an auto job
    // that never started stays auto, an align-only restore restores the same kept alignment.
    [[nodiscard]] ModelingJob retry(const QString &newId, const QDateTime &createdAt) const;

    [[nodiscard]] bool isActive() const { return status == ModelingJobStatus::Queued || status == ModelingJobStatus::Running; }
    [[nodiscard]] bool isFinished() const { return zorv::isFinished(status); }
};

using ModelingJobRef = std::shared_ptr<const ModelingJob>;

} // namespace zorv
