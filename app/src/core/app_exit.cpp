#include "core/app_exit.h"

#include "core/translations.h"

#include <QCloseEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace zorv {

void exitApp()
{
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

QCoro::Task<bool> QuitRoutine::quitApp(Dependencies deps)
{
    const std::optional<QuitQueueView> queue = deps.queue ? deps.queue() : std::nullopt;
    if (queue && queue->hasRunningJob) {
        if (!deps.confirm)
            co_return false;
        const QVariantMap args{{QStringLiteral("name"), queue->runningProjectName},
                               {QStringLiteral("count"), QString::number(queue->visibleQueued)}};
        const QString title = Translations::text(QStringLiteral("quit_modeling_title"));
        const QString content = Translations::text(contentKey(queue->visibleQueued), args);
        const QString cancel = Translations::text(QStringLiteral("cancel"));
        const QString confirmText = Translations::text(QStringLiteral("quit_button"));
        const bool confirmed = co_await deps.confirm(title, content, cancel, confirmText);
        if (!confirmed)
            co_return false;
        if (deps.event)
            deps.event(QStringLiteral("cancel_and_exit_app"));
    }
    if (queue && deps.stopQueueForQuit)
        co_await deps.stopQueueForQuit();
    deps.exit();
    co_return true;
}

QCoro::Task<void> QuitRoutine::forceQuit(Dependencies deps)
{
    const std::optional<QuitQueueView> queue = deps.queue ? deps.queue() : std::nullopt;
    if (queue && deps.stopQueueForQuit)
        co_await deps.stopQueueForQuit();
    deps.exit();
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
    event->ignore();
    if (_onCloseRequested)
        _onCloseRequested();
    return true;
}

} // namespace zorv
