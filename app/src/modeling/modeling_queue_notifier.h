#pragma once

#include "modeling/modeling_outcome.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/queue_screen_host.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class CommandService;
class ModelingQueueService;

// Where the notifier's notices go: the desktop, the studio's dialogs and its info bar. The studio's
// own is `ModelingQueueNotifier::studioNotices(commands)`; tests give a double that records the calls.
class QueueNoticeSink
{
public:
    virtual ~QueueNoticeSink() = default;

    // True when the studio's window has the focus; a failing query counts as no focus.
    virtual QCoro::Task<bool> windowFocused() = 0;
    virtual QCoro::Task<void> desktopNotification(QString title, QString body) = 0;
    // False while no window is up to hold a dialog or a bar (start-up, shut-down).
    [[nodiscard]] virtual bool hasLiveContext() const = 0;
    virtual void infoBar(QString title, QString message, QueueInfoSeverity severity, ModelingJobRef openJob) = 0;
    virtual QCoro::Task<void> completionDialog(QString taskName, QString time, std::optional<Json> metrics) = 0;
    virtual QCoro::Task<void> cancellationDialog() = 0;
    // `openLogFolder` runs when the user asks for the log folder from the dialog.
    virtual QCoro::Task<void> processingFailedDialog(std::function<void()> openLogFolder) = 0;
    virtual void openFolder(QString folder) = 0;
    // The one-line quality summary of a result's metrics.
    [[nodiscard]] virtual QString metricsLine(const Json &metrics) const = 0;
};

// Turns the queue's job events into what the user notices: a dialog when the job's project is the
// open project, an info bar when it is not, and a desktop notification whenever the studio's
// window lacks the focus. Also shows the queue file's problems (a damaged file set aside, a save
// that failed) as a warning bar. Registered right after the queue, for the process's life.
class ModelingQueueNotifier : public QObject
{
    Q_OBJECT

public:
    // The studio's desktop notifications, dialogs and queue info bar.
    // Folders are shown through `commands`.
    [[nodiscard]] static std::shared_ptr<QueueNoticeSink> studioNotices(CommandService &commands);

    // Subscribes to `queue` when one is given. `screens` (names, the open project and its file
    // tree) outlives the notifier.
    ModelingQueueNotifier(ModelingQueueService *queue, QueueScreenHost &screens, std::shared_ptr<QueueNoticeSink> notices,
                          QObject *parent = nullptr);

    // Handles one event; each event's handling runs on its own, without waiting for the others.
    QCoro::Task<void> handle(ModelingJobEvent event);

    // Shows `folder` in the desktop's file manager when it exists; failures are swallowed.
    static void openFolder(CommandService &commands, const QString &folder);

private:
    static QCoro::Task<void> notifyDesktop(std::shared_ptr<QueueNoticeSink> notices, QString title, QString body);

    QueueScreenHost &_screens;
    std::shared_ptr<QueueNoticeSink> _notices;
};

} // namespace zorv
