#pragma once

#include "core/log_manager.h"
#include "core/qml_service.h"
#include "modeling/modeling_job.h"
#include "modeling/modeling_job_runner.h"
#include "modeling/modeling_outcome.h"
#include "modeling/modeling_queue_store.h"
#include "modeling/modeling_run_gate.h"
#include "modeling/modeling_session.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

// What a project's queued and running jobs still need, so the project can refuse removing it.
struct ProjectReferences {
    QSet<QString> frames;
    QSet<QString> restoreAlignmentIds;
    QSet<QString> maskSetIds;  // of every job of the project in the list, finished ones included
    int activeJobs = 0;
};

// The arguments of a new job; every other field is set by the queue.
struct ModelingEnqueueRequest {
    AlignMode alignMode = AlignMode::Realign;
    bool alignOnly = false;
    bool customized = false;
    std::optional<QStringList> frames;
    bool is360Panorama = false;
    bool is360V2Pipeline = false;
    std::optional<QString> maskSetId;
    std::optional<JobMaskSnapshot> masks;
    qint64 projectId = 0;
    QString projectName;
    QString projectPath;
    std::optional<QString> restoreAlignmentId;
    AppliedTrainingSettings training;
};

// The application-wide modeling queue: every job of every project, one running at a time, the
// finished ones as a short history, all of it in the queue file after every change. The run of a
// job is the runner's (ModelingJobRunner); the queue decides when a job starts, gives it a
// ModelingSession and records how it ended. Registered in the container for the process's life.
//
// Jobs are handed out as read-only shared references that always show the present state; only
// this service changes them. Everything runs on the UI thread; calls interleave only at awaits.
//
// Visibility: a job is visible when it has no owner or its owner is the signed-in user. Hidden
// queued jobs never start and are not counted; they stay in the file. The operations that act on
// one job by id (cancel, remove, retry, move) refuse hidden jobs, whoever calls them.
class ModelingQueueService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    ZORV_QML_SERVICE(ModelingQueueService)
    Q_PROPERTY(bool initialized READ initialized NOTIFY initializedChanged FINAL)
    Q_PROPERTY(bool autoStartNext READ autoStartNext NOTIFY autoStartNextChanged FINAL)
    Q_PROPERTY(bool holdBanner READ holdBanner NOTIFY holdBannerChanged FINAL)
    Q_PROPERTY(QString holdReason READ holdReasonText NOTIFY holdReasonChanged FINAL)
    Q_PROPERTY(QString currentJobId READ currentJobId NOTIFY jobsChanged FINAL)
    Q_PROPERTY(QString fileProblem READ fileProblem NOTIFY fileProblemChanged FINAL)

public:
    static constexpr int kHistoryLimit = 50;

    struct Dependencies {
        // The queue file; opened by init() (application-support folder) when none is given.
        std::unique_ptr<ModelingQueueStore> store;
        // One runner per run. Empty: a job that starts fails with "Modeling is not available".
        ModelingRunnerFactory runnerFactory;
        ModelingRunGate gate;
        // The signed-in user's id; empty function: nobody is signed in.
        std::function<std::optional<QString>()> userId;
        // The job log's progress parser of each new session.
        ModelingSession::ParserFactory sessionParser;
        // Where each session's job log sends its button events.
        Analytics jobLogAnalytics;
        std::function<QDateTime()> clock;                         // default: the local clock
        std::function<QString()> newId;                           // default: UUID v4
        std::function<void(LogLevel, const QString &)> log;       // default: the session log
    };

    // Each job's session shows its log folder through `commands`.
    explicit ModelingQueueService(CommandService &commands, Dependencies dependencies = {}, QObject *parent = nullptr);
    ~ModelingQueueService() override;

    // Loads the queue: jobs left running become interrupted (their unfinished live-preview files
    // removed), automatic start is held when visible queued jobs were restored, and the queue is
    // saved. Starts no job.
    QCoro::Task<void> init();

    // --- state -----------------------------------------------------------------------------------
    [[nodiscard]] bool initialized() const { return _initialized; }
    [[nodiscard]] bool quitting() const { return _quitting; }
    [[nodiscard]] bool autoStartNext() const { return _autoStartNext; }
    [[nodiscard]] bool holdBanner() const { return _holdBanner; }
    [[nodiscard]] const std::optional<StoredText> &holdReason() const { return _holdReason; }
    [[nodiscard]] QString holdReasonText() const { return _holdReason ? _holdReason->text() : QString(); }
    [[nodiscard]] const std::optional<QString> &userId() const { return _userId; }
    // Why the queue file is not as it should be (a damaged file set aside, a save that failed);
    // empty when all is well. Cleared by the next save that lands.
    [[nodiscard]] QString fileProblem() const { return _fileProblem; }
    [[nodiscard]] ModelingQueueStore *store() const { return _store.get(); }

    // Every job in queue order: finished, then the running one, then queued in running order.
    [[nodiscard]] QList<ModelingJobRef> jobs() const;
    [[nodiscard]] ModelingJobRef job(const QString &jobId) const;
    [[nodiscard]] ModelingJobRef currentJob() const { return _currentJob; }
    [[nodiscard]] QString currentJobId() const { return _currentJob ? _currentJob->id : QString(); }

    [[nodiscard]] bool isVisible(const ModelingJob &job) const;
    [[nodiscard]] QList<ModelingJobRef> visibleQueued() const;
    // How many visible jobs still wait that were waiting when the queue was loaded: the jobs "from
    // the last session". Jobs added since, retried copies included, are not among them.
    [[nodiscard]] int restoredWaiting() const;
    // True while the copy that `retry` made of `jobId` waits or runs: retrying again would queue
    // the same work twice. Read from the job's record, so it holds across restarts.
    [[nodiscard]] bool retryPending(const QString &jobId) const;
    // Visible finished jobs, newest first (finishedAt, else createdAt).
    [[nodiscard]] QList<ModelingJobRef> visibleHistory() const;
    // A job runs, or a visible job waits.
    [[nodiscard]] bool hasActiveWork() const;

    // The project's running jobs (any owner), then its visible queued jobs; empty for an empty path.
    [[nodiscard]] QList<ModelingJobRef> activeJobsFor(const QString &projectPath) const;
    [[nodiscard]] ModelingJobRef activeJobFor(const QString &projectPath) const;
    [[nodiscard]] ModelingSession *sessionFor(const QString &projectPath) const;
    [[nodiscard]] ModelingSession *sessionOf(const QString &jobId) const;
    // 1-based place among the visible queued jobs.
    [[nodiscard]] std::optional<int> positionOf(const QString &jobId) const;
    [[nodiscard]] ProjectReferences referencesFor(const QString &projectPath) const;

    // Two paths name the same project when their keys are equal: separators unified, "." and ".."
    // resolved, no trailing separator, lower-cased.
    [[nodiscard]] static QString pathKey(const QString &path);
    [[nodiscard]] static bool samePath(const QString &a, const QString &b);

    // --- operations --------------------------------------------------------------------------------
    // Appends a queued job owned by the signed-in user, saves, starts the queue when it may.
    QCoro::Task<ModelingJobRef> enqueue(ModelingEnqueueRequest request);
    // Stops a running job (its session's cancel) or removes a queued one. False when the id names
    // no job or a job the signed-in user may not see.
    QCoro::Task<bool> cancel(QString jobId, bool keepPartial = true);
    // Takes a queued job out as cancelled. False for anything else (running, finished, hidden, unknown).
    QCoro::Task<bool> remove(QString jobId);
    // Drops a project's waiting jobs without history; false (and nothing changes) while one runs.
    QCoro::Task<bool> releaseProject(QString projectPath);
    // The same decided at once, for callers that cannot wait; the save runs on (its failure is
    // shown like any other).
    bool releaseProjectNow(const QString &projectPath);
    // Stops the queue for good before the process ends: the running job is stopped and recorded
    // as interrupted; no job starts and no event is sent afterwards.
    QCoro::Task<void> stopForQuit();
    // Stops the running job and forgets the user; owned jobs stay in the file, hidden.
    QCoro::Task<void> onSignedOut();
    // Reads the signed-in user again: a running job the new user may not see is stopped; a queue
    // paused by the start check resumes; a queue held at start-up stays held. Does not save.
    QCoro::Task<void> onUserChanged();
    // Switches automatic start; on also clears the start-up hold and starts the first job.
    QCoro::Task<void> setAutoStartNext(bool on);
    // Moves a visible queued job to `index` (clamped) among the visible queued jobs; other jobs
    // are not touched. Nothing happens (and nothing is saved) for any other job.
    QCoro::Task<void> move(QString jobId, int index);
    QCoro::Task<void> moveToTop(QString jobId);
    // A new queued copy of a finished visible job, last in the queue; none for anything else.
    QCoro::Task<ModelingJobRef> retry(QString jobId);
    // Removes the visible finished jobs; saves.
    QCoro::Task<void> clearHistory();

    // Blocks until every queued save has landed (shutdown, tests).
    void waitForSaves();

signals:
    void initializedChanged();
    void jobsChanged();
    void autoStartNextChanged();
    void holdBannerChanged();
    void holdReasonChanged();
    void fileProblemChanged();
    // A job started, ended or was held. Delivered after the emitting step has moved on (queued),
    // in emission order.
    void jobEvent(const zorv::ModelingJobEvent &event);
    // The queue file could not be written or read as it should; `message` is translated.
    void fileProblemRaised(const QString &message);

private:
    using JobPtr = std::shared_ptr<ModelingJob>;

    [[nodiscard]] QDateTime now() const;
    void log(LogLevel level, const QString &text) const;
    [[nodiscard]] JobPtr find(const QString &jobId) const;
    [[nodiscard]] bool anyVisibleQueued() const;
    void reorder();
    void trimHistory();
    void setAutoStart(bool on);
    void setHoldBanner(bool on);
    void setHoldReason(std::optional<StoredText> reason);
    void setFileProblem(const QString &problem);
    void emitEvent(ModelingJobEvent event);
    void settleLeftoverPreview(ModelingJob &job);
    bool releaseJobs(const QString &projectPath, bool *changed);
    QCoro::Task<bool> save();
    // Takes in jobs that another process wrote into the queue file since this one last saved.
    void adoptJobs(const QList<ModelingJob> &jobs);
    // Adds a job at its place in the order, saves, and starts the next job when the gate allows.
    QCoro::Task<void> appendAndSave(JobPtr job);
    void pump();
    QCoro::Task<void> runJob(JobPtr job);
    void finishSession(const JobPtr &job);
    void watchSession(const JobPtr &job, ModelingSession *session);

    CommandService &_commands;
    Dependencies _deps;
    std::unique_ptr<ModelingQueueStore> _store;
    QList<JobPtr> _jobs;
    bool _autoStartNext = true;
    bool _holdBanner = false;
    std::optional<StoredText> _holdReason;
    QHash<QString, QPointer<ModelingSession>> _sessions;
    std::optional<QString> _userId;
    bool _initialized = false;
    bool _quitting = false;
    JobPtr _currentJob;
    QString _fileProblem;
    // Every job id this process has held, so a save tells jobs it removed from jobs another
    // process added to the file.
    QSet<QString> _knownIds;
    QSet<QString> _restoredIds;             // jobs waiting when the queue was loaded
};

} // namespace zorv
