// The start of modeling and the operations other screens call on the open project. They live on
// the session object; what they need of the queue, the masks and the account comes through
// ModelingStartHooks, which the workspace fills.

#include "projects/project_controller.h"

#include "alignment/alignment_dialogs.h"
#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_history.h"
#include "core/log_manager.h"
#include "core/translations.h"
#include "inputs/frame_selection.h"
#include "inputs/image_orientation_normalizer.h"
#include "system/command_service.h"
#include "ui/choice_dialog.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQuickItem>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Clears the session's start flag on every way out of a start, also when a step throws.
class StartingGuard
{
public:
    explicit StartingGuard(ProjectController *session)
        : _session(session)
    {
        _session->setIsStarting(true);
    }
    ~StartingGuard()
    {
        if (_session)
            _session->setIsStarting(false);
    }
    StartingGuard(const StartingGuard &) = delete;
    StartingGuard &operator=(const StartingGuard &) = delete;

private:
    QPointer<ProjectController> _session;
};

// A start asked from a screen: that screen still being shown is what "mounted" means. A start
// without a screen (the align-only action of a panel that closes itself) counts as mounted.
struct AskingScreen {
    bool hadScreen = false;
    QPointer<QQuickItem> item;
    [[nodiscard]] bool mounted() const { return !hadScreen || !item.isNull(); }
};

QString largestSparseModel(const QString &sparseFolder)
{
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

QCoro::Task<QVariant> askSessionChoice(QString title, QList<ChoiceText> body, QList<ChoiceButton> buttons)
{
    ChoiceDialogService *dialogs = ChoiceDialogService::to();
    if (!dialogs)
        co_return QVariant();
    co_return co_await dialogs->showChoiceDialog(std::move(title), std::move(body), std::move(buttons));
}

QCoro::Task<> tellSessionNotice(QString title, QString body)
{
    const QList<ChoiceText> text{choiceText(body)};
    const QList<ChoiceButton> buttons{{t(u"confirm"_s), QVariant(true), true, false}};
    co_await askSessionChoice(std::move(title), text, buttons);
}

} // namespace

bool ProjectController::openJobQueued() const
{
    if (_openJobs.jobIds.isEmpty())
        return false;
    return !_openJobs.runningJobId || _openJobs.jobIds.constFirst() != *_openJobs.runningJobId;
}

int ProjectController::openJobPlace() const
{
    return openJobQueued() ? _openJobs.openJobPosition.value_or(1) : 0;
}

void ProjectController::infoBar(const QString &title, const QString &message, const QString &severity) const
{
    if (_startHooks.infoBar)
        _startHooks.infoBar(title, message, severity);
}

void ProjectController::jobLog(const QString &line) const
{
    if (_startHooks.jobLog)
        _startHooks.jobLog(line);
}

void ProjectController::start(QQuickItem *context, bool alignOnly)
{
    startModeling(context, alignOnly);
}

QCoro::Task<> ProjectController::startModeling(QQuickItem *context, bool alignOnly,
                                               std::optional<AlignmentEntry> trainOn,
                                               std::optional<AlignmentEntry> useAlignment)
{
    // The guard is taken before the first wait (the account check): two presses during that
    // check would otherwise both pass and queue two jobs.
    if (_isStarting)
        co_return;
    QPointer<ProjectController> self(this);
    const StartingGuard guard(this);
    const QStringList jobsAhead = _openJobs.jobIds;

    if (_startHooks.ensureValidSession) {
        auto checking = _startHooks.ensureValidSession();
        const bool valid = co_await std::move(checking);
        if (!self || !valid)
            co_return;
    }
    if (useAlignment)
        alignOnly = true;
    auto settling = settleStart(context, alignOnly, jobsAhead, std::move(trainOn), std::move(useAlignment));
    co_await std::move(settling);
}

QCoro::Task<std::optional<AlignMode>> ProjectController::askAlignReuse(QQuickItem *, std::optional<std::pair<int, int>> frameDiff,
                                                                       bool ahead)
{
    QString title;
    QString message;
    QList<ChoiceButton> buttons{{t(u"cancel"_s), QVariant(), false, false},
                                {t(u"project_align_reuse_realign"_s), QVariant(u"realign"_s), !frameDiff && !ahead, false}};
    if (frameDiff) {
        title = t(u"project_align_frames_changed_title"_s);
        message = t(u"project_align_frames_changed_message"_s,
                    {{u"removed"_s, frameDiff->first}, {u"added"_s, frameDiff->second}});
        buttons[1].primary = true;
    } else {
        title = t(ahead ? u"project_align_reuse_ahead_title"_s : u"project_align_reuse_title"_s);
        message = t(ahead ? u"project_align_reuse_ahead_message"_s : u"project_align_reuse_message"_s);
        buttons.append({t(u"project_align_reuse_continue"_s), QVariant(u"reuse"_s), true, false});
    }
    const QList<ChoiceText> body{choiceText(message)};
    auto asking = askSessionChoice(title, body, buttons);
    const QVariant answer = co_await std::move(asking);
    if (answer.toString() == u"realign")
        co_return AlignMode::Realign;
    if (answer.toString() == u"reuse")
        co_return AlignMode::Reuse;
    co_return std::nullopt;
}

QCoro::Task<> ProjectController::showCannotUse(AlignmentEntry entry, int missing)
{
    const QString title = t(u"alignment.cannot_use_title"_s, {{u"n"_s, entry.number}});
    const QString body = t(u"alignment.cannot_use_body"_s, {{u"count"_s, missing}});
    auto telling = tellSessionNotice(title, body);
    co_await std::move(telling);
}

void ProjectController::reloadImageSources()
{
    _imageSources = listImageSources(_projectPath + u"/colmap/"_s + sourceImageFolder());
    if (_hooks.setImageSources)
        _hooks.setImageSources(_imageSources);
}

QCoro::Task<bool> ProjectController::settleStart(QQuickItem *context, bool alignOnly, QStringList jobsAhead,
                                                 std::optional<AlignmentEntry> trainOn,
                                                 std::optional<AlignmentEntry> useAlignment)
{
    QPointer<ProjectController> self(this);
    AskingScreen screen{context != nullptr, context};
    const QString projectPath = _projectPath;
    const bool is360 = _is360Panorama;

    auto planning = planTrainingLaunch();
    const TrainingLaunchResult launch = co_await std::move(planning);
    if (!self)
        co_return false;
    if (!launch.plan) {
        logQuietly(int(LogLevel::Error), u"start of modeling: "_s + launch.error);
        jobLog(u"❌ "_s + launch.error);
        co_return false;
    }
    const std::pair<std::optional<QString>, TrainingSettings> training = currentTraining();
    std::optional<QString> legacyMaskMode;
    const QStringList &trainingArgs = launch.plan->modelingArgs;
    const qsizetype maskMode = trainingArgs.indexOf(u"--mask-mode"_s);
    if (maskMode >= 0 && maskMode + 1 < trainingArgs.size())
        legacyMaskMode = trainingArgs.at(maskMode + 1);
    const bool hasAligned = _startHooks.hasAlignedData && _startHooks.hasAlignedData(projectPath);

    AlignMode mode = AlignMode::Realign;
    std::optional<QString> restoreId;
    std::optional<QStringList> frames;
    StartMasks masks;
    bool masksInUse = false;
    std::optional<QString> maskStamp;

    if (is360) {
        if (_startHooks.liveMasks)
            masks = _startHooks.liveMasks(projectPath, legacyMaskMode);
        if (!alignOnly && (hasAligned || !jobsAhead.isEmpty())) {
            if (!screen.mounted())
                co_return false;
            std::optional<std::pair<int, int>> difference;
            if (jobsAhead.isEmpty()) {
                const std::optional<PanoramaFrameDiff> diff = PanoramaFrames::sinceAlignment(projectPath, _is360V2Pipeline);
                if (diff && (diff->removed > 0 || diff->added > 0))
                    difference = std::make_pair(diff->removed, diff->added);
            }
            auto asking = askAlignReuse(context, difference, /*ahead=*/!hasAligned);
            const std::optional<AlignMode> answer = co_await std::move(asking);
            if (!self || !answer)
                co_return false;
            mode = *answer;
        }
    } else {
        // Photos stored sideways are turned upright (with their masks and prompts) before the job
        // is queued, so the frames it records are the ones COLMAP will read. While a job of this
        // project is aligning, its run owns the input folder and does this itself.
        if (!_isPreprocessing) {
            auto turning = ImageOrientationNormalizer::normalizeProject(projectPath, [self](const QString &line) {
                if (self)
                    self->jobLog(line);
            });
            co_await std::move(turning);
            if (!self)
                co_return false;
        }
        if (_startHooks.migrateLegacyMasks)
            _startHooks.migrateLegacyMasks(projectPath, legacyMaskMode);
        if (_startHooks.liveMasks)
            masks = _startHooks.liveMasks(projectPath, legacyMaskMode);
        const int imported = _startHooks.countImportedMasks ? _startHooks.countImportedMasks(projectPath) : 0;
        masksInUse = imported > 0 && (masks.alignMasks || masks.modeling);
        if (masksInUse && _startHooks.workingMaskStamp)
            maskStamp = _startHooks.workingMaskStamp(projectPath);

        const bool alignMasks = masksInUse && masks.alignMasks;
        if (trainOn || useAlignment) {
            const AlignmentEntry entry = useAlignment ? *useAlignment : *trainOn;
            const std::optional<QString> warning = AlignmentDialogs::alignmentMaskWarning(
                projectPath, entry, alignMasks, maskStamp.value_or(QString()), _startHooks.maskSets);
            ChoiceDialogService *dialogs = ChoiceDialogService::to();
            if (trainOn) {
                // Restorable: every frame the alignment was made from is there, unchanged.
                QStringList files;
                for (auto it = entry.files.begin(); it != entry.files.end(); ++it)
                    files.append(QString::fromStdString(it.key()));
                auto scanningExact = AlignmentInputs::scan(projectPath, launch.plan->colmapArgs, files);
                const AlignmentInputs exact = co_await std::move(scanningExact);
                if (!self)
                    co_return false;
                if (AlignmentHistory::missingInputs(entry, exact) > 0) {
                    if (screen.mounted()) {
                        auto scanning = AlignmentInputs::scan(projectPath, launch.plan->colmapArgs);
                        const AlignmentInputs now = co_await std::move(scanning);
                        const FrameSyncPlan plan = AlignmentFrameSync::plan(projectPath, entry, now);
                        auto telling = showCannotUse(entry, int(plan.missing.size()));
                        co_await std::move(telling);
                    }
                    co_return false;
                }
                if (!screen.mounted())
                    co_return false;
                // With masks in use: the kept set that holds them ("M3"), or empty when none does yet.
                std::optional<QString> maskLabel;
                if (masksInUse) {
                    const std::optional<int> number = _startHooks.maskSets.workingSetNumber
                        ? _startHooks.maskSets.workingSetNumber(projectPath)
                        : std::nullopt;
                    maskLabel = number ? u"M"_s + QString::number(*number) : QString();
                }
                const bool runsAtOnce = !(_startHooks.queueRunning && _startHooks.queueRunning())
                    && (!_startHooks.queueAutoStart || _startHooks.queueAutoStart());
                const std::optional<int> position = runsAtOnce
                    ? std::nullopt
                    : std::optional<int>((_startHooks.queuedCount ? _startHooks.queuedCount() : 0) + 1);
                const QString presetLine = _startHooks.presetName
                    ? _startHooks.presetName(training.first, _appliedTraining.has_value())
                    : training.first.value_or(QString());
                bool confirmed = dialogs == nullptr;
                if (dialogs) {
                    auto confirming = AlignmentDialogs::confirmTrainOnAlignment(*dialogs, entry, maskLabel, warning,
                                                                                position, presetLine);
                    confirmed = co_await std::move(confirming);
                }
                if (!self || !confirmed)
                    co_return false;
            } else {
                auto scanning = AlignmentInputs::scan(projectPath, launch.plan->colmapArgs);
                const AlignmentInputs now = co_await std::move(scanning);
                if (!self)
                    co_return false;
                const FrameSyncPlan plan = AlignmentFrameSync::plan(projectPath, entry, now);
                if (!plan.isUsable()) {
                    if (screen.mounted()) {
                        auto telling = showCannotUse(entry, int(plan.missing.size()));
                        co_await std::move(telling);
                    }
                    co_return false;
                }
                if (!screen.mounted())
                    co_return false;
                bool confirmed = dialogs == nullptr;
                if (dialogs) {
                    auto confirming = AlignmentDialogs::confirmUseAlignment(*dialogs, entry, warning, plan);
                    confirmed = co_await std::move(confirming);
                }
                if (!self || !confirmed)
                    co_return false;
                if (plan.changesFrames()) {
                    auto applying = AlignmentFrameSync::apply(projectPath, plan);
                    const int failed = co_await std::move(applying);
                    if (!self)
                        co_return false;
                    QString line = u"🔁 Frames matched to alignment %1: %2 restored, %3 excluded"_s.arg(
                        QString::number(entry.number), QString::number(plan.include.size()),
                        QString::number(plan.exclude.size()));
                    if (failed > 0)
                        line += u", %1 could not be moved"_s.arg(failed);
                    jobLog(line);
                    reloadImageSources();
                }
            }
            mode = AlignMode::Restore;
            restoreId = entry.id;
            QStringList kept;
            for (auto it = entry.files.begin(); it != entry.files.end(); ++it)
                kept.append(QString::fromStdString(it.key()));
            std::sort(kept.begin(), kept.end());
            frames = kept;
        }
        if (!trainOn && !useAlignment)
            frames = FrameInclusion::included(projectPath);
        if (!trainOn && !useAlignment && frames->isEmpty()) {
            if (screen.mounted()) {
                auto telling = tellSessionNotice(t(u"frame_selection.none_title"_s), t(u"frame_selection.none_body"_s));
                co_await std::move(telling);
            }
            co_return false;
        }
        if (trainOn || useAlignment) {
            // Settled above.
        } else if (!jobsAhead.isEmpty() && alignOnly) {
            mode = AlignMode::Realign;
        } else if (!jobsAhead.isEmpty()) {
            auto scanning = AlignmentInputs::scan(projectPath, launch.plan->colmapArgs, frames, alignMasks, maskStamp);
            const AlignmentInputs inputs = co_await std::move(scanning);
            if (!self || !screen.mounted() || !_startHooks.askQueueAdd)
                co_return false;
            QueueAddQuestion question{projectPath, jobsAhead, hasAligned, inputs, maskStamp};
            auto asking = _startHooks.askQueueAdd(context, std::move(question));
            const std::optional<AlignmentChoice> answer = co_await std::move(asking);
            if (!self || !answer)
                co_return false;
            mode = answer->mode;
            restoreId = answer->restoreId;
            if (restoreId) {
                // The kept alignment's own frames: the job restores exactly what it aligned.
                auto loading = AlignmentHistory::load(projectPath);
                const HistoryResult<AlignmentHistory> history = co_await std::move(loading);
                if (!self)
                    co_return false;
                const std::optional<AlignmentEntry> entry = history.value ? history.value->byId(*restoreId) : std::nullopt;
                if (entry) {
                    QStringList kept;
                    for (auto it = entry->files.begin(); it != entry->files.end(); ++it)
                        kept.append(QString::fromStdString(it.key()));
                    std::sort(kept.begin(), kept.end());
                    frames = kept;
                }
            }
        } else {
            auto scanning = AlignmentInputs::scan(projectPath, launch.plan->colmapArgs, frames, alignMasks, maskStamp);
            const AlignmentInputs inputs = co_await std::move(scanning);
            auto loading = AlignmentHistory::load(projectPath);
            const HistoryResult<AlignmentHistory> history = co_await std::move(loading);
            if (!self)
                co_return false;
            const AlignmentHistory empty;
            const AlignmentPrompt prompt = AlignmentPrompt::decide(hasAligned, history.value ? *history.value : empty, inputs);
            if (!screen.mounted())
                co_return false;
            ChoiceDialogService *dialogs = ChoiceDialogService::to();
            std::optional<AlignmentChoice> answer;
            if (!dialogs) {
                answer = AlignmentChoice{AlignMode::Realign, std::nullopt};
            } else if (alignOnly) {
                auto asking = AlignmentDialogs::askAlignAgain(*dialogs, prompt);
                answer = co_await std::move(asking);
            } else {
                auto asking = AlignmentDialogs::askAlignmentChoice(*dialogs, inputs, projectPath, prompt);
                answer = co_await std::move(asking);
            }
            if (!self || !answer)
                co_return false;
            mode = answer->mode;
            restoreId = answer->restoreId;
        }
    }

    if (!alignOnly && _startHooks.lidarInitError) {
        const std::optional<QString> reason = _startHooks.lidarInitError(projectPath, trainingArgs);
        if (reason) {
            jobLog(u"❌ "_s + *reason + u" Modeling was not started."_s);
            if (screen.mounted()) {
                const QList<ChoiceText> body{choiceText(*reason)};
                const QList<ChoiceButton> buttons{{t(u"ok"_s), QVariant(true), true, false}};
                auto telling = askSessionChoice(t(u"project_lidar_not_found_title"_s), body, buttons);
                co_await std::move(telling);
            }
            co_return false;
        }
    }

    std::optional<FrozenMaskSet> maskSet;
    if (masksInUse && _startHooks.freezeMasks) {
        // A job queued without its set would train without masks: a failed freeze stops the start.
        QString freezeError;
        try {
            auto freezing = _startHooks.freezeMasks(projectPath);
            maskSet = co_await std::move(freezing);
        } catch (const std::exception &failure) {
            freezeError = QString::fromUtf8(failure.what());
        }
        if (!self)
            co_return false;
        if (!freezeError.isEmpty()) {
            const QString message = t(u"mask_set_freeze_failed"_s, {{u"error"_s, freezeError}});
            jobLog(u"❌ "_s + message + u" Modeling was not started."_s);
            if (_startHooks.infoBar)
                _startHooks.infoBar(t(u"mask_set_freeze_failed_title"_s), message, u"error"_s);
            co_return false;
        }
    }

    if (_metadata) {
        // Through the metadata's own write chain, so it never interleaves with the training
        // choice's writes.
        QFuture<bool> saving = _metadata->save();
        Q_UNUSED(saving);
    }

    const bool willWait = (_startHooks.queueRunning && _startHooks.queueRunning())
        || (_startHooks.queueAutoStart && !_startHooks.queueAutoStart());
    const bool autoStart = !_startHooks.queueAutoStart || _startHooks.queueAutoStart();
    if (!_startHooks.enqueue) {
        jobLog(u"❌ "_s + t(u"project_queue_unavailable"_s));
        co_return false;
    }

    StartJobRequest request;
    request.alignMode = mode;
    request.alignOnly = alignOnly;
    request.customized = _appliedTraining.has_value();
    request.frames = frames;
    request.is360Panorama = is360;
    request.is360V2Pipeline = _is360V2Pipeline;
    if (maskSet)
        request.maskSetId = maskSet->id;
    request.masks = masks.snapshot;
    request.projectId = _projectId;
    request.projectName = _projectName;
    request.projectPath = projectPath;
    request.restoreAlignmentId = restoreId;
    request.training = AppliedTrainingSettings(training.first, training.second, QDateTime::currentDateTime());
    auto queuing = _startHooks.enqueue(std::move(request));
    const std::optional<QueuedStart> queued = co_await std::move(queuing);
    if (!self || !queued)
        co_return false;

    if (!jobsAhead.isEmpty()) {
        _analytics.amplitude(u"queue_same_project_added"_s,
                             {{u"project_id"_s, QString::number(_projectId)},
                              {u"same_project_ahead"_s, int(jobsAhead.size())},
                              {u"align_mode"_s, alignModeName(mode)},
                              {u"mask_set"_s, maskSet.has_value()}});
    }
    logQuietly(int(LogLevel::Info),
               u"queued %1 %2, preset: %3, align: %4, is360Panorama: %5, frames: %6, masks: %7, same project ahead: %8"_s
                   .arg(alignOnly ? u"alignment"_s : u"modeling"_s, queued->jobId, QString::number(_lastBuiltInIndex),
                        alignModeName(mode), is360 ? u"true"_s : u"false"_s,
                        frames ? QString::number(frames->size()) : u"null"_s,
                        maskSet ? maskSet->label : u"none"_s, QString::number(jobsAhead.size())));
    syncOpenSession();
    if (willWait && screen.mounted()) {
        const QVariantMap position{{u"position"_s, queued->position.value_or(1)}};
        infoBar(t(u"project_queue_added_title"_s),
                t(autoStart ? u"project_queue_added_auto"_s : u"project_queue_added_manual"_s, position), u"info"_s);
    }
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Operations

void ProjectController::cancel(bool keepPartial)
{
    cancelModeling(keepPartial);
}

QCoro::Task<> ProjectController::cancelModeling(bool keepPartial)
{
    if (_openJobs.jobIds.isEmpty() || _isStopping)
        co_return;
    const QString jobId = _openJobs.jobIds.constFirst();
    const QString event = _isPreprocessing ? u"cancel_pre_processing"_s
        : _isModeling                      ? u"cancel_modeling"_s
                                           : u"remove_modeling_from_queue"_s;
    _analytics.ga(event);
    _analytics.amplitude(event);
    _analytics.ga(event, {{u"project_name"_s, _projectName}, {u"project_id"_s, QString::number(_projectId)}});
    _analytics.amplitude(event, {{u"project_name"_s, _projectName}, {u"project_id"_s, QString::number(_projectId)}});
    logQuietly(int(LogLevel::Info), event + u' ' + jobId);
    if (!_startHooks.cancel)
        co_return;
    auto cancelling = _startHooks.cancel(jobId, keepPartial);
    co_await std::move(cancelling);
}

QCoro::Task<bool> ProjectController::canRemoveFrames(QQuickItem *context, QStringList files)
{
    if (_projectPath.isEmpty() || !_startHooks.references)
        co_return true;
    const ModelingStartHooks::References references = _startHooks.references(_projectPath);
    if (references.activeJobs == 0)
        co_return true;
    int conflicting = 0;
    if (references.someJobUsesWholeInput) {
        conflicting = int(files.size());
    } else {
        for (const QString &file : files) {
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
        auto telling = tellSessionNotice(t(u"frame_selection.in_use_title"_s), body);
        co_await std::move(telling);
    }
    co_return false;
}

ProjectController::ColmapGuiPaths ProjectController::colmapGuiPaths() const
{
    const QString colmap = _projectPath + u"/colmap"_s;
    ColmapGuiPaths paths;
    paths.model = colmap + u"/sparse/"_s + largestSparseModel(colmap + u"/sparse"_s);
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
    if (!QFileInfo(paths.model).isDir() || !QFileInfo(paths.database).isFile() || !QFileInfo(paths.images).isDir()) {
        infoBar(t(u"project_alignment_not_found_title"_s), t(u"project_alignment_not_found_message"_s), u"error"_s);
        co_return;
    }
    // The paths travel as separate arguments, never through a shell: a project folder with
    // spaces, "&" or "%" in its name reaches COLMAP unchanged.
    const QStringList arguments{u"gui"_s,           u"--import_path"_s, paths.model,  u"--database_path"_s,
                                paths.database,      u"--image_path"_s,  paths.images};
    const QString program = u"colmap.bat"_s;
    auto running = CommandService::instance().runCommandWithOutput(program, arguments, _colmapDir);
    co_await std::move(running);
}

QCoro::Task<> ProjectController::deleteAlignment(QQuickItem *context, AlignmentEntry entry)
{
    QPointer<ProjectController> self(this);
    const AskingScreen screen{context != nullptr, context};
    const QString projectPath = _projectPath;
    const QString title = t(u"alignment.delete_title"_s, {{u"n"_s, entry.number}});
    const bool inUse = _startHooks.references
        && _startHooks.references(projectPath).restoreAlignmentIds.contains(entry.id);
    if (inUse) {
        if (screen.mounted()) {
            auto telling = tellSessionNotice(title, t(u"alignment.delete_in_use"_s));
            co_await std::move(telling);
        }
        co_return;
    }
    if (!screen.mounted())
        co_return;
    const QList<ChoiceText> body{choiceText(t(u"alignment.delete_body"_s))};
    const QList<ChoiceButton> buttons{{t(u"cancel"_s), QVariant(), false, false},
                                      {t(u"delete"_s), QVariant(true), true, true}};
    auto asking = askSessionChoice(title, body, buttons);
    const QVariant answer = co_await std::move(asking);
    if (!self || !answer.toBool())
        co_return;
    auto removing = AlignmentHistory::remove(projectPath, entry.id);
    const QString error = co_await std::move(removing);
    if (!self)
        co_return;
    if (!error.isEmpty())
        jobLog(u"⚠️ Could not delete alignment %1: %2"_s.arg(QString::number(entry.number), error));
    auto reloading = loadDirectoryTree();
    co_await std::move(reloading);
}

QCoro::Task<> ProjectController::matchFramesTo(QQuickItem *context, AlignmentEntry entry)
{
    QPointer<ProjectController> self(this);
    const AskingScreen screen{context != nullptr, context};
    const QString projectPath = _projectPath;
    auto scanning = AlignmentInputs::scan(projectPath, {});
    const AlignmentInputs now = co_await std::move(scanning);
    if (!self || !screen.mounted())
        co_return;
    const FrameSyncPlan plan = AlignmentFrameSync::plan(projectPath, entry, now);
    if (!plan.isUsable()) {
        auto telling = showCannotUse(entry, int(plan.missing.size()));
        co_await std::move(telling);
        co_return;
    }
    if (!plan.changesFrames())
        co_return;
    auto applying = AlignmentFrameSync::apply(projectPath, plan);
    co_await std::move(applying);
    if (!self)
        co_return;
    _analytics.amplitude(u"match_frames_to_alignment"_s);
    jobLog(u"🔁 Frames matched to alignment %1: %2 restored, %3 excluded"_s.arg(
        QString::number(entry.number), QString::number(plan.include.size()), QString::number(plan.exclude.size())));
    reloadImageSources();
    auto reloading = loadDirectoryTree();
    co_await std::move(reloading);
}

} // namespace zorv
