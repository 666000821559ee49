#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>

namespace zorv {

class MainMyProjectController;

// The project library's dialog routines: the new-project and cloud-project dialogs, the import of
// an existing project folder, and the cloud path rules. A dialog opens in the window of `context`
// (nullptr: the overlay context) and works through the library's `controller`, which makes,
// registers and opens the project and shows the outcome.
//
// C++ calls the static routines; QML calls the singleton `ProjectDialogUtil` (`newProject`,
// `cloudProject`, `importFolder`).
class ProjectDialogUtil : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ProjectDialogUtil(QObject *parent = nullptr);

    // "cloud://" (case-sensitive) then the server's id.
    [[nodiscard]] static bool isCloudProjectPath(const QString &path);
    // The text after "cloud://" for a cloud path, else empty.
    [[nodiscard]] static QString extractCloudProjectId(const QString &path);

    // Show the dialog and return at once; it closes itself on success or when dismissed.
    static void showNewProjectDialog(QQuickItem *context, MainMyProjectController *controller);
    static void showCloudProjectDialog(QQuickItem *context, MainMyProjectController *controller);
    // Records the click, lets the user pick a project folder and imports it; false when the pick
    // was cancelled or the import did not go ahead. Completes when the import ends.
    static QCoro::Task<bool> importProject(QQuickItem *context, MainMyProjectController *controller);

    Q_INVOKABLE void newProject(QQuickItem *context, zorv::MainMyProjectController *controller);
    Q_INVOKABLE void cloudProject(QQuickItem *context, zorv::MainMyProjectController *controller);
    Q_INVOKABLE void importFolder(QQuickItem *context, zorv::MainMyProjectController *controller);
};

} // namespace zorv
