#pragma once

#include "alignment/alignment_entry.h"
#include "alignment/alignment_inputs.h"
#include "analytics/analytics.h"
#include "modeling/modeling_queue_service.h"
#include "projects/project_jobs.h"
#include "training/training_settings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QQuickItem;

namespace zorv {

class ChoiceDialogService;
class ProjectController;
class StartAlignments;
class StartFolder;

// The account check a start makes before anything else; false ends the start quietly (the
// account has said why).
class StartAccount
{
public:
    virtual ~StartAccount() = default;
    virtual QCoro::Task<bool> ensureValidSession() = 0;
};

// The queue-add question's inputs: the jobs ahead and what the new job would align.
struct QueueAddQuestion {
    QString projectPath;
    QStringList jobsAhead;  // ids, running first
    bool hasAlignedData = false;
    AlignmentInputs inputs;
    std::optional<QString> maskStamp;
};

struct QueuedStart {
    QString jobId;
    std::optional<int> position;  // among the visible queued jobs; none when it runs at once
};

// The modeling queue as a start uses it.
class StartQueue
{
public:
    virtual ~StartQueue() = default;
    // Read before queuing: whether the new job will wait (a job runs, or automatic start is off).
    [[nodiscard]] virtual bool running() const = 0;
    [[nodiscard]] virtual bool autoStart() const = 0;
    // The number of visible queued jobs.
    [[nodiscard]] virtual int queuedCount() const = 0;
    // The queue-add dialog over `context`; none when cancelled.
    virtual QCoro::Task<std::optional<AlignmentChoice>> askQueueAdd(QQuickItem *context, QueueAddQuestion question,
                                                                    TrainingSettings current) = 0;
    // None when the queue refused the job.
    virtual QCoro::Task<std::optional<QueuedStart>> enqueue(ModelingEnqueueRequest request) = 0;
};

// The start of modeling on the open project: checks the account, gathers the facts, lets
// StartDecision settle the align mode, frames and masks, asks the one question the decision
// names, freezes the masks in use and queues the job. A start while another is being prepared
// (the session's `isStarting`), or without its session, folder or alignments, returns at once.
// UI thread only.
class ModelingStart : public QObject
{
    Q_OBJECT

public:
    struct Dependencies {
        ProjectController *session = nullptr;    // required; outlives no start it began
        std::shared_ptr<StartFolder> folder;      // required: the project folder's facts and preparation
        std::shared_ptr<StartAlignments> alignments;  // required: the kept alignments compared and restored
        std::shared_ptr<StartQueue> queue;        // none: nothing can be queued, and the start says so
        std::shared_ptr<StartAccount> account;    // none: the account is not checked
        std::shared_ptr<ProjectNotices> notices;  // info bars and job-log lines; none: not shown
        ChoiceDialogService *dialogs = nullptr;   // none: questions take their default answers
        std::shared_ptr<const AlignmentMaskLookup> maskSets;  // mask-set numbers for the alignment dialogs; none: no sets
        Analytics analytics;
    };

    explicit ModelingStart(Dependencies dependencies, QObject *parent = nullptr);

    // Dialogs are shown over `context`; a context that is gone counts as a screen no longer shown.
    // `trainOn` trains on a kept alignment; `useAlignment` restores one (an align-only job).
    QCoro::Task<> start(QQuickItem *context, bool alignOnly = false, std::optional<AlignmentEntry> trainOn = std::nullopt,
                        std::optional<AlignmentEntry> useAlignment = std::nullopt);
    // The same, not awaited.
    void press(QQuickItem *context, bool alignOnly = false);

    [[nodiscard]] ProjectController *session() const { return _session; }

private:
    struct Run;

    // The start after the account check, one step a stage: gather the facts and the plan, ask the
    // plan's one question, check the 360 inputs and the LiDAR input, freeze the masks, queue. Each step answers
    // false when the start ends there (it has said why).
    QCoro::Task<bool> settle(QQuickItem *context, bool alignOnly, QStringList jobsAhead,
                             std::optional<AlignmentEntry> trainOn, std::optional<AlignmentEntry> useAlignment);
    QCoro::Task<bool> gather(std::shared_ptr<Run> run);
    QCoro::Task<bool> ask(QQuickItem *context, std::shared_ptr<Run> run);
    QCoro::Task<bool> askPanoramaStep(std::shared_ptr<Run> run);
    QCoro::Task<bool> confirmTrainOn(std::shared_ptr<Run> run);
    QCoro::Task<bool> confirmUseAlignment(std::shared_ptr<Run> run);
    QCoro::Task<bool> askQueueAdd(QQuickItem *context, std::shared_ptr<Run> run);
    QCoro::Task<bool> askAlignment(std::shared_ptr<Run> run);
    QCoro::Task<bool> checkPanoramaInputs(std::shared_ptr<Run> run);
    QCoro::Task<bool> checkLidar(std::shared_ptr<Run> run);
    // A start that cannot go on says why in the job log and, while its screen is shown, in a
    // dialog titled `title`.
    QCoro::Task<> refuse(std::shared_ptr<Run> run, QString title, QString reason);
    QCoro::Task<bool> freezeMasks(std::shared_ptr<Run> run);
    QCoro::Task<bool> enqueue(std::shared_ptr<Run> run);
    void announceQueued(const Run &run, const QueuedStart &queued, bool willWait, bool autoStart);
    // The project session went away while the start waited.
    [[nodiscard]] bool gone(const Run &run) const;
    QCoro::Task<std::optional<AlignMode>> askPanoramaReuse(std::optional<std::pair<int, int>> frameDiff, bool ahead);
    void infoBar(const QString &title, const QString &message, const QString &severity) const;
    void jobLog(const QString &line) const;

    QPointer<ProjectController> _session;
    std::shared_ptr<StartFolder> _folder;
    std::shared_ptr<StartAlignments> _alignments;
    std::shared_ptr<StartQueue> _queue;
    std::shared_ptr<StartAccount> _account;
    std::shared_ptr<ProjectNotices> _notices;
    QPointer<ChoiceDialogService> _dialogs;
    std::shared_ptr<const AlignmentMaskLookup> _maskSets;
    Analytics _analytics;
};

} // namespace zorv
