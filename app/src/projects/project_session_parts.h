#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zorv {

class PreferencesStore;

class ChoiceDialogService;
class KeptAlignmentsReader;
class LogController;
class TaskTimerController;
class TextFileController;

// The frames of a project's image sources: "default" for frames lying directly in the image
// folder, then every "input…" and "pano_camera…" sub-folder, in path order.
using ImageSources = std::vector<std::pair<QString, QStringList>>;

// The modeling queue's view of the open project, as the session reads it.
struct OpenJobsView {
    QStringList jobIds;                      // running job first, then visible queued jobs
    std::optional<int> openJobPosition;      // 1-based place of the first job among queued jobs
    std::optional<QString> runningPhase;     // "preparing", "aligning", "preparingMasks", "training", …
    bool stopping = false;
    std::optional<QString> runningJobId;     // the job whose session is live, when one runs
};

// The frame controllers' side of the open project: what the session hands them while it opens
// and resets projects. UI thread.
class ProjectFrames
{
public:
    virtual ~ProjectFrames() = default;
    virtual void setImageSources(const ImageSources &sources) = 0;
    virtual void setVideoFiles(const QStringList &existingVideoFiles) = 0;
    virtual void saveImageAsThumbnail(const QString &imagePath) = 0;
    virtual void resetImages() = 0;
    virtual void resetVideos() = 0;
};

// The mask sets' side: which sets the rest of the studio still names, and the clean-up of the
// others when a project opens. UI thread, but for settleInterruptedLoad.
class ProjectMaskSets
{
public:
    virtual ~ProjectMaskSets() = default;
    // The sets that queued or finished jobs of the project and its result records name; none when
    // one kind of reference cannot be read, so that a set in use never looks unused.
    [[nodiscard]] virtual std::optional<QStringList> namedByJobsAndResults(const QString &projectPath) = 0;
    // Deletes every mask set of the project but `keep`; answers how many were deleted.
    virtual int deleteExcept(const QString &projectPath, const QStringList &keep) = 0;
    // Settles what a mask load killed half way left beside the working masks. Runs on a worker
    // thread as the project opens, before anything reads its masks; answers a line for the
    // session log, empty when nothing was left. Never throws.
    virtual QString settleInterruptedLoad(const QString &projectPath) = 0;
};

// The modeling queue's view of the project's jobs. UI thread.
class ProjectQueueView
{
public:
    virtual ~ProjectQueueView() = default;
    // None when the queue is not there (the session then shows no jobs).
    [[nodiscard]] virtual std::optional<OpenJobsView> openJobs(const QString &projectPath) = 0;
};

// What the open-project session works with, handed to it once when the shell makes it. Every
// part may be missing: that side then does nothing (no frames shown, no clean-up, no jobs, no
// kept alignments read, no questions asked).
struct ProjectSessionParts {
    std::shared_ptr<ProjectFrames> frames;
    std::shared_ptr<ProjectMaskSets> maskSets;
    std::shared_ptr<ProjectQueueView> queue;
    std::shared_ptr<const KeptAlignmentsReader> keptAlignments;  // read on worker threads
    QPointer<ChoiceDialogService> dialogs;
    // The project-scope screens' controllers that a change of project resets; not owned.
    QPointer<LogController> jobLog;
    QPointer<TaskTimerController> taskTimer;
    QPointer<TextFileController> textFiles;
    // Where the session keeps the user's own choices (the keyboard guide's "don't show again");
    // not owned. None: such choices are not kept.
    PreferencesStore *preferences = nullptr;
};

} // namespace zorv
