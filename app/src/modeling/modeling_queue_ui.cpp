/*
 * Turns queue jobs and sessions into label text, moves the user to a job's project, and asks
 * before a sign-out or a stop. The label functions answer at once, while the navigation and the
 * questions are coroutines that may suspend, so what they need from raw pointers is read before
 * the first wait, and QPointers are checked again after it. Notices go through info to a sink
 * installed from outside, and are dropped while none is set. The sinks and the entry-number cache
 * are function-local statics shared by all callers and used without a lock, so calls belong on one
 * thread.
 */
#include "modeling/modeling_queue_ui.h"

#include "alignment/alignment_history.h"
#include "core/json.h"
#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_session.h"
#include "projects/project_controller.h"
#include "projects/project_database_controller.h"
#include "projects/task_timer_controller.h"
#include "training/training_preset.h"
#include "ui/dialog_util.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <chrono>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Built on first use, so installing a sink does not depend on the order in which static objects
// are set up. The reference lets the setter replace the sink in place.
ModelingQueueUi::InfoBarSink &infoBarSink()
{
    static ModelingQueueUi::InfoBarSink sink;
    return sink;
}

Analytics &analytics()
{
    static Analytics sink;
    return sink;
}

// Keyed by manifest path. The inner optional separates "looked up, no number" from a path that has
// not been looked up yet.
QHash<QString, std::optional<int>> &entryNumbers()
{
    static QHash<QString, std::optional<int>> cache;
    return cache;
}

} // namespace

void ModelingQueueUi::setInfoBarSink(InfoBarSink sink)
{
    infoBarSink() = std::move(sink);
}

void ModelingQueueUi::setAnalytics(Analytics sink)
{
    analytics() = std::move(sink);
}

void ModelingQueueUi::info(const QString &title, const QString &message, QueueInfoSeverity severity, ModelingJobRef openJob)
{
    if (!infoBarSink())
        return;
    QueueInfoBar bar;
    bar.title = title;
    bar.message = message;
    bar.severity = severity;
    // size() counts UTF-16 units: 80 still gives the short layout, 81 the long one.
    bar.longLayout = message.size() > 80;
    bar.openJob = std::move(openJob);
    // The sink's answer is dropped, so callers of info cannot tell whether the bar was shown.
    infoBarSink()(bar);
}

bool ModelingQueueUi::isProjectOnScreen(const ModelingJob &job, const ProjectController *project)
{
    // The session keeps a closed project loaded until another opens: only the work screen's
    // on-screen path says what is shown.
    const std::optional<QString> shown = project ? project->screenProjectPath() : std::nullopt;
    // No controller, no path and an empty path all count as not on screen. The paths are compared
    // by the queue service's own rule, not as plain strings.
    return shown && !shown->isEmpty() && ModelingQueueService::samePath(*shown, job.projectPath);
}

QString ModelingQueueUi::displayName(const ModelingJob &job, const ProjectDatabaseController *library)
{
    if (library) {
        // Falls back to the name stored in the job when there is no library or it has no entry for
        // the id.
        if (const std::optional<Project> project = library->findById(job.projectId))
            return project->name;
    }
    return job.projectName;
}

QCoro::Task<void> ModelingQueueUi::openProject(ModelingJobRef job, QPointer<Navigator> navigator,
                                               QPointer<ProjectController> project,
                                               QPointer<ProjectDatabaseController> library)
{
    // A null job, or a project that is already shown, needs no navigation and reports nothing to
    // analytics.
    if (!job || isProjectOnScreen(*job, project))
        co_return;
    // Checked before any page is popped, so a missing folder leaves the user on the current screen
    // with a warning.
    if (!QFileInfo(job->projectPath).isDir()) {
        info(t(u"queue_project_not_found_title"_s), t(u"queue_project_not_found_message"_s, {{u"path"_s, job->projectPath}}),
             QueueInfoSeverity::Warning);
        co_return;
    }
    analytics().amplitude(u"queue_open_project"_s,
                          {{u"project_name"_s, job->projectName}, {u"project_id"_s, QString::number(job->projectId)}});
    // Gathered before the coroutine can suspend, so the push at the end needs nothing from
    // library, which may be gone by then.
    const QVariantMap arguments{{u"projectPath"_s, job->projectPath},
                                {u"projectName"_s, displayName(*job, library)},
                                {u"projectId"_s, job->projectId},
                                {u"is360Panorama"_s, job->is360Panorama},
                                {u"is360V2Pipeline"_s, job->is360V2Pipeline}};
    if (project && project->screenProjectPath()) {
        // Pops only project pages from the top and stops at the first other route or at the last
        // page. A stack of home, project, project ends as home.
        while (navigator && navigator->depth() > 1 && navigator->currentRoute() == u"/project")
            navigator->pop();
        // The work screen clears its on-screen path when it has closed; give it two seconds.
        QElapsedTimer waited;
        waited.start();
        QPointer<ProjectController> watched(project);
        const std::chrono::milliseconds step(16);
        // Sleeping between looks lets the event loop run, which the closing screen needs. At 16 ms
        // a step the limit allows about 125 rounds, and watched is tested in each because the
        // controller can be destroyed during a sleep.
        while (watched && watched->screenProjectPath() && waited.elapsed() < 2000)
            co_await QCoro::sleepFor(step);
        // A timeout is only logged; the new project page is pushed all the same.
        if (watched && watched->screenProjectPath())
            LogManager::instance().log(LogLevel::Warning, u"[modeling_queue] 이전 프로젝트 화면이 제때 닫히지 않았다"_s);
    }
    // Tested again because the navigator may have been destroyed during the wait.
    if (navigator)
        navigator->pushNamed(u"/project"_s, arguments);
}

QCoro::Task<bool> ModelingQueueUi::confirmSignOut(QQuickItem *context, const ModelingQueueService *queue,
                                                  const ProjectDatabaseController *library)
{
    // A missing queue counts as nothing running, so sign-out goes ahead without a question.
    const ModelingJobRef running = queue ? queue->currentJob() : nullptr;
    if (!running)
        co_return true;
    // Resolved before the dialog suspends this coroutine; queue and library are not touched
    // afterwards.
    const QString name = displayName(*running, library);
    const QString title = t(u"queue_sign_out_title"_s);
    const QVariantMap args{{u"name"_s, name}};
    const QString message = t(u"queue_sign_out_message"_s, args);
    const QString cancelLabel = t(u"cancel"_s);
    const QString confirmLabel = t(u"queue_sign_out_confirm"_s);
    co_return co_await DialogUtil::showConfirmDialog(context, title, message, cancelLabel, confirmLabel);
}

QCoro::Task<bool> ModelingQueueUi::confirmLeaveProject(QQuickItem *)
{
    co_return true;
}

std::optional<int> ModelingQueueUi::entryNumberOf(const ModelingJob &job)
{
    if (!job.restoreAlignmentId)
        return std::nullopt;
    // Empty for an id that is not of the entry form: nothing outside the history is read.
    const QString folder = AlignmentHistory::entryDir(job.projectPath, *job.restoreAlignmentId);
    if (folder.isEmpty())
        return std::nullopt;
    // The full path serves as the cache key, so equal entry ids in two projects do not share a
    // number.
    const QString manifest = folder + u"/manifest.json"_s;
    auto &cache = entryNumbers();
    // A hit may hold no number; it is returned as it is, without trying the disk again.
    if (const auto it = cache.constFind(manifest); it != cache.constEnd())
        return *it;
    std::optional<int> number;
    if (const std::optional<Json> json = readJsonFile(manifest); json && json->is_object()) {
        const auto it = json->find("number");
        if (it != json->end() && it->is_number()) {
            if (const std::optional<qint64> whole = jsonTruncatedInt(*it))
                number = static_cast<int>(*whole);
        }
    }
    // Failures are stored too, so a manifest written or repaired later is not noticed until the
    // process restarts.
    cache.insert(manifest, number);
    return number;
}

QString ModelingQueueUi::alignLabel(const ModelingJob &job, std::optional<int> entryNumber)
{
    // Align-only outranks the mode, except for a restore, which still gets its numbered label:
    // align-only with Realign reads as align only, with Restore as the kept alignment's number.
    if (job.alignOnly && job.alignMode != AlignMode::Restore)
        return t(u"explorer.job_align_only"_s);
    switch (job.alignMode) {
    case AlignMode::Realign: return t(u"explorer.job_align_new"_s);
    case AlignMode::Reuse: return t(u"explorer.job_align_reuse"_s);
    case AlignMode::Auto: return t(u"explorer.job_align_auto"_s);
    // Leaves the switch for the numbered label below. With no default case, compilers can warn
    // when a new mode is added without a label.
    case AlignMode::Restore: break;
    }
    // A number passed in by the caller spares the manifest lookup; when neither source has one,
    // the label shows "?".
    const std::optional<int> number = entryNumber ? entryNumber : entryNumberOf(job);
    return t(u"explorer.job_align_n"_s, {{u"n"_s, number ? QString::number(*number) : u"?"_s}});
}

QString ModelingQueueUi::presetName(const std::optional<QString> &presetId, bool customized)
{
    // A customized job is labelled custom even if it still carries a preset id. An id that is not
    // among this platform's built-ins ends there too.
    if (!customized && presetId) {
        for (const TrainingPreset &preset : BuiltInPresets::forPlatform()) {
            if (preset.id() != *presetId)
                continue;
            // The built-ins are named in the language of the screen, as their tiles are; the
            // engine's own name has no translation and stays as it is.
            const QString key = u"render_option_"_s + preset.id().mid(qsizetype(qstrlen(TrainingPreset::builtInPrefix)));
            return Translations::instance().hasKey(key) ? t(key) : preset.name();
        }
    }
    return t(u"queue_preset_custom"_s);
}

QString ModelingQueueUi::presetLabel(const ModelingJob &job)
{
    QString label = presetName(job.training.presetId(), job.customized);
    if (job.is360Panorama)
        label += u" · 360"_s;
    return label;
}

QString ModelingQueueUi::runningLabel(const ModelingSession &session)
{
    // Tested before the phase, so a session being stopped says so whatever phase it is in.
    if (session.stopping())
        return t(u"queue_panel_stopping"_s);
    switch (session.phase()) {
    case ModelingPhase::Queued:
    case ModelingPhase::Preparing: return t(u"queue_phase_preparing"_s);
    case ModelingPhase::Aligning: return t(u"queue_indicator_aligning"_s);
    case ModelingPhase::PreparingMasks: return t(u"queue_indicator_preparing_masks"_s);
    case ModelingPhase::Finishing:
    case ModelingPhase::Finished: return t(u"queue_indicator_finishing"_s);
    case ModelingPhase::Training: break;
    }
    // The cast is there because session is const here; this method only asks the steps object for
    // its two counts.
    auto &steps = const_cast<ModelingSession &>(session).steps();
    const int total = steps.modelingSteps();
    // Keeps the division below from dividing by zero while no step total is known.
    if (total < 1)
        return t(u"queue_indicator_training"_s);
    // Widened before the multiplication, because 30,000,000 steps times 100 would overflow a
    // 32-bit int. The division rounds down, so 1,999 of 2,000 shows 99 and 100 appears only when
    // the last step is reached; the clamp covers a step count beyond the total.
    const qint64 percent = std::clamp<qint64>(qint64(steps.modelingStep()) * 100 / total, 0, 100);
    return t(u"queue_indicator_training_percent"_s, {{u"percent"_s, QString::number(percent)}});
}

QString ModelingQueueUi::formatSeconds(qint64 seconds)
{
    return TaskTimerController::formatDuration(seconds);
}

QString ModelingStopDialog::groupedNumber(qint64 value)
{
    // A fixed locale, so 30000 becomes "30,000" on every system.
    QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(value);
}

QCoro::Task<std::optional<ModelingStopChoice>> ModelingStopDialog::confirm(QQuickItem *context, ModelingSession *session)
{
    std::optional<LivePreviewSnapshot> snapshot;
    std::optional<int> total;
    // Outside training the snapshot is not asked for, which leads to the plain question below.
    // Step and total are taken as values here, and session is not used once a dialog is open, so
    // the run may end meanwhile.
    if (session && session->phase() == ModelingPhase::Training)
        snapshot = session->liveSnapshot();
    if (session && session->livePlan())
        total = session->livePlan()->totalSteps;
    // Both numbers are needed for the detailed text. The plain dialog has no discard answer: yes
    // keeps the partial result, no returns nothing.
    if (!snapshot || !total) {
        const bool yes = co_await DialogUtil::showModelingInProgressDialog(context);
        co_return yes ? std::optional(ModelingStopChoice::Keep) : std::nullopt;
    }
    MessageDialog dialog;
    dialog.title = t(u"live_preview.stop_title"_s);
    dialog.body = t(u"live_preview.stop_body"_s, {{u"step"_s, groupedNumber(snapshot->step)}, {u"total"_s, groupedNumber(*total)}});
    dialog.hint = t(u"live_preview.stop_note"_s);
    // The second value of each button is the action compared below. Labels change with the
    // language, so these ids and the comparisons must be changed together.
    dialog.buttons = {DialogButton{t(u"live_preview.stop_continue"_s), u"continue"_s, false, {}},
                      DialogButton{t(u"live_preview.stop_discard"_s), u"discard"_s, false, {}},
                      DialogButton{t(u"live_preview.stop_keep"_s), u"keep"_s, true, QColor(0xE5, 0x48, 0x4D)}};
    const QString action = co_await DialogUtil::showMessageDialog(context, dialog);
    if (action == u"keep")
        co_return ModelingStopChoice::Keep;
    if (action == u"discard")
        co_return ModelingStopChoice::Discard;
    // Reached by "continue" and by any other action that is neither keep nor discard, so an
    // unexpected answer does not stop the run.
    co_return std::nullopt;
}

} // namespace zorv
