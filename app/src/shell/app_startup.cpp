#include "shell/app_startup.h"

#include "core/platform_paths.h"

#include "engine/installation_manager.h"
#include "engine/runtime_version_service.h"
#include "projects/log_file_manager.h"
#include "masks/sam_install_service.h"
#include "masks/sam_runtime_service.h"
#include "shell/process_services.h"
#include "modeling/engine_progress_parser.h"
#include "projects/main_my_project_controller.h"
#include "projects/project_dialog_util.h"

#include <zorv/host_api.h>

#include "shell/account_services.h"
#include "analytics/analytics_service.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"

#include "shell/app_lifecycle.h"
#include "account/auth_service.h"
#include "settings/engine_gpu_service.h"
#include "settings/training_gpu_setting.h"
#include "settings/panel_settings_service.h"
#include "system/system_stats_service.h"
#include "core/locale_helper.h"
#include "core/translations.h"
#include "shell/modeling_wiring.h"
#include "shell/shell_services.h"
#include "home/update_check.h"
#include "shell/updates_wiring.h"
#include "core/log_manager.h"
#include "shell/platform_menu_controller.h"
#include "settings/settings_service.h"
#include "settings/studio_language.h"
#include "core/app_exit.h"
#include "core/service_container.h"
#include "core/navigator.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQuickWebEngineProfile>
#include <QQuickWindow>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <exception>

namespace zorv {

void StartupSequence::add(QString name, std::function<QCoro::Task<void>()> run, bool awaited)
{
    _steps.push_back({std::move(name), awaited, std::move(run)});
}

void StartupSequence::addPlain(QString name, std::function<void()> run)
{
    _steps.push_back({std::move(name), true, [run = std::move(run)]() -> QCoro::Task<void> {
                          run();
                          co_return;
                      }});
}

QStringList StartupSequence::names() const
{
    QStringList out;
    for (const StartupStep &step : _steps)
        out.append(step.name);
    return out;
}

namespace {

// Where start-up spends its time, step by step: off unless asked for with
// QT_LOGGING_RULES="studio.shell.startup.debug=true".
Q_LOGGING_CATEGORY(lcStartupSteps, "studio.shell.startup", QtInfoMsg)

// Started but not awaited; failures are logged.
QCoro::Task<void> runDetached(StartupStep step)
{
    try {
        co_await step.run();
    } catch (const std::exception &e) {
        LogManager::instance().error(QStringLiteral("[Startup] %1 failed: %2").arg(step.name, QString::fromUtf8(e.what())));
    }
}

} // namespace

QCoro::Task<void> StartupSequence::run() const
{
    for (const StartupStep &step : _steps) {
        if (!step.awaited) {
            QCoro::connect(runDetached(step), QCoreApplication::instance(), [] {});
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        try {
            co_await step.run();
        } catch (const std::exception &e) {
            LogManager::instance().error(QStringLiteral("[Startup] %1 failed: %2").arg(step.name, QString::fromUtf8(e.what())));
        }
        qCDebug(lcStartupSteps).noquote() << "start-up step" << step.name << clock.elapsed() << "ms";
    }
}

FirstScreenWatch::FirstScreenWatch(Navigator *navigator, std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                                   QObject *parent)
    : QObject(parent)
    , _navigator(navigator)
    , _quiet(new QTimer(this))
    , _limit(new QTimer(this))
{
    _quiet->setSingleShot(true);
    _quiet->setInterval(quiet);
    _limit->setSingleShot(true);
    _limit->setInterval(limit);
    connect(_quiet, &QTimer::timeout, this, &FirstScreenWatch::settle);
    connect(_limit, &QTimer::timeout, this, &FirstScreenWatch::settle);
    // Direct: the work must be done before the view makes the page asked for.
    if (navigator)
        connect(navigator, &Navigator::stackRequest, this, &FirstScreenWatch::pageRequested, Qt::DirectConnection);
}

void FirstScreenWatch::whenSettled(std::function<void()> work)
{
    if (_work || _settled)
        return;
    _work = std::move(work);
}

void FirstScreenWatch::frameSwapped()
{
    if (_firstScreen && !_settled)
        _quiet->start();
}

void FirstScreenWatch::pageRequested()
{
    if (_settled)
        return;
    if (_firstScreen) {
        // The user goes on before the first screen settled: the next page may hold a web view.
        settle();
        return;
    }
    if (!_navigator || _navigator->currentRoute() == QLatin1String("/"))
        return;
    _firstScreen = true;
    _quiet->start();
    _limit->start();
}

void FirstScreenWatch::settle()
{
    if (_settled)
        return;
    _settled = true;
    _quiet->stop();
    _limit->stop();
    if (auto work = std::exchange(_work, {}))
        work();
}

void startWebViewProfile(QQuickWindow *window)
{
    // One profile with its own storage folder serves the viewer, the live viewer and the cloud
    // page. A folder that cannot be made leaves the profile's default folder. The platform's
    // local data folder: %LOCALAPPDATA% on Windows, the XDG data home here (never a
    // Windows-named folder inside the home folder).
    const QString folder = webViewDataFolder(PlatformPaths::localAppData(), PlatformPaths::userProfile());
    auto *profile = QQuickWebEngineProfile::defaultProfile();
    if (QDir().mkpath(folder)) {
        profile->setPersistentStoragePath(folder);
        profile->setCachePath(QDir(folder).filePath(QStringLiteral("Cache")));
    }
    // The profile's start forks this process for the web engine's helper processes (on Linux),
    // which leaves every page of it write-protected until it is written again: the next frame
    // pays a fault for each page it writes (the window's whole back buffer, the renderer's
    // memory), some ten milliseconds of the UI thread waiting on it. Drawn now, that frame comes
    // while nobody waits, instead of with the user's first click.
    if (window)
        window->update();
}

QString webViewDataFolder(const QString &localAppData, const QString &userProfile)
{
    QString base = localAppData;
    if (base.isEmpty())
        base = QDir(userProfile).filePath(QStringLiteral("AppData/Local"));
    return QDir(base).filePath(QStringLiteral("DavaRezuva/WebView2"));
}

namespace {

QCoro::Task<void> signalled(std::function<void()> action)
{
    action();
    co_return;
}

// Analytics and the account session as the lifecycle observer's reactions.
class StudioLifecycleReactions : public AppLifecycleReactions
{
public:
    explicit StudioLifecycleReactions(ServiceContainer &services)
        : _services(services)
    {
    }
    void trackAppOpen() override
    {
        QCoro::connect(AnalyticsService::trackAppOpen(), QCoreApplication::instance(), [](bool) {});
    }
    QCoro::Task<void> appResumed() override
    {
        if (auto *auth = _services.find<AuthService>())
            return auth->onAppResumed();
        return signalled([] {});
    }
    void endSession() override
    {
        QCoro::connect(AnalyticsService::endSession(), QCoreApplication::instance(), [] {});
    }

private:
    ServiceContainer &_services;
};

} // namespace

QCoro::Task<bool> showSessionExpiredDialog()
{
    bool pressed = false;
    const QString title = QStringLiteral("session_expired_title");
    const QString content = QStringLiteral("session_expired_message");
    std::function<void()> onPressed = [&pressed] { pressed = true; };
    QCoro::Task<> shown = DialogUtil::showAlertDialog(studioDialogHost().overlayContext(), title, content,
                                                      std::move(onPressed));
    co_await std::move(shown);
    co_return pressed;
}

namespace {

// Each takes its host by value: the coroutine's frame keeps it for as long as the quit runs.
QCoro::Task<bool> runQuit(StudioQuitHost host)
{
    QuitRoutine routine(host);
    auto quitting = routine.quitApp();
    const bool quit = co_await std::move(quitting);
    co_return quit;
}

QCoro::Task<void> runForceQuit(StudioQuitHost host)
{
    auto quitting = forceQuitStudio(host);
    co_await std::move(quitting);
}

// The engine as installed on this machine.
class InstalledEngine : public EngineStatus
{
public:
    QCoro::Task<bool> isInstallationCompleted() override { co_return InstallationManager::isInstallationCompleted(); }
    QCoro::Task<bool> isGsplatEngineInstalled() override { co_return InstallationManager::isGsplatEngineInstalled(); }
};

// The studio's own actions. The queue and analytics are looked up when a quit starts: both are
// registered after this, and a quit may come before either exists.
class StudioShellActions : public StudioActions
{
public:
    explicit StudioShellActions(ServiceContainer &services)
        : _services(services)
    {
    }

    void importProject() override
    {
        auto *library = _services.find<MainMyProjectController>();
        QCoro::connect(ProjectDialogUtil::importProject(nullptr, library), QCoreApplication::instance(), [](bool) {});
    }

    QCoro::Task<bool> clearWebCache() override
    {
        QQuickWebEngineProfile::defaultProfile()->clearHttpCache();
        co_return true;
    }

    QCoro::Task<bool> quitApp() override { return runQuit(quitHost()); }
    QCoro::Task<void> forceQuit() override { return runForceQuit(quitHost()); }

private:
    [[nodiscard]] StudioQuitHost quitHost() const
    {
        return StudioQuitHost(_services.find<QueueGate>(), _services.find<ShellAnalytics>());
    }

    ServiceContainer &_services;
};

} // namespace

std::optional<QuitQueueView> StudioQuitHost::queue()
{
    return _queue ? _queue->quitQueueState() : std::nullopt;
}

QCoro::Task<void> StudioQuitHost::stopQueueForQuit()
{
    if (!_queue)
        co_return;
    auto stopping = _queue->stopQueueForQuit();
    co_await std::move(stopping);
}

QCoro::Task<bool> StudioQuitHost::confirmQuit(QString title, QString content, QString cancel, QString confirm)
{
    // Without a view to show it in the studio stays open.
    QPointer<QQuickItem> context = studioDialogHost().overlayContext();
    if (!context || !context->window())
        co_return false;
    const bool confirmed = co_await DialogUtil::showConfirmDialog(context, title, content, cancel, confirm);
    co_return confirmed;
}

void StudioQuitHost::sendEvent(const QString &name)
{
    if (!_analytics)
        return;
    _analytics->ga(name);
    _analytics->amplitude(name);
}

void StudioQuitHost::exit()
{
    // The quit ends the process at once; the segmentation server is a child of ours that would
    // otherwise live on holding its memory.
    studioSamRuntime().stopBlocking();
    exitApp();
}

namespace {

// A first screen has settled once the window drew nothing for this long (a text cursor blinks
// every half second), or this long after it was asked for at the latest.
constexpr std::chrono::milliseconds kFirstScreenQuiet{250};
constexpr std::chrono::milliseconds kFirstScreenLimit{3000};

} // namespace

StartupActions studioStartupActions(Host *host)
{
    auto &services = ServiceContainer::instance();
    StartupActions actions;

    actions.openLog = [] {
        LogManager::instance().initialize();
        // The workspace's job log moves the processing steps with the modeling progress parser.
        ModelingProgressParser::installWorkspaceParser();
        // The job log's header names the installed segmentation runtime.
        RuntimeVersions::setMaskRuntimeProbe(&SamInstallService::installedVersion);
        LogFileManager::useVersionHeader([] { return studioRuntimeVersions().describe(); });
    };
    actions.loadSettings = [&services] {
        auto *settings = services.emplace<SettingsService>();
        settings->load();
        EngineGpuService::useSettings(settings);
        TrainingGpuSetting::useCommands(&studioCommands());
        studioSamRuntime().setSettings(settings);
        // The first thing that reads the locale, before any thread of the studio starts.
        studioLanguage().start(settings->initializeLanguage());
    };
    actions.initializeAnalytics = [&services] {
        return signalled([&services] { configureAnalytics(services.find<SettingsService>()); });
    };
    actions.lookUpLocation = [&services] {
        return signalled([&services] { startLocationLookup(services, services.find<SettingsService>()); });
    };
    actions.registerRepositories = [&services] { registerRepositories(services, services.find<SettingsService>()); };
    actions.registerAuthService = [&services] {
        // Registered before the session so that it outlives it.
        auto *ui = services.emplace<NavigatorSessionUi>();
        ui->setDialogPresenter(showSessionExpiredDialog);
        registerAuthService(services, services.find<SettingsService>(), ui);
    };
    actions.registerPanelSettings = [&services] {
        return signalled([&services] {
            auto panel = std::make_unique<PanelSettingsService>();
            panel->init();
            services.put<PanelSettingsService>(std::move(panel));
        });
    };
    actions.registerSystemStats = [&services, host] {
        return signalled([&services, host] {
            auto stats = std::make_unique<SystemStatsService>(host);
            stats->init();
            services.put<SystemStatsService>(std::move(stats));
        });
    };
    actions.registerModelingQueue = [&services] { return registerModelingQueue(services); };
    actions.initializeWebView = [host] {
        return signalled([host] { startWebViewProfile(host ? host->window() : nullptr); });
    };
    actions.registerShellServices = [&services] {
        services.put<EngineStatus>(std::make_unique<InstalledEngine>());
        services.put<StudioActions>(std::make_unique<StudioShellActions>(services));
        registerUpdateActions(services);
    };
    actions.watchWindow = [&services, host] {
        // Closing before the main screen has started simply closes the window (only "exit_app"
        // is sent); from then on the main screen turns prevention on and every close request
        // goes through the quit routine.
        auto *guard = services.emplace<WindowCloseGuard>(host ? static_cast<QWindow *>(host->window()) : nullptr);
        guard->setOnCloseRequested([&services] {
            if (auto *analytics = services.find<ShellAnalytics>())
                analytics->ga(QStringLiteral("exit_app"));
            if (auto *studio = services.find<StudioActions>())
                QCoro::connect(studio->quitApp(), QCoreApplication::instance(), [](bool) {});
        });

        auto *observer = services.emplace<AppLifecycleObserver>(std::make_shared<StudioLifecycleReactions>(services));
        observer->watch(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    };
    actions.registerMenu = [&services] {
        if (!services.contains<PlatformMenuController>())
            services.emplace<PlatformMenuController>(nullptr);
    };
    actions.refreshMenu = [&services] {
        if (auto *menu = services.find<PlatformMenuController>())
            menu->rebuild();
    };
    actions.afterFirstFrame = [host](std::function<void()> work) {
        QQuickWindow *window = host ? host->window() : nullptr;
        if (!window)
            return;
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window,
                                       [connection, window, work = std::move(work)] {
                                           QObject::disconnect(*connection);
                                           // On the next turn of the event loop: whatever else
                                           // waits for this frame (the window's own watchers,
                                           // input that came meanwhile) goes before this work.
                                           QTimer::singleShot(0, window, work);
                                       });
    };
    // Made now, before the root view follows the navigator: it hears each page request first.
    auto *firstScreen = services.emplace<FirstScreenWatch>(services.find<Navigator>(), kFirstScreenQuiet, kFirstScreenLimit);
    if (QQuickWindow *window = host ? host->window() : nullptr)
        QObject::connect(window, &QQuickWindow::frameSwapped, firstScreen, &FirstScreenWatch::frameSwapped);
    actions.afterFirstScreen = [firstScreen = QPointer<FirstScreenWatch>(firstScreen)](std::function<void()> work) {
        if (firstScreen)
            firstScreen->whenSettled(std::move(work));
    };
    actions.startSessionAfterFirstFrame = [afterFirstFrame = actions.afterFirstFrame] {
        afterFirstFrame([] { QCoro::connect(AnalyticsService::startSession(), QCoreApplication::instance(), [] {}); });
    };
    return actions;
}

namespace {

// Ends at the window's next frame, or after `limit` when none comes.
QCoro::Task<void> untilNextFrame(std::function<void(std::function<void()> work)> afterFrame, std::chrono::milliseconds limit)
{
    QTimer gate;
    gate.setSingleShot(true);
    gate.start(limit);
    QPointer<QTimer> open(&gate);
    afterFrame([open] {
        if (open && open->isActive())
            open->start(0);
    });
    co_await qCoro(gate).waitForTimeout();
}

} // namespace

StartupSequence buildStudioStartup(StartupActions a)
{
    StartupSequence sequence;
    const auto plain = [&sequence](const char *name, const std::function<void()> &run) {
        if (run)
            sequence.addPlain(QString::fromLatin1(name), run);
    };
    const auto task = [&sequence](const char *name, const std::function<QCoro::Task<void>()> &run, bool awaited) {
        if (run)
            sequence.add(QString::fromLatin1(name), run, awaited);
    };
    plain("log", a.openLog);
    plain("settings", a.loadSettings);
    // They look the services they use up when called; the menu's entries are enabled by them, so
    // they are in place before the menu is first built.
    plain("shell services", a.registerShellServices);
    plain("menu", a.registerMenu);
    plain("root view", a.showRootView);
    if (a.showRootView && a.afterFirstFrame) {
        // The frame is drawn while the event loop runs: the steps below would hold it back.
        sequence.add(QStringLiteral("first frame"), [after = a.afterFirstFrame, limit = a.firstFrameLimit] {
            return untilNextFrame(after, limit);
        });
    }
    plain("root content", a.buildRootContent);
    task("analytics", a.initializeAnalytics, /*awaited=*/true);
    task("location lookup", a.lookUpLocation, /*awaited=*/false);
    plain("repositories", a.registerRepositories);
    plain("account session", a.registerAuthService);
    task("panel settings", a.registerPanelSettings, /*awaited=*/true);
    task("system statistics", a.registerSystemStats, /*awaited=*/true);
    task("modeling queue", a.registerModelingQueue, /*awaited=*/true);
    plain("window", a.watchWindow);
    plain("menu entries", a.refreshMenu);
    plain("start route", a.openStartRoute);
    plain("first-frame session", a.startSessionAfterFirstFrame);
    if (a.initializeWebView && a.afterFirstScreen) {
        // Once the first screen after the start route has settled: the profile's start (a quarter
        // of a second of the UI thread, and the web engine's processes) delays neither the splash
        // screen's hand-over nor that screen's first frames.
        sequence.addPlain(QStringLiteral("first-screen web view"), [after = a.afterFirstScreen, init = a.initializeWebView] {
            after([init] { QCoro::connect(init(), QCoreApplication::instance(), [] {}); });
        });
    }
    return sequence;
}

StartupSequence buildStudioStartup(Host *host)
{
    return buildStudioStartup(studioStartupActions(host));
}

} // namespace zorv
