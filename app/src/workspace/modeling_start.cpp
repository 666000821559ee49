/*
 * Takes a start request from the press to a queued modeling or alignment job. start guards against
 * a second start and checks the account, then settle runs the steps in order: gather the facts and
 * make a plan, ask the user, check the inputs, freeze the masks and enqueue. The steps share one
 * Run, and a step that returns false ends the start. StartDecision makes the plan and works the
 * user's answers into it, while this code collects what it needs and carries out the result. Tests
 * of `self` and the session follow waits because either object can be destroyed while a coroutine
 * is suspended.
 */
#include "workspace/modeling_start.h"

#include "alignment/alignment_dialogs.h"
#include "alignment/alignment_history.h"
#include "core/log_manager.h"
#include "core/translations.h"
#include "modeling/modeling_queue_ui.h"
#include "projects/project_controller.h"
#include "ui/choice_dialog.h"
#include "workspace/modeling_start_folder.h"
#include "workspace/start_decision.h"

#include <QQuickItem>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Clears the session's start flag on every way out of a start, also when a step throws.
class StartingFlag
{
public:
    // The session must not be null here. The destructor does test it, since the session can be
    // destroyed while the start waits.
    explicit StartingFlag(ProjectController *session)
        : _session(session)
    {
        _session->setIsStarting(true);
    }
    ~StartingFlag()
    {
        if (_session)
            _session->setIsStarting(false);
    }
    // A copy would clear the flag when it went away, while the start it belongs to was still
    // running.
    StartingFlag(const StartingFlag &) = delete;
    StartingFlag &operator=(const StartingFlag &) = delete;

private:
    QPointer<ProjectController> _session;
};

void logStart(LogLevel level, const QString &message)
{
    try {
        LogManager::instance().log(level, message);
    } catch (...) {
        // Logging never interrupts a start.
    }
}

// A kept alignment's frames in its manifest's order.
QStringList manifestFrames(const AlignmentEntry &entry)
{
    // The keys are the frames; the values are not needed for the list.
    QStringList files;
    for (auto it = entry.files.begin(); it != entry.files.end(); ++it)
        files.append(QString::fromStdString(it.key()));
    return files;
}

} // namespace

ModelingStart::ModelingStart(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _session(dependencies.session)
    , _folder(std::move(dependencies.folder))
    , _alignments(std::move(dependencies.alignments))
    , _queue(std::move(dependencies.queue))
    , _account(std::move(dependencies.account))
    , _notices(std::move(dependencies.notices))
    , _dialogs(dependencies.dialogs)
    , _maskSets(std::move(dependencies.maskSets))
    , _analytics(std::move(dependencies.analytics))
{
}

void ModelingStart::infoBar(const QString &title, const QString &message, const QString &severity) const
{
    if (_notices)
        _notices->infoBar(title, message, severity);
}

void ModelingStart::jobLog(const QString &line) const
{
    if (_notices)
        _notices->jobLog(line);
}

// Asks whether a panorama project keeps its alignment. The answer comes back as the chosen
// button's value; anything but "realign" or "reuse", such as cancel's empty value, gives no mode,
// and askPanoramaStep then ends the start.
QCoro::Task<std::optional<AlignMode>> ModelingStart::askPanoramaReuse(std::optional<std::pair<int, int>> frameDiff,
                                                                      bool ahead)
{
    QString title;
    QString message;
    QList<ChoiceButton> buttons{{t(u"cancel"_s), QVariant(), false, false},
                                {t(u"project_align_reuse_realign"_s), QVariant(u"realign"_s), !frameDiff && !ahead, false}};
    // With changed frames the continue button is not offered, so aligning again is the only way on
    // besides cancel.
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
    auto asking = askChoice(_dialogs, title, body, buttons);
    const QVariant answer = co_await std::move(asking);
    if (answer.toString() == u"realign")
        co_return AlignMode::Realign;
    if (answer.toString() == u"reuse")
        co_return AlignMode::Reuse;
    co_return std::nullopt;
}

// The returned task is dropped on purpose of the call style: a QCoro task begins at once and runs
// on without an owner, so the press returns at the first wait.
void ModelingStart::press(QQuickItem *context, bool alignOnly)
{
    start(context, alignOnly);
}

// Runs one start from guard to queue. A call while another start holds the flag returns without a
// message. `trainOn` and `useAlignment` name a kept alignment to work from; a plain press passes
// neither.
QCoro::Task<> ModelingStart::start(QQuickItem *context, bool alignOnly, std::optional<AlignmentEntry> trainOn,
                                   std::optional<AlignmentEntry> useAlignment)
{
    QPointer<ProjectController> session = _session;
    // The flag is taken before the first wait (the account check): two presses during that
    // check would otherwise both pass and queue two jobs.
    if (!session || session->isStarting() || !_folder || !_alignments)
        co_return;
    QPointer<ModelingStart> self(this);
    // Lives in this coroutine's frame, so the session counts as starting through all the waits
    // below and until settle is done.
    const StartingFlag flag(session);
    // Read before the first wait, so it holds the jobs that were open when the start was asked
    // for, not those added during the checks.
    const QStringList jobsAhead = session->openJobIds();

    if (_account) {
        // The local copy keeps the account object alive through the wait, even if this object is
        // destroyed meanwhile. Without an account object the check is skipped.
        const std::shared_ptr<StartAccount> account = _account;
        auto checking = account->ensureValidSession();
        const bool valid = co_await std::move(checking);
        if (!self || !session || !valid)
            co_return;
    }
    // Has to be awaited: returning earlier would destroy the flag and let a second start in while
    // this one still asks its questions.
    auto settling = settle(context, alignOnly, jobsAhead, std::move(trainOn), std::move(useAlignment));
    co_await std::move(settling);
}

// One start's state, from the facts it gathered to the mask set it froze. Shared by the steps of
// one settle; nothing outside the start sees it.
struct ModelingStart::Run {
    // Weak, because the run can outlast the session; gone() tests it.
    QPointer<ProjectController> session;
    // Held by the run, so a port outlives every call the run awaits on it.
    std::shared_ptr<StartFolder> folder;
    std::shared_ptr<StartAlignments> alignments;
    // A start asked from a screen: that screen still being shown is what "mounted" means. A start
    // without a screen (the align-only action of a panel that closes itself) counts as mounted.
    bool hadScreen = false;
    QPointer<QQuickItem> screen;
    // The path and kind are copied once in gather, so the later steps keep to the same project
    // values whatever the session reports by then.
    QString projectPath;
    bool is360 = false;
    bool v2Pipeline = false;
    // Holds the caller's wish at first. gather replaces it with the plan's value, which is the one
    // that is queued and logged.
    bool alignOnly = false;
    QStringList jobsAhead;
    std::optional<AlignmentEntry> trainOn;
    std::optional<AlignmentEntry> useAlignment;
    QStringList colmapArgs;
    QStringList trainingArgs;
    std::pair<std::optional<QString>, TrainingSettings> training;
    bool customized = false;
    StartFacts facts;
    JobMaskUse masks;
    // Made in gather, then replaced by StartDecision::answered when a question's answer changes
    // it. Read it afresh after a question step.
    StartPlan plan;
    // Unset when the plan uses no masks or the stamp came back empty.
    std::optional<QString> maskStamp;
    // Filled by freezeMasks. Unset means the request carries no mask set id.
    std::optional<MaskSet> maskSet;

    // `screen` alone would not do: it is null both for a start that never had a screen and for one
    // whose screen was closed. Only the second counts as not mounted.
    [[nodiscard]] bool mounted() const { return !hadScreen || !screen.isNull(); }
};

bool ModelingStart::gone(const Run &run) const
{
    return !run.session;
}

// Runs the steps in the order they depend on each other; true only when the job was queued. The
// Run is shared with each step's coroutine, so it stays valid while any of them is suspended.
QCoro::Task<bool> ModelingStart::settle(QQuickItem *context, bool alignOnly, QStringList jobsAhead,
                                        std::optional<AlignmentEntry> trainOn,
                                        std::optional<AlignmentEntry> useAlignment)
{
    QPointer<ModelingStart> self(this);
    auto run = std::make_shared<Run>();
    run->session = _session;
    run->folder = _folder;
    run->alignments = _alignments;
    run->hadScreen = context != nullptr;
    run->screen = context;
    run->alignOnly = alignOnly;
    run->jobsAhead = std::move(jobsAhead);
    run->trainOn = std::move(trainOn);
    run->useAlignment = std::move(useAlignment);

    auto gathering = gather(run);
    const bool gathered = co_await std::move(gathering);
    if (!self || !gathered)
        co_return false;
    // Nothing to work on: the user is told if the screen is still there, and no question is asked.
    if (run->plan.stop == StartStop::NoFrames) {
        if (run->mounted()) {
            auto telling = tellNotice(_dialogs, t(u"frame_selection.none_title"_s), t(u"frame_selection.none_body"_s));
            co_await std::move(telling);
        }
        co_return false;
    }
    // Asked before the masks are frozen, so a cancelled start does not get as far as freezing a
    // set.
    auto asking = ask(context, run);
    const bool answered = co_await std::move(asking);
    if (!self || !answered)
        co_return false;
    // Comes after the question because the answer can change the mode, and a reused alignment
    // skips this check.
    auto checkingPanoramas = checkPanoramaInputs(run);
    const bool panoramasReady = co_await std::move(checkingPanoramas);
    if (!self || !panoramasReady)
        co_return false;
    auto checking = checkLidar(run);
    const bool lidarReady = co_await std::move(checking);
    if (!self || !lidarReady)
        co_return false;
    auto freezing = freezeMasks(run);
    const bool frozen = co_await std::move(freezing);
    if (!self || gone(*run) || !frozen)
        co_return false;
    // Through the metadata's own write chain, so it never interleaves with the training choice's
    // writes.
    if (const std::optional<ProjectMetadata> &metadata = run->session->metadata())
        run->folder->saveMetadata(*metadata);
    auto queuing = enqueue(run);
    co_return co_await std::move(queuing);
}

// Collects what StartDecision needs and makes the first plan from it. The order matters: photos
// are turned and mask settings migrated before masks and frames are read, so the plan describes
// the state the job will find. False when the launch plan cannot be made or an object has gone.
QCoro::Task<bool> ModelingStart::gather(std::shared_ptr<Run> run)
{
    QPointer<ModelingStart> self(this);
    // The plain pointer is used only up to the first wait. After that the code goes through
    // run->session, which shows when the session has been destroyed.
    ProjectController *session = run->session;
    run->projectPath = session->projectPath();
    run->is360 = session->is360Panorama();
    run->v2Pipeline = session->is360V2Pipeline();

    auto planning = session->planTrainingLaunch();
    const TrainingLaunchResult launch = co_await std::move(planning);
    if (!self || gone(*run))
        co_return false;
    if (!launch.plan) {
        logStart(LogLevel::Error, u"start of modeling: "_s + launch.error);
        jobLog(u"❌ "_s + launch.error);
        co_return false;
    }
    run->colmapArgs = launch.plan->colmapArgs;
    run->trainingArgs = launch.plan->modelingArgs;
    run->training = run->session->currentTraining();
    run->customized = run->session->hasAppliedTraining();
    std::optional<QString> legacyMaskMode;
    // The mode is the argument after the flag: with the flag at index 4 it is read from index 5. A
    // flag that stands last has no value and leaves the mode unset.
    const qsizetype maskMode = run->trainingArgs.indexOf(u"--mask-mode"_s);
    if (maskMode >= 0 && maskMode + 1 < run->trainingArgs.size())
        legacyMaskMode = run->trainingArgs.at(maskMode + 1);

    // A reference into the run, which this coroutine holds, so it stays valid across the wait
    // below.
    StartFacts &facts = run->facts;
    facts.is360 = run->is360;
    facts.alignOnly = run->alignOnly;
    facts.trainOn = run->trainOn;
    facts.useAlignment = run->useAlignment;
    facts.hasAligned = run->folder->hasAlignedData(run->projectPath);
    facts.jobsAhead = int(run->jobsAhead.size());

    if (!run->is360) {
        // Photos stored sideways are turned upright (with their masks and prompts) before the job
        // is queued, so the frames it records are the ones COLMAP will read. While a job of this
        // project is aligning, its run owns the input folder and does this itself.
        if (!run->session->isPreprocessing()) {
            // The callback holds a weak pointer because progress lines can arrive after this
            // object is gone; those are dropped.
            auto turning = run->folder->turnPhotosUpright(run->projectPath, [self](const QString &line) {
                if (self)
                    self->jobLog(line);
            });
            co_await std::move(turning);
            if (!self || gone(*run))
                co_return false;
        }
        // Has to stay ahead of the liveMasks call below, so that the masks are read after the
        // migration.
        run->folder->migrateMaskSettings(run->projectPath, legacyMaskMode);
    }
    run->masks = run->folder->liveMasks(run->projectPath, legacyMaskMode);
    // Panorama projects leave these facts at their defaults.
    if (!run->is360) {
        facts.liveAlignMasks = run->masks.alignMasks;
        facts.liveModelingMasks = run->masks.modeling;
        facts.importedMasks = run->folder->importedMasks(run->projectPath);
        // A start on a kept alignment takes its frames from that alignment, so the current
        // selection is collected only when neither one is named.
        if (!run->trainOn && !run->useAlignment)
            facts.includedFrames = run->folder->includedFrames(run->projectPath);
    }

    run->plan = StartDecision::plan(facts);
    // An empty stamp is stored as none, so later steps need to test for one case only.
    if (run->plan.masksInUse) {
        const QString stamp = run->folder->maskStamp(run->projectPath);
        if (!stamp.isEmpty())
            run->maskStamp = stamp;
    }
    // The plan has the last word on whether the job only aligns.
    run->alignOnly = run->plan.alignOnly;
    co_return true;
}

// Puts the plan's one question to the user. False means cancelled or unable to go on, and settle
// then stops.
QCoro::Task<bool> ModelingStart::ask(QQuickItem *context, std::shared_ptr<Run> run)
{
    // Without a default label the compiler can warn when a new question has no case here.
    switch (run->plan.question) {
    case StartQuestion::None:
        co_return true;
    case StartQuestion::PanoramaReuse: {
        auto asking = askPanoramaStep(run);
        co_return co_await std::move(asking);
    }
    case StartQuestion::TrainOnAlignment: {
        auto confirming = confirmTrainOn(run);
        co_return co_await std::move(confirming);
    }
    case StartQuestion::UseAlignment: {
        auto confirming = confirmUseAlignment(run);
        co_return co_await std::move(confirming);
    }
    case StartQuestion::QueueAdd: {
        auto asking = askQueueAdd(context, run);
        co_return co_await std::move(asking);
    }
    // Both go to askAlignment, which looks at the plan's question again to choose the dialog.
    case StartQuestion::AlignAgain:
    case StartQuestion::AlignmentChoice: {
        auto asking = askAlignment(run);
        co_return co_await std::move(asking);
    }
    }
    co_return true;
}

// A question needs someone to answer it, so a start whose screen has closed ends here and does not
// pick an answer itself.
QCoro::Task<bool> ModelingStart::askPanoramaStep(std::shared_ptr<Run> run)
{
    QPointer<ModelingStart> self(this);
    if (!run->mounted())
        co_return false;
    std::optional<std::pair<int, int>> difference;
    if (run->plan.panoramaCompareFrames) {
        const std::optional<PanoramaFrameDiff> diff = run->folder->panoramaChanges(run->projectPath, run->v2Pipeline);
        // A comparison that finds nothing is treated like no comparison: 0 removed and 0 added
        // lead to the ordinary reuse question, while 0 removed and 3 added lead to the one about
        // changed frames.
        if (diff && (diff->removed > 0 || diff->added > 0))
            difference = std::make_pair(diff->removed, diff->added);
    }
    auto asking = askPanoramaReuse(difference, run->plan.panoramaAhead);
    const std::optional<AlignMode> answer = co_await std::move(asking);
    if (!self || gone(*run) || !answer)
        co_return false;
    // A panorama answer carries only a mode, with no kept alignment to restore.
    run->plan = StartDecision::answered(run->plan, AlignmentChoice{*answer, std::nullopt});
    co_return true;
}

// Confirms training on a kept alignment, which requires that its own frames are all still there.
// The plan is left as it was; the answer only decides whether the start goes on.
QCoro::Task<bool> ModelingStart::confirmTrainOn(std::shared_ptr<Run> run)
{
    QPointer<ModelingStart> self(this);
    // run->trainOn must be set when this question is asked. The reference stays valid because the
    // run is held here and nothing resets the field.
    const AlignmentEntry &entry = *run->trainOn;
    const std::optional<QString> warning = AlignmentDialogs::alignmentMaskWarning(
        run->projectPath, entry, run->plan.alignMasks, run->maskStamp.value_or(QString()), _maskSets.get());
    // Restorable: every frame the alignment was made from is there, unchanged.
    auto scanningExact =
        run->alignments->scanInputs(run->projectPath, run->colmapArgs, manifestFrames(entry), std::nullopt, std::nullopt);
    const AlignmentInputs exact = co_await std::move(scanningExact);
    if (!self || gone(*run))
        co_return false;
    // One missing frame is enough to refuse. The second scan, of the current inputs, serves only
    // to tell the user how many are missing, so it is skipped when no screen is left.
    if (AlignmentHistory::missingInputs(entry, exact) > 0) {
        if (run->mounted()) {
            auto scanning =
                run->alignments->scanInputs(run->projectPath, run->colmapArgs, std::nullopt, std::nullopt, std::nullopt);
            const AlignmentInputs now = co_await std::move(scanning);
            const FrameSyncPlan sync = run->alignments->planFrameSync(run->projectPath, entry, now);
            auto telling = AlignmentDialogs::tellCannotUse(_dialogs, entry, int(sync.missing.size()));
            co_await std::move(telling);
        }
        co_return false;
    }
    if (!run->mounted())
        co_return false;
    // With masks in use: the kept set that holds them ("M3"), or empty when none does yet.
    std::optional<QString> maskLabel;
    if (run->plan.masksInUse) {
        const std::optional<int> number = _maskSets ? _maskSets->workingSetNumber(run->projectPath) : std::nullopt;
        maskLabel = number ? u"M"_s + QString::number(*number) : QString();
    }
    // Without a queue there is no position to show.
    const std::optional<int> position = _queue
        ? StartDecision::waitingPosition(_queue->running(), _queue->autoStart(), _queue->queuedCount())
        : std::nullopt;
    const QString presetLine = ModelingQueueUi::presetName(run->training.first, run->customized);
    ChoiceDialogService *dialogs = _dialogs;
    // Without a dialog service nobody can be asked, and the start counts as confirmed.
    bool confirmed = dialogs == nullptr;
    if (dialogs) {
        auto confirming =
            AlignmentDialogs::confirmTrainOnAlignment(*dialogs, entry, maskLabel, warning, position, presetLine);
        confirmed = co_await std::move(confirming);
    }
    co_return self && !gone(*run) && confirmed;
}

// Confirms the use of a kept alignment and then matches the project's frames to it. The order is
// scan, plan the changes, ask, apply, so cancelling leaves the frames where they were.
QCoro::Task<bool> ModelingStart::confirmUseAlignment(std::shared_ptr<Run> run)
{
    QPointer<ModelingStart> self(this);
    const AlignmentEntry &entry = *run->useAlignment;
    const std::optional<QString> warning = AlignmentDialogs::alignmentMaskWarning(
        run->projectPath, entry, run->plan.alignMasks, run->maskStamp.value_or(QString()), _maskSets.get());
    // Scans the current inputs without a frame list, because the sync plan has to find frames to
    // exclude as well as frames to restore.
    auto scanning =
        run->alignments->scanInputs(run->projectPath, run->colmapArgs, std::nullopt, std::nullopt, std::nullopt);
    const AlignmentInputs now = co_await std::move(scanning);
    if (!self || gone(*run))
        co_return false;
    const FrameSyncPlan sync = run->alignments->planFrameSync(run->projectPath, entry, now);
    if (!sync.isUsable()) {
        if (run->mounted()) {
            auto telling = AlignmentDialogs::tellCannotUse(_dialogs, entry, int(sync.missing.size()));
            co_await std::move(telling);
        }
        co_return false;
    }
    if (!run->mounted())
        co_return false;
    ChoiceDialogService *dialogs = _dialogs;
    bool confirmed = dialogs == nullptr;
    if (dialogs) {
        auto confirming = AlignmentDialogs::confirmUseAlignment(*dialogs, entry, warning, sync);
        confirmed = co_await std::move(confirming);
    }
    if (!self || gone(*run) || !confirmed)
        co_return false;
    // Skipped when the frames already match, so there is no log line and no reload in that case.
    if (sync.changesFrames()) {
        auto applying = run->alignments->applyFrameSync(run->projectPath, sync);
        const int failed = co_await std::move(applying);
        if (!self || gone(*run))
            co_return false;
        // The counts are the planned ones. With 12 to restore, 3 to exclude and one failure the
        // line reads "12 restored, 3 excluded, 1 could not be moved", and the start goes on.
        QString line = u"🔁 Frames matched to alignment %1: %2 restored, %3 excluded"_s.arg(
            QString::number(entry.number), QString::number(sync.include.size()), QString::number(sync.exclude.size()));
        if (failed > 0)
            line += u", %1 could not be moved"_s.arg(failed);
        jobLog(line);
        // The frames on disk have changed, so the session's image sources are read again.
        run->session->reloadImageSources();
    }
    co_return true;
}

// Asks how a job should be added when the project already has jobs waiting or running. It needs
// both a screen and a queue, and ends the start without either.
QCoro::Task<bool> ModelingStart::askQueueAdd(QQuickItem *context, std::shared_ptr<Run> run)
{
    QPointer<ModelingStart> self(this);
    // Scans with the plan's frames, masks and stamp, so the question is about what this job would
    // align and not about the whole folder.
    auto scanning = run->alignments->scanInputs(run->projectPath, run->colmapArgs, run->plan.frames,
                                                run->plan.alignMasks, run->maskStamp);
    const AlignmentInputs inputs = co_await std::move(scanning);
    if (!self || gone(*run) || !run->mounted() || !_queue)
        co_return false;
    QueueAddQuestion question{run->projectPath, run->jobsAhead, run->facts.hasAligned, inputs, run->maskStamp};
    // Keeps the queue alive while its question is open.
    const std::shared_ptr<StartQueue> queue = _queue;
    auto asking = queue->askQueueAdd(context, std::move(question), run->training.second);
    const std::optional<AlignmentChoice> answer = co_await std::move(asking);
    if (!self || gone(*run) || !answer)
        co_return false;
    std::optional<QStringList> kept;
    // The history is loaded only when the answer names a kept alignment.
    if (answer->restoreId) {
        // The kept alignment's own frames: the job restores exactly what it aligned.
        auto loading = run->alignments->loadHistory(run->projectPath);
        const Result<AlignmentHistory> history = co_await std::move(loading);
        if (!self || gone(*run))
            co_return false;
        // A history that did not load and an id that is not in it end the same way: `kept` stays
        // unset and the answer is applied without a frame list.
        const std::optional<AlignmentEntry> entry = history.value ? history.value->byId(*answer->restoreId) : std::nullopt;
        if (entry)
            kept = StartDecision::keptFrames(*entry);
    }
    run->plan = StartDecision::answered(run->plan, *answer, kept);
    co_return true;
}

// Asks whether and how to align, using the current inputs and the alignment history to word the
// choice.
QCoro::Task<bool> ModelingStart::askAlignment(std::shared_ptr<Run> run)
{
    QPointer<ModelingStart> self(this);
    auto scanning = run->alignments->scanInputs(run->projectPath, run->colmapArgs, run->plan.frames,
                                                run->plan.alignMasks, run->maskStamp);
    const AlignmentInputs inputs = co_await std::move(scanning);
    // Only the run is used between the two waits, and it is held here, so one check of `self` and
    // the session after both is enough. Code added in between that uses a member would need its
    // own check.
    auto loading = run->alignments->loadHistory(run->projectPath);
    const Result<AlignmentHistory> history = co_await std::move(loading);
    if (!self || gone(*run))
        co_return false;
    const AlignmentHistory empty;
    // A history that failed to load is treated as an empty one, so the question is still asked.
    const AlignmentPrompt prompt =
        AlignmentPrompt::decide(run->facts.hasAligned, history.value ? *history.value : empty, inputs);
    if (!run->mounted())
        co_return false;
    ChoiceDialogService *dialogs = _dialogs;
    std::optional<AlignmentChoice> answer;
    // Without a dialog service the start aligns afresh and restores nothing.
    if (!dialogs) {
        answer = AlignmentChoice{AlignMode::Realign, std::nullopt};
    } else if (run->plan.question == StartQuestion::AlignAgain) {
        auto asking = AlignmentDialogs::askAlignAgain(*dialogs, prompt);
        answer = co_await std::move(asking);
    } else {
        auto asking = AlignmentDialogs::askAlignmentChoice(*dialogs, inputs, run->projectPath, prompt);
        answer = co_await std::move(asking);
    }
    if (!self || gone(*run) || !answer)
        co_return false;
    run->plan = StartDecision::answered(run->plan, *answer);
    co_return true;
}

// Panoramas the alignment would refuse are refused here, before a job waits its turn for nothing.
QCoro::Task<bool> ModelingStart::checkPanoramaInputs(std::shared_ptr<Run> run)
{
    // Applies only to V2 panoramas that will really be aligned. With Reuse no alignment runs that
    // could refuse them.
    if (!run->is360 || !run->v2Pipeline || run->plan.mode == AlignMode::Reuse)
        co_return true;
    QPointer<ModelingStart> self(this);
    auto checking = run->folder->panoramaInputsError(run->projectPath);
    const std::optional<QString> reason = co_await std::move(checking);
    if (!self || gone(*run))
        co_return false;
    if (!reason)
        co_return true;
    // The refusal is awaited before returning, so the start flag stays set while the message is
    // open.
    auto telling = refuse(run, t(u"project_panorama_names_title"_s), *reason);
    co_await std::move(telling);
    co_return false;
}

// The plan decides whether this check is needed. A missing reason means the check passed; a reason
// is shown and ends the start.
QCoro::Task<bool> ModelingStart::checkLidar(std::shared_ptr<Run> run)
{
    if (!run->plan.checkLidar)
        co_return true;
    const std::optional<QString> reason = run->folder->lidarInitError(run->projectPath, run->trainingArgs);
    if (!reason)
        co_return true;
    auto telling = refuse(run, t(u"project_lidar_not_found_title"_s), *reason);
    co_await std::move(telling);
    co_return false;
}

// Logs the reason first, so that it is on record even when the screen has closed and no dialog is
// shown. The run and the texts are taken by value because they must live on in this coroutine
// while the dialog is open.
QCoro::Task<> ModelingStart::refuse(std::shared_ptr<Run> run, QString title, QString reason)
{
    jobLog(u"❌ "_s + reason + u" Modeling was not started."_s);
    if (!run->mounted())
        co_return;
    const QList<ChoiceText> body{choiceText(reason)};
    const QList<ChoiceButton> buttons{{t(u"ok"_s), QVariant(true), true, false}};
    auto telling = askChoice(_dialogs, title, body, buttons);
    co_await std::move(telling);
}

// Fixes the masks this job will train with. When the plan uses none, maskSet stays unset and the
// start simply goes on.
QCoro::Task<bool> ModelingStart::freezeMasks(std::shared_ptr<Run> run)
{
    if (!run->plan.masksInUse)
        co_return true;
    QPointer<ModelingStart> self(this);
    // A job queued without its set would train without masks: a failed freeze stops the start.
    QString freezeError;
    // The error is only stored here. Reporting it uses this object, so that waits until the check
    // after the handler has shown it still exists.
    try {
        auto freezing = run->folder->freezeMasks(run->projectPath);
        run->maskSet = co_await std::move(freezing);
    } catch (const std::exception &failure) {
        freezeError = QString::fromUtf8(failure.what());
    }
    if (!self || gone(*run))
        co_return false;
    if (!freezeError.isEmpty()) {
        logStart(LogLevel::Warning, u"mask set: freeze failed: "_s + freezeError);
        const QString message = t(u"mask_set_freeze_failed"_s, {{u"error"_s, freezeError}});
        jobLog(u"❌ "_s + message + u" Modeling was not started."_s);
        infoBar(t(u"mask_set_freeze_failed_title"_s), message, u"error"_s);
        co_return false;
    }
    // A freeze can succeed and still return no set, which is logged as "none".
    logStart(LogLevel::Info, u"mask set: "_s + (run->maskSet ? run->maskSet->label() : u"none"_s));
    co_return true;
}

// Builds the request from the run and hands it to the queue. False when there is no queue, the
// queue returns no job, or an object has gone during the wait.
QCoro::Task<bool> ModelingStart::enqueue(std::shared_ptr<Run> run)
{
    QPointer<ModelingStart> self(this);
    if (!_queue) {
        jobLog(u"❌ "_s + t(u"project_queue_unavailable"_s));
        co_return false;
    }
    const std::shared_ptr<StartQueue> queue = _queue;
    // Both values are read before the job is added, since afterwards running() could be true
    // because of this very job. An idle queue with auto start on gives willWait false; a running
    // queue or auto start off gives true.
    const bool autoStart = queue->autoStart();
    const bool willWait = queue->running() || !autoStart;
    // The plain pointer is used only to fill the request, before the wait below.
    ProjectController *session = run->session;
    const StartPlan &plan = run->plan;

    ModelingEnqueueRequest request;
    request.alignMode = plan.mode;
    request.alignOnly = run->alignOnly;
    request.customized = run->customized;
    request.frames = plan.frames;
    request.is360Panorama = run->is360;
    request.is360V2Pipeline = run->v2Pipeline;
    if (run->maskSet)
        request.maskSetId = run->maskSet->id;
    // These are the masks read in gather, so the request agrees with the facts the plan was made
    // from.
    request.masks = JobMaskSnapshot{run->masks.alignMasks, run->masks.modeling, run->masks.engineMode};
    request.projectId = session->projectId();
    request.projectName = session->projectName();
    request.projectPath = run->projectPath;
    request.restoreAlignmentId = plan.restoreId;
    // The settings are those read in gather; only the time is taken now.
    request.training = AppliedTrainingSettings(run->training.first, run->training.second, QDateTime::currentDateTime());
    auto queuing = queue->enqueue(std::move(request));
    const std::optional<QueuedStart> queued = co_await std::move(queuing);
    if (!self || gone(*run) || !queued)
        co_return false;
    announceQueued(*run, *queued, willWait, autoStart);
    co_return true;
}

// Reports a job that is already queued. The session is used without a test because enqueue has
// just made one and there is no wait in between; keep it that way when adding steps.
void ModelingStart::announceQueued(const Run &run, const QueuedStart &queued, bool willWait, bool autoStart)
{
    ProjectController *session = run.session;
    const StartPlan &plan = run.plan;
    // The event is meant for a project queued again, so a first job sends none.
    if (!run.jobsAhead.isEmpty()) {
        _analytics.amplitude(u"queue_same_project_added"_s,
                             {{u"project_id"_s, QString::number(session->projectId())},
                              {u"same_project_ahead"_s, int(run.jobsAhead.size())},
                              {u"align_mode"_s, alignModeName(plan.mode)},
                              {u"mask_set"_s, run.maskSet.has_value()}});
    }
    logStart(LogLevel::Info,
             u"queued %1 %2, preset: %3, align: %4, is360Panorama: %5, frames: %6, masks: %7, same project ahead: %8"_s
                 .arg(run.alignOnly ? u"alignment"_s : u"modeling"_s, queued.jobId,
                      QString::number(session->lastBuiltInIndex()), alignModeName(plan.mode),
                      run.is360 ? u"true"_s : u"false"_s, plan.frames ? QString::number(plan.frames->size()) : u"null"_s,
                      run.maskSet ? run.maskSet->label() : u"none"_s, QString::number(run.jobsAhead.size())));
    // Brings the session's open jobs up to date now that the queue has taken this one.
    session->refreshOpenJobs();
    // The notice depends on whether the job waits, on auto start and on the screen still being
    // there; StartDecision also decides if it is shown at all.
    const QueuedNotice notice = StartDecision::queuedNotice(willWait, autoStart, run.mounted(), queued.position);
    if (notice.show)
        infoBar(t(u"project_queue_added_title"_s), t(notice.key, {{u"position"_s, notice.position}}), u"info"_s);
}

} // namespace zorv
