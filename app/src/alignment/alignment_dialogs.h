#pragma once

#include "alignment/alignment_diff.h"
#include "alignment/alignment_entry.h"
#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_inputs.h"
#include "ui/choice_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace zorv {

// The questions put to the user about a job's alignment: how a modeling start gets its alignment,
// whether to align again, and the confirmations of training on or using a kept alignment. Each
// builds one choice request (kept apart from showing it, so the texts can be checked without a
// window) and asks it through the choice dialog service, which must outlive the question.
// No answer (cancel, a tap outside) is none, or false for the confirmations.
class AlignmentDialogs
{
public:
    // "2025-01-05 14:30 · 118 of 120 frames aligned"
    [[nodiscard]] static QString describeAlignment(const AlignmentEntry &entry);

    // None for a prompt that needs no question: the answer is then realign at once. A changed
    // prompt shows `diff` when given, else compares here (over every frame of both).
    [[nodiscard]] static std::optional<ChoiceRequest> alignmentChoiceRequest(const AlignmentInputs &inputs,
                                                                             const QString &projectPath,
                                                                             const AlignmentPrompt &prompt,
                                                                             const AlignmentDiff *diff = nullptr);
    [[nodiscard]] static std::optional<ChoiceRequest> alignAgainRequest(const AlignmentPrompt &prompt);
    // `maskLabel`: none without masks, empty for masks no kept set holds yet; `queuePosition`: none
    // when the job would start at once.
    [[nodiscard]] static ChoiceRequest trainOnAlignmentRequest(const AlignmentEntry &entry,
                                                               const std::optional<QString> &maskLabel,
                                                               const std::optional<QString> &warning,
                                                               std::optional<int> queuePosition,
                                                               const QString &trainingLine);
    [[nodiscard]] static ChoiceRequest useAlignmentRequest(const AlignmentEntry &entry,
                                                           const std::optional<QString> &warning,
                                                           const FrameSyncPlan &plan);

    // Compares on a worker thread: a project of thousands of frames would hold the UI.
    static QCoro::Task<std::optional<AlignmentChoice>> askAlignmentChoice(ChoiceDialogService &dialogs,
                                                                          AlignmentInputs inputs, QString projectPath,
                                                                          AlignmentPrompt prompt);
    static QCoro::Task<std::optional<AlignmentChoice>> askAlignAgain(ChoiceDialogService &dialogs,
                                                                     AlignmentPrompt prompt);
    static QCoro::Task<bool> confirmTrainOnAlignment(ChoiceDialogService &dialogs, AlignmentEntry entry,
                                                     std::optional<QString> maskLabel,
                                                     std::optional<QString> warning,
                                                     std::optional<int> queuePosition, QString trainingLine);
    // Alignment `entry` cannot be used: `missing` of its frames are gone.
    static QCoro::Task<> tellCannotUse(QPointer<ChoiceDialogService> dialogs, AlignmentEntry entry, int missing);
    static QCoro::Task<bool> confirmUseAlignment(ChoiceDialogService &dialogs, AlignmentEntry entry,
                                                 std::optional<QString> warning, FrameSyncPlan plan);

    // The warning shown when the masks of now differ from those the entry was aligned with; none
    // when they do not. `maskStamp` is empty when no masks are used.
    [[nodiscard]] static std::optional<QString> alignmentMaskWarning(const QString &projectPath,
                                                                     const AlignmentEntry &entry, bool alignMasks,
                                                                     const QString &maskStamp,
                                                                     const AlignmentMaskLookup *masks = nullptr);

    // Whether a frame is set aside now: with a frame-selection file, membership in the excluded set
    // read once now; otherwise the file in the legacy excluded folder, looked up at each call.
    [[nodiscard]] static ExcludedTest excludedTest(const QString &projectPath);

    // The change chips of a comparison, per source in order, then the settings chip; a single calm
    // "no changes" chip when nothing differs.
    [[nodiscard]] static QList<ChoiceChip> diffChips(const AlignmentDiff &diff);

    // The dialogs' button values, back to a choice.
    [[nodiscard]] static std::optional<AlignmentChoice> choiceOf(const QVariant &value);
};

} // namespace zorv
