#pragma once

#include "core/json.h"
#include "modeling/modeling_job.h"

#include <QString>

#include <optional>

namespace zorv {

// How one run ended, as the runner hands it back to the queue.
struct ModelingOutcome {
    ModelingJobStatus status = ModelingJobStatus::Failed;
    std::optional<QString> failureReason;  // translated
    std::optional<QString> elapsed;        // the task timer's "HH:MM:SS"
    // The result's quality metrics in the result registry's JSON form; none when not measured.
    std::optional<Json> metrics;

    [[nodiscard]] static ModelingOutcome completed(std::optional<QString> elapsed = {}, std::optional<Json> metrics = {})
    {
        return {ModelingJobStatus::Completed, std::nullopt, std::move(elapsed), std::move(metrics)};
    }
    [[nodiscard]] static ModelingOutcome failed(QString reason, std::optional<QString> elapsed = {})
    {
        return {ModelingJobStatus::Failed, std::move(reason), std::move(elapsed), std::nullopt};
    }
    [[nodiscard]] static ModelingOutcome cancelled(std::optional<QString> reason = {}, std::optional<QString> elapsed = {})
    {
        return {ModelingJobStatus::Cancelled, std::move(reason), std::move(elapsed), std::nullopt};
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
