#pragma once

#include "analytics/analytics.h"
#include "core/app_exit.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zorv {

class ServiceContainer;

// What the shell's own screens, menus and start-up ask of the services that live in other parts
// of the studio, one small interface per owner. Each owner's wiring registers its implementation
// in the container under the interface's type once its service exists (the account only after
// sign-in is set up, the queue once it has loaded); a shell action whose interface is not there
// yet is not offered (its menu item is disabled) instead of pretending to work.

// Product events as the shell sends them, and who they are about. Fire and forget.
class ShellAnalytics
{
public:
    virtual ~ShellAnalytics() = default;
    // A GA4 event and an Amplitude event by name; empty parameters send the bare event.
    virtual void ga(const QString &name, const QVariantMap &params = {}) = 0;
    virtual void amplitude(const QString &name, const QVariantMap &properties = {}) = 0;
    virtual void setUserId(const QString &id) = 0;

    // The sink handed to feature controllers; it must not outlive this object.
    [[nodiscard]] Analytics sink()
    {
        Analytics events;
        events.gaEvent = [this](const QString &name, const QVariantMap &params) { ga(name, params); };
        events.amplitudeEvent = [this](const QString &name, const QVariantMap &properties) {
            amplitude(name, properties);
        };
        return events;
    }
};

// The registered analytics' sink, or one that sends nothing while analytics are not set up.
[[nodiscard]] Analytics shellAnalytics(const ServiceContainer &services);

// The installed engine, as the start route checks it.
class EngineStatus
{
public:
    virtual ~EngineStatus() = default;
    // Installed and at least the minimum version, with the basic tools present.
    virtual QCoro::Task<bool> isInstallationCompleted() = 0;
    virtual QCoro::Task<bool> isGsplatEngineInstalled() = 0;
};

// The signed-in account, as the shell uses it.
class AccountSession
{
public:
    virtual ~AccountSession() = default;
    // True when a saved session is valid.
    virtual QCoro::Task<bool> tryAutoLogin() = 0;
    // The account's own id, when the server knows it.
    virtual QCoro::Task<std::optional<QString>> backendUserId() = 0;
    virtual QCoro::Task<void> signOut() = 0;
    // The stored profile maps; none when absent or damaged. They never throw.
    [[nodiscard]] virtual std::optional<Json> profileInfo() const = 0;
    [[nodiscard]] virtual std::optional<Json> userData() const = 0;
};

// The modeling queue's say in leaving a project, signing out and quitting.
class QueueGate
{
public:
    virtual ~QueueGate() = default;
    // Each answers true when the user may go on.
    virtual QCoro::Task<bool> confirmLeaveProject() = 0;
    virtual QCoro::Task<bool> confirmSignOut() = 0;
    virtual std::optional<QuitQueueView> quitQueueState() = 0;
    virtual QCoro::Task<void> stopQueueForQuit() = 0;
};

// The cloud side of the account: the user's page and the caches the menu clears.
class CloudActions
{
public:
    virtual ~CloudActions() = default;
    // The signed-in user's page (the app bar's profile button).
    virtual void showMyPage() = 0;
    // Each answers whether it counts as cleared: the download map when a stored map was removed,
    // the thumbnails when a thumbnail controller was there to empty (whatever it held).
    virtual bool clearCloudDownloadCache() = 0;
    virtual bool clearCloudThumbnails() = 0;
};

// Update checks, announcements and the onboarding survey.
class UpdateActions
{
public:
    virtual ~UpdateActions() = default;
    // The update check the user asked for.
    virtual void checkUpdateByUser() = 0;
    // Shows the last announcement again.
    virtual void showLastNotification() = 0;
    // The main screen's first frame: the automatic update check and announcement, side by side.
    virtual void startMainScreenChecks() = 0;
    // Answered (true), not answered (false), or could not be checked (none).
    virtual QCoro::Task<std::optional<bool>> checkSurveyStatus() = 0;
};

// What the studio itself does from its menus and windows.
class StudioActions
{
public:
    virtual ~StudioActions() = default;
    // Imports into the library of the main screen; nothing happens while none is open.
    virtual void importProject() = 0;
    // True when the web view's cache was cleared.
    virtual QCoro::Task<bool> clearWebCache() = 0;
    // The quit routine; answers false when the studio stays open.
    virtual QCoro::Task<bool> quitApp() = 0;
    // Ends the studio without asking (a forced update), after the same queue stop as a quit.
    virtual QCoro::Task<void> forceQuit() = 0;
};

} // namespace zorv
