#pragma once

#include "core/qml_service.h"
#include "shell/app_menu.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

namespace zorv {

// The File and Help menus above every page. One controller serves the whole run (the root view
// registers it). The menus are rebuilt whenever a flag or the language changes; QML draws them
// from `menus` and runs an entry with trigger(). The actions are AppMenuActions.
class PlatformMenuController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    ZORV_QML_SERVICE(PlatformMenuController)
    Q_PROPERTY(bool isExitEnabled READ isExitEnabled NOTIFY flagsChanged FINAL)
    Q_PROPERTY(bool isProjectOpen READ isProjectOpen NOTIFY flagsChanged FINAL)
    Q_PROPERTY(QVariantList menus READ menus NOTIFY menusChanged FINAL)
    // Entry id -> whether it can run now; kept apart from `menus` so that a change of state
    // re-evaluates the entries without rebuilding the menus.
    Q_PROPERTY(QVariantMap enabledItems READ enabledItems NOTIFY enabledItemsChanged FINAL)

public:
    // No default: Qt 6.4 makes a QML singleton with a default constructor itself rather than
    // asking `create`, and the menus QML draws would then be another instance than the one the
    // shell's hooks (project open, sign-in) update.
    explicit PlatformMenuController(QObject *parent);


    [[nodiscard]] bool isExitEnabled() const { return _exitEnabled; }
    [[nodiscard]] bool isProjectOpen() const { return _projectOpen; }
    Q_INVOKABLE void setProjectOpen(bool open);

    // The menu model (buildAppMenus) as QML draws it: [{ "title", "items": [{ "id", "title",
    // "enabled" }] }], File then Help. `menusChanged` is emitted when titles or entries change;
    // a change of state alone is announced by `enabledItemsChanged`, so open menus stay.
    [[nodiscard]] QVariantList menus() const { return _menus; }
    [[nodiscard]] QVariantMap enabledItems() const { return _enabledItems; }
    // Reads again which entries can run: the hooks behind them (sign-out, a project) come and go
    // without telling the menu. The menu bar calls it before a menu shows.
    Q_INVOKABLE void refreshStates();
    // Runs the action of the entry with this id when it is enabled; answers whether it ran.
    Q_INVOKABLE bool trigger(const QString &id);

    // Facts for the About dialog: version, build, buildDate (may be empty), contactEmail.
    Q_INVOKABLE QVariantMap aboutInfo() const;
    Q_INVOKABLE void showAboutDialog();
    // Builds the menus again: an entry is offered only when the shell hook behind it exists, and
    // start-up installs those hooks after the menu bar is first drawn.
    void rebuild();

signals:
    void flagsChanged();
    void menusChanged();
    void enabledItemsChanged();
    // The root view shows the About dialog / a short message.
    void aboutRequested(const QVariantMap &info);
    void transientMessage(const QString &text, int milliseconds);

private:
    void updateStates();

    bool _exitEnabled = true;
    bool _projectOpen = false;
    QList<AppMenuItem> _model;
    QVariantList _menus;
    QVariantMap _enabledItems;
};

} // namespace zorv
