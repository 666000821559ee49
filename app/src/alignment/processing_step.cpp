/*
 * Uses the step's enum value as a table index to get its text.
 */
#include "alignment/processing_step.h"

namespace zorv {

QString processingStepText(ProcessingStep step)
{
    // Must keep the enum's order: Mapping is 2, so names[2] gives "mapping".
    static const char *const names[] = {"start", "extraction", "mapping", "alignment", "modeling", "finish"};
    return QStringLiteral("ProcessingStep.") + QLatin1String(names[static_cast<int>(step)]);
}

} // namespace zorv
