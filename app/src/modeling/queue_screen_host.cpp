/*
 * Gives the queue's screens neutral answers: labels come from the job or ModelingQueueUi, the stop
 * question goes to its dialog, and the rest reports nothing or does nothing.
 */
#include "modeling/queue_screen_host.h"

#include "modeling/modeling_queue_ui.h"

namespace zorv {

QString QueueScreenDefaults::displayName(const ModelingJob &job) const
{
    return job.projectName;
}

QString QueueScreenDefaults::presetLabel(const ModelingJob &job) const
{
    return ModelingQueueUi::presetLabel(job);
}

QString QueueScreenDefaults::alignLabel(const ModelingJob &job) const
{
    return ModelingQueueUi::alignLabel(job);
}

bool QueueScreenDefaults::isProjectOnScreen(const ModelingJob &) const
{
    return false;
}

QCoro::Task<void> QueueScreenDefaults::openProject(ModelingJobRef)
{
    // Makes the body a coroutine, so callers can await it and go on at once.
    co_return;
}

QCoro::Task<std::optional<bool>> QueueScreenDefaults::confirmStop(ModelingSession *session)
{
    const std::optional<ModelingStopChoice> choice = co_await ModelingStopDialog::confirm(nullptr, session);
    if (!choice)
        co_return std::nullopt;
    // Each choice other than Keep becomes false, which callers read as discard.
    co_return *choice == ModelingStopChoice::Keep;
}

QCoro::Task<void> QueueScreenDefaults::openCloudQueue()
{
    co_return;
}

Analytics QueueScreenDefaults::analytics() const
{
    return {};
}

void QueueScreenDefaults::reloadProjectTree() {}

} // namespace zorv
