#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace zorv {

// What the modeling queue says of a project's jobs before the project is removed.
enum class LibraryQueueState { None, Running, Queued };

// The modeling queue's part in the library's removals. UI thread.
class ProjectLibraryQueue
{
public:
    virtual ~ProjectLibraryQueue() = default;
    [[nodiscard]] virtual LibraryQueueState activeJobFor(const QString &projectPath) const = 0;
    // False when a job of the project is running by then; otherwise drops its queued jobs.
    virtual bool releaseProject(const QString &projectPath) = 0;
};

// The cloud steps of each start of the library's list: the user guard before the registry
// loads, the sync after it. The library logs and swallows what they throw.
class ProjectLibraryCloud
{
public:
    virtual ~ProjectLibraryCloud() = default;
    virtual QCoro::Task<> userGuard() = 0;
    virtual QCoro::Task<> sync() = 0;
};

// The library's collaborators above it; a missing one is left out (no queue: removals ask it
// nothing; no cloud: no cloud steps).
struct ProjectLibraryParts {
    std::shared_ptr<ProjectLibraryQueue> queue;
    std::shared_ptr<ProjectLibraryCloud> cloud;
};

} // namespace zorv
