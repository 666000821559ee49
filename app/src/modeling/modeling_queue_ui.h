#pragma once

#include "analytics/analytics.h"
#include "modeling/modeling_job.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QQuickItem;

namespace zorv {

class ModelingQueueService;
class ModelingSession;
class Navigator;
class ProjectController;
class ProjectDatabaseController;

enum class QueueInfoSeverity { Info, Success, Warning, Error };

// One queue info bar: shown for `durationMs`, closable; with `openJob`, an "open" action that
// closes the bar and opens that job's project.
struct QueueInfoBar {
    QString title;
    QString message;
    QueueInfoSeverity severity = QueueInfoSeverity::Info;
    bool longLayout = false;  // the message is longer than 80 characters
    ModelingJobRef openJob;
    int durationMs = 8000;
};

// What the stop question answers; none (std::nullopt) means "go on running".
enum class ModelingStopChoice { Keep, Discard };

// The queue's small shared operations for every screen that shows it (queue panel, indicator,
// library cards, workspace, notices): labels, the hand-over to a job's project, the sign-out
// question, the queue's info bar. The queue, the open project, the project library and the
// navigator are given by the caller (each may be null: not there); keeps no state apart from the
// entry-number cache and the two sinks the shell installs.
class ModelingQueueUi
{
public:
    // Shows an info bar in the current window; answers false when there is no live view (nothing
    // is shown then). Installed by whoever owns the info-bar host; none: nothing is shown.
    using InfoBarSink = std::function<bool(const QueueInfoBar &)>;
    static void setInfoBarSink(InfoBarSink sink);
    static void setAnalytics(Analytics analytics);

    // The queue's info bar; without a live view nothing is shown.
    static void info(const QString &title, const QString &message, QueueInfoSeverity severity,
                     ModelingJobRef openJob = {});

    // Opens the job's project, closing another open project first; a missing folder shows the
    // "project not found" warning instead.
    static QCoro::Task<void> openProject(ModelingJobRef job, QPointer<Navigator> navigator,
                                         QPointer<ProjectController> project,
                                         QPointer<ProjectDatabaseController> library);
    [[nodiscard]] static bool isProjectOnScreen(const ModelingJob &job, const ProjectController *project);
    // The library's current name of the job's project, else the name it had when queued.
    [[nodiscard]] static QString displayName(const ModelingJob &job, const ProjectDatabaseController *library);
    // Asks only while a job of `queue` runs; true when the user may sign out.
    static QCoro::Task<bool> confirmSignOut(QQuickItem *context, const ModelingQueueService *queue,
                                            const ProjectDatabaseController *library);
    // Leaving a project never asks: its running job goes on in the queue.
    static QCoro::Task<bool> confirmLeaveProject(QQuickItem *context);

    [[nodiscard]] static QString alignLabel(const ModelingJob &job, std::optional<int> entryNumber = std::nullopt);
    // The "number" of the kept alignment a restore job names, read once per manifest and
    // remembered for the process's life (a missing or unreadable manifest is remembered as none).
    [[nodiscard]] static std::optional<int> entryNumberOf(const ModelingJob &job);
    [[nodiscard]] static QString presetLabel(const ModelingJob &job);
    [[nodiscard]] static QString presetName(const std::optional<QString> &presetId, bool customized);

    // The running job's short state for the title-bar indicator.
    [[nodiscard]] static QString runningLabel(const ModelingSession &session);
    // "HH:MM:SS"; hours are not wrapped at 24.
    [[nodiscard]] static QString formatSeconds(qint64 seconds);
};

// The question asked before a running job is stopped: keep or discard the partial result, or go
// on. With a live-preview snapshot of a training run it names the step reached; otherwise it is
// the plain modeling-in-progress question, whose yes keeps.
class ModelingStopDialog
{
public:
    static QCoro::Task<std::optional<ModelingStopChoice>> confirm(QQuickItem *context, ModelingSession *session);
    // The body's step numbers: grouped by three with commas whatever the display language.
    [[nodiscard]] static QString groupedNumber(qint64 value);
};

} // namespace zorv
