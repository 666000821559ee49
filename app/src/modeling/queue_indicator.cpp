/*
 * Turns the state of the modeling queue into what two QML singletons show: the chip in the app bar
 * and the badges on project cards. Each owns a QueueWatch, which folds the signals of the queue,
 * the translations and the current job's session into one changed(). The indicator answers by
 * computing its whole state again and emits only when it differs; the badges keep no state and
 * just raise a revision, so that cards ask again. Both state functions are static and take the
 * queue as an argument, and both classes open the panel through the same helper.
 */
#include "modeling/queue_indicator.h"

#include "core/qml_service.h"
#include "core/translations.h"
#include "modeling/modeling_queue_panel_controller.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/modeling_session.h"
#include "modeling/queue_text.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace zorv {

namespace {

void showPanel(QQuickItem *context, ModelingQueueService *queue, QueueScreenHost *host, const DialogHost *dialogs)
{
    // The host and the dialogs are dereferenced below. The instances that create() makes as a
    // fallback hold three nulls, so a click on them ends here.
    if (!queue || !host || !dialogs)
        return;
    // The panel's task runs on without this function waiting for it. The queue is the context
    // object of the continuation, which is empty because no result is needed.
    QCoro::connect(ModelingQueuePanelController::show(context, queue, *host, *dialogs), queue, [] {});
}

} // namespace

QueueWatch::QueueWatch(ModelingQueueService *queue, QObject *parent)
    : QObject(parent)
    , _queue(queue)
{
    // Without a queue nothing is connected, so changed() is never emitted and queue() stays null.
    if (!_queue)
        return;
    // Goes through follow() instead of straight to changed(), because a change of jobs can also
    // change which session has to be listened to.
    connect(_queue, &ModelingQueueService::jobsChanged, this, &QueueWatch::follow);
    connect(_queue, &ModelingQueueService::autoStartNextChanged, this, &QueueWatch::changed);
    // The states hold translated text, so a new language makes them stale even when the queue
    // stands still.
    connect(&Translations::instance(), &Translations::localeChanged, this, &QueueWatch::changed);
    // Picks up a job that is already current. The owners connect to the watch only after it is
    // built, so they miss this first changed(); the indicator therefore calls refresh() itself.
    follow();
}

void QueueWatch::follow()
{
    const ModelingJobRef current = _queue ? _queue->currentJob() : nullptr;
    ModelingSession *session = current ? _queue->sessionOf(current->id) : nullptr;
    // Connections are renewed only for a different session; doing it on each call would rebuild
    // them for nothing. The QPointer reads null once its session is destroyed, so a new session at
    // the same address still counts as different.
    if (session != _session) {
        for (const auto &connection : std::as_const(_connections))
            disconnect(connection);
        _connections.clear();
        _session = session;
        if (session) {
            _connections = {
                connect(session, &ModelingSession::phaseChanged, this, &QueueWatch::changed),
                connect(session, &ModelingSession::stoppingChanged, this, &QueueWatch::changed),
                connect(&session->steps(), &ProcessingStepController::modelingStepChanged, this, &QueueWatch::changed),
                connect(&session->steps(), &ProcessingStepController::modelingStepsChanged, this, &QueueWatch::changed),
            };
        }
    }
    // Emitted for an unchanged session too, since the waiting jobs, and with them the count and
    // the badge positions, may have moved.
    emit changed();
}

// --- indicator ---------------------------------------------------------------------------------------

ModelingQueueIndicator::ModelingQueueIndicator(ModelingQueueService *queue, QueueScreenHost *host, const DialogHost *dialogs,
                                               QObject *parent)
    : QObject(parent)
    , _watch(queue)
    , _host(host)
    , _dialogs(dialogs)
{
    connect(&_watch, &QueueWatch::changed, this, &ModelingQueueIndicator::refresh);
    refresh();
    // The chip shows with the main screen; a little later, while the user looks at it, the
    // panel's fonts are loaded so that the first open does not wait on them.
    if (present())
        QTimer::singleShot(std::chrono::seconds(1), this, [] { QCoro::connect(ModelingQueuePanelController::warmFonts(), qApp, [] {}); });
}

ModelingQueueIndicator *ModelingQueueIndicator::create(QQmlEngine *, QJSEngine *)
{
    if (ModelingQueueIndicator *shared = qmlService<ModelingQueueIndicator>())
        return shared;
    // With three nulls present() is false, and the state keeps its defaults: idle, empty texts,
    // count 0.
    return new ModelingQueueIndicator(nullptr, nullptr, nullptr);
}

QueueIndicatorState ModelingQueueIndicator::stateOf(const ModelingQueueService &queue)
{
    QueueIndicatorState state;
    const ModelingJobRef job = queue.currentJob();
    ModelingSession *session = job ? queue.sessionOf(job->id) : nullptr;
    state.count = int(queue.visibleQueued().size());
    // Being held takes waiting jobs: with auto-start off, two visible queued jobs give held, none
    // gives idle.
    const bool held = !queue.autoStartNext() && state.count > 0;
    // The label goes by the session but the mode by the job. A current job that has no session
    // gives the mode Running with the label "Queue", or "On hold" when others are held behind it.
    if (session)
        state.label = ModelingQueueUi::runningLabel(*session);
    else if (held)
        state.label = queueText(QStringLiteral("queue_indicator_on_hold"), QStringLiteral("On hold"));
    else
        state.label = queueText(QStringLiteral("queue_indicator_queue"), QStringLiteral("Queue"));
    if (job) {
        state.mode = QueueIndicatorState::Mode::Running;
        state.tooltip = queueText(QStringLiteral("queue_indicator_tooltip_running"), QStringLiteral("Modeling {name}"),
                                  {{QStringLiteral("name"), job->projectName}});
    } else {
        state.mode = held ? QueueIndicatorState::Mode::Held : QueueIndicatorState::Mode::Idle;
        state.tooltip = queueText(QStringLiteral("queue_indicator_tooltip"), QStringLiteral("Modeling queue"));
    }
    return state;
}

QString ModelingQueueIndicator::modeName() const
{
    // There is no default case, so a compiler can warn when a new Mode has no name here. Idle
    // shares the final return.
    switch (_state.mode) {
    case QueueIndicatorState::Mode::Running: return QStringLiteral("running");
    case QueueIndicatorState::Mode::Held: return QStringLiteral("held");
    case QueueIndicatorState::Mode::Idle: break;
    }
    return QStringLiteral("idle");
}

void ModelingQueueIndicator::refresh()
{
    if (!_watch.queue())
        return;
    QueueIndicatorState state = stateOf(*_watch.queue());
    // One signal notifies four properties, so an equal state is dropped to spare their bindings. A
    // job change that leaves mode, texts and count alike emits nothing.
    if (state == _state)
        return;
    _state = std::move(state);
    emit changed();
}

void ModelingQueueIndicator::openPanel(QQuickItem *context)
{
    showPanel(context, _watch.queue(), _host, _dialogs);
}

// --- badges ------------------------------------------------------------------------------------------

ProjectQueueBadges::ProjectQueueBadges(ModelingQueueService *queue, QueueScreenHost *host, const DialogHost *dialogs,
                                       QObject *parent)
    : QObject(parent)
    , _watch(queue)
    , _host(host)
    , _dialogs(dialogs)
{
    // Which paths the cards ask for is not recorded, so there is nothing to compare: each change
    // raises the revision, and bindings that read it call badge() again.
    connect(&_watch, &QueueWatch::changed, this, [this] {
        ++_revision;
        emit revisionChanged();
    });
}

ProjectQueueBadges *ProjectQueueBadges::create(QQmlEngine *, QJSEngine *)
{
    if (ProjectQueueBadges *shared = qmlService<ProjectQueueBadges>())
        return shared;
    return new ProjectQueueBadges(nullptr, nullptr, nullptr);
}

// The first match wins, in the order running, queued, then finished jobs, so a project that failed
// earlier and is queued again shows as queued.
ProjectBadgeState ProjectQueueBadges::stateFor(const ModelingQueueService &queue, const QString &projectPath)
{
    if (projectPath.isEmpty())
        return {};
    if (ModelingSession *session = queue.sessionFor(projectPath))
        return {ProjectBadgeState::Kind::Running, ModelingQueueUi::runningLabel(*session)};
    if (const ModelingJobRef job = queue.activeJobFor(projectPath)) {
        // An active job without a position still counts as queued; only the number is left out of
        // its text.
        if (const std::optional<int> position = queue.positionOf(job->id)) {
            return {ProjectBadgeState::Kind::Queued,
                    queueText(QStringLiteral("queue_badge_queued_position"), QStringLiteral("Queued #{position}"),
                              {{QStringLiteral("position"), QString::number(*position)}})};
        }
        return {ProjectBadgeState::Kind::Queued, queueText(QStringLiteral("queue_badge_queued"), QStringLiteral("Queued"))};
    }
    // Relies on visibleHistory() listing the newest job first, as the first entry for the path
    // decides. If that one neither failed nor was interrupted, an older failure of the same
    // project gives no badge.
    for (const ModelingJobRef &job : queue.visibleHistory()) {
        if (!ModelingQueueService::samePath(job->projectPath, projectPath))
            continue;
        if (job->status == ModelingJobStatus::Failed)
            return {ProjectBadgeState::Kind::Failed, queueText(QStringLiteral("queue_modeling_failed_title"), QStringLiteral("Modeling failed"))};
        if (job->status == ModelingJobStatus::Interrupted)
            return {ProjectBadgeState::Kind::Interrupted, queueText(QStringLiteral("queue_badge_interrupted"), QStringLiteral("Interrupted"))};
        break;  // only the newest finished job counts
    }
    return {};
}

QVariantMap ProjectQueueBadges::badge(const QString &projectPath) const
{
    // Indexed by the number of the Kind, so the order must match the enum: Queued is 2 and gives
    // "queued". A new Kind needs its word at the same place.
    static const char *const kinds[] = {"none", "running", "queued", "failed", "interrupted"};
    const ProjectBadgeState state = _watch.queue() ? stateFor(*_watch.queue(), projectPath) : ProjectBadgeState{};
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[int(state.kind)])}, {QStringLiteral("text"), state.text}};
}

void ProjectQueueBadges::openPanel(QQuickItem *context)
{
    showPanel(context, _watch.queue(), _host, _dialogs);
}

} // namespace zorv
