#pragma once

namespace zorv {

class SettingsService;

// The "live_preview" setting: on when the key is absent or not a switch, off when no settings
// service is there (a run started outside the studio).
struct LivePreviewSettings {
    [[nodiscard]] static bool enabled(const SettingsService *settings);
};

} // namespace zorv
