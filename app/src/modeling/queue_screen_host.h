#pragma once

#include "analytics/analytics.h"
#include "modeling/modeling_job.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace zorv {

class ModelingSession;

// What the queue's screens (panel, indicator, badges, running view) take from the studio around
// them: how a job is named, whether its project is on screen, opening it, the stop question, the
// cloud queue, the analytics sink and the open project's file tree.
class QueueScreenHost
{
public:
    virtual ~QueueScreenHost() = default;

    [[nodiscard]] virtual QString displayName(const ModelingJob &job) const = 0;
    [[nodiscard]] virtual QString presetLabel(const ModelingJob &job) const = 0;
    [[nodiscard]] virtual QString alignLabel(const ModelingJob &job) const = 0;
    [[nodiscard]] virtual bool isProjectOnScreen(const ModelingJob &job) const = 0;
    virtual QCoro::Task<void> openProject(ModelingJobRef job) = 0;
    // Keep (true), discard (false) or go on running (none).
    virtual QCoro::Task<std::optional<bool>> confirmStop(ModelingSession *session) = 0;
    virtual QCoro::Task<void> openCloudQueue() = 0;
    [[nodiscard]] virtual Analytics analytics() const = 0;
    // Reads the open project's file tree again (a job's outputs changed).
    virtual void reloadProjectTree() = 0;
};

// The queue's own labels and dialogs (ModelingQueueUi, ModelingStopDialog) without the rest of the
// studio: a job is named as queued, no project is on screen or opened, no cloud queue, no
// analytics, no project tree. The studio's host and test doubles derive from it and replace what
// they own.
class QueueScreenDefaults : public QueueScreenHost
{
public:
    [[nodiscard]] QString displayName(const ModelingJob &job) const override;
    [[nodiscard]] QString presetLabel(const ModelingJob &job) const override;
    [[nodiscard]] QString alignLabel(const ModelingJob &job) const override;
    [[nodiscard]] bool isProjectOnScreen(const ModelingJob &job) const override;
    QCoro::Task<void> openProject(ModelingJobRef job) override;
    QCoro::Task<std::optional<bool>> confirmStop(ModelingSession *session) override;
    QCoro::Task<void> openCloudQueue() override;
    [[nodiscard]] Analytics analytics() const override;
    void reloadProjectTree() override;
};

} // namespace zorv
