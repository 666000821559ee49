// The operations other screens call on the open project. What they need of the modeling queue
// comes through ProjectJobs, which the workspace implements.

#include "projects/project_controller.h"

#include "alignment/alignment_dialogs.h"
#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_inputs.h"
#include "alignment/alignment_history.h"
#include "core/log_manager.h"
#include "core/translations.h"
#include "inputs/frame_selection.h"
#include "system/command_service.h"
#include "ui/choice_dialog.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// An operation asked from a screen: that screen still being shown is what "mounted" means. One
// without a screen (an action of a panel that closes itself) counts as mounted.
struct AskingScreen {
    // Keeps "no screen was given" apart from "the screen has been destroyed", since the pointer is
    // null in both cases.
    bool hadScreen = false;
    QPointer<QQuickItem> item;
    [[nodiscard]] bool mounted() const { return !hadScreen || !item.isNull(); }
};

// Compares the folder names as numbers: with "0", "9", "10" and "backup" the answer is "10", where
// text order would put "9" last. Names that are not numbers are passed over. Without a numbered
// folder the answer is "0", and the caller finds out that it does not exist.
QString largestSparseModel(const QString &sparseFolder)
{
    // Starts below zero so that a model named "0" can win.
    qint64 best = -1;
    QString bestName;
    const QStringList names = QDir(sparseFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 value = name.toLongLong(&ok);
        if (ok && value >= 0 && value > best) {
            best = value;
            bestName = QString::number(value);
        }
    }
    return best < 0 ? u"0"_s : bestName;
}

} // namespace

bool ProjectController::openJobQueued() const
{
    if (_openJobs.jobIds.isEmpty())
        return false;
    // The first id stands for the open project's job. It counts as queued when nothing is running
    // or when the running job is another one.
    return !_openJobs.runningJobId || _openJobs.jobIds.constFirst() != *_openJobs.runningJobId;
}

int ProjectController::openJobPlace() const
{
    // 0 means the job is not waiting; a waiting job whose position is not known is shown as first.
    return openJobQueued() ? _openJobs.openJobPosition.value_or(1) : 0;
}

void ProjectController::infoBar(const QString &title, const QString &message, const QString &severity) const
{
    if (_notices)
        _notices->infoBar(title, message, severity);
}

void ProjectController::jobLog(const QString &line) const
{
    if (_notices)
        _notices->jobLog(line);
}

void ProjectController::reloadImageSources()
{
    _imageSources = listImageSources(_projectPath + u"/colmap/"_s + sourceImageFolder());
    // The frames part gets the same list, so both have to be refreshed together when the image
    // folders change.
    if (_parts.frames)
        _parts.frames->setImageSources(_imageSources);
}

// ---------------------------------------------------------------------------------------------
// Operations

void ProjectController::cancel(bool keepPartial)
{
    // The task is dropped on purpose of this form: it has already started and runs on without a
    // waiter.
    cancelModeling(keepPartial);
}

QCoro::Task<> ProjectController::cancelModeling(bool keepPartial)
{
    // A stop that is already under way is not asked for twice, and the emptiness test protects the
    // constFirst() below.
    if (_openJobs.jobIds.isEmpty() || _isStopping)
        co_return;
    const QString jobId = _openJobs.jobIds.constFirst();
    // Preprocessing is tested before modeling, so it decides the name when both flags are set.
    // With neither set the job has not begun, and the event tells of a removal from the queue.
    const QString event = _isPreprocessing ? u"cancel_pre_processing"_s
        : _isModeling                      ? u"cancel_modeling"_s
                                           : u"remove_modeling_from_queue"_s;
    _analytics.ga(event);
    _analytics.amplitude(event);
    _analytics.ga(event, {{u"project_name"_s, _projectName}, {u"project_id"_s, QString::number(_projectId)}});
    _analytics.amplitude(event, {{u"project_name"_s, _projectName}, {u"project_id"_s, QString::number(_projectId)}});
    logQuietly(int(LogLevel::Info), event + u' ' + jobId);
    if (!_jobs)
        co_return;
    auto cancelling = _jobs->cancel(jobId, keepPartial);
    co_await std::move(cancelling);
}

// Answers true when no active job needs the given files. Otherwise it tells the user how many are
// in use and answers false. Without an open project or a job queue there is nothing to conflict
// with.
QCoro::Task<bool> ProjectController::canRemoveFrames(QQuickItem *context, QStringList files)
{
    if (_projectPath.isEmpty() || !_jobs)
        co_return true;
    const ProjectJobs::References references = _jobs->references(_projectPath);
    if (references.activeJobs == 0)
        co_return true;
    int conflicting = 0;
    if (references.someJobUsesWholeInput) {
        // A job without a frame list reads whatever the project holds, so each given file
        // conflicts with it.
        conflicting = int(files.size());
    } else {
        for (const QString &file : files) {
            // The job references are relative to the project, so the given paths are brought to
            // that form before the lookup. With five files of which two are referenced, the notice
            // counts 2.
            const QString relative = FrameInclusion::relOf(_projectPath, file);
            if (!relative.isEmpty() && references.frames.contains(relative))
                ++conflicting;
        }
    }
    if (conflicting == 0)
        co_return true;
    const AskingScreen screen{context != nullptr, context};
    if (screen.mounted()) {
        const QString body = t(u"frame_selection.in_use_body"_s,
                               {{u"count"_s, conflicting}, {u"jobs"_s, references.activeJobs}});
        auto telling = tellNotice(_parts.dialogs, t(u"frame_selection.in_use_title"_s), body);
        co_await std::move(telling);
    }
    co_return false;
}

ProjectController::ColmapGuiPaths ProjectController::colmapGuiPaths() const
{
    const QString colmap = _projectPath + u"/colmap"_s;
    ColmapGuiPaths paths;
    paths.model = colmap + u"/sparse/"_s + largestSparseModel(colmap + u"/sparse"_s);
    // Panorama projects have their database directly in the colmap folder, the others in its
    // "distorted" subfolder.
    paths.database = _is360Panorama ? colmap + u"/database.db"_s : colmap + u"/distorted/database.db"_s;
    paths.images = colmap + u"/images"_s;
    return paths;
}

QCoro::Task<> ProjectController::openColmapGUI()
{
    if (_isPreprocessing) {
        infoBar(t(u"project_preprocessing_running_title"_s), t(u"project_preprocessing_running_message"_s), u"error"_s);
        co_return;
    }
    const ColmapGuiPaths paths = colmapGuiPaths();
    // The model, database and images are handed over together, so the launch is refused when one
    // of the three is missing.
    if (!QFileInfo(paths.model).isDir() || !QFileInfo(paths.database).isFile() || !QFileInfo(paths.images).isDir()) {
        infoBar(t(u"project_alignment_not_found_title"_s), t(u"project_alignment_not_found_message"_s), u"error"_s);
        co_return;
    }
    // A second window on the same model would only stack up behind the first.
    const QString model = QFileInfo(paths.model).absoluteFilePath();
    // The absolute model path is the key for the whole run: looked up here, inserted before the
    // start and removed at the end. A newer model in the same project has another path and may be
    // opened beside it.
    if (_colmapGuiModels.contains(model)) {
        infoBar(t(u"colmap_gui_already_open_title"_s), t(u"colmap_gui_already_open_message"_s), u"info"_s);
        co_return;
    }
    // Marked before the wait begins, so a second click while the program is still starting is
    // caught too.
    _colmapGuiModels.insert(model);
    emit colmapGuiOpenChanged();
    QPointer<ProjectController> self(this);
    // The paths travel as separate arguments, never through a shell: a project folder with
    // spaces, "&" or "%" in its name reaches COLMAP unchanged. The window is the user's: it runs
    // until they close it, and ends with the studio.
    const QStringList arguments{u"gui"_s,           u"--import_path"_s, paths.model,  u"--database_path"_s,
                                paths.database,      u"--image_path"_s,  paths.images};
    const QString program = u"colmap.bat"_s;
    // Tells a program that never started from one that started and then failed. The flag is shared
    // because the callback holds on to it as well as this coroutine.
    auto started = std::make_shared<bool>(false);
    const ProcessSink onStarted = [started](QProcess *) { *started = true; };
    auto running =
        _commands.runWindowedProgram(program, arguments, ChildLifetime::EndsWithStudio, _colmapDir, onStarted);
    const CommandResult result = co_await std::move(running);
    // The window can outlast this controller; after that no member may be touched.
    if (!self)
        co_return;
    // Done before the result is looked at, so the model can be opened again after a failure too.
    _colmapGuiModels.remove(model);
    emit colmapGuiOpenChanged();
    if (result.success())
        co_return;
    QString reason = colmapGuiFailureReason(result.stderrText);
    if (reason.isEmpty())
        reason = t(u"colmap_gui_no_reason"_s);
    logQuietly(int(LogLevel::Warning), u"COLMAP GUI ended with exit code %1: %2"_s.arg(result.exitCode).arg(reason));
    // An exit code means something only for a program that ran, so the message for a failed start
    // gives the reason alone.
    const QString message = !*started
        ? t(u"colmap_gui_not_started_message"_s, {{u"reason"_s, reason}})
        : t(u"colmap_gui_failed_message"_s, {{u"code"_s, QString::number(result.exitCode)}, {u"reason"_s, reason}});
    infoBar(t(u"colmap_gui_failed_title"_s), message, u"error"_s);
}

// Searches the error output in three passes, from the most telling source to the least, and
// answers the first hit. Empty when only noise is left; the caller then shows a general text.
QString ProjectController::colmapGuiFailureReason(const QString &stderrText)
{
    const QStringList lines = stderrText.split(u'\n', Qt::SkipEmptyParts);
    // The launcher's own words say it best.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        // Read from the end, so the launcher's latest message wins. The 8 is the length of
        // "colmap: ", which turns "colmap: no display" into "no display".
        if (it->startsWith(u"colmap: "_s))
            return it->mid(8).trimmed();
    }
    // COLMAP's logger writes a fatal check as "F<date> <time> <thread> <file>:<line>] <why>".
    static const QRegularExpression fatal(uR"(^F\d{4,8} [\d:.]+ +\d+ [^\]]*\] (.+)$)"_s);
    for (const QString &line : lines) {
        // Trimming drops the carriage return that splitting at "\n" leaves on Windows line ends.
        // From "... model.cc:57] Check failed: n > 0" the capture keeps "Check failed: n > 0".
        const QRegularExpressionMatch match = fatal.match(line.trimmed());
        if (match.hasMatch())
            return match.captured(1).trimmed();
    }
    // Otherwise the first line that is not the runtime's noise: Qt's note on its runtime folder,
    // or the logger's stack dump after a crash.
    for (const QString &line : lines) {
        const QString text = line.trimmed();
        // A line holding only a carriage return or blanks survives SkipEmptyParts, so emptiness is
        // tested again after trimming.
        if (text.isEmpty() || text.startsWith(u"QStandardPaths:"_s) || text.startsWith(u"***"_s)
            || text.startsWith(u"@ "_s) || text.startsWith(u"PC: "_s))
            continue;
        return text;
    }
    return {};
}

// Asks the user, removes one kept alignment and reloads the tree. An alignment that an active job
// is to restore is not removed; the user is told so instead. The entry is taken by value because
// it has to last across the waits.
QCoro::Task<> ProjectController::deleteAlignment(QQuickItem *context, AlignmentEntry entry)
{
    QPointer<ProjectController> self(this);
    const AskingScreen screen{context != nullptr, context};
    // Copied before the first wait, so the removal goes to the project the question was about even
    // if the member changes meanwhile.
    const QString projectPath = _projectPath;
    const QString title = t(u"alignment.delete_title"_s, {{u"n"_s, entry.number}});
    const bool inUse = _jobs && _jobs->references(projectPath).restoreAlignmentIds.contains(entry.id);
    if (inUse) {
        if (screen.mounted()) {
            auto telling = tellNotice(_parts.dialogs, title, t(u"alignment.delete_in_use"_s));
            co_await std::move(telling);
        }
        co_return;
    }
    // Without a screen to ask on there is no consent, so nothing is deleted.
    if (!screen.mounted())
        co_return;
    const QList<ChoiceText> body{choiceText(t(u"alignment.delete_body"_s))};
    // Cancel carries an empty QVariant, which reads as false; only the true of the delete button
    // gets past the test below.
    const QList<ChoiceButton> buttons{{t(u"cancel"_s), QVariant(), false, false},
                                      {t(u"delete"_s), QVariant(true), true, true}};
    auto asking = askChoice(_parts.dialogs, title, body, buttons);
    const QVariant answer = co_await std::move(asking);
    if (!self || !answer.toBool())
        co_return;
    auto removing = AlignmentHistory::remove(projectPath, entry.id);
    const QString error = co_await std::move(removing);
    if (!self)
        co_return;
    // A failure is logged but does not end the routine: the tree is reloaded either way and shows
    // what is really there.
    if (!error.isEmpty())
        jobLog(u"⚠️ Could not delete alignment %1: %2"_s.arg(QString::number(entry.number), error));
    auto reloading = loadDirectoryTree();
    co_await std::move(reloading);
}

// Brings the project's frame selection back to the one an alignment was made with. It scans the
// present inputs, plans the difference, applies it and then refreshes what is shown.
QCoro::Task<> ProjectController::matchFramesTo(QQuickItem *context, AlignmentEntry entry)
{
    QPointer<ProjectController> self(this);
    const AskingScreen screen{context != nullptr, context};
    const QString projectPath = _projectPath;
    auto scanning = AlignmentInputs::scan(projectPath, {});
    const AlignmentInputs now = co_await std::move(scanning);
    // The scan takes time. If the controller or the asking screen went away meanwhile, the frames
    // are left as they are.
    if (!self || !screen.mounted())
        co_return;
    const FrameSyncPlan plan = AlignmentFrameSync::plan(projectPath, entry, now);
    // An unusable plan changes nothing; the user is told how many frames are missing.
    if (!plan.isUsable()) {
        auto telling = AlignmentDialogs::tellCannotUse(_parts.dialogs, entry, int(plan.missing.size()));
        co_await std::move(telling);
        co_return;
    }
    // When the frames already match, there is no event, log line or reload.
    if (!plan.changesFrames())
        co_return;
    auto applying = AlignmentFrameSync::apply(projectPath, plan);
    co_await std::move(applying);
    // The frames are already changed at this point; without the controller only the reporting and
    // refreshing are skipped.
    if (!self)
        co_return;
    _analytics.amplitude(u"match_frames_to_alignment"_s);
    // The plan's include list is what was restored and its exclude list what was taken out: 3 and
    // 5 entries read "3 restored, 5 excluded".
    jobLog(u"🔁 Frames matched to alignment %1: %2 restored, %3 excluded"_s.arg(
        QString::number(entry.number), QString::number(plan.include.size()), QString::number(plan.exclude.size())));
    reloadImageSources();
    auto reloading = loadDirectoryTree();
    co_await std::move(reloading);
}

} // namespace zorv
