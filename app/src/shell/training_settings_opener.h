#pragma once

#include "training/setting_catalog.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

class QQuickItem;

namespace zorv {

class ProjectController;
class TrainingSettingsDialogController;

// The one way into the training settings dialog. The work screen's alignment and training
// buttons call `open("align")` or `open("modeling")`; the opener builds the dialog for the
// project open in the session and shows it over the window. UI thread only.
class TrainingSettingsOpener : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static TrainingSettingsOpener &instance();
    static TrainingSettingsOpener *create(QQmlEngine *, QJSEngine *);

    // False when no project is open, its schema or presets cannot be loaded, a dialog is already
    // open, or there is no window to show it in.
    Q_INVOKABLE bool open(const QString &group);

    // The controller for `project`, without a screen (the screen takes it as `controller`).
    // nullptr when the schema or presets cannot be loaded. The caller owns it.
    [[nodiscard]] static TrainingSettingsDialogController *makeController(ProjectController &project, SettingGroup group);

    // The dialog shown now, or nullptr.
    [[nodiscard]] TrainingSettingsDialogController *current() const { return _current; }

private:
    TrainingSettingsOpener() = default;
    QPointer<TrainingSettingsDialogController> _current;
};

} // namespace zorv
