#pragma once

#include "core/job_state.h"
#include "modeling/modeling_queue_panel_model.h"
#include "modeling/queue_screen_host.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

namespace zorv {

class DialogHost;
class ModelingQueueService;
class ModelingSession;

// What the running card shows, decided from the job and its live session (none: preparing, not
// stopping, no counts).
struct QueueRunningCard {
    QString jobId;
    QString title;
    QString preset;
    QString meta;
    QString phaseText;
    bool determinate = false;
    double progress = 0;   // 0..1, meaningful only when determinate
    QString facts;         // "42% · 00:12:05", or the elapsed time alone
    bool canOpen = false;
    bool stopEnabled = true;

    bool operator==(const QueueRunningCard &) const = default;
};

// The queue panel: the running job, the signed-in user's waiting jobs and their recent history,
// followed live from the queue service. Keeps no state of its own: every control asks the service
// (which checks that the job is the signed-in user's) or opens another screen. Made by the panel's
// show(), which owns it for as long as the panel is open.
class ModelingQueuePanelController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ModelingQueuePanelController::show")
    Q_PROPERTY(bool autoStartNext READ autoStartNext NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString autoStartText READ autoStartText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool holdVisible READ holdVisible NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString holdText READ holdText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool empty READ empty NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool cloudFooterVisible READ cloudFooterVisible CONSTANT FINAL)
    Q_PROPERTY(zorv::ModelingQueuePanelModel *body READ body CONSTANT FINAL)
    // The running job as the panel shows it: running while the queue runs one, its progress (-1
    // while it cannot be told), and one finished() with how it ended.
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    Q_PROPERTY(QString runningJobId READ runningJobId NOTIFY runningChanged FINAL)
    Q_PROPERTY(QString runningTitle READ runningTitle NOTIFY runningChanged FINAL)
    Q_PROPERTY(QString runningPreset READ runningPreset NOTIFY runningChanged FINAL)
    Q_PROPERTY(QString runningMeta READ runningMeta NOTIFY runningChanged FINAL)
    Q_PROPERTY(QString runningPhaseText READ runningPhaseText NOTIFY runningChanged FINAL)
    Q_PROPERTY(QString runningFacts READ runningFacts NOTIFY runningChanged FINAL)
    Q_PROPERTY(bool runningCanOpen READ runningCanOpen NOTIFY runningChanged FINAL)
    Q_PROPERTY(bool runningStopEnabled READ runningStopEnabled NOTIFY runningChanged FINAL)

public:
    static constexpr int kPanelWidth = 440;

    // `host` outlives the panel.
    ModelingQueuePanelController(ModelingQueueService *queue, QueueScreenHost &host, QObject *parent = nullptr);
    ~ModelingQueuePanelController() override;

    // Sends "queue_panel_open" and shows the panel over `context`'s window (nullptr: the overlay
    // context of `dialogs`); completes when it has closed.
    static QCoro::Task<void> show(QQuickItem *context, ModelingQueueService *queue, QueueScreenHost &host,
                                  const DialogHost &dialogs);
    // Makes and opens the panel over `context`'s window (nullptr: the overlay context of
    // `dialogs`, then the studio's window) without holding up the UI thread: its types load on
    // the QML loader's thread and its objects are made a slice at a time between frames.
    // Completes with the open panel (owned by the window's content item), or null when there is
    // no window or the panel failed to load.
    static QCoro::Task<QObject *> openPanel(QQuickItem *context, ModelingQueuePanelController *controller,
                                            const DialogHost &dialogs);
    // Loads the fonts the panel draws with and lays its glyphs out once, one font per turn of the
    // event loop: a font met for the first time costs milliseconds that would otherwise fall into
    // one slice of the panel's making. UI thread only (font caches are per thread); the work is
    // done once per process, later calls complete at once.
    static QCoro::Task<void> warmFonts();

    [[nodiscard]] bool autoStartNext() const;
    [[nodiscard]] QString autoStartText() const;
    [[nodiscard]] bool holdVisible() const { return _holdVisible; }
    [[nodiscard]] QString holdText() const { return _holdText; }
    [[nodiscard]] bool empty() const { return _empty; }
    [[nodiscard]] bool cloudFooterVisible() const { return true; }
    [[nodiscard]] ModelingQueuePanelModel *body() const { return _body.get(); }
    [[nodiscard]] JobState *job() { return &_job; }
    [[nodiscard]] QString runningJobId() const { return _running.jobId; }
    [[nodiscard]] QString runningTitle() const { return _running.title; }
    [[nodiscard]] QString runningPreset() const { return _running.preset; }
    [[nodiscard]] QString runningMeta() const { return _running.meta; }
    [[nodiscard]] QString runningPhaseText() const { return _running.phaseText; }
    [[nodiscard]] QString runningFacts() const { return _running.facts; }
    [[nodiscard]] bool runningCanOpen() const { return _running.canOpen; }
    [[nodiscard]] bool runningStopEnabled() const { return _running.stopEnabled; }
    [[nodiscard]] const QueueRunningCard &runningCard() const { return _running; }

    // --- decisions, also used by tests --------------------------------------------------------------
    [[nodiscard]] static QList<QueuePanelRow> buildRows(const ModelingQueueService &queue, const QueueScreenHost &host);
    [[nodiscard]] static QueueRunningCard buildRunningCard(const ModelingJob &job, ModelingSession *session,
                                                           const QueueScreenHost &host);
    // The running card's phase line for a phase name ("training", …) and its step counts.
    [[nodiscard]] static QString phaseText(const QString &phase, int current, int total);
    // The history row's line: status label, a completed job's note ("5 of 8 panoramas aligned"),
    // finish time (local; "Dec 17, 10:30", "12월 17일 10:30", "12月17日 10:30"), duration.
    [[nodiscard]] static QString historyLine(const ModelingJob &job);
    // The move index for a row dragged from `from` and dropped so that the list reports `to`.
    [[nodiscard]] static int dropIndex(int from, int to) { return from < to ? to - 1 : to; }

    // --- controls -------------------------------------------------------------------------------------
    Q_INVOKABLE void setAutoStart(bool on);
    Q_INVOKABLE void startNextJob();
    Q_INVOKABLE void move(const QString &jobId, int index);
    Q_INVOKABLE void moveToTop(const QString &jobId);
    // The slot among the queued jobs (0 .. count) a dragged row lands in when let go over body
    // row `bodyRow` (-1: past the end), in its lower half or not.
    Q_INVOKABLE int queueSlotAt(int bodyRow, bool lowerHalf) const;
    Q_INVOKABLE void dropQueued(const QString &jobId, int from, int to);
    Q_INVOKABLE void remove(const QString &jobId);
    Q_INVOKABLE void retry(const QString &jobId);
    Q_INVOKABLE void clearHistory();
    // Closes the panel, then opens the job's project (nothing more when it is on screen).
    Q_INVOKABLE void open(const QString &jobId);
    // Asks how to stop the running job, then stops it keeping or discarding the partial result.
    Q_INVOKABLE void stopRunning();
    Q_INVOKABLE void openCloudQueue();

    // Awaitable forms of the controls that wait for something (tests await them).
    QCoro::Task<void> stopRunningTask();
    QCoro::Task<void> openTask(QString jobId);

signals:
    void stateChanged();
    void runningChanged();
    // The panel should close (before a project opens).
    void closeRequested();

private:
    // The first rows are handed over by the one who made them (`makeInParts`).
    struct FirstRowsLater {};
    ModelingQueuePanelController(ModelingQueueService *queue, QueueScreenHost &host, FirstRowsLater);
    // A controller whose first rows are made a part at a time, one turn of the event loop each;
    // null when the queue went meanwhile.
    static QCoro::Task<std::unique_ptr<ModelingQueuePanelController>> makeInParts(ModelingQueueService *queue,
                                                                                  QueueScreenHost &host);
    void rebuild();
    void applyRows(QList<QueuePanelRow> rows);
    void refreshRunning();
    void followJob(const QueueRunningCard &card);
    [[nodiscard]] static JobOutcome outcomeOf(const ModelingJobRef &job);
    void watchSession(ModelingSession *session);

    QPointer<ModelingQueueService> _queue;
    QueueScreenHost &_host;
    std::unique_ptr<ModelingQueuePanelModel> _body;
    bool _holdVisible = false;
    QString _holdText;
    bool _empty = true;
    QueueRunningCard _running;
    QPointer<ModelingSession> _watched;
    JobState _job;
    QString _jobId;  // the job `_job` follows; empty while none runs
    QList<QMetaObject::Connection> _sessionConnections;
    int _rowsMade = 0;  // counts the rows' rebuilds: rows made in parts meanwhile are out of date
};

} // namespace zorv
