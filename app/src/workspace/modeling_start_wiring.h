#pragma once

#include "workspace/modeling_start.h"
#include "workspace/modeling_start_folder.h"

#include <QPointer>

namespace zorv {

class CommandService;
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

// The project folder on disk, through the inputs, masks, alignment and engine helpers that own
// each of its files.
class StudioStartFolder : public StartFolder
{
public:
    // exiftool runs through `commands` when photos are turned upright, COLMAP when it is asked
    // what it can do.
    explicit StudioStartFolder(CommandService &commands) : _commands(&commands) {}

    [[nodiscard]] bool hasAlignedData(const QString &project) const override;
    QCoro::Task<> turnPhotosUpright(QString project, Log log) override;
    void migrateMaskSettings(const QString &project, const std::optional<QString> &legacyMaskMode) override;
    [[nodiscard]] JobMaskUse liveMasks(const QString &project,
                                       const std::optional<QString> &legacyMaskMode) const override;
    [[nodiscard]] int importedMasks(const QString &project) const override;
    [[nodiscard]] QStringList includedFrames(const QString &project) const override;
    [[nodiscard]] QString maskStamp(const QString &project) const override;
    [[nodiscard]] std::optional<PanoramaFrameDiff> panoramaChanges(const QString &project,
                                                                   bool equirectangular) const override;
    QCoro::Task<std::optional<QString>> panoramaInputsError(QString project) override;
    [[nodiscard]] std::optional<QString> lidarInitError(const QString &project,
                                                        const QStringList &trainingArgs) const override;
    QCoro::Task<std::optional<MaskSet>> freezeMasks(QString project) override;
    void saveMetadata(const ProjectMetadata &metadata) override;

private:
    CommandService *_commands;
};

// The kept alignments in the project's alignment history folder.
class StudioStartAlignments : public StartAlignments
{
public:
    QCoro::Task<AlignmentInputs> scanInputs(QString project, QStringList alignmentArgs,
                                            std::optional<QStringList> frames, std::optional<bool> alignMasks,
                                            std::optional<QString> maskStamp) override;
    QCoro::Task<Result<AlignmentHistory>> loadHistory(QString project) override;
    [[nodiscard]] FrameSyncPlan planFrameSync(const QString &project, const AlignmentEntry &entry,
                                              const AlignmentInputs &inputs) const override;
    QCoro::Task<int> applyFrameSync(QString project, FrameSyncPlan plan) override;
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
