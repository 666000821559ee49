#pragma once

#include "core/job_state.h"
#include "projects/project_jobs.h"
#include "projects/project_library_parts.h"
#include "projects/project_session_parts.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

namespace zorv::test {

// The queue's view of the open project, answered by the test; with no answer set it reads as
// "no queue".
class QueueViewStub final : public ProjectQueueView
{
public:
    std::function<std::optional<OpenJobsView>(const QString &projectPath)> answer;

    std::optional<OpenJobsView> openJobs(const QString &projectPath) override
    {
        return answer ? answer(projectPath) : std::nullopt;
    }
};

// The info bars and job-log lines the session reports, in order.
class RecordedProjectNotices final : public ProjectNotices
{
public:
    QStringList infoBarTitles;
    QStringList jobLogLines;

    void infoBar(const QString &title, const QString &, const QString &) override { infoBarTitles.append(title); }
    void jobLog(const QString &line) override { jobLogLines.append(line); }
};

// The queue's answers for the project library: the state `state` gives (none when unset), and
// every release recorded and granted.
class LibraryQueueStub final : public ProjectLibraryQueue
{
public:
    std::function<LibraryQueueState(const QString &projectPath)> state;
    QStringList released;

    LibraryQueueState activeJobFor(const QString &projectPath) const override
    {
        return state ? state(projectPath) : LibraryQueueState::None;
    }
    bool releaseProject(const QString &projectPath) override
    {
        released << projectPath;
        return true;
    }
};

// The user messages of the failed outcomes that a spy on JobState::finished caught, in order.
inline QStringList failureMessages(const QSignalSpy &finished)
{
    QStringList messages;
    for (const QList<QVariant> &call : finished) {
        const JobOutcome outcome = call.first().value<JobOutcome>();
        if (!outcome.ok)
            messages.append(outcome.userMessage);
    }
    return messages;
}

// A session's parts with only the queue's view, answering `view` for every project.
inline ProjectSessionParts partsWithJobs(const OpenJobsView &view)
{
    auto queue = std::make_shared<QueueViewStub>();
    queue->answer = [view](const QString &) { return std::optional<OpenJobsView>(view); };
    ProjectSessionParts parts;
    parts.queue = std::move(queue);
    return parts;
}

} // namespace zorv::test
