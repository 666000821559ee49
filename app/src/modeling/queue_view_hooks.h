#pragma once

#include "analytics/analytics.h"
#include "modeling/modeling_job.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace zorv {

class ModelingSession;

// What the queue's screens (panel, indicator, badges) need from outside the queue: how a job is
// named and labelled, the hand-over to its project, the stop question and the cloud queue page.
// The shell fills it from the queue's shared labels and dialogs; an empty member falls back to
// the plain form noted beside it, so a screen made by a test needs only what it looks at.
struct QueueScreenHooks {
    // Default: the name the job was queued with.
    std::function<QString(const ModelingJob &)> displayName;
    // Default: the translated "queue_preset_custom" (with " · 360" for a 360 job).
    std::function<QString(const ModelingJob &)> presetLabel;
    // Default: the align-mode key's text.
    std::function<QString(const ModelingJob &)> alignLabel;
    // Default: never on screen.
    std::function<bool(const ModelingJob &)> isProjectOnScreen;
    // Default: nothing happens.
    std::function<QCoro::Task<void>(ModelingJobRef)> openProject;
    // Keep (true), discard (false) or go on running (none). Default: the shared
    // modeling-in-progress question, whose yes keeps.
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
