/*
 * Decides when the queue speaks up outside its panel, and keeps the one notice that the QML bar
 * shows. The functions of QueueNotices build a notice from the collaborators passed in
 * Dependencies and hand it to QueueNoticeHost::show(), which takes it only while a bar is live.
 * From there a single-shot timer, the close button or the action ends it, all through close(). The
 * restored notice is limited by a flag in memory, the background hint by a stored preference.
 */
#include "modeling/queue_notices.h"

#include "account/cloud_web_url.h"
#include "core/preferences_store.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/queue_text.h"

#include <QCoro/QCoroTask>

namespace zorv {

namespace {

// Used only when the caller passes no flag of its own; it lasts as long as the process.
bool restoredNoticeShown = false;

const QString kBackgroundHintKey = QStringLiteral("modeling_background_hint_shown");

} // namespace

// --- host ----------------------------------------------------------------------------------------------

QueueNoticeHost::QueueNoticeHost()
{
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, this, &QueueNoticeHost::close);
}

QueueNoticeHost &QueueNoticeHost::instance()
{
    // Never deleted, so its timer is not torn down during static destruction, when the application
    // object is already gone.
    static auto *host = new QueueNoticeHost;
    return *host;
}

QueueNoticeHost *QueueNoticeHost::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine would own the object its factory returns and delete it, leaving
    // instance() with a dangling reference.
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

void QueueNoticeHost::setLive(bool live)
{
    if (_live == live)
        return;
    _live = live;
    // A notice does not outlive its bar: otherwise it would still count as showing when the next
    // bar goes live.
    if (!live)
        close();
    emit liveChanged();
}

bool QueueNoticeHost::show(QueueNotice notice)
{
    if (!_live)
        return false;
    _notice = std::move(notice);
    _showing = true;
    // Starting a running timer begins it anew, so a replacing notice gets its full time: one of
    // 8000 ms shown 5 s after another closes at 13 s, not at 8 s.
    _timer.start(_notice.durationMs);
    emit noticeChanged();
    return true;
}

void QueueNoticeHost::close()
{
    _timer.stop();
    if (!_showing)
        return;
    // Only the flag is cleared; the title and message stay readable until the next show().
    _showing = false;
    emit noticeChanged();
}

void QueueNoticeHost::triggerAction()
{
    // Copied first, because close() emits noticeChanged() and a listener, or the action itself,
    // may show another notice and overwrite this one.
    const std::function<void()> action = _notice.action;
    close();
    if (action)
        action();
}

// --- notices -------------------------------------------------------------------------------------------

void QueueNotices::showRestoredQueueNoticeOnce(const Dependencies &deps)
{
    bool &shownFlag = deps.restoredNoticeShown ? *deps.restoredNoticeShown : restoredNoticeShown;
    // Leaving here does not use up the chance, so a later call can still show the notice once the
    // queue is held.
    if (shownFlag || !deps.queue || !deps.queue->holdBanner())
        return;
    shownFlag = true;
    const int count = deps.queue->restoredWaiting();
    if (count == 0 || !deps.host || !deps.host->live())
        return;
    QueueNotice notice;
    notice.severity = QStringLiteral("warning");
    notice.title = queueText(QStringLiteral("queue_on_hold_title"), QStringLiteral("Queue on hold"));
    notice.message = count == 1
        ? queueText(QStringLiteral("queue_restored_notice_one"), QStringLiteral("1 job from your last session is waiting."))
        : queueText(QStringLiteral("queue_restored_notice_many"), QStringLiteral("{count} jobs from your last session are waiting."),
                    {{QStringLiteral("count"), QString::number(count)}});
    notice.actionLabel = queueText(QStringLiteral("queue_start_next_job"), QStringLiteral("Start next job"));
    // The action may run seconds later, so it holds a guarded pointer and does nothing if the
    // queue has been destroyed by then.
    QPointer<ModelingQueueService> queue = deps.queue;
    notice.action = [queue] {
        if (queue)
            QCoro::connect(queue->setAutoStartNext(true), queue.data(), [] {});
    };
    notice.durationMs = kRestoredNoticeMs;
    deps.host->show(std::move(notice));
}

void QueueNotices::showBackgroundHintOnce(const Dependencies &deps)
{
    if (!deps.preferences)
        return;
    // The hint is shown at most once per preferences store; a store that cannot be read or
    // written ends it quietly.
    const std::optional<QString> shown = deps.preferences->getString(kBackgroundHintKey);
    if (shown && shown->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return;
    // Marked before the host is looked at, so a call without a host or a live bar uses up the hint
    // as well.
    deps.preferences->setString(kBackgroundHintKey, QStringLiteral("true"));
    deps.preferences->sync();
    if (!deps.host)
        return;
    QueueNotice notice;
    notice.severity = QStringLiteral("info");
    notice.title = queueText(QStringLiteral("queue_background_hint_title"), QStringLiteral("The queue keeps going"));
    notice.message = queueText(QStringLiteral("queue_background_hint_message"),
                               QStringLiteral("Jobs keep running in the background while you work on other projects."));
    deps.host->show(std::move(notice));
}

void QueueNotices::openCloudQueue(const Dependencies &deps)
{
    deps.analytics.amplitude(QStringLiteral("queue_open_cloud_queue"));
    const QString origin = deps.browser ? deps.browser->cloudOrigin() : QString();
    const QUrl url(CloudWebUrl::queueUrl(origin));
    QString error;
    // A null browser leaves the origin empty, so this branch takes it and openUrl() is not reached
    // through a null pointer.
    if (origin.isEmpty() || !url.isValid())
        error = QStringLiteral("no cloud web address");
    else if (!deps.browser->openUrl(url))
        error = QStringLiteral("the browser could not be started for ") + url.toString();
    if (!error.isEmpty() && deps.browser)
        deps.browser->logError(QStringLiteral("[modeling_queue] 클라우드 큐 열기 실패: ") + error);
}

} // namespace zorv
