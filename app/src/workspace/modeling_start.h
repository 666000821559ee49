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
// returns at once (the session's `isStarting`). UI thread only.
class ModelingStart : public QObject
{
    Q_OBJECT

public:
    struct Dependencies {
        ProjectController *session = nullptr;    // required; outlives no start it began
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
    QCoro::Task<bool> settle(QQuickItem *context, bool alignOnly, QStringList jobsAhead,
                             std::optional<AlignmentEntry> trainOn, std::optional<AlignmentEntry> useAlignment);
    QCoro::Task<std::optional<AlignMode>> askPanoramaReuse(std::optional<std::pair<int, int>> frameDiff, bool ahead);
    void infoBar(const QString &title, const QString &message, const QString &severity) const;
    void jobLog(const QString &line) const;

    QPointer<ProjectController> _session;
    std::shared_ptr<StartQueue> _queue;
    std::shared_ptr<StartAccount> _account;
    std::shared_ptr<ProjectNotices> _notices;
    QPointer<ChoiceDialogService> _dialogs;
    std::shared_ptr<const AlignmentMaskLookup> _maskSets;
    Analytics _analytics;
};

} // namespace zorv
