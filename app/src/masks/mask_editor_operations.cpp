/*
 * Runs the side panel's long actions as coroutines: removing the working masks, importing them
 * from a folder and generating them, with confirmations before and log lines, status texts and
 * refreshed editor state after. The editor is reached through the four host ports. A run goes from
 * the panel slot through generate() to a MaskGeneration, whose callbacks feed the job's progress
 * and the status line. Each of the three flows suspends while the UI goes on, so it takes a copy
 * of _alive first and tests it after a wait before touching members again. The plan kept by
 * refreshPlan() decides what the generate button does.
 */
#include "masks/mask_editor_operations.h"

#include "core/log_manager.h"
#include "core/logging.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "masks/mask_editor_session.h"
#include "masks/sam_client.h"
#include "masks/sam_install_service.h"
#include "masks/training_mask_service.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_util.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Untranslated because it goes into the session log; the status line takes its texts from t()
// instead.
QString purposeWord(bool keep)
{
    return keep ? u"keep"_s : u"remove"_s;
}

} // namespace

// The ports are kept as plain pointers and _editor is used at once, so they must be valid before
// construction. _alive is shared, so a coroutine's copy can still be read after this object is
// gone.
MaskEditorOperations::MaskEditorOperations(Hosts hosts, ChoiceDialogService *dialogs, FolderPicker pickFolder,
                                           QObject *parent)
    : QObject(parent)
    , _editor(hosts.editor)
    , _frame(hosts.frame)
    , _storage(hosts.storage)
    , _generation(hosts.generation)
    , _dialogs(dialogs)
    , _pickFolder(std::move(pickFolder))
    , _alive(std::make_shared<bool>(true))
{
    // The session is looked up once here and the connection belongs to that object. The direct
    // refreshPlan() call gives the action area a plan before the first change arrives.
    if (MaskEditorSession *session = _editor->session()) {
        connect(session, &MaskEditorSession::changed, this, &MaskEditorOperations::refreshPlan);
        refreshPlan();
    }
}

// Flips the value that suspended coroutines and progress callbacks share; they see false when they
// next run and leave the members alone.
MaskEditorOperations::~MaskEditorOperations()
{
    *_alive = false;
}

void MaskEditorOperations::setDialogContext(QQuickItem *context)
{
    _dialogContext = context;
}

// Empty without a session. The flows call it after their open check, so the path belongs to the
// session present at that time.
QString MaskEditorOperations::projectDir() const
{
    MaskEditorSession *session = _editor->session();
    return session ? session->projectDir() : QString();
}

// ---- dialogs ------------------------------------------------------------------------------

QCoro::Task<bool> MaskEditorOperations::askChoice(QPointer<ChoiceDialogService> dialogs, QString title, QString message,
                                                  QString action)
{
    // The service is held by a QPointer, which turns null when the service is destroyed, so a
    // vanished service answers no just like a missing one.
    if (!dialogs)
        co_return false;
    const QList<ChoiceText> body{choiceText(message)};
    const QList<ChoiceButton> buttons{{t(u"cancel"_s), QVariant(false), false, false},
                                      {action, QVariant(true), true, false}};
    auto asking = dialogs->showChoiceDialog(title, body, buttons);
    const QVariant answer = co_await std::move(asking);
    // An answer that carries no value counts as no, so only the action button's true lets the
    // caller go on.
    co_return answer.isValid() && answer.toBool();
}

// Touches no member after the wait, so it may finish after this object is destroyed. The caller
// still has to test its own copy of _alive before using the answer.
QCoro::Task<bool> MaskEditorOperations::confirm(QString title, QString message, QString action)
{
    auto asking = askChoice(_dialogs, std::move(title), std::move(message), std::move(action));
    co_return co_await std::move(asking);
}

QCoro::Task<void> MaskEditorOperations::message(QString title, QString text)
{
    // Without a dialog service the text is dropped; importMasks() has already logged its report by
    // then.
    if (!_dialogs)
        co_return;
    const QList<ChoiceText> body{choiceText(text)};
    const QList<ChoiceButton> buttons{{t(u"ok"_s), QVariant(true), true, false}};
    auto showing = _dialogs->showChoiceDialog(title, body, buttons);
    co_await std::move(showing);
}

QCoro::Task<std::optional<QString>> MaskEditorOperations::pickFolder(QString title)
{
    // An injected picker replaces the dialog completely, so _dialogContext matters only on the
    // path below.
    if (_pickFolder) {
        auto picking = _pickFolder(title);
        co_return co_await std::move(picking);
    }
    // The picker answers the chosen folder's URL as its action; "" when cancelled.
    const QVariantMap properties{{u"title"_s, title}};
    auto dialog = DialogUtil::runDialog(_dialogContext, qmlScreenUrl(u"masks/MaskFolderDialog.qml"), properties);
    const QString picked = co_await std::move(dialog);
    if (picked.isEmpty())
        co_return std::nullopt;
    const QUrl url(picked);
    co_return url.isLocalFile() ? url.toLocalFile() : picked;
}

// ---- removal and import ------------------------------------------------------------------

QCoro::Task<void> MaskEditorOperations::removeAll()
{
    // Copied before the first wait: afterwards _alive itself may no longer exist, while this copy
    // lives in the coroutine.
    const std::shared_ptr<bool> alive = _alive;
    auto asking = confirm(t(u"mask_editor_remove_all_title"_s),
                          t(u"mask_editor_remove_all_message"_s, {{u"count"_s, _storage->maskCount()}}),
                          t(u"mask_editor_remove"_s));
    const bool yes = co_await std::move(asking);
    // *alive must be tested first, since reading _editor is only valid while this object exists.
    if (!*alive || !yes || !_editor->isOpen())
        co_return;
    const QString project = projectDir();
    // The objects and their prompts stay; only what was made from them goes.
    if (!TrainingMaskService::clear(project)) {
        LogManager::instance().warning(u"Masks: could not delete the working masks of "_s + project);
        co_return;
    }
    if (!MaskGeneration::clearCache(project)) {
        LogManager::instance().warning(u"Masks: could not delete the generation cache of "_s + project);
        co_return;
    }
    _storage->refreshReview();
    // Written before the recount: with no masks left, a project without the file would fall back
    // to the purpose's defaults and lose the scope the user chose.
    _storage->applySettings(_storage->settings().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                    /*clearMadeFor=*/true));
    _storage->refreshMaskCount();
    auto reloading = _frame->loadFrame();
    co_await std::move(reloading);
}

// With no match the report names only the total, and the size mismatch count is left out. With 8
// of 10 matched and 2 mismatched it has two paragraphs, the second giving the 2.
QString MaskEditorOperations::importReport(const MaskImportResult &result)
{
    if (result.matched < 1)
        return t(u"mask_editor_import_none_matched"_s, {{u"total"_s, result.total}});
    QString report = t(u"mask_editor_import_done"_s, {{u"matched"_s, result.matched}, {u"total"_s, result.total}});
    if (result.mismatched > 0)
        report += u"\n\n"_s + t(u"mask_editor_import_size_mismatch"_s, {{u"count"_s, result.mismatched}});
    return report;
}

QCoro::Task<void> MaskEditorOperations::importMasks()
{
    const std::shared_ptr<bool> alive = _alive;
    auto picking = pickFolder(t(u"mask_editor_select_mask_folder"_s));
    const std::optional<QString> folder = co_await std::move(picking);
    // Covers a cancelled picker, an empty path and an editor closed while the picker was open;
    // nothing has been changed at this point.
    if (!*alive || !folder || folder->isEmpty() || !_editor->isOpen())
        co_return;
    const QString project = projectDir();

    QString report;
    std::optional<MaskImportResult> imported;
    // The wait is inside the try so that an exception from the import surfaces here. C++ allows no
    // co_await in a handler, so the handlers only fill the report and the message is shown further
    // down.
    try {
        auto importing = TrainingMaskService::importFromFolder(project, *folder);
        imported = co_await std::move(importing);
    } catch (const MaskImportRefused &refused) {
        // A refusal's text is shown as it stands, while other exceptions are wrapped in the
        // general failure text by the next handler.
        report = QString::fromStdString(refused.what());
    } catch (const std::exception &error) {
        report = t(u"mask_editor_import_failed"_s, {{u"error"_s, QString::fromUtf8(error.what())}});
    }
    // Only destruction stops the flow here, not a closed editor: the masks are already on disk, so
    // the cache and the settings still have to be brought in line with them.
    if (!*alive)
        co_return;
    if (imported) {
        report = importReport(*imported);
        // An import that matched nothing leaves the generation cache and the settings as they
        // were.
        if (imported->matched > 0) {
            // Imported masks were not made from the prompts, nor for a purpose.
            if (!MaskGeneration::clearCache(project)) {
                // Replaces the success report, so the user is told of the failure even though
                // masks were imported.
                report = t(u"mask_editor_import_failed"_s,
                           {{u"error"_s, u"could not delete "_s + MaskGeneration::cacheRoot(project)}});
            } else {
                _storage->refreshReview();
                _storage->applySettings(_storage->settings().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                                /*clearMadeFor=*/true));
            }
        }
    }
    LogManager::instance().info(u"Masks: import from "_s + *folder + u": "_s + LogManager::singleLine(report, 400));
    if (!_editor->isOpen())
        co_return;
    // Follows applySettings() as in removeAll(), because the recount may reset settings that have
    // no file. It also runs after a failed import, so the count shown is read again in either
    // case.
    _storage->refreshMaskCount();
    auto reloading = _frame->loadFrame();
    co_await std::move(reloading);
    if (!*alive || !_editor->isOpen())
        co_return;
    // Shown last, so the frame behind the message has already been reloaded.
    auto telling = message(t(u"mask_editor_import_title"_s), report);
    co_await std::move(telling);
}

// ---- generation --------------------------------------------------------------------------

QString MaskEditorOperations::planLabel(const MaskUpdatePlan &plan, const std::optional<QString> &where)
{
    // The separator is part of the suffix, so a caption without a folder label ends without a
    // stray dot.
    const QString suffix = where ? u" \u00B7 "_s + *where : QString();
    switch (plan.kind) {
    case MaskUpdateKind::Create:
        return t(u"mask_editor_plan_create"_s, {{u"where"_s, suffix}});
    case MaskUpdateKind::All:
        return t(u"mask_editor_plan_all"_s, {{u"frames"_s, plan.count}, {u"where"_s, suffix}});
    case MaskUpdateKind::From:
        // plan.start counts from 0 and the caption from 1 with both ends included: start 10 and
        // count 5 give frames 11 to 15, as 10 + 5 is already the last frame's number.
        return t(u"mask_editor_plan_from"_s,
                 {{u"start"_s, plan.start + 1}, {u"end"_s, plan.start + plan.count}, {u"where"_s, suffix}});
    case MaskUpdateKind::UpToDate:
        return t(u"mask_editor_plan_up_to_date"_s);
    case MaskUpdateKind::Compose:
        return t(u"mask_editor_plan_compose"_s, {{u"where"_s, suffix}});
    }
    // Reached only with a kind outside the cases above.
    return {};
}

// Compose wins over a start frame when the mode is named. An update from index 10 over a folder
// labelled left with 120 frames, keeping, dilate 3, reads "Masks: update from frame 11 keep for
// left(120), dilate 3".
QString MaskEditorOperations::startLogLine(const QList<MaskSequence> &sequences, bool compose, std::optional<int> start,
                                           bool keep, bool wrap, int dilate, const std::optional<QString> &find)
{
    const QString mode = compose ? u"compose"_s
        : !start                 ? u"create"_s
                                 : u"update from frame "_s + QString::number(*start + 1);
    QStringList parts;
    for (const MaskSequence &sequence : sequences)
        parts << sequence.label() + u'(' + QString::number(sequence.frames.size()) + u')';
    QString line = u"Masks: "_s + mode + u' ' + purposeWord(keep) + u" for "_s + parts.join(u", "_s);
    if (wrap)
        line += u", wrap"_s;
    line += u", dilate "_s + QString::number(dilate);
    if (find)
        line += u", find \""_s + *find + u'"';
    return line;
}

// An error replaces the whole line, counts included. The time is cut to whole seconds, so 65900 ms
// is logged as 65s. The found counts appear only for a run that used the detector, even when they
// are 0.
QString MaskEditorOperations::endLogLine(const MaskGenerationResult &result, qint64 elapsedMs, bool detectorUsed)
{
    if (result.error)
        return u"Masks: failed \u2014 "_s + *result.error;
    QString line = u"Masks: "_s + (result.cancelled ? u"cancelled"_s : u"done"_s) + u" \u2014 "_s
        + QString::number(result.written()) + u" written, "_s + QString::number(result.emptyFrames()) + u" empty, "_s
        + QString::number(elapsedMs / 1000) + u's';
    if (detectorUsed)
        line += u", found "_s + QString::number(result.found) + u" (+"_s + QString::number(result.hidden) + u" hidden)"_s;
    return line;
}

// The first match wins: error, then cancel, then the counts. A finished run with nothing found and
// no empty frames returns none, which hides the status line.
std::optional<QString> MaskEditorOperations::endStatus(const MaskGenerationResult &result)
{
    if (result.error)
        return t(u"mask_editor_gen_failed"_s, {{u"error"_s, *result.error}});
    // Any finished result selects the text that says masks were kept.
    if (result.cancelled)
        return result.results.isEmpty() ? t(u"mask_editor_gen_cancelled"_s) : t(u"mask_editor_gen_cancelled_kept"_s);
    QStringList parts;
    // Hidden objects count too: with 0 found and 3 hidden the line still appears, giving 0 and
    // then the hidden 3.
    if (result.found + result.hidden > 0) {
        QString found = t(u"mask_editor_gen_scan_found"_s, {{u"count"_s, result.found}});
        if (result.hidden > 0)
            found += u' ' + t(u"mask_editor_gen_scan_hidden"_s, {{u"count"_s, result.hidden}});
        parts << found;
    }
    if (const int empty = result.emptyFrames(); empty >= 1)
        parts << t(u"mask_editor_gen_empty_frames"_s, {{u"count"_s, empty}});
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u' ');
}

QString MaskEditorOperations::progressStatus(const QList<MaskSequence> &sequences, int index, int done, int total,
                                             int found)
{
    // An index outside the list gives an empty name instead of an invalid access. With three
    // sequences, index 1 adds " (2/3)" to the label; a single sequence gets no counter.
    QString name = index >= 0 && index < sequences.size() ? sequences[index].label() : QString();
    if (sequences.size() > 1)
        name += u" ("_s + QString::number(index + 1) + u'/' + QString::number(sequences.size()) + u')';
    const QVariantMap args{{u"name"_s, name}, {u"done"_s, done}, {u"total"_s, total}, {u"found"_s, found}};
    return found == 0 ? t(u"mask_editor_gen_progress"_s, args) : t(u"mask_editor_gen_progress_found"_s, args);
}

// The list is taken by value because it is filtered here and must outlast the waits. The steps run
// in a fixed order: checks, confirmations, saving the prompts, the run, then the editor's refresh.
// Before the job begins, leaving early changes no masks.
QCoro::Task<void> MaskEditorOperations::generate(QList<MaskSequence> sequences, bool compose, std::optional<int> start)
{
    const std::shared_ptr<bool> alive = _alive;
    MaskEditorSession *session = _editor->session();
    const std::shared_ptr<SamBackend> backend = _editor->backend();
    // _job.running() turns true only after the confirmations, so _preparing covers the time before
    // it. The backend is held as a shared pointer, so this run keeps its connection if the editor
    // drops its own.
    if (!backend || !session || _job.running() || _preparing)
        co_return;
    // One generation at a time, also while its confirmations are open.
    _preparing = true;
    // Clears the flag on every way out, early returns included. The flag lies inside the
    // operations object, hence the test of alive before writing through the pointer. It stays set
    // until the coroutine ends, which includes the frame reload after the run.
    struct PreparingFlag {
        std::shared_ptr<bool> alive;
        bool *flag;
        ~PreparingFlag()
        {
            if (*alive)
                *flag = false;
        }
    } const preparing{alive, &_preparing};
    // The session can be destroyed during a wait; the raw pointer is used again only after this
    // guard was found non-null.
    const QPointer<MaskEditorSession> sessionGuard(session);
    const QString project = session->projectDir();

    session->setCanScan(_editor->canScan());
    std::optional<QString> modelDir;
    // Composing never uses the detector, so it goes ahead without one. Otherwise a scan without
    // the installed detector ends here with the download offer. modelDir stays empty unless the
    // run scans, and the log lines rely on that.
    if (session->scanning() && !compose) {
        if (!SamInstallService::isDetectorInstalled()) {
            _generation->requestDetector();
            co_return;
        }
        modelDir = SamInstallService::detectorModelDir();
    }

    // Filtered before the questions are asked, so the user is not asked about folders that would
    // be skipped.
    sequences.removeIf([session](const MaskSequence &sequence) { return !session->canGenerate(sequence.seq); });
    if (sequences.isEmpty())
        co_return;

    if (const std::optional<QString> other = _generation->otherModeling()) {
        auto asking = confirm(t(u"mask_editor_other_modeling_title"_s),
                              t(u"mask_editor_other_modeling_message"_s, {{u"name"_s, *other}}),
                              t(u"mask_editor_create_anyway"_s));
        const bool yes = co_await std::move(asking);
        if (!*alive || !yes || !sessionGuard || !_editor->isOpen())
            co_return;
    }

    // An update from a frame skips this question; create, recreate and compose all arrive without
    // a start frame and are checked.
    if (!start) {
        // Masks the editor did not make (imported ones) are only replaced when the user agrees.
        QStringList foreign;
        for (const MaskSequence &sequence : std::as_const(sequences)) {
            // Masks that exist without a made record count as foreign. One such folder is enough
            // to ask, and declining stops the whole run, not just that folder.
            if (MaskGeneration::existingCount(project, sequence) > 0 && !MaskGeneration::loadMade(project, sequence))
                foreign << sequence.label();
        }
        if (!foreign.isEmpty()) {
            auto asking = confirm(t(u"mask_editor_replace_title"_s),
                                  t(u"mask_editor_replace_message"_s, {{u"folders"_s, foreign.join(u", "_s)}}),
                                  t(u"mask_editor_replace"_s));
            const bool yes = co_await std::move(asking);
            if (!*alive || !sessionGuard)
                co_return;
            if (!yes) {
                LogManager::instance().info(u"Masks: kept existing masks (replace declined)"_s);
                co_return;
            }
            if (!_editor->isOpen())
                co_return;
        }
    }
    auto saving = session->save();
    const MaskPromptsSaveResult saved = co_await std::move(saving);
    if (!*alive || !sessionGuard || !_editor->isOpen())
        co_return;
    // A failed save is logged but does not stop the run.
    if (!saved.ok)
        LogManager::instance().warning(u"Masks: could not save the prompts: "_s + saved.error);

    LogManager::instance().info(startLogLine(sequences, compose, start, session->keep(), session->wrap(),
                                             session->dilate(), modelDir ? session->scan() : std::optional<QString>()));

    // Held by this frame as well: the run finishes even when the editor goes away meanwhile.
    const auto generation = std::make_shared<MaskGeneration>(backend, session);
    // Set before the job begins, so that cancelGeneration() finds the run as soon as the job shows
    // as running.
    _running = generation;
    // From here to finish() the only early return is for a destroyed object, so a started job does
    // not stay running in a living editor.
    _job.begin();
    _job.setProgress(-1.0);
    _generation->setSavedCount(std::nullopt);
    _generation->setGenerationFeedback(t(u"mask_editor_gen_starting"_s), false);

    QElapsedTimer clock;
    clock.start();
    auto foundCount = std::make_shared<int>(0);
    MaskEditorHost *editor = _editor;
    MaskGenerationHost *feedback = _generation;
    const QList<MaskSequence> running = sequences;
    // Writes only to the shared counter, so it needs no test of alive. onProgress reads the same
    // counter for its status text.
    MaskGeneration::FoundCallback onFound = [foundCount](int total) { *foundCount = total; };
    JobState *job = &_job;
    // Captures copies and plain pointers instead of this, as it may be called after the operations
    // are gone. The pointers are used only once alive has been found true.
    MaskGeneration::ProgressCallback onProgress = [alive, editor, feedback, job, running, foundCount](int index, int done,
                                                                                                   int total) {
        if (!*alive || !editor->isOpen())
            return;
        // 3 of 12 frames give 0.25. A total of 0 gives -1, the value for unknown progress, and
        // avoids dividing by zero.
        job->setProgress(total != 0 ? double(done) / total : -1.0);
        feedback->setGenerationFeedback(progressStatus(running, index, done, total, *foundCount), false);
    };
    auto runTask = generation->run(sequences, compose, onFound, onProgress, modelDir, start);
    const MaskGenerationResult result = co_await std::move(runTask);

    // Logged before the test of alive, so a run that outlives the editor still gets its end line;
    // nothing here reads a member.
    LogManager::instance().info(endLogLine(result, clock.elapsed(), modelDir.has_value()));
    if (!*alive)
        co_return;
    // Asks for results, not for success: a cancelled or failed run that finished some sequences
    // still updates the count, the review and the settings.
    if (_editor->isOpen() && !result.results.isEmpty()) {
        _storage->setChanged();
        _generation->setSavedCount(result.written());
        _storage->refreshReview();
        _storage->applySettings(
            _storage->settings().copyWith(std::nullopt, std::nullopt, std::nullopt, _storage->settings().purpose));
        _storage->refreshMaskCount();
    }
    // Cleared before finish(), so anything reacting to the job's end finds no run left to cancel.
    // The local pointer keeps the generation alive a little longer.
    _running.reset();
    // A cancel is not ok and has nothing to tell: the status line says what was kept.
    const std::optional<QString> status = endStatus(result);
    _job.finish(result.error       ? JobOutcome::failure(status.value_or(*result.error), *result.error)
                : result.cancelled ? JobOutcome::failure({}, u"cancelled"_s)
                                   : JobOutcome::success());
    if (!*alive || !_editor->isOpen())
        co_return;
    // A none status here also removes the last progress text from the status line.
    _generation->setGenerationFeedback(status, result.error.has_value());
    _frame->setShowWorkingMask(true);
    // Needed because this class otherwise refreshes the plan only at construction and when the
    // session reports a change.
    refreshPlan();
    auto reloading = _frame->loadFrame();
    co_await std::move(reloading);
}

QCoro::Task<void> MaskEditorOperations::cancelGeneration()
{
    // The local copy keeps the generation alive across the wait, since generate() resets _running
    // when the run ends. While only a confirmation is open _running is null and nothing happens.
    const std::shared_ptr<MaskGeneration> generation = _running;
    if (!generation)
        co_return;
    auto cancelling = generation->cancel();
    co_await std::move(cancelling);
}

// ---- the action area ---------------------------------------------------------------------

void MaskEditorOperations::refreshPlan()
{
    MaskEditorSession *session = _editor->session();
    // Without a session or sequences the previous plan stays and no signal is sent.
    if (!session || session->sequences().isEmpty())
        return;
    // Passed on first, so that the plans and canGenerate() below are worked out with the server's
    // present ability to scan.
    session->setCanScan(_editor->canScan());
    const MaskSequence &current = session->currentSequence();
    _plan = MaskUpdatePlan::forSession(*session, current);
    _canGenerate = session->canGenerate(current.seq);
    _stale.clear();
    // Rebuilt from scratch on each call. The current sequence is included when it is stale, so the
    // count covers it too.
    for (const MaskSequence &sequence : session->sequences()) {
        if (session->canGenerate(sequence.seq)
            && MaskUpdatePlan::forSession(*session, sequence).kind != MaskUpdateKind::UpToDate)
            _stale.append(sequence);
    }
    emit planChanged();
}

QString MaskEditorOperations::planCaption() const
{
    MaskEditorSession *session = _editor->session();
    std::optional<QString> where;
    // The folder label is added only when there is more than one sequence to tell apart.
    if (session && session->sequences().size() > 1)
        where = session->currentSequence().label();
    return planLabel(_plan, where);
}

QString MaskEditorOperations::planTooltip() const
{
    switch (_plan.kind) {
    case MaskUpdateKind::From:
        return t(u"mask_editor_plan_from_tip"_s);
    case MaskUpdateKind::Compose:
        return t(u"mask_editor_plan_compose_tip"_s);
    case MaskUpdateKind::UpToDate:
        return t(u"mask_editor_plan_up_to_date_tip"_s);
    // Create and All share the general tooltip below; listing them keeps the switch complete
    // without a default.
    case MaskUpdateKind::Create:
    case MaskUpdateKind::All:
        break;
    }
    return t(u"mask_editor_plan_all_tip"_s);
}

void MaskEditorOperations::generatePlan()
{
    MaskEditorSession *session = _editor->session();
    if (!session || !planEnabled() || _job.running())
        return;
    const bool compose = _plan.kind == MaskUpdateKind::Compose;
    // The start frame is handed over only for a From plan; for other kinds none makes generate()
    // work on the whole sequence and check for foreign masks.
    const std::optional<int> start = _plan.kind == MaskUpdateKind::From ? std::optional<int>(_plan.start) : std::nullopt;
    // The slot returns while the coroutine continues by itself; the empty callback is there
    // because nothing has to follow its end.
    QCoro::connect(generate({session->currentSequence()}, compose, start), this, [] {});
}

void MaskEditorOperations::recreateAll()
{
    // Tests _canGenerate instead of planEnabled(), so an up-to-date sequence can be made again.
    MaskEditorSession *session = _editor->session();
    if (!session || !_canGenerate || _job.running())
        return;
    QCoro::connect(generate({session->currentSequence()}), this, [] {});
}

void MaskEditorOperations::updateAllFolders()
{
    if (_stale.isEmpty() || _job.running())
        return;
    // The list is copied into the coroutine, as refreshPlan() may clear _stale while the run is
    // suspended. Each folder is generated in full, without compose or a start frame.
    QCoro::connect(generate(_stale), this, [] {});
}

void MaskEditorOperations::cancel()
{
    QCoro::connect(cancelGeneration(), this, [] {});
}

void MaskEditorOperations::removeAllMasks()
{
    // The job is not running while a generation's confirmations are open, so this test covers only
    // the run itself.
    if (!_job.running())
        QCoro::connect(removeAll(), this, [] {});
}

void MaskEditorOperations::importFolder()
{
    if (!_job.running())
        QCoro::connect(importMasks(), this, [] {});
}

void MaskEditorOperations::setDilateText(const QString &text)
{
    MaskEditorSession *session = _editor->session();
    if (!session || _job.running())
        return;
    bool ok = false;
    // Surrounding blanks are ignored, so " 12 " gives 12. Empty text, other words and numbers too
    // large for an int fail to parse and give 0.
    const int value = text.trimmed().toInt(&ok);
    session->setDilate(ok ? value : 0);
}

void MaskEditorOperations::removeRect(int index)
{
    // Ignored while a job runs, like the dilate field and removePolygon(), so these controls do
    // not change the session a generation was started with.
    if (MaskEditorSession *session = _editor->session(); session && !_job.running())
        session->removeRect(index);
}

void MaskEditorOperations::removePolygon(int index)
{
    if (MaskEditorSession *session = _editor->session(); session && !_job.running())
        session->removePolygon(index);
}

} // namespace zorv
