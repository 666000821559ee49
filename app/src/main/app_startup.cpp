/*
 * Builds the list of named start-up steps and runs it in insertion order. Building only stores
 * callables; their bodies execute when run() reaches them. The steps of buildStudioStartup share
 * state through the ServiceContainer singleton and the default web engine profile rather than
 * through arguments, so their order matters: the settings step puts in the SettingsService that
 * the account step looks up.
 */
#include "main/app_startup.h"

#include "manager/installation_manager.h"

#include <zorv/host_api.h>

#include "data/account_services.h"
#include "helpers/locale_helper.h"
#include "helpers/translations.h"
#include "main/shell_hooks.h"
#include "manager/log_manager.h"
#include "menu/platform_menu_controller.h"
#include "services/settings_service.h"
#include "util/app_exit.h"
#include "util/service_container.h"

#include <QCoreApplication>
#include <QDir>
#include <QQuickWebEngineProfile>
#include <QQuickWindow>

#include <exception>

namespace zorv {

void StartupSequence::add(QString name, std::function<QCoro::Task<void>()> run, bool awaited)
{
    _steps.push_back({std::move(name), awaited, std::move(run)});
}

void StartupSequence::addPlain(QString name, std::function<void()> run)
{
    // The plain function becomes a coroutine that finishes without suspending, so run() can await
    // both kinds of step alike. An exception from it is stored in the task and rethrown at the
    // co_await, where run() logs it.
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

// Started but not awaited; failures are logged.
QCoro::Task<void> runDetached(StartupStep step)
{
    // The step is a by-value parameter, so the coroutine keeps its own copy of the callable and
    // its captures while suspended. Failures are caught here because run() does not await this
    // task and its own try block would miss them.
    try {
        co_await step.run();
    } catch (const std::exception &e) {
        LogManager::instance().error(QStringLiteral("[Startup] %1 failed: %2").arg(step.name, QString::fromUtf8(e.what())));
    }
}

} // namespace

QCoro::Task<void> StartupSequence::run() const
{
    // The loop holds a reference into _steps across suspensions, so the sequence must stay alive
    // and unchanged until the task finishes.
    for (const StartupStep &step : _steps) {
        if (!step.awaited) {
            // QCoro tasks start eagerly: the step runs up to its first suspension before the loop
            // moves on.
            QCoro::connect(runDetached(step), QCoreApplication::instance(), [] {});
            continue;
        }
        try {
            co_await step.run();
        } catch (const std::exception &e) {
            LogManager::instance().error(QStringLiteral("[Startup] %1 failed: %2").arg(step.name, QString::fromUtf8(e.what())));
        }
    }
}

QString webViewDataFolder(const QString &localAppData, const QString &userProfile)
{
    QString base = localAppData;
    // For example, an empty first argument and "C:/Users/u" give the base
    // "C:/Users/u/AppData/Local".
    if (base.isEmpty())
        base = QDir(userProfile).filePath(QStringLiteral("AppData/Local"));
    return QDir(base).filePath(QStringLiteral("DavaRezuva/WebView2"));
}

StartupSequence buildStudioStartup(Host *host)
{
    StartupSequence sequence;
    auto &services = ServiceContainer::instance();

    // Comes first because failures of later steps are reported through LogManager.
    sequence.addPlain(QStringLiteral("log"), [] { LogManager::instance().initialize(); });
    sequence.addPlain(QStringLiteral("settings"), [&services] {
        auto *settings = services.emplace<SettingsService>();
        settings->load();
        const AppLocale locale = getLocaleFromCode(settings->initializeLanguage());
        Translations::instance().setLocale(locale.name());
    });
    sequence.addPlain(QStringLiteral("account"), [&services] {
        registerAccountServices(services, services.find<SettingsService>());
    });
    sequence.addPlain(QStringLiteral("web view"), [] {
        // One profile with its own storage folder serves the viewer, the live viewer and the
        // cloud page. A folder that cannot be made leaves the profile's default folder.
        const QString folder = webViewDataFolder(qEnvironmentVariable("LOCALAPPDATA"),
#ifdef Q_OS_WIN
                                                 qEnvironmentVariable("USERPROFILE")
#else
                                                 qEnvironmentVariable("HOME")
#endif
        );
        auto *profile = QQuickWebEngineProfile::defaultProfile();
        // mkpath also succeeds when the folder already exists, so later starts take this branch
        // too.
        if (QDir().mkpath(folder)) {
            profile->setPersistentStoragePath(folder);
            profile->setCachePath(QDir(folder).filePath(QStringLiteral("Cache")));
        }
    });
    sequence.addPlain(QStringLiteral("shell hooks"), [&services] {
        auto *hooks = services.find<ShellHooks>();
        // This step does not create ShellHooks; without one in the container the hooks stay unset
        // and the step ends normally.
        if (!hooks)
            return;
        hooks->isInstallationCompleted = []() -> QCoro::Task<bool> { co_return InstallationManager::isInstallationCompleted(); };
        hooks->isGsplatEngineInstalled = []() -> QCoro::Task<bool> { co_return InstallationManager::isGsplatEngineInstalled(); };
        hooks->clearWebCache = []() -> QCoro::Task<bool> {
            QQuickWebEngineProfile::defaultProfile()->clearHttpCache();
            co_return true;
        };
    });
    sequence.addPlain(QStringLiteral("window close"), [&services, host] {
        // Closing before the main screen has started simply closes the window; from then on the
        // main screen turns prevention on and every close request goes through the quit routine.
        auto *guard = services.emplace<WindowCloseGuard>(host ? static_cast<QWindow *>(host->window()) : nullptr);
        auto *hooks = services.find<ShellHooks>();
        if (hooks) {
            hooks->quitApp = []() -> QCoro::Task<bool> {
                QuitRoutine::Dependencies deps;
                co_return co_await QuitRoutine::quitApp(std::move(deps));
            };
        }
        guard->setOnCloseRequested([] {
            // Looked up at each close request instead of captured, so the handler keeps no pointer
            // to the hooks. The event is sent before the quit routine starts.
            auto *h = ServiceContainer::instance().find<ShellHooks>();
            if (!h)
                return;
            h->ga(QStringLiteral("exit_app"));
            if (h->quitApp)
                QCoro::connect(h->quitApp(), QCoreApplication::instance(), [](bool) {});
        });
    });
    sequence.addPlain(QStringLiteral("menu"), [&services] {
        // A controller registered earlier is kept.
        if (!services.contains<PlatformMenuController>())
            services.emplace<PlatformMenuController>();
    });
    return sequence;
}

} // namespace zorv
