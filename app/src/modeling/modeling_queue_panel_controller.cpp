#include "modeling/modeling_queue_panel_controller.h"

#include "core/locale_helper.h"
#include "core/logging.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/modeling_session.h"
#include "modeling/queue_text.h"
#include "projects/task_timer_controller.h"
#include "ui/app_typography.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"
#include "ui/paced_incubation.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QHash>
#include <QSet>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlIncubator>
#include <QQuickView>
#include <QQuickWindow>
#include <QTextLayout>

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorv {

namespace {

QString metaOf(const ModelingJob &job, const QueueScreenHost &host)
{
    if (!job.frames || !job.isActive())
        return {};
    QString meta = host.alignLabel(job);
    if (job.maskSetId)
        meta += QStringLiteral(" · ") + queueText(QStringLiteral("explorer.job_masks"), QStringLiteral("Masks"));
    return meta;
}

QString statusLabel(ModelingJobStatus status)
{
    switch (status) {
    case ModelingJobStatus::Completed: return queueText(QStringLiteral("queue_status_completed"), QStringLiteral("Completed"));
    case ModelingJobStatus::Failed: return queueText(QStringLiteral("queue_status_failed"), QStringLiteral("Failed"));
    case ModelingJobStatus::Cancelled: return queueText(QStringLiteral("queue_status_cancelled"), QStringLiteral("Cancelled"));
    case ModelingJobStatus::Interrupted: return queueText(QStringLiteral("queue_status_interrupted"), QStringLiteral("Interrupted"));
    case ModelingJobStatus::Queued:
    case ModelingJobStatus::Running: break;
    }
    return {};
}

} // namespace

ModelingQueuePanelController::ModelingQueuePanelController(ModelingQueueService *queue, QueueScreenHost &host, FirstRowsLater)
    : _queue(queue)
    , _host(host)
    , _body(std::make_unique<ModelingQueuePanelModel>())
{
    if (_queue) {
        connect(_queue, &ModelingQueueService::jobsChanged, this, &ModelingQueuePanelController::rebuild);
        connect(_queue, &ModelingQueueService::autoStartNextChanged, this, &ModelingQueuePanelController::rebuild);
        connect(_queue, &ModelingQueueService::holdBannerChanged, this, &ModelingQueuePanelController::rebuild);
        connect(_queue, &ModelingQueueService::holdReasonChanged, this, &ModelingQueuePanelController::rebuild);
    }
    connect(&Translations::instance(), &Translations::localeChanged, this, &ModelingQueuePanelController::rebuild);
}

ModelingQueuePanelController::ModelingQueuePanelController(ModelingQueueService *queue, QueueScreenHost &host, QObject *parent)
    : ModelingQueuePanelController(queue, host, FirstRowsLater{})
{
    setParent(parent);
    rebuild();
}

ModelingQueuePanelController::~ModelingQueuePanelController()
{
    for (const auto &connection : std::as_const(_sessionConnections))
        disconnect(connection);
}

QCoro::Task<void> ModelingQueuePanelController::show(QQuickItem *context, ModelingQueueService *queue, QueueScreenHost &host,
                                                     const DialogHost &dialogs)
{
    host.analytics().amplitude(QStringLiteral("queue_panel_open"));
    // The click that asked for the panel ends first. Its hover, press and focus work and a long
    // queue's rows, made the first time in memory not touched before, added up to one stall felt
    // as the click's own.
    QPointer<QQuickItem> from = context;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    std::unique_ptr<ModelingQueuePanelController> controller = co_await makeInParts(queue, host);
    if (!controller)
        co_return;
    QObject *panel = co_await openPanel(from, controller.get(), dialogs);
    if (!panel)
        co_return;
    // The controller goes with its panel, after the panel's own objects: their bindings never
    // see it gone.
    controller.release()->setParent(panel);
    QPointer<DialogWatcher> watcher = new DialogWatcher(panel);
    co_await qCoro(watcher.get(), &DialogWatcher::finished);
    if (watcher)
        watcher->deleteLater();
}

namespace {

// Reports the end of an asynchronous creation through a future the opening coroutine awaits.
class PanelIncubator : public QQmlIncubator
{
public:
    PanelIncubator()
        : QQmlIncubator(QQmlIncubator::Asynchronous)
    {
        _promise.start();
    }
    [[nodiscard]] QFuture<void> settled() { return _promise.future(); }

protected:
    void statusChanged(Status status) override
    {
        if (status != QQmlIncubator::Loading && !_promise.future().isFinished())
            _promise.finish();
    }

private:
    QPromise<void> _promise;
};

// One step of the warm-up: a font and a text to lay out in it.
struct FontWarmStep {
    QFont font;
    QString text;
};

// Appends the steps that lay `text` out in `font`: one per distinct character first, so that a
// step meets at most one font file for the first time (opening a fallback font can take tens of
// milliseconds, and each step runs in its own turn of the loop).
void appendWarmSteps(QList<FontWarmStep> &steps, const QFont &font, const QString &text)
{
    QSet<uint> seen;
    for (const uint codePoint : text.toUcs4()) {
        if (seen.contains(codePoint))
            continue;
        seen.insert(codePoint);
        steps.append({font, QString::fromUcs4(reinterpret_cast<const char32_t *>(&codePoint), 1)});
    }
    // The whole text last: its shaping, kerning and line break, all fonts by then open.
    if (text.size() > 1)
        steps.append({font, text});
}

// The panel's fonts with what each draws: its text styles draw words (in Korean and Japanese
// from fallback fonts), the application font draws the glyph marks (from fallback fonts too).
QList<FontWarmStep> fontWarmSteps()
{
    const QString words = queueText(QStringLiteral("queue_panel_title"), QStringLiteral("Modeling queue"));
    QList<FontWarmStep> steps;
    for (const TextStyle *style : {&AppTypography::text11Regular(), &AppTypography::text11Medium(), &AppTypography::text11SemiBold(),
                                   &AppTypography::text12Regular(), &AppTypography::text12Medium(), &AppTypography::text12SemiBold(),
                                   &AppTypography::text13Regular(), &AppTypography::text13Medium(), &AppTypography::text13SemiBold(),
                                   &AppTypography::text14Medium(), &AppTypography::text15SemiBold(), &AppTypography::text16SemiBold(),
                                   &AppTypography::text18SemiBold()}) {
        steps.append({style->font(), QStringLiteral("Aa0")});
        appendWarmSteps(steps, style->font(), words);
    }
    for (const int pixelSize : {14, 15, 16, 36}) {
        QFont font = QGuiApplication::font();
        font.setPixelSize(pixelSize);
        steps.append({font, QStringLiteral("Aa0")});
        appendWarmSteps(steps, font, QStringLiteral("\u2261\u2191\u2193\u21C8\u2715\u2601\u2197\u25F7\u2713\u25A0\u26A0"));
    }
    return steps;
}

// Lays `text` out in `font`: loads the font and the fallbacks its characters need, and fills the
// per-thread caches that the panel's texts then hit.
void layOutOnce(const QFont &font, const QString &text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    (void)QFontMetricsF(font).height();
}

} // namespace

QCoro::Task<void> ModelingQueuePanelController::warmFonts()
{
    // Shared by every caller: a step is counted once it is done, so a caller that finds the count
    // full knows every font is warm.
    static int done = 0;
    static const QList<FontWarmStep> steps = fontWarmSteps();
    while (done < steps.size()) {
        layOutOnce(steps.at(done).font, steps.at(done).text);
        ++done;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
}

QCoro::Task<QObject *> ModelingQueuePanelController::openPanel(QQuickItem *context, ModelingQueuePanelController *controller,
                                                               const DialogHost &dialogs)
{
    const DialogHost &host = dialogs;
    if (!context)
        context = host.overlayContext();
    QPointer<QQuickWindow> window = context ? context->window() : nullptr;
    QQmlEngine *engine = nullptr;
    for (QQuickItem *item = context; item && !engine; item = item->parentItem())
        engine = qmlEngine(item);
    if (!engine)
        if (auto *view = qobject_cast<QQuickView *>(window.data()))
            engine = view->engine();
    if (!engine && host.window() && host.engine()) {
        window = host.window();
        engine = host.engine();
    }
    if (!engine || !window) {
        qCWarning(lcModeling) << "queue panel has no view to open in";
        co_return nullptr;
    }
    QPointer<ModelingQueuePanelController> guard = controller;
    auto component = std::make_unique<QQmlComponent>(engine, qmlScreenUrl(u"modeling/ModelingQueuePanel.qml"),
                                                     QQmlComponent::Asynchronous);
    // The types load on the loader's thread meanwhile.
    co_await warmFonts();
    while (component->isLoading())
        co_await qCoro(component.get(), &QQmlComponent::statusChanged);
    if (!component->isReady()) {
        qCWarning(lcModeling) << "queue panel failed:" << component->errorString();
        co_return nullptr;
    }
    if (!guard || !window)
        co_return nullptr;
    // The studio's engine has its paced controller from the start; an engine that has not is given
    // it here, so the panel is never made in a window's long slices.
    PacedIncubation::install(engine);
    PanelIncubator incubator;
    incubator.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller)},
                                    {QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
    component->create(incubator, engine->rootContext());
    if (incubator.isLoading())
        co_await incubator.settled();
    if (!incubator.isReady()) {
        qCWarning(lcModeling) << "queue panel failed:" << incubator.errors();
        incubator.clear();
        co_return nullptr;
    }
    QObject *panel = incubator.object();
    if (!guard || !window) {
        delete panel;
        co_return nullptr;
    }
    QQmlEngine::setObjectOwnership(panel, QQmlEngine::CppOwnership);
    panel->setParent(window->contentItem());  // goes with the window at the latest
    QMetaObject::invokeMethod(panel, "open");
    co_return panel;
}

bool ModelingQueuePanelController::autoStartNext() const
{
    return _queue && _queue->autoStartNext();
}

QString ModelingQueuePanelController::autoStartText() const
{
    return autoStartNext() ? queueText(QStringLiteral("queue_panel_auto_start_on"), QStringLiteral("The next job starts by itself."))
                           : queueText(QStringLiteral("queue_panel_auto_start_off"), QStringLiteral("Jobs wait until you start them."));
}

namespace {

// Makes the panel's rows in order, as many at a time as asked. Hundreds of waiting jobs share a few
// projects and settings, and a label can cost a preset list or a look at the alignment history:
// each distinct one is made once a build.
class QueuePanelRowBuilder
{
public:
    QueuePanelRowBuilder(const ModelingQueueService &queue, const QueueScreenHost &host)
        : _queue(queue)
        , _host(host)
        , _queued(queue.visibleQueued())
        , _history(queue.visibleHistory())
    {
        using Kind = QueuePanelRow::Kind;
        if (const ModelingJobRef current = queue.currentJob()) {
            _rows.append({.kind = Kind::Section,
                          .sectionText = queueText(QStringLiteral("queue_panel_section_running"), QStringLiteral("Running")),
                          .sectionOf = QStringLiteral("running")});
            _rows.append({.kind = Kind::Running, .jobId = current->id});
        }
        _rows.reserve(_rows.size() + _queued.size() + _history.size() + 2);
    }

    // Makes up to `count` more job rows; true once every row is made.
    bool step(qsizetype count)
    {
        using Kind = QueuePanelRow::Kind;
        for (; count > 0 && _next < _queued.size(); --count, ++_next) {
            if (_next == 0)
                _rows.append({.kind = Kind::Section,
                              .sectionText = queueText(QStringLiteral("queue_panel_section_up_next"), QStringLiteral("Up next ({count})"),
                                                       {{QStringLiteral("count"), QString::number(_queued.size())}}),
                              .sectionOf = QStringLiteral("queued")});
            const ModelingJob &job = *_queued[_next];
            QueuePanelRow row;
            row.kind = Kind::Queued;
            row.jobId = job.id;
            row.title = nameOf(job);
            row.preset = presetOf(job);
            row.meta = metaFor(job);
            row.queueIndex = int(_next);
            row.isFirst = _next == 0;
            row.isLast = _next + 1 == _queued.size();
            _rows.append(std::move(row));
        }
        for (; count > 0 && _next < _queued.size() + _history.size(); --count, ++_next) {
            const qsizetype at = _next - _queued.size();
            if (at == 0)
                _rows.append({.kind = Kind::Section,
                              .sectionText = queueText(QStringLiteral("queue_panel_section_recent"), QStringLiteral("Recent")),
                              .sectionAction = QStringLiteral("clear"),
                              .sectionOf = QStringLiteral("history")});
            const ModelingJob &job = *_history[at];
            const bool completed = job.status == ModelingJobStatus::Completed;
            QueuePanelRow row;
            row.kind = Kind::History;
            row.jobId = job.id;
            row.title = nameOf(job);
            row.status = modelingJobStatusName(job.status);
            row.statusLine = ModelingQueuePanelController::historyLine(job);
            row.failureReason = completed || !job.failureReason ? QString() : job.failureReason->text();
            // Once retried, the job's copy waits or runs in the queue above; a second retry
            // would queue the same work again.
            row.canRetry = !completed && !_queue.retryPending(job.id);
            _rows.append(std::move(row));
        }
        return _next == _queued.size() + _history.size();
    }

    [[nodiscard]] QList<QueuePanelRow> take() { return std::move(_rows); }

private:
    static QString once(QHash<QString, QString> &made, const QString &key, const auto &make)
    {
        auto it = made.constFind(key);
        if (it == made.cend())
            it = made.insert(key, make());
        return *it;
    }
    QString nameOf(const ModelingJob &job)
    {
        return once(_names, QString::number(job.projectId) + QLatin1Char('\n') + job.projectName,
                    [&] { return _host.displayName(job); });
    }
    QString presetOf(const ModelingJob &job)
    {
        const QString key = job.training.presetId().value_or(QString()) + QLatin1Char('\n')
            + QLatin1Char(job.training.presetId() ? '1' : '0') + QLatin1Char(job.customized ? '1' : '0')
            + QLatin1Char(job.is360Panorama ? '1' : '0');
        return once(_presets, key, [&] { return _host.presetLabel(job); });
    }
    QString metaFor(const ModelingJob &job)
    {
        const QString key = job.projectPath + QLatin1Char('\n') + job.restoreAlignmentId.value_or(QString()) + QLatin1Char('\n')
            + QString::number(int(job.alignMode)) + QLatin1Char(job.alignOnly ? '1' : '0') + QLatin1Char(job.maskSetId ? '1' : '0')
            + QLatin1Char(job.frames ? '1' : '0') + QLatin1Char(job.isActive() ? '1' : '0');
        return once(_metas, key, [&] { return metaOf(job, _host); });
    }

    const ModelingQueueService &_queue;
    const QueueScreenHost &_host;
    const QList<ModelingJobRef> _queued;
    const QList<ModelingJobRef> _history;
    qsizetype _next = 0;  // the next job row: queued first, then history
    QList<QueuePanelRow> _rows;
    QHash<QString, QString> _names;
    QHash<QString, QString> _presets;
    QHash<QString, QString> _metas;
};

// Job rows made in one turn of the event loop while the panel opens: a part stays around a
// millisecond even in memory not touched for a while, where the whole of a long queue at once held
// the UI thread for over ten.
constexpr qsizetype kRowsPerPart = 64;

} // namespace

QList<QueuePanelRow> ModelingQueuePanelController::buildRows(const ModelingQueueService &queue, const QueueScreenHost &host)
{
    QueuePanelRowBuilder builder(queue, host);
    builder.step(std::numeric_limits<qsizetype>::max());
    return builder.take();
}

QCoro::Task<std::unique_ptr<ModelingQueuePanelController>> ModelingQueuePanelController::makeInParts(ModelingQueueService *queue,
                                                                                                     QueueScreenHost &host)
{
    std::unique_ptr<ModelingQueuePanelController> controller(new ModelingQueuePanelController(queue, host, FirstRowsLater{}));
    if (!queue) {
        controller->rebuild();
        co_return controller;
    }
    QPointer<ModelingQueueService> guard = queue;
    QueuePanelRowBuilder builder(*queue, host);
    // A change of the queue meanwhile rebuilds the rows whole (the controller listens already);
    // the parts made before it are then dropped.
    while (!builder.step(kRowsPerPart) && controller->_rowsMade == 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!guard)
            co_return std::unique_ptr<ModelingQueuePanelController>();
    }
    if (controller->_rowsMade == 0)
        controller->applyRows(builder.take());
    co_return controller;
}

QString ModelingQueuePanelController::historyLine(const ModelingJob &job)
{
    QStringList parts{statusLabel(job.status)};
    if (job.status == ModelingJobStatus::Completed && job.note)
        parts.append(job.note->text());
    if (job.finishedAt) {
        // The month and day in the language's own order and words ("MMM d" would read "12月 17"
        // in Japanese): the pattern is the language's.
        const QString pattern = queueText(QStringLiteral("queue_finished_at_pattern"), QStringLiteral("MMM d, HH:mm"));
        parts.append(studioLocale().toString(job.finishedAt->toLocalTime(), pattern));
    }
    if (job.status == ModelingJobStatus::Completed && job.elapsedSeconds)
        parts.append(TaskTimerController::formatDuration(*job.elapsedSeconds));
    return parts.join(QStringLiteral(" · "));
}

QString ModelingQueuePanelController::phaseText(const QString &phase, int current, int total)
{
    if (phase == QLatin1String("aligning"))
        return queueText(QStringLiteral("queue_phase_aligning"), QStringLiteral("Aligning photos"));
    if (phase == QLatin1String("preparingMasks"))
        return queueText(QStringLiteral("queue_phase_preparing_masks"), QStringLiteral("Preparing masks"));
    if (phase == QLatin1String("training")) {
        if (total < 1)
            return queueText(QStringLiteral("queue_phase_training"), QStringLiteral("Training"));
        return queueText(QStringLiteral("queue_phase_training_progress"), QStringLiteral("Training {current} / {total}"),
                         {{QStringLiteral("current"), ModelingStopDialog::groupedNumber(current)}, {QStringLiteral("total"), ModelingStopDialog::groupedNumber(total)}});
    }
    if (phase == QLatin1String("finishing"))
        return queueText(QStringLiteral("queue_phase_finishing"), QStringLiteral("Finishing"));
    if (phase == QLatin1String("finished"))
        return queueText(QStringLiteral("queue_phase_finished"), QStringLiteral("Finished"));
    return queueText(QStringLiteral("queue_phase_preparing"), QStringLiteral("Preparing"));
}

QueueRunningCard ModelingQueuePanelController::buildRunningCard(const ModelingJob &job, ModelingSession *session,
                                                                const QueueScreenHost &host)
{
    QueueRunningCard card;
    card.jobId = job.id;
    card.title = host.displayName(job);
    card.preset = host.presetLabel(job);
    card.meta = metaOf(job, host);
    const QString phase = session ? session->phaseName() : QStringLiteral("preparing");
    const bool stopping = session && session->stopping();
    
    const int current = session ? session->steps().modelingStep() : 0;
    const int total = session ? session->steps().modelingSteps() : 0;
    const qint64 elapsed = session ? session->timer().elapsedSeconds() : 0;
    card.phaseText = stopping ? queueText(QStringLiteral("queue_panel_stopping"), QStringLiteral("Stopping…"))
                              : phaseText(phase, current, total);
    card.determinate = phase == QLatin1String("training") && total > 0;
    QStringList facts;
    if (card.determinate) {
        card.progress = std::clamp(double(current) / double(total), 0.0, 1.0);
        facts.append(QString::number(int(std::floor(card.progress * 100))) + QLatin1Char('%'));
    }
    facts.append(TaskTimerController::formatDuration(elapsed));
    card.facts = facts.join(QStringLiteral(" · "));
    card.canOpen = !host.isProjectOnScreen(job);
    card.stopEnabled = !stopping;
    return card;
}

void ModelingQueuePanelController::rebuild()
{
    if (_queue)
        applyRows(buildRows(*_queue, _host));
}

void ModelingQueuePanelController::applyRows(QList<QueuePanelRow> rows)
{
    if (!_queue)
        return;
    ++_rowsMade;
    // Every job the panel lists has a row, every row a job or a section over one.
    const bool empty = rows.isEmpty();
    _body->setRows(std::move(rows));
    const int restoredCount = _queue->restoredWaiting();
    const bool holdVisible = _queue->holdBanner() || _queue->holdReason().has_value();
    QString holdText;
    if (_queue->holdReason())
        holdText = _queue->holdReason()->text();
    else if (restoredCount == 1)
        holdText = queueText(QStringLiteral("queue_panel_restored_one"), QStringLiteral("1 job from your last session is waiting."));
    else
        holdText = queueText(QStringLiteral("queue_panel_restored_many"), QStringLiteral("{count} jobs from your last session are waiting."),
                             {{QStringLiteral("count"), QString::number(restoredCount)}});
    _holdVisible = holdVisible;
    _holdText = holdText;
    _empty = empty;
    emit stateChanged();
    refreshRunning();
}

void ModelingQueuePanelController::watchSession(ModelingSession *session)
{
    if (_watched == session)
        return;
    for (const auto &connection : std::as_const(_sessionConnections))
        disconnect(connection);
    _sessionConnections.clear();
    _watched = session;
    if (!session)
        return;
    const auto refresh = [this] { refreshRunning(); };
    _sessionConnections = {
        connect(session, &ModelingSession::phaseChanged, this, refresh),
        connect(session, &ModelingSession::stoppingChanged, this, refresh),
        connect(&session->steps(), &ProcessingStepController::modelingStepChanged, this, refresh),
        connect(&session->steps(), &ProcessingStepController::modelingStepsChanged, this, refresh),
        connect(&session->timer(), &TaskTimerController::elapsedSecondsChanged, this, refresh),
    };
}

void ModelingQueuePanelController::refreshRunning()
{
    const ModelingJobRef current = _queue ? _queue->currentJob() : nullptr;
    ModelingSession *session = current ? _queue->sessionOf(current->id) : nullptr;
    watchSession(session);
    QueueRunningCard card = current ? buildRunningCard(*current, session, _host) : QueueRunningCard{};
    followJob(card);
    if (card == _running)
        return;
    _running = std::move(card);
    emit runningChanged();
}

void ModelingQueuePanelController::followJob(const QueueRunningCard &card)
{
    if (!_jobId.isEmpty() && card.jobId != _jobId) {
        const ModelingJobRef ended = _queue ? _queue->job(_jobId) : nullptr;
        _jobId.clear();
        _job.finish(outcomeOf(ended));
    }
    if (card.jobId.isEmpty())
        return;
    if (_jobId.isEmpty()) {
        _jobId = card.jobId;
        _job.begin();
    }
    _job.setProgress(card.determinate ? card.progress : -1.0);
}

JobOutcome ModelingQueuePanelController::outcomeOf(const ModelingJobRef &job)
{
    // A job no longer in the queue was removed while it ran.
    if (!job)
        return JobOutcome::failure(statusLabel(ModelingJobStatus::Cancelled));
    if (job->status == ModelingJobStatus::Completed)
        return JobOutcome::success();
    // Still waiting or running again after a retry: it was taken off the run, not ended by it.
    if (job->isActive())
        return JobOutcome::failure(statusLabel(ModelingJobStatus::Interrupted));
    return JobOutcome::failure(job->failureReason ? job->failureReason->text() : statusLabel(job->status));
}

void ModelingQueuePanelController::setAutoStart(bool on)
{
    if (_queue)
        QCoro::connect(_queue->setAutoStartNext(on), this, [] {});
}

void ModelingQueuePanelController::startNextJob()
{
    setAutoStart(true);
}

void ModelingQueuePanelController::move(const QString &jobId, int index)
{
    if (_queue)
        QCoro::connect(_queue->move(jobId, index), this, [] {});
}

void ModelingQueuePanelController::moveToTop(const QString &jobId)
{
    if (_queue)
        QCoro::connect(_queue->moveToTop(jobId), this, [] {});
}

int ModelingQueuePanelController::queueSlotAt(int bodyRow, bool lowerHalf) const
{
    const QList<QueuePanelRow> &rows = _body->rows();
    int first = -1;
    int count = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != QueuePanelRow::Kind::Queued)
            continue;
        if (first < 0)
            first = int(i);
        ++count;
    }
    if (first < 0)
        return 0;
    if (bodyRow < 0 || bodyRow >= first + count)
        return bodyRow >= 0 && bodyRow < first ? 0 : count;
    if (bodyRow < first)
        return 0;
    return bodyRow - first + (lowerHalf ? 1 : 0);
}

void ModelingQueuePanelController::dropQueued(const QString &jobId, int from, int to)
{
    if (!_queue || from == to || from + 1 == to)
        return;  // dropped back into its own place
    _host.analytics().amplitude(QStringLiteral("queue_reorder"));
    move(jobId, dropIndex(from, to));
}

void ModelingQueuePanelController::remove(const QString &jobId)
{
    if (!_queue)
        return;
    _host.analytics().amplitude(QStringLiteral("queue_remove_job"));
    QCoro::connect(_queue->remove(jobId), this, [](bool) {});
}

void ModelingQueuePanelController::retry(const QString &jobId)
{
    if (!_queue)
        return;
    _host.analytics().amplitude(QStringLiteral("queue_retry_job"));
    QCoro::connect(_queue->retry(jobId), this, [](const ModelingJobRef &) {});
}

void ModelingQueuePanelController::clearHistory()
{
    if (_queue)
        QCoro::connect(_queue->clearHistory(), this, [] {});
}

void ModelingQueuePanelController::open(const QString &jobId)
{
    QCoro::connect(openTask(jobId), this, [] {});
}

QCoro::Task<void> ModelingQueuePanelController::openTask(QString jobId)
{
    const ModelingJobRef job = _queue ? _queue->job(jobId) : nullptr;
    emit closeRequested();
    if (!job)
        co_return;
    // The panel may be gone once the project opens: nothing of `this` is used after the await.
    QueueScreenHost &host = _host;
    co_await host.openProject(job);
}

void ModelingQueuePanelController::stopRunning()
{
    QCoro::connect(stopRunningTask(), this, [] {});
}

QCoro::Task<void> ModelingQueuePanelController::stopRunningTask()
{
    const ModelingJobRef job = _queue ? _queue->currentJob() : nullptr;
    ModelingSession *session = job ? _queue->sessionOf(job->id) : nullptr;
    if (!job || (session && session->stopping()))
        co_return;
    std::optional<bool> keep;
    QPointer<ModelingQueueService> queue = _queue;
    const Analytics analytics = _host.analytics();
    QueueScreenHost &host = _host;
    keep = co_await host.confirmStop(session);
    if (!keep || !queue)
        co_return;
    analytics.amplitude(QStringLiteral("queue_stop_job"));
    co_await queue->cancel(job->id, /*keepPartial=*/*keep);
}

void ModelingQueuePanelController::openCloudQueue()
{
    QCoro::connect(_host.openCloudQueue(), this, [] {});
}

} // namespace zorv
