/*
 * Stands in for seven of the shell's service interfaces with a single object, so that a test can
 * script each answer and watch each request. An override passes the call to a std::function member
 * or returns a stored value; when the member is empty, a fixed fallback answers, mostly through
 * the private helpers at the end. A test either keeps a fake of its own and registers it unowned,
 * or lets the container build and own one. With the first way the fake has to outlive its
 * registrations or be unregistered before it goes. One object behind all the interfaces lets a
 * test record calls to different services in a single list and check their order.
 */
#pragma once

#include "core/service_container.h"
#include "shell/shell_services.h"

#include <functional>

namespace zorv::test {

// One stand-in for every service the shell uses. A behaviour left empty answers as a studio
// without it would: nothing sent, no saved session, nothing to clear, no question asked.
class FakeShell : public ShellAnalytics,
                  public EngineStatus,
                  public AccountSession,
                  public QueueGate,
                  public CloudActions,
                  public UpdateActions,
                  public StudioActions
{
public:
    // Analytics, recorded by name.
    std::function<void(const QString &)> gaEvent;
    std::function<void(const QString &)> amplitudeEvent;
    std::function<void(const QString &)> setAnalyticsUserId;

    // These members are read at the moment of each call, so a test may set or replace an answer
    // after the fake has been registered.
    std::function<QCoro::Task<bool>()> isInstallationCompletedAnswer;
    std::function<QCoro::Task<bool>()> isGsplatEngineInstalledAnswer;

    std::function<QCoro::Task<bool>()> tryAutoLoginAnswer;
    std::function<QCoro::Task<std::optional<QString>>()> backendUserIdAnswer;
    std::function<QCoro::Task<void>()> signOutAction;
    std::optional<Json> storedProfileInfo;
    std::optional<Json> storedUserData;

    std::function<QCoro::Task<bool>()> confirmLeaveProjectAnswer;
    std::function<QCoro::Task<bool>()> confirmSignOutAnswer;
    std::function<std::optional<QuitQueueView>()> quitQueueStateAnswer;
    std::function<QCoro::Task<void>()> stopQueueForQuitAction;

    std::function<void()> showMyPageAction;
    std::function<bool()> clearCloudDownloadCacheAnswer;
    std::function<bool()> clearCloudThumbnailsAnswer;

    std::function<void()> checkUpdateByUserAction;
    std::function<void()> showLastNotificationAction;
    std::function<void()> startMainScreenChecksAction;
    std::function<QCoro::Task<std::optional<bool>>()> checkSurveyStatusAnswer;

    std::function<void()> importProjectAction;
    std::function<QCoro::Task<bool>()> clearWebCacheAnswer;
    std::function<QCoro::Task<bool>()> quitAppAnswer;
    std::function<QCoro::Task<void>()> forceQuitAction;

    // Registers this fake, not owned, as each of `Interfaces` in `services`.
    template <typename... Interfaces>
    void registerAs(ServiceContainer &services)
    {
        (services.putUnowned<Interfaces>(static_cast<Interfaces *>(this)), ...);
    }
    // The container keeps bare pointers to this object, so call unregisterAll() or clear the
    // container before a fake made on the stack goes out of scope.
    void registerAll(ServiceContainer &services)
    {
        registerAs<ShellAnalytics, EngineStatus, AccountSession, QueueGate, CloudActions, UpdateActions, StudioActions>(
            services);
    }
    // A fake owned by `services` and registered as each of `Interfaces`: it goes with the
    // container's clear(), after everything registered later (the screens that use it).
    template <typename... Interfaces>
    static FakeShell *installAs(ServiceContainer &services)
    {
        // The container owns the object through this FakeShell entry. The interface entries added
        // next are unowned, so the object is deleted once.
        auto *shell = services.emplace<FakeShell>();
        shell->registerAs<Interfaces...>(services);
        return shell;
    }
    static FakeShell *installAll(ServiceContainer &services)
    {
        return installAs<ShellAnalytics, EngineStatus, AccountSession, QueueGate, CloudActions, UpdateActions,
                         StudioActions>(services);
    }
    // Takes every registration of this fake out of `services` again.
    static void unregisterAll(ServiceContainer &services)
    {
        // Removal goes by interface type, not by object. The FakeShell entry that installAs()
        // makes is not in this list, so an installed fake stays alive in the container.
        services.remove<ShellAnalytics>();
        services.remove<EngineStatus>();
        services.remove<AccountSession>();
        services.remove<QueueGate>();
        services.remove<CloudActions>();
        services.remove<UpdateActions>();
        services.remove<StudioActions>();
    }

    // The parameters are dropped, so tests can check the names and order of events but not what
    // they carried.
    void ga(const QString &name, const QVariantMap &) override
    {
        // Calling an empty std::function throws std::bad_function_call, hence this check here and
        // in the helpers below.
        if (gaEvent)
            gaEvent(name);
    }
    void amplitude(const QString &name, const QVariantMap &) override
    {
        if (amplitudeEvent)
            amplitudeEvent(name);
    }
    void setUserId(const QString &id) override
    {
        if (setAnalyticsUserId)
            setAnalyticsUserId(id);
    }

    QCoro::Task<bool> isInstallationCompleted() override { return answer(isInstallationCompletedAnswer, false); }
    QCoro::Task<bool> isGsplatEngineInstalled() override { return answer(isGsplatEngineInstalledAnswer, false); }

    QCoro::Task<bool> tryAutoLogin() override { return answer(tryAutoLoginAnswer, false); }
    // The fallback is spelled out as std::optional<QString>() because answer() deduces T from both
    // arguments; std::nullopt would give a conflicting type.
    QCoro::Task<std::optional<QString>> backendUserId() override
    {
        return answer(backendUserIdAnswer, std::optional<QString>());
    }
    QCoro::Task<void> signOut() override { return act(signOutAction); }
    std::optional<Json> profileInfo() const override { return storedProfileInfo; }
    std::optional<Json> userData() const override { return storedUserData; }

    // Unlike the other yes-or-no answers, the two confirmations fall back to true, so leaving a
    // project or signing out goes ahead unless a test scripts a refusal.
    QCoro::Task<bool> confirmLeaveProject() override { return answer(confirmLeaveProjectAnswer, true); }
    QCoro::Task<bool> confirmSignOut() override { return answer(confirmSignOutAnswer, true); }
    std::optional<QuitQueueView> quitQueueState() override
    {
        return quitQueueStateAnswer ? quitQueueStateAnswer() : std::nullopt;
    }
    QCoro::Task<void> stopQueueForQuit() override { return act(stopQueueForQuitAction); }

    void showMyPage() override { run(showMyPageAction); }
    bool clearCloudDownloadCache() override { return clearCloudDownloadCacheAnswer && clearCloudDownloadCacheAnswer(); }
    bool clearCloudThumbnails() override { return clearCloudThumbnailsAnswer && clearCloudThumbnailsAnswer(); }

    void checkUpdateByUser() override { run(checkUpdateByUserAction); }
    void showLastNotification() override { run(showLastNotificationAction); }
    void startMainScreenChecks() override { run(startMainScreenChecksAction); }
    QCoro::Task<std::optional<bool>> checkSurveyStatus() override
    {
        return answer(checkSurveyStatusAnswer, std::optional<bool>());
    }

    void importProject() override { run(importProjectAction); }
    QCoro::Task<bool> clearWebCache() override { return answer(clearWebCacheAnswer, false); }
    // Falls back to false, meaning the application did not quit.
    QCoro::Task<bool> quitApp() override { return answer(quitAppAnswer, false); }
    QCoro::Task<void> forceQuit() override { return act(forceQuitAction); }

private:
    // Takes the value by copy or move, so it lives in the coroutine frame and not in the caller's.
    template <typename T>
    static QCoro::Task<T> settled(T value)
    {
        co_return value;
    }
    static QCoro::Task<void> done() { co_return; }

    template <typename T>
    static QCoro::Task<T> answer(const std::function<QCoro::Task<T>()> &given, T otherwise)
    {
        // This is a plain function, so the reference is used before it returns. If the script is
        // itself a coroutine lambda with captures, those live in the member: replacing the member
        // while the task is suspended would destroy them.
        return given ? given() : settled(std::move(otherwise));
    }
    static QCoro::Task<void> act(const std::function<QCoro::Task<void>()> &given) { return given ? given() : done(); }
    static void run(const std::function<void()> &given)
    {
        if (given)
            given();
    }
};

} // namespace zorv::test
