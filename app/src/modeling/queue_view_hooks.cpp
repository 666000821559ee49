#include "modeling/queue_view_hooks.h"

#include "modeling/queue_text.h"

namespace zorv {

QString QueueScreenHooks::nameOf(const ModelingJob &job) const
{
    return displayName ? displayName(job) : job.projectName;
}

QString QueueScreenHooks::presetOf(const ModelingJob &job) const
{
    if (presetLabel)
        return presetLabel(job);
    const QString name = queueText(QStringLiteral("queue_preset_custom"), QStringLiteral("Custom"));
    return job.is360Panorama ? name + QStringLiteral(" · 360") : name;
}

QString QueueScreenHooks::alignOf(const ModelingJob &job) const
{
    if (alignLabel)
        return alignLabel(job);
    if (job.alignOnly && job.alignMode != AlignMode::Restore)
        return queueText(QStringLiteral("explorer.job_align_only"), QStringLiteral("Align only"));
    switch (job.alignMode) {
    case AlignMode::Realign: return queueText(QStringLiteral("explorer.job_align_new"), QStringLiteral("New alignment"));
    case AlignMode::Reuse: return queueText(QStringLiteral("explorer.job_align_reuse"), QStringLiteral("Reuse alignment"));
    case AlignMode::Auto: return queueText(QStringLiteral("explorer.job_align_auto"), QStringLiteral("Auto alignment"));
    case AlignMode::Restore:
        return queueText(QStringLiteral("explorer.job_align_n"), QStringLiteral("Alignment #{n}"), {{QStringLiteral("n"), QStringLiteral("?")}});
    }
    return {};
}

bool QueueScreenHooks::onScreen(const ModelingJob &job) const
{
    return isProjectOnScreen && isProjectOnScreen(job);
}

} // namespace zorv
