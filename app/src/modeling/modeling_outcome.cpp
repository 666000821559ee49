/*
 * Maps a job event type to its fixed text, for example Held to "ModelingJobEventType.held".
 */
#include "modeling/modeling_outcome.h"

using namespace Qt::StringLiterals;

namespace zorv {

QString modelingJobEventTypeText(ModelingJobEventType type)
{
    // Indexed by the enum's value, so both orders must match.
    static const char *const names[] = {"started", "completed", "failed", "cancelled", "held"};
    return u"ModelingJobEventType."_s + QString::fromLatin1(names[static_cast<int>(type)]);
}

} // namespace zorv
