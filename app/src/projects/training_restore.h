#pragma once

#include "training/applied_training_settings.h"

#include <optional>

namespace zorv {

// How a project's remembered training choice comes back when the project opens: as one of the
// built-in presets or as custom settings. Exactly one of the two is set.
struct TrainingRestore {
    std::optional<int> builtInIndex;                       // position in BuiltInPresets::forPlatform()
    std::optional<AppliedTrainingSettings> customSettings; // as stored, not yet cleaned by the schema

    // Nothing stored gives built-in index 1; stored settings equal to a built-in preset (its
    // current or an earlier release's values) give that preset's index; anything else is custom.
    [[nodiscard]] static TrainingRestore decide(const std::optional<AppliedTrainingSettings> &stored);
};

} // namespace zorv
