#pragma once

#include "core/json.h"

#include <optional>

namespace zorv {

class TrainingSettings;
class TrainingSettingsSchema;

// The alignment option map a 360 pipeline gets for a job: the job's alignment settings cleaned by
// the schema when the job is customised, null otherwise. Raw stored settings never reach COLMAP.
[[nodiscard]] Json panoramaAlignOptions(const std::optional<TrainingSettings> &customized,
                                        const TrainingSettingsSchema &schema);

} // namespace zorv
