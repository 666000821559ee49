#pragma once

namespace zorv {

class AuthService;
class ServiceContainer;
class SessionUi;
class SettingsService;

// The account layer's start-up steps, each after the settings are loaded (addresses and keys are
// settings). They also fill in the shell's hooks that lead to the account layer.

// The Amplitude client and the GA4 sender; the shell's analytics hooks.
void configureAnalytics(const SettingsService *settings);
// Starts the location lookup without waiting; Amplitude holds its uploads until it has settled.
void startLocationLookup(ServiceContainer &services, const SettingsService *settings);
// The API roots and the repositories.
void registerRepositories(ServiceContainer &services, const SettingsService *settings);
// The AuthService with its keep-alive and the shell's account hooks. `ui` (not owned; null: the
// service's own) shows the session-expired dialog and the login route.
AuthService *registerAuthService(ServiceContainer &services, const SettingsService *settings, SessionUi *ui);

} // namespace zorv
