#pragma once

#include "analytics/analytics.h"
#include "core/app_exit.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zorv {

// The shell's ties to services that live in other parts of the studio. Start-up fills in a hook
// when the service behind it exists; a shell action whose hook is empty is not offered (its menu
// item is disabled) instead of pretending to work. Registered in the container.
struct ShellHooks {
    // Analytics: a Google Analytics event and an Amplitude event by name. Fire and forget.
    std::function<void(const QString &)> gaEvent;
    std::function<void(const QString &)> amplitudeEvent;
    // The same events with parameters (GA4 "params", Amplitude event properties).
    std::function<void(const QString &, const QVariantMap &)> gaEventWithParams;
    std::function<void(const QString &, const QVariantMap &)> amplitudeEventWithProperties;

    // Project library.
    std::function<void()> importProject;
    // Modeling queue questions; each answers true when the user may go on.
    std::function<QCoro::Task<bool>()> confirmLeaveProject;
    std::function<QCoro::Task<bool>()> confirmSignOut;
    // Account.
    std::function<QCoro::Task<void>()> signOut;
    // The signed-in user's page (the app bar's profile button).
    std::function<void()> showMyPage;
    // Announcements: shows the last one again.
    std::function<void()> showLastNotification;
    // Update check started by the user.
    std::function<void()> checkUpdateByUser;
    // The main screen's first frame: the automatic update check and announcement, side by side.
    std::function<void()> startMainScreenChecks;
    // Cloud caches, each answering whether it counts as cleared: the download map when a stored
    // map was removed, the thumbnails when a thumbnail controller was there to empty (whatever it
    // held), the web cache when the clear completed.
    std::function<bool()> clearCloudDownloadCache;
    std::function<bool()> clearCloudThumbnails;
    std::function<QCoro::Task<bool>()> clearWebCache;
    // The quit routine; answers false when the studio stays open.
    std::function<QCoro::Task<bool>()> quitApp;
    // Ends the studio without asking (a forced update), after the same queue stop as a quit.
    std::function<QCoro::Task<void>()> forceQuit;
    // The modeling queue's part in quitting; both empty while the studio has no queue.
    std::function<std::optional<QuitQueueView>()> quitQueueState;
    std::function<QCoro::Task<void>()> stopQueueForQuit;

    // Start route. Engine: installed and at least the minimum version; basic tools present.
    std::function<QCoro::Task<bool>()> isInstallationCompleted;
    std::function<QCoro::Task<bool>()> isGsplatEngineInstalled;
    // Session restore: true when a saved session is valid.
    std::function<QCoro::Task<bool>()> tryAutoLogin;
    // The signed-in account's own id, when the server knows it.
    std::function<QCoro::Task<std::optional<QString>>()> backendUserId;
    std::function<void(const QString &)> setAnalyticsUserId;
    // Onboarding survey: answered (true), not answered (false), or could not be checked (none).
    std::function<QCoro::Task<std::optional<bool>>()> checkSurveyStatus;
    // The shell's own screens record their views here; start-up points it at the navigator.
    std::function<void(const QString &)> trackScreenView;

    void ga(const QString &name, const QVariantMap &params = {}) const
    {
        if (!params.isEmpty() && gaEventWithParams)
            gaEventWithParams(name, params);
        else if (gaEvent)
            gaEvent(name);
    }
    void amplitude(const QString &name, const QVariantMap &properties = {}) const
    {
        if (!properties.isEmpty() && amplitudeEventWithProperties)
            amplitudeEventWithProperties(name, properties);
        else if (amplitudeEvent)
            amplitudeEvent(name);
    }

    // The sink handed to feature controllers: the analytics hooks as they are now, copied.
    [[nodiscard]] Analytics analytics() const
    {
        ShellHooks events;
        events.gaEvent = gaEvent;
        events.gaEventWithParams = gaEventWithParams;
        events.amplitudeEvent = amplitudeEvent;
        events.amplitudeEventWithProperties = amplitudeEventWithProperties;
        Analytics sink;
        sink.gaEvent = [events](const QString &name, const QVariantMap &params) { events.ga(name, params); };
        sink.amplitudeEvent = [events](const QString &name, const QVariantMap &properties) {
            events.amplitude(name, properties);
        };
        return sink;
    }
};

} // namespace zorv
