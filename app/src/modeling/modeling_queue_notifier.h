#pragma once

#include "modeling/modeling_outcome.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/queue_screen_host.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

namespace zorv {

class ModelingQueueService;

// Turns the queue's job events into what the user notices: a dialog when the job's project is the
// open project, an info bar when it is not, and a desktop notification whenever the studio's
// window lacks the focus. Also shows the queue file's problems (a damaged file set aside, a save
// that failed) as a warning bar. Registered right after the queue, for the process's life.
class ModelingQueueNotifier : public QObject
{
    Q_OBJECT

public:
    // Where each piece goes; `studio()` fills them with the studio's own dialogs, and the names,
    // the open project and its file tree from the queue screens' host.
    struct Dependencies {
        std::function<QString(const ModelingJob &)> displayName;
        std::function<bool(const ModelingJob &)> isProjectOnScreen;
        std::function<void()> reloadProjectTree;
        // True when the studio's window has the focus; a failing query counts as no focus.
        std::function<QCoro::Task<bool>()> windowFocused;
        std::function<QCoro::Task<void>(QString title, QString body)> desktopNotification;
        std::function<bool()> hasLiveContext;
        std::function<void(QString title, QString message, QueueInfoSeverity severity, ModelingJobRef openJob)> infoBar;
        std::function<QCoro::Task<void>(QString taskName, QString time, std::optional<Json> metrics)> completionDialog;
        std::function<QCoro::Task<void>()> cancellationDialog;
        std::function<QCoro::Task<void>(std::function<void()> openLogFolder)> processingFailedDialog;
        std::function<void(QString folder)> openFolder;
        // The one-line quality summary of a result's metrics.
        std::function<QString(const Json &metrics)> metricsLine;
    };

    // `screens` outlives what it fills.
    [[nodiscard]] static Dependencies studio(QueueScreenHost &screens);

    // Subscribes to `queue` when one is given.
    ModelingQueueNotifier(ModelingQueueService *queue, Dependencies dependencies, QObject *parent = nullptr);

    // Handles one event; each event's handling runs on its own, without waiting for the others.
    QCoro::Task<void> handle(ModelingJobEvent event);

    // Shows `folder` in the desktop's file manager when it exists; failures are swallowed.
    static void openFolder(const QString &folder);

private:
    QCoro::Task<void> notifyDesktop(QString title, QString body);

    Dependencies _deps;
};

} // namespace zorv
