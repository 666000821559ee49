#pragma once

namespace zorv {

class ServiceContainer;
class SettingsService;
struct ShellHooks;

// Start-up of the account layer, after the settings are loaded: API roots and analytics from the
// settings, the Amplitude client with its location hold, the GA4 sender, the repositories, the
// AuthService with its keep-alive, and the shell's account hooks.
void registerAccountServices(ServiceContainer &services, const SettingsService *settings);

} // namespace zorv
