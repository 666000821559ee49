/*
 * Picks a preset index or custom settings, trying an exact preset match first.
 */
#include "projects/training_restore.h"

namespace zorv {

TrainingRestore TrainingRestore::decide(const std::optional<AppliedTrainingSettings> &stored)
{
    if (!stored)
        return {1, std::nullopt};
    // A missing preset id is looked up as an empty one.
    const int index = BuiltInPresets::exactIndex(stored->presetId().value_or(QString()), stored->settings());
    if (index >= 0)
        return {index, std::nullopt};
    return {std::nullopt, stored};
}

} // namespace zorv
