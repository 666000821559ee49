#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

class QQuickItem;

namespace zorv {

// The window and the navigation around the work screen: its page, the close guard, the platform
// menu, the project registry and the pages the screen leaves for.
class WorkScreenHost
{
public:
    virtual ~WorkScreenHost() = default;
    virtual void trackScreenView() = 0;
    virtual void setPreventClose(bool prevent) = 0;
    // The platform menu's project-open flag (File › Close project).
    virtual void setProjectOpen(bool open) = 0;
    // Leaving the project; true when the user may go on.
    virtual QCoro::Task<bool> confirmLeaveProject() = 0;
    // Closes the page when it is still the one shown.
    virtual void closePage() = 0;
    virtual void showBackgroundHintOnce() = 0;
    virtual void showMyPage() = 0;
    // The project registry's rename; false when the row could not be changed.
    virtual QCoro::Task<bool> updateProjectName(qint64 projectId, QString name) = 0;
};

// The questions and notices the work screen raises.
class WorkScreenDialogs
{
public:
    virtual ~WorkScreenDialogs() = default;
    // The stop question: "keep", "discard", or empty (go on running).
    virtual QCoro::Task<QString> confirmStop(QQuickItem *context) = 0;
    // A two-button question; true only for the confirm button.
    virtual QCoro::Task<bool> confirm(QString title, QString message, QString cancelLabel, QString confirmLabel) = 0;
    // A closable warning bar.
    virtual void warningBar(const QString &title, const QString &message) = 0;
};

// The tools the screen's tiles open, owned by other parts of the studio.
class WorkScreenTools
{
public:
    virtual ~WorkScreenTools() = default;
    // The training settings dialog on its "align" or "modeling" group.
    virtual void openTrainingSettings(const QString &group) = 0;
    // The mask editor; completes when it has closed.
    virtual QCoro::Task<> openMaskEditor(QQuickItem *context, QVariantMap options) = 0;
    // The working-mask count of a project. Called on a worker thread: touches no QObject.
    [[nodiscard]] virtual int countMasks(const QString &projectPath) const = 0;
};

// The explorer selection and the project thumbnail, owned by the screens that show them.
class WorkScreenFrames
{
public:
    virtual ~WorkScreenFrames() = default;
    virtual void clearExplorerSelection() = 0;
    virtual void updateThumbnail() = 0;
    virtual void resetThumbnail() = 0;
};

} // namespace zorv
