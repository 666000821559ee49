#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QUrl>

#include <functional>

namespace zorv {

class HomeFeedController;
class MainAppBarController;
class AccountSession;
class CloudActions;
class Navigator;
class ServiceContainer;
class ShellAnalytics;
class UpdateActions;
class WindowCloseGuard;

// What the main screen's controller uses; each may be null (its part is then left out: no events,
// no checks, an inert profile button).
struct MainHomeServices {
    ShellAnalytics *analytics = nullptr;
    UpdateActions *updates = nullptr;
    CloudActions *cloud = nullptr;
    // Whose profile the app bar shows.
    AccountSession *account = nullptr;
    // Records the screen's view.
    Navigator *navigator = nullptr;
    // Turned to preventing close once the screen has started.
    WindowCloseGuard *closeGuard = nullptr;
};

// The main screen's controller: which tab shows (0 home, anything else my projects; the rail sets
// only 0 and 1) and the rail's actions with their analytics events and log lines. Registered in
// the container while the main screen is open; other screens switch the tab through `to()`.
class MainHomeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the main screen")
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged FINAL)

public:
    // Opens an address in the system browser; false when nothing could open it.
    using UrlOpener = std::function<bool(const QUrl &)>;

    explicit MainHomeController(MainHomeServices services, UrlOpener opener = {}, QObject *parent = nullptr);


    [[nodiscard]] int tabIndex() const { return _tabIndex; }
    void setTabIndex(int index);

    // The screen has started: screen view, "main_screen_open" and close prevention from now on.
    Q_INVOKABLE void screenStarted();
    // Events and log line of "create new project"; the screen opens the dialog itself.
    Q_INVOKABLE void createNewProjectPressed();
    Q_INVOKABLE void openProductSite();
    // The cloud web application's project list in the browser; a failure is only logged.
    Q_INVOKABLE bool openCloudFromRail();
    // "discord", "linkedin", "youtube" or "documentation": both events, then the page. False for
    // another name or when the page could not be opened.
    Q_INVOKABLE bool openRailLink(const QString &name);

    // A new app bar for the main screen, owned by `owner` (the screen). Its profile button opens
    // the user's page when the studio has one.
    Q_INVOKABLE zorv::MainAppBarController *createAppBar(QObject *owner);

    // The home tab's data, made and started on first use and kept for the run.
    Q_INVOKABLE zorv::HomeFeedController *homeFeed() const;

    // The setting that holds a rail link's address; empty for an unknown name.
    [[nodiscard]] static QString linkSettingKey(const QString &name);

signals:
    void tabIndexChanged();

private:
    void ga(const QString &name) const;
    void amplitude(const QString &name) const;

    MainHomeServices _services;
    UrlOpener _open;
    int _tabIndex = 0;
};

} // namespace zorv
