#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

namespace zorv {

class PlatformMenuController;

// One entry of the menu model. A top-level item with children is a menu and the children are its
// entries; an entry without an action is shown disabled.
struct AppMenuItem {
    QString id;     // the title's translation key; "help" for the help page's entry
    QString title;  // translated
    std::function<void()> action;
    QList<AppMenuItem> children;

    [[nodiscard]] bool enabled() const { return static_cast<bool>(action); }
};

// File then Help, titled in the current language. An entry gets its action only while it can run:
// "close project" while a project is open, the others while the studio has the service behind them.
[[nodiscard]] QList<AppMenuItem> buildAppMenus(PlatformMenuController *controller);

// The QML form of the menus: [{ "title", "items": [{ "id", "title", "enabled" }] }].
[[nodiscard]] QVariantList toVariantList(const QList<AppMenuItem> &menus);

// The actions behind the menu entries. Each sends its events and writes its log line, in that
// order, before it acts; the ones that ask first send nothing until the user agreed.
class AppMenuActions
{
public:
    // Leaves the open project after the queue agreed; false when it did not (or nothing is open).
    static QCoro::Task<bool> closeProject(PlatformMenuController *controller);
    static void showNotification();
    static void openSettings();
    // The number of stores cleared (0 to 3); `controller` shows the count as a short message.
    static QCoro::Task<int> clearCloudCache(PlatformMenuController *controller);
    // Signs out after the queue agreed and replaces the page by the login; false when it did not.
    static QCoro::Task<bool> logout();
    static void exitApp();
    static void showAboutDialog(PlatformMenuController *controller);
    static void checkUpdate();
    static void bugReport();
    static void manageLog();
    static void openHelp();
};

} // namespace zorv
