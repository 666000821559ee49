/*
 * Builds choice dialogs as plain data, shows them, and turns the pressed button's value into an
 * alignment choice or a yes/no. The request builders do no waiting; the coroutines pass their
 * result to `ask` and read back the value that the buttons carried. For the alignment questions
 * that value is text written by `choiceValue` and read by `choiceOf`, so the two must change
 * together, while the confirmations carry a plain `true`. An empty optional from a coroutine means
 * the user chose nothing, whereas a default `AlignmentChoice` means there was nothing to ask.
 */
#include "alignment/alignment_dialogs.h"

#include "core/translations.h"
#include "alignment/alignment_history.h"
#include "inputs/frame_selection.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <memory>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Fills the {n} and {desc} placeholders for the texts that name one alignment, so a translation
// used with it can rely on just these two.
QVariantMap numberArgs(const AlignmentEntry &entry)
{
    return {{u"n"_s, QString::number(entry.number)}, {u"desc"_s, AlignmentDialogs::describeAlignment(entry)}};
}

// Button values: "realign", "reuse", or "restore:" followed by the entry id.
QVariant choiceValue(AlignMode mode, const QString &restoreId = {})
{
    // Only Restore needs more than its mode, so the entry id travels inside the value: id "a1"
    // becomes "restore:a1". The other modes use the name that `alignModeFromName` reads back in
    // `choiceOf`.
    return mode == AlignMode::Restore ? QVariant(u"restore:"_s + restoreId) : QVariant(alignModeName(mode));
}

// Carries an empty value, so pressing it reads the same as closing the dialog without a button:
// `choiceOf` gives nothing and the confirmations give false.
ChoiceButton cancelButton()
{
    return ChoiceButton{t(u"cancel"_s), {}, false, false};
}

// `primary` is true where realigning is the suggested answer; where reuse or restore is suggested,
// that button is the primary one instead.
ChoiceButton realignButton(bool primary)
{
    return ChoiceButton{t(u"alignment_dialog.realign"_s), choiceValue(AlignMode::Realign), primary, false};
}

// Lists each source that `bySource` reports, separated by commas. The per-source count is dropped
// because the sentences around this text state the total number of paths.
QString sourcesText(const QStringList &paths)
{
    QStringList names;
    for (const auto &[source, count] : FrameSyncPlan::bySource(paths))
        names << source;
    return names.join(u", "_s);
}

// Shows the request and answers the pressed button's value (invalid when none).
QCoro::Task<QVariant> ask(ChoiceDialogService &dialogs, ChoiceRequest request)
{
    // The request was taken by value, so its texts and buttons live in this coroutine until the
    // answer arrives. `dialogs` is only a reference and has to outlive the wait.
    auto asking = dialogs.showChoiceDialog(request.title, request.body, request.buttons, request.link);
    co_return co_await std::move(asking);
}

} // namespace

// One line with the creation time in the local time zone and the image count. With a registered
// count it reads as registered out of total, such as 180 of 200; a stored count of 0 still takes
// that form, and only an absent one falls back to the total alone.
QString AlignmentDialogs::describeAlignment(const AlignmentEntry &entry)
{
    const QString when = entry.createdAt.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s);
    const QString total = QString::number(entry.inputImages());
    const QString frames = entry.registeredImages
        ? t(u"alignment.aligned"_s, {{u"registered"_s, QString::number(*entry.registeredImages)}, {u"total"_s, total}})
        : t(u"alignment.images"_s, {{u"total"_s, total}});
    return when + u" · "_s + frames;
}

// Gives up to four chips per source, one for each kind of change with a count above zero. A source
// with 3 added, 0 excluded and 1 removed yields a plain chip for the 3 and a warning chip for the
// 1. Additions are the one kind of frame change not marked as a warning.
QList<ChoiceChip> AlignmentDialogs::diffChips(const AlignmentDiff &diff)
{
    QList<ChoiceChip> chips;
    for (const SourceChange &change : diff.sources) {
        // The "new" mark is part of the label, so it shows on each chip of that source, and not at
        // all when its four counts are zero.
        const QString label = change.isNew ? change.source + u' ' + t(u"alignment_dialog.new_source"_s) : change.source;
        const auto add = [&chips, &label](int count, const QString &key, bool warning) {
            if (count > 0)
                chips.append({label + u"  "_s + t(key, {{u"count"_s, QString::number(count)}}), warning});
        };
        add(change.added, u"alignment_dialog.chip_added"_s, false);
        add(change.excluded, u"alignment_dialog.chip_excluded"_s, true);
        add(change.removed, u"alignment_dialog.chip_deleted"_s, true);
        add(change.changed, u"alignment_dialog.chip_replaced"_s, true);
    }
    // Changed settings share one chip, however many of them differ.
    if (!diff.settings.isEmpty())
        chips.append({t(u"alignment_dialog.chip_settings"_s), true});
    // Keeps the row from being empty when neither frames nor settings differ.
    if (chips.isEmpty())
        chips.append({t(u"alignment_dialog.chip_none"_s), false});
    return chips;
}

// Builds the question that fits the prompt's kind. The caller must have set `prompt.current` for
// SameAsCurrent and Changed, and `prompt.match` for KeptMatch, since these are dereferenced
// without a test. `diff` is read only for Changed and may be null.
std::optional<ChoiceRequest> AlignmentDialogs::alignmentChoiceRequest(const AlignmentInputs &inputs,
                                                                      const QString &projectPath,
                                                                      const AlignmentPrompt &prompt,
                                                                      const AlignmentDiff *diff)
{
    ChoiceRequest request;
    switch (prompt.kind) {
    case AlignmentPromptKind::None:
        // No question is needed; `askAlignmentChoice` turns this into a default choice rather than
        // a cancel.
        return std::nullopt;
    case AlignmentPromptKind::SameAsCurrent:
        request.title = t(u"alignment_dialog.reuse_title"_s);
        request.body = {choiceText(t(u"alignment_dialog.reuse_body"_s, numberArgs(*prompt.current)))};
        request.buttons = {cancelButton(), realignButton(false),
                           {t(u"alignment_dialog.continue"_s), choiceValue(AlignMode::Reuse), true, false}};
        return request;
    case AlignmentPromptKind::KeptMatch:
        request.title = t(u"alignment_dialog.kept_title"_s);
        request.body = {choiceText(t(u"alignment_dialog.kept_body"_s, numberArgs(*prompt.match)))};
        // The button shows the entry's number, but its value holds the entry's id, which is what
        // the caller gets back to restore by.
        request.buttons = {cancelButton(), realignButton(false),
                           {t(u"alignment_dialog.use_n"_s, {{u"n"_s, QString::number(prompt.match->number)}}),
                            choiceValue(AlignMode::Restore, prompt.match->id), true, false}};
        return request;
    case AlignmentPromptKind::Changed: {
        // Without a ready diff the comparison runs right here on the calling thread and may look
        // up files on disk. `askAlignmentChoice` passes one in to avoid that.
        const AlignmentDiff compared = diff ? *diff : AlignmentDiff::between(*prompt.current, inputs, excludedTest(projectPath));
        request.title = t(u"alignment_dialog.changed_title"_s);
        request.body = {choiceText(t(u"alignment_dialog.changed_body"_s, numberArgs(*prompt.current))),
                        choiceChips(diffChips(compared))};
        // With changed inputs, realigning is the primary button and keeping the old alignment is
        // moved to the link. The link's value comes back the same way as a button's.
        request.link = ChoiceButton{t(u"alignment_dialog.keep_old"_s, {{u"n"_s, QString::number(prompt.current->number)}}),
                                    choiceValue(AlignMode::Reuse), false, false};
        request.buttons = {cancelButton(), realignButton(true)};
        return request;
    }
    case AlignmentPromptKind::Unknown:
        request.title = t(u"alignment_dialog.unknown_title"_s);
        // This case reads neither `current` nor `match`, so both may be unset.
        request.body = {choiceText(t(u"alignment_dialog.unknown_body"_s)),
                        choiceText(t(u"alignment_dialog.unknown_note"_s), /*muted=*/true)};
        request.buttons = {cancelButton(), realignButton(false),
                           {t(u"alignment_dialog.continue"_s), choiceValue(AlignMode::Reuse), true, false}};
        return request;
    }
    return std::nullopt;
}

// Asks for confirmation before realigning when the prompt already points to a matching alignment,
// the current one or a kept one. For other kinds, or when that entry is unset, there is nothing to
// confirm and the result is empty.
std::optional<ChoiceRequest> AlignmentDialogs::alignAgainRequest(const AlignmentPrompt &prompt)
{
    std::optional<AlignmentEntry> entry;
    if (prompt.kind == AlignmentPromptKind::SameAsCurrent)
        entry = prompt.current;
    else if (prompt.kind == AlignmentPromptKind::KeptMatch)
        entry = prompt.match;
    if (!entry)
        return std::nullopt;
    ChoiceRequest request;
    request.title = t(u"alignment_dialog.again_title"_s);
    request.body = {choiceText(t(u"alignment_dialog.again_body"_s, numberArgs(*entry)))};
    request.buttons = {cancelButton(), {t(u"alignment_dialog.again"_s), choiceValue(AlignMode::Realign), true, false}};
    return request;
}

// `maskLabel` has three meanings: absent is training without masks, empty is masks that are new,
// and other text names the mask set. An absent `queuePosition` means that training starts at once.
ChoiceRequest AlignmentDialogs::trainOnAlignmentRequest(const AlignmentEntry &entry,
                                                        const std::optional<QString> &maskLabel,
                                                        const std::optional<QString> &warning,
                                                        std::optional<int> queuePosition, const QString &trainingLine)
{
    const QString dot = u"·"_s;
    const QString masks = !maskLabel ? t(u"alignment.train_no_masks"_s)
        : maskLabel->isEmpty()       ? t(u"alignment.train_new_masks"_s)
                                     : t(u"explorer.with_masks"_s, {{u"set"_s, *maskLabel}});
    const QString queue = queuePosition
        ? t(u"explorer.job_queued"_s, {{u"position"_s, QString::number(*queuePosition)}})
        : t(u"alignment.train_starts_now"_s);
    ChoiceRequest request;
    request.title = t(u"alignment.train_title"_s, {{u"n"_s, QString::number(entry.number)}});
    request.body = {choiceText(t(u"alignment.train_body"_s)),
                    choiceLines({{dot, describeAlignment(entry)}, {dot, trainingLine}, {dot, masks}, {dot, queue}})};
    if (warning)
        request.body.append(choiceWarning(*warning));
    // The value is a plain `true`, read with `toBool` by `confirmTrainOnAlignment`; it is not
    // meant for `choiceOf`.
    request.buttons = {cancelButton(), {t(u"alignment.train_add"_s), true, true, false}};
    return request;
}

// Describes what using the alignment does to the frames before asking. If the plan brings back 12
// frames from two sources, the line gives the count 12 and both source names; a direction without
// frames gets no line.
ChoiceRequest AlignmentDialogs::useAlignmentRequest(const AlignmentEntry &entry, const std::optional<QString> &warning,
                                                    const FrameSyncPlan &plan)
{
    ChoiceRequest request;
    request.title = t(u"alignment.use_title"_s, {{u"n"_s, QString::number(entry.number)}});
    if (plan.changesFrames()) {
        QList<ChoiceLine> lines;
        if (!plan.include.isEmpty()) {
            lines.append({u"↩"_s, t(u"alignment_dialog.sync_restore"_s,
                                    {{u"count"_s, QString::number(plan.include.size())},
                                     {u"sources"_s, sourcesText(plan.include)}})});
        }
        if (!plan.exclude.isEmpty()) {
            lines.append({QString(QChar(0x2212)), t(u"alignment_dialog.sync_exclude"_s,
                                                    {{u"count"_s, QString::number(plan.exclude.size())},
                                                     {u"sources"_s, sourcesText(plan.exclude)}})});
        }
        request.body = {choiceText(t(u"alignment_dialog.sync_intro"_s)), choiceLines(lines)};
    }
    // Appended rather than assigned, because the frame lines may already be in the body. The text
    // is muted when they are, so that the frame changes stand out, and is normal when it stands
    // alone.
    request.body.append(choiceText(t(u"alignment.use_body"_s), /*muted=*/plan.changesFrames()));
    if (warning)
        request.body.append(choiceWarning(*warning));
    request.buttons = {cancelButton(), {t(u"alignment_dialog.use"_s), true, true, false}};
    return request;
}

// The reverse of `choiceValue`. An invalid value, from Cancel or a closed dialog, gives an empty
// result that callers must treat as "do nothing".
std::optional<AlignmentChoice> AlignmentDialogs::choiceOf(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    // The prefix is tested first because such a value is not a mode name. The 8 is the length of
    // "restore:", so "restore:a1" leaves "a1"; changing the prefix means changing this number too.
    if (text.startsWith(u"restore:"_s))
        return AlignmentChoice{AlignMode::Restore, text.mid(8)};
    return AlignmentChoice{alignModeFromName(text), std::nullopt};
}

// Everything but `dialogs` is taken by value, because the coroutine suspends and the caller's
// objects may be gone when it resumes. The caller has to keep `dialogs` alive until the task ends.
QCoro::Task<std::optional<AlignmentChoice>> AlignmentDialogs::askAlignmentChoice(ChoiceDialogService &dialogs,
                                                                                 AlignmentInputs inputs,
                                                                                 QString projectPath,
                                                                                 AlignmentPrompt prompt)
{
    std::optional<AlignmentDiff> diff;
    if (prompt.kind == AlignmentPromptKind::Changed && prompt.current) {
        // The comparison may check the disk for frame after frame, so it runs on a pool thread and
        // leaves the calling thread free. The lambda holds its own copies, and `excludedTest` is
        // also called on that thread.
        QFuture<AlignmentDiff> comparing = QtConcurrent::run(
            [entry = *prompt.current, inputs, projectPath] {
                return AlignmentDiff::between(entry, inputs, excludedTest(projectPath));
            });
        diff = co_await comparing;
    }
    std::optional<ChoiceRequest> request = alignmentChoiceRequest(inputs, projectPath, prompt, diff ? &*diff : nullptr);
    // Nothing to ask is not a refusal: the caller gets a default choice and can go on, unlike the
    // empty result after Cancel.
    if (!request)
        co_return AlignmentChoice{};
    auto asking = ask(dialogs, std::move(*request));
    const QVariant answer = co_await std::move(asking);
    co_return choiceOf(answer);
}

// Has the same outcomes as `askAlignmentChoice`: a default choice when no confirmation is needed,
// Realign when confirmed, and an empty result when cancelled.
QCoro::Task<std::optional<AlignmentChoice>> AlignmentDialogs::askAlignAgain(ChoiceDialogService &dialogs,
                                                                            AlignmentPrompt prompt)
{
    std::optional<ChoiceRequest> request = alignAgainRequest(prompt);
    if (!request)
        co_return AlignmentChoice{};
    auto asking = ask(dialogs, std::move(*request));
    const QVariant answer = co_await std::move(asking);
    co_return choiceOf(answer);
}

QCoro::Task<bool> AlignmentDialogs::confirmTrainOnAlignment(ChoiceDialogService &dialogs, AlignmentEntry entry,
                                                            std::optional<QString> maskLabel,
                                                            std::optional<QString> warning,
                                                            std::optional<int> queuePosition, QString trainingLine)
{
    auto asking = ask(dialogs, trainOnAlignmentRequest(entry, maskLabel, warning, queuePosition, trainingLine));
    const QVariant answer = co_await std::move(asking);
    // Only the button that carries `true` confirms; Cancel and a closed dialog both end here as
    // false.
    co_return answer.isValid() && answer.toBool();
}

// Takes a guarded pointer instead of a reference, so the pointer turns null if the service is
// destroyed; it is handed on to `tellNotice` as it is. The task ends when the notice does and has
// no answer to report.
QCoro::Task<> AlignmentDialogs::tellCannotUse(QPointer<ChoiceDialogService> dialogs, AlignmentEntry entry, int missing)
{
    const QString title = t(u"alignment.cannot_use_title"_s, {{u"n"_s, entry.number}});
    const QString body = t(u"alignment.cannot_use_body"_s, {{u"count"_s, missing}});
    auto telling = tellNotice(std::move(dialogs), title, body);
    co_await std::move(telling);
}

QCoro::Task<bool> AlignmentDialogs::confirmUseAlignment(ChoiceDialogService &dialogs, AlignmentEntry entry,
                                                        std::optional<QString> warning, FrameSyncPlan plan)
{
    auto asking = ask(dialogs, useAlignmentRequest(entry, warning, plan));
    const QVariant answer = co_await std::move(asking);
    co_return answer.isValid() && answer.toBool();
}

// Gives a sentence naming the masks used then and now, or nothing when the entry reports no
// difference. `masks` may be null; the text then falls back to wording without set numbers.
std::optional<QString> AlignmentDialogs::alignmentMaskWarning(const QString &projectPath, const AlignmentEntry &entry,
                                                              bool alignMasks, const QString &maskStamp,
                                                              const AlignmentMaskLookup *masks)
{
    if (!entry.masksDifferFrom(maskStamp, alignMasks))
        return std::nullopt;
    QString then = t(u"alignment.train_no_masks"_s);
    if (entry.usedAlignMasks()) {
        // A number needs both a stored set id and a lookup that still knows it. Set 3 is shown as
        // "M3"; otherwise the text just says that earlier masks were used.
        std::optional<int> number;
        if (entry.maskSetId && masks)
            number = masks->setNumber(projectPath, *entry.maskSetId);
        then = number ? u"M"_s + QString::number(*number) : t(u"alignment.masks_earlier"_s);
    }
    QString now = t(u"alignment.train_no_masks"_s);
    // An empty stamp means there are no masks now. With a stamp but no number for the working set,
    // the masks are described as edited.
    if (!maskStamp.isEmpty()) {
        const std::optional<int> number = masks ? masks->workingSetNumber(projectPath) : std::nullopt;
        now = number ? u"M"_s + QString::number(*number) : t(u"alignment.masks_edited"_s);
    }
    return t(u"alignment.masks_differ"_s, {{u"aligned"_s, then}, {u"now"_s, now}});
}

// Returns a test that tells whether a relative frame path is excluded. It captures what it needs
// by value, so it can be kept or moved to another thread after `projectPath` is gone.
ExcludedTest AlignmentDialogs::excludedTest(const QString &projectPath)
{
    if (FrameInclusion::isActive(projectPath)) {
        // The set is read once and shared by copies of the test, so exclusions changed later are
        // not seen by a test made earlier.
        const auto excluded = std::make_shared<const QSet<QString>>(FrameInclusion::excluded(projectPath));
        return [excluded](const QString &rel) { return excluded->contains(rel); };
    }
    const QString folder = AlignmentFrameSync::excludedDir(projectPath);
    // Here a frame is excluded when a file with its relative path exists in the excluded folder.
    // The disk is asked on each call, so later moves are seen. The path check comes first: a path
    // it rejects counts as not excluded and is never joined to the folder.
    return [folder](const QString &rel) {
        return isSafeRelativeFramePath(rel) && QFileInfo::exists(folder + u'/' + rel);
    };
}

} // namespace zorv
