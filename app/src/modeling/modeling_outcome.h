#pragma once

#include "core/json.h"
#include "modeling/modeling_job.h"

#include <QString>

#include <optional>

namespace zorv {

// How one run ended, as the runner hands it back to the queue.
struct ModelingOutcome {
    ModelingJobStatus status = ModelingJobStatus::Failed;
    std::optional<StoredText> failureReason;
    std::optional<QString> elapsed;  // the task timer's "HH:MM:SS"
    // The result's quality metrics in the result registry's JSON form; none when not measured.
    std::optional<Json> metrics;
    // For a completed run: what its user should know beside the completion (ModelingJob::note).
    std::optional<StoredText> note;

    [[nodiscard]] static ModelingOutcome completed(std::optional<QString> elapsed = {}, std::optional<Json> metrics = {})
    {
        return {ModelingJobStatus::Completed, std::nullopt, std::move(elapsed), std::move(metrics), std::nullopt};
    }
    [[nodiscard]] static ModelingOutcome failed(StoredText reason, std::optional<QString> elapsed = {})
    {
        return {ModelingJobStatus::Failed, std::move(reason), std::move(elapsed), std::nullopt, std::nullopt};
    }
    [[nodiscard]] static ModelingOutcome cancelled(std::optional<StoredText> reason = {}, std::optional<QString> elapsed = {})
    {
        return {ModelingJobStatus::Cancelled, std::move(reason), std::move(elapsed), std::nullopt, std::nullopt};
    }
};

enum class ModelingJobEventType { Started, Completed, Failed, Cancelled, Held };
// "ModelingJobEventType.started", …
[[nodiscard]] QString modelingJobEventTypeText(ModelingJobEventType type);

// What the queue publishes about a job. `job` is the live job: a listener reads its state at the
// time it handles the event.
struct ModelingJobEvent {
    ModelingJobEventType type = ModelingJobEventType::Started;
    ModelingJobRef job;
    std::optional<QString> reason;
    std::optional<QString> elapsed;
    std::optional<Json> metrics;
};

} // namespace zorv
