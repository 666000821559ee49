#pragma once

#include "core/app_exit.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>

#include <functional>
#include <vector>

class QQuickWindow;

namespace zorv {

// The application's start-up, one named step after another. An awaited step finishes before the
// next starts; the others are started and left running beside the chain.
struct StartupStep {
    QString name;
    bool awaited = true;
    std::function<QCoro::Task<void>()> run;
};

class StartupSequence
{
public:
    void add(QString name, std::function<QCoro::Task<void>()> run, bool awaited = true);
    // A step that needs no waiting of its own (plain registrations).
    void addPlain(QString name, std::function<void()> run);

    [[nodiscard]] QStringList names() const;
    [[nodiscard]] const std::vector<StartupStep> &steps() const { return _steps; }

    // Runs every step in order. A step that throws is logged and the chain goes on: one failed
    // service must not keep the window from opening.
    QCoro::Task<void> run() const;

private:
    std::vector<StartupStep> _steps;
};

class Host;
class Navigator;
class QueueGate;

// Waits for the first screen after the start route ("/"): `whenSettled`'s work runs once the
// window has drawn no frame for `quiet` after that screen was asked for (`limit` at the latest:
// a screen that never stops moving), or at once when the navigator asks for any later page,
// before the view makes it. It must be made before the root view follows the navigator, so that
// it hears each request first.
class FirstScreenWatch : public QObject
{
    Q_OBJECT

public:
    FirstScreenWatch(Navigator *navigator, std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                     QObject *parent = nullptr);

    // Only the first call's work is kept; it runs once.
    void whenSettled(std::function<void()> work);
    // The window drew a frame.
    void frameSwapped();

    [[nodiscard]] bool firstScreenAsked() const { return _firstScreen; }

private:
    void pageRequested();
    void settle();

    QPointer<Navigator> _navigator;
    QTimer *_quiet;
    QTimer *_limit;
    std::function<void()> _work;
    bool _firstScreen = false;
    bool _settled = false;
};
class ShellAnalytics;

// What each start-up step does. The studio's own actions come from `studioStartupActions`; tests
// hand recording fakes. An empty action leaves its step out.
struct StartupActions {
    std::function<void()> openLog;
    // Registers the settings, loads them over the defaults and sets the start locale.
    std::function<void()> loadSettings;
    std::function<QCoro::Task<void>()> initializeAnalytics;
    // Started beside the chain; analytics uploads wait for it instead.
    std::function<QCoro::Task<void>()> lookUpLocation;
    std::function<void()> registerRepositories;
    // The account session; its keep-alive runs beside the chain.
    std::function<void()> registerAuthService;
    std::function<QCoro::Task<void>()> registerPanelSettings;
    std::function<QCoro::Task<void>()> registerSystemStats;
    // The modeling queue (loaded from its file, held when jobs were restored) and its notifier.
    std::function<QCoro::Task<void>()> registerModelingQueue;
    // The web engine's profile: about a second of start-up, so it waits for the first screen.
    std::function<QCoro::Task<void>()> initializeWebView;
    // Registers what the shell's menus and screens use of the engine and of the studio itself.
    std::function<void()> registerShellServices;
    // Close requests, quitting and the application's lifecycle.
    std::function<void()> watchWindow;
    // Registers the menu controller; the root view binds to it, so it comes before the root view.
    std::function<void()> registerMenu;
    // Builds the menus again once the services their entries use are registered.
    std::function<void()> refreshMenu;
    // The window's root, shown as soon as the settings and the menu are there: its first frame is
    // the splash look alone.
    std::function<void()> showRootView;
    // Starts the root view (menu strip, page stack, dialogs) after the first frame; it is built
    // between frames, and navigation asked for meanwhile waits for its page stack.
    std::function<void()> buildRootContent;
    // The start route "/", opened once every service is registered.
    std::function<void()> openStartRoute;
    // Registers the analytics session's start for the end of the first frame.
    std::function<void()> startSessionAfterFirstFrame;
    // Runs `work` once, when the window has drawn its next frame.
    std::function<void(std::function<void()> work)> afterFirstFrame;
    // Runs `work` once the screen the start route hands over to has settled, or before the window
    // shows anything after that screen, whichever comes first.
    std::function<void(std::function<void()> work)> afterFirstScreen;
    // How long start-up waits for the root view's frame before it goes on without it (a window
    // that is never drawn, as one started minimised, must not hold the services back).
    std::chrono::milliseconds firstFrameLimit{1000};
};

// What the quit routine takes from the shell: the queue (when there is one), the events (when
// analytics are set up), the confirmation in the overlay context (none: the studio stays open) and
// the exit, which first stops the segmentation server. Neither pointer is owned; both may be null.
class StudioQuitHost : public QuitHost
{
public:
    StudioQuitHost(QueueGate *queue, ShellAnalytics *analytics)
        : _queue(queue)
        , _analytics(analytics)
    {
    }

    std::optional<QuitQueueView> queue() override;
    QCoro::Task<void> stopQueueForQuit() override;
    QCoro::Task<bool> confirmQuit(QString title, QString content, QString cancel, QString confirm) override;
    void sendEvent(const QString &name) override;
    void exit() override;

private:
    QueueGate *_queue;
    ShellAnalytics *_analytics;
};

// The account session's expiry alert, shown in the overlay context; true when its button closed it.
QCoro::Task<bool> showSessionExpiredDialog();

[[nodiscard]] StartupActions studioStartupActions(Host *host);

// The studio's sequence: session log; settings and start locale (the analytics keys and every
// remote address are settings, so they are read first); the menu and the window's root, then a wait
// for its first frame (bounded by `firstFrameLimit`), so that nothing below delays what the window
// shows first; the root view's content; analytics (awaited) and the location lookup (not awaited);
// repositories; account session; panel layout; statistics poll; modeling queue; shell services,
// window and the menu's entries; the start route; then, once the start route's frame is drawn,
// the analytics session; the web view's profile and folder once the first screen after the start
// route has settled (no web view can show before that).
StartupSequence buildStudioStartup(StartupActions actions);
StartupSequence buildStudioStartup(Host *host);

// Starts the web views' profile in the studio's web-view folder and has `window` (may be null)
// draw a frame right after, which takes the cost the start leaves on the next frame.
void startWebViewProfile(QQuickWindow *window);

// The web-view data folder: LOCALAPPDATA, else USERPROFILE + "AppData/Local" (empty text when
// neither is set), then "DavaRezuva/WebView2".
[[nodiscard]] QString webViewDataFolder(const QString &localAppData, const QString &userProfile);

} // namespace zorv
