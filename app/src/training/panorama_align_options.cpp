/*
 * Passes on just the alignment part of the sanitized settings, with project paths kept, or a null
 * Json without customised settings.
 */
#include "training/panorama_align_options.h"

#include "training/training_settings.h"
#include "training/training_settings_schema.h"

namespace zorv {

Json panoramaAlignOptions(const std::optional<TrainingSettings> &customized, const TrainingSettingsSchema &schema)
{
    if (!customized)
        return Json();
    return schema.sanitize(*customized, /*keepProjectPaths=*/true).settings.align();
}

} // namespace zorv
