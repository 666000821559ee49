/*
 * Decides whether the program may close, and ends it. The window guard hands a refused close event
 * to whatever callback was set. quitApp reads the queue through the host, waits for an answer if a
 * job runs, then for the queue to stop, and calls the host's exit last, since that call need not
 * return.
 */
#include "core/app_exit.h"

#include "core/translations.h"

#include <QCloseEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace zorv {

void exitApp()
{
    // _Exit runs no atexit handlers or static destructors and need not flush stdio, so buffered
    // text could be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

QString QuitRoutine::contentKey(int queued)
{
    if (queued == 0)
        return QStringLiteral("quit_modeling_content");
    if (queued == 1)
        return QStringLiteral("quit_modeling_content_queued_one");
    return QStringLiteral("quit_modeling_content_queued_other");
}

QCoro::Task<bool> QuitRoutine::quitApp()
{
    // This one snapshot serves the whole routine: a queue that changes while the dialog is open
    // alters neither its texts nor the steps after it.
    const std::optional<QuitQueueView> queue = _host->queue();
    if (queue && queue->hasRunningJob) {
        const QVariantMap args{{QStringLiteral("name"), queue->runningProjectName},
                               {QStringLiteral("count"), QString::number(queue->visibleQueued)}};
        const QString title = Translations::text(QStringLiteral("quit_modeling_title"));
        const QString content = Translations::text(contentKey(queue->visibleQueued), args);
        const QString cancel = Translations::text(QStringLiteral("cancel"));
        const QString confirmText = Translations::text(QStringLiteral("quit_button"));
        auto asking = _host->confirmQuit(title, content, cancel, confirmText);
        const bool confirmed = co_await std::move(asking);
        if (!confirmed)
            co_return false;
        _host->sendEvent(QStringLiteral("cancel_and_exit_app"));
    }
    if (queue) {
        auto stopping = _host->stopQueueForQuit();
        co_await std::move(stopping);
    }
    _host->exit();
    co_return true;
}

QCoro::Task<void> QuitRoutine::stopQueueForQuit()
{
    if (!_host->queue())
        co_return;
    auto stopping = _host->stopQueueForQuit();
    co_await std::move(stopping);
}

WindowCloseGuard::WindowCloseGuard(QWindow *window, QObject *parent)
    : QObject(parent)
{
    if (window)
        window->installEventFilter(this);
}

bool WindowCloseGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close || !_preventClose)
        return QObject::eventFilter(watched, event);
    // Ignoring the event keeps the window open even when no callback is set; returning true below
    // keeps the event from the window itself.
    event->ignore();
    if (_onCloseRequested)
        _onCloseRequested();
    return true;
}

} // namespace zorv
