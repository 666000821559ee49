#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

namespace zorv {

// What the open project asks of the modeling queue, which sits above it. The workspace
// implements it over the queue; the shell hands it to the session.
class ProjectJobs
{
public:
    // The project's active jobs' references: frame paths, kept alignments to restore, job count,
    // and whether some active job uses the whole input (has no frame list).
    struct References {
        QSet<QString> frames;
        QSet<QString> restoreAlignmentIds;
        int activeJobs = 0;
        bool someJobUsesWholeInput = false;
    };

    virtual ~ProjectJobs() = default;
    [[nodiscard]] virtual References references(const QString &projectPath) const = 0;
    // Stops the running job or removes the queued one.
    virtual QCoro::Task<bool> cancel(QString jobId, bool keepPartial) = 0;
};

// Where the open project's work reports to the user: the current window's info bar and the
// workspace job log.
class ProjectNotices
{
public:
    virtual ~ProjectNotices() = default;
    // Title and message translated; severity "info", "warning", "error" or "success".
    virtual void infoBar(const QString &title, const QString &message, const QString &severity) = 0;
    virtual void jobLog(const QString &line) = 0;
};

} // namespace zorv
