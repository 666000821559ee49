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

public:
    explicit PlatformMenuController(QObject *parent = nullptr);

    [[nodiscard]] static PlatformMenuController *to();

    [[nodiscard]] bool isExitEnabled() const { return _exitEnabled; }
    [[nodiscard]] bool isProjectOpen() const { return _projectOpen; }
    Q_INVOKABLE void setProjectOpen(bool open);

    // The menu model (buildAppMenus) as QML draws it: [{ "title", "items": [{ "id", "title",
    // "enabled" }] }], File then Help.
    [[nodiscard]] QVariantList menus() const { return _menus; }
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
    // The root view shows the About dialog / a short message.
    void aboutRequested(const QVariantMap &info);
    void transientMessage(const QString &text, int milliseconds);

private:
    bool _exitEnabled = true;
    bool _projectOpen = false;
    QList<AppMenuItem> _model;
    QVariantList _menus;
};

} // namespace zorv
