#pragma once

#include "workspace/modeling_start.h"

#include <QPointer>

namespace zorv {

class LogController;
class ModelingQueueService;
struct QueueAddSummary;

// The modeling queue as the start and the open project use it. `queue` may go away first: then
// nothing waits, nothing is queued and no job holds a frame.
class StudioStartQueue : public StartQueue, public ProjectJobs
{
public:
    explicit StudioStartQueue(ModelingQueueService *queue);

    [[nodiscard]] bool running() const override;
    [[nodiscard]] bool autoStart() const override;
    [[nodiscard]] int queuedCount() const override;
    QCoro::Task<std::optional<AlignmentChoice>> askQueueAdd(QQuickItem *context, QueueAddQuestion question,
                                                            TrainingSettings current) override;
    QCoro::Task<std::optional<QueuedStart>> enqueue(ModelingEnqueueRequest request) override;

    [[nodiscard]] References references(const QString &projectPath) const override;
    QCoro::Task<bool> cancel(QString jobId, bool keepPartial) override;

private:
    QPointer<ModelingQueueService> _queue;
};

// Info bars through the queue's notice bar, job-log lines into `log` (may be null or go away).
class StudioProjectNotices : public ProjectNotices
{
public:
    explicit StudioProjectNotices(LogController *log);
    void infoBar(const QString &title, const QString &message, const QString &severity) override;
    void jobLog(const QString &line) override;

private:
    QPointer<LogController> _log;
};

// The queue-add dialog's summary: how the new job differs from the last job ahead, what its
// automatic alignment would do and which kept alignments can be restored now.
QCoro::Task<QueueAddSummary> buildQueueAddSummary(ModelingQueueService *queue, QueueAddQuestion question,
                                                  TrainingSettings currentSettings);

} // namespace zorv
