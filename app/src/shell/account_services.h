#pragma once

#include "account/auth_service.h"

#include <functional>
#include <memory>

namespace zorv {

class AccountSession;
class ServiceContainer;
class SettingsService;

// The shell's navigator for the login route. Without a dialog presenter it has no live context,
// so an invalidated session signs out at once.
class NavigatorSessionUi : public SessionUi
{
public:
    using DialogPresenter = std::function<QCoro::Task<bool>()>;

    bool hasLiveContext() override;
    QCoro::Task<bool> showSessionExpiredDialog() override;
    void showLoginRoute() override;

    // The shell installs the shared alert here once its dialogs exist.
    void setDialogPresenter(DialogPresenter presenter) { _presenter = std::move(presenter); }

private:
    DialogPresenter _presenter;
};

// The account layer's start-up steps, each after the settings are loaded (addresses and keys are
// settings). They also register the shell's services that lead to the account layer.

// The Amplitude client and the GA4 sender; the shell's `ShellAnalytics` and the navigator's
// screen views.
void configureAnalytics(const SettingsService *settings);
// Starts the location lookup without waiting; Amplitude holds its uploads until it has settled.
void startLocationLookup(ServiceContainer &services, const SettingsService *settings);
// The API roots and the repositories.
void registerRepositories(ServiceContainer &services, const SettingsService *settings);
// The AuthService with its keep-alive and the shell's `AccountSession`; it becomes the repositories'
// token source, and analytics follows its signed-in user. `ui` (not owned; null: none) shows the
// session-expired dialog and the login route.
AuthService *registerAuthService(ServiceContainer &services, const SettingsService *settings, SessionUi *ui);
// The shell's view of `auth` (not owned; it must outlive the result).
[[nodiscard]] std::unique_ptr<AccountSession> makeAccountSession(AuthService *auth);

} // namespace zorv
