#pragma once

#include "analytics/analytics.h"
#include "modeling/modeling_job.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace zorv {

class ModelingSession;

// What the queue's screens (panel, indicator, badges) may take from elsewhere than the queue's
// shared labels and dialogs (ModelingQueueUi, ModelingStopDialog), which every empty member falls
// back to; tests replace what they watch.
struct QueueScreenHooks {
    std::function<QString(const ModelingJob &)> displayName;
    std::function<QString(const ModelingJob &)> presetLabel;
    std::function<QString(const ModelingJob &)> alignLabel;
    std::function<bool(const ModelingJob &)> isProjectOnScreen;
    std::function<QCoro::Task<void>(ModelingJobRef)> openProject;
    // Keep (true), discard (false) or go on running (none).
    std::function<QCoro::Task<std::optional<bool>>(ModelingSession *)> confirmStop;
    // Default: nothing happens.
    std::function<QCoro::Task<void>()> openCloudQueue;
    Analytics analytics;

    [[nodiscard]] QString nameOf(const ModelingJob &job) const;
    [[nodiscard]] QString presetOf(const ModelingJob &job) const;
    [[nodiscard]] QString alignOf(const ModelingJob &job) const;
    [[nodiscard]] bool onScreen(const ModelingJob &job) const;
};

} // namespace zorv
