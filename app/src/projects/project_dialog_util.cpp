/*
 * Opens the project library's QML dialogs and hands the work on to the library's controller. The
 * two form dialogs are shown and left to themselves, while the folder import waits for the
 * picker's answer and then for the controller's import. The invokable methods at the end forward
 * to the static routines, so QML and C++ callers take the same path.
 */
#include "projects/project_dialog_util.h"

#include "core/qml_screen.h"
#include "projects/main_my_project_controller.h"
#include "ui/dialog_util.h"

#include <QPointer>
#include <QUrl>

namespace zorv {

namespace {

const QString kCloudPrefix = QStringLiteral("cloud://");

// A form dialog lives until it closes.
void showForm(QQuickItem *context, MainMyProjectController *controller, QStringView file)
{
    if (!controller)
        return;
    QObject *dialog = DialogUtil::openDialog(context, qmlScreenUrl(file),
                                             {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
    // The signal is connected by name because the dialog is held as a plain QObject, which
    // declares no closed() of its own.
    if (dialog)
        QObject::connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
}

} // namespace

ProjectDialogUtil::ProjectDialogUtil(QObject *parent)
    : QObject(parent)
{
}

bool ProjectDialogUtil::isCloudProjectPath(const QString &path)
{
    return path.startsWith(kCloudPrefix);
}

QString ProjectDialogUtil::extractCloudProjectId(const QString &path)
{
    return isCloudProjectPath(path) ? path.mid(kCloudPrefix.size()) : QString();
}

void ProjectDialogUtil::showNewProjectDialog(QQuickItem *context, MainMyProjectController *controller)
{
    showForm(context, controller, u"projects/NewProjectDialog.qml");
}

void ProjectDialogUtil::showCloudProjectDialog(QQuickItem *context, MainMyProjectController *controller)
{
    showForm(context, controller, u"projects/CloudProjectDialog.qml");
}

QCoro::Task<bool> ProjectDialogUtil::importProject(QQuickItem *context, MainMyProjectController *controller)
{
    if (!controller)
        co_return false;
    QPointer<MainMyProjectController> guard(controller);
    controller->importStarted();
    // The picker answers the chosen folder's URL as its action; "" when cancelled.
    const QUrl picker = qmlScreenUrl(u"projects/ProjectFolderDialog.qml");
    const QString picked = co_await DialogUtil::runDialog(context, picker);
    // The picker can stay open for long, so the controller may be gone by now; the guarded pointer
    // then reads null and the answer is false.
    if (picked.isEmpty() || !guard)
        co_return false;
    const QUrl url(picked);
    const QString folder = url.isLocalFile() ? url.toLocalFile() : picked;
    const bool imported = co_await guard->importProjectTask(folder);
    co_return imported;
}

void ProjectDialogUtil::newProject(QQuickItem *context, MainMyProjectController *controller)
{
    showNewProjectDialog(context, controller);
}

void ProjectDialogUtil::cloudProject(QQuickItem *context, MainMyProjectController *controller)
{
    showCloudProjectDialog(context, controller);
}

void ProjectDialogUtil::importFolder(QQuickItem *context, MainMyProjectController *controller)
{
    // A QCoro task starts running when it is called, so the import carries on although its task is
    // dropped here.
    importProject(context, controller);
}

} // namespace zorv
