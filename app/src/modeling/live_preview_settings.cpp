/*
 * Answers whether the live preview is switched on, asking the settings service anew on each call.
 */
#include "modeling/live_preview_settings.h"

#include "settings/settings_service.h"

namespace zorv {

bool LivePreviewSettings::enabled(const SettingsService *settings)
{
    if (!settings)
        return false;
    return settings->getBool(QStringLiteral("live_preview")).value_or(true);
}

} // namespace zorv
