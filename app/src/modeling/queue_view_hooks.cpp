/*
 * Answers what the queue's screens ask about a job, its labels and whether its project is on
 * screen, from the hook set for it, else from ModelingQueueUi; calling an empty std::function
 * would throw std::bad_function_call.
 */
#include "modeling/queue_view_hooks.h"

#include "modeling/modeling_queue_ui.h"

namespace zorv {

QString QueueScreenHooks::nameOf(const ModelingJob &job) const
{
    return displayName ? displayName(job) : ModelingQueueUi::displayName(job);
}

QString QueueScreenHooks::presetOf(const ModelingJob &job) const
{
    return presetLabel ? presetLabel(job) : ModelingQueueUi::presetLabel(job);
}

QString QueueScreenHooks::alignOf(const ModelingJob &job) const
{
    return alignLabel ? alignLabel(job) : ModelingQueueUi::alignLabel(job);
}

bool QueueScreenHooks::onScreen(const ModelingJob &job) const
{
    return isProjectOnScreen ? isProjectOnScreen(job) : ModelingQueueUi::isProjectOnScreen(job);
}

} // namespace zorv
