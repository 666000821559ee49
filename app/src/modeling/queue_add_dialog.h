#pragma once

#include "alignment/alignment_entry.h"
#include "alignment/alignment_inputs.h"
#include "training/training_settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QQuickItem;

namespace zorv {

// What the new job's automatic alignment will do, in order of preference.
enum class QueueAlignPrediction { SameAsAhead, Current, Kept, Realign };

// How a job the user is about to queue differs from the project's last open job, built by the
// project session from its open jobs, its alignment history and the current inputs.
struct QueueAddSummary {
    int frames = 0;    // the current included frames
    int added = 0;     // in the current set, not in the last job's (0 without a frame list)
    int removed = 0;   // in the last job's, not in the current set (0 without a frame list)
    // none: no masks; empty: masks that match no frozen set; else "M" and the set's number.
    std::optional<QString> maskSet;
    bool masksChanged = false;
    QStringList settingChanges;
    QueueAlignPrediction prediction = QueueAlignPrediction::Realign;
    std::optional<AlignmentEntry> entry;  // the alignment the prediction names
    int position = 1;                     // the new job's place: visible queued jobs + 1
    QList<AlignmentEntry> restorable;     // in history order

    // The new job would repeat the last one.
    [[nodiscard]] bool duplicate() const
    {
        return settingChanges.isEmpty() && added == 0 && removed == 0 && !masksChanged;
    }
};

struct QueueAddChoice {
    AlignMode mode = AlignMode::Auto;
    std::optional<QString> restoreId;

    bool operator==(const QueueAddChoice &) const = default;
};

// The question asked instead of the alignment question when a project that already has open jobs
// queues another training run: what changes against the last job, where the new job stands and
// which alignment it uses.
class QueueAddDialog
{
public:
    static constexpr int kMaxSettingLines = 4;
    static constexpr int kMaxRestoreChoices = 3;

    // The user's choice, or none when cancelled or dismissed.
    static QCoro::Task<std::optional<QueueAddChoice>> askQueueAdd(QQuickItem *context, QueueAddSummary summary);

    // One readable line per difference: the model, then the align map, then the training options
    // (a kelvra model's options count as one "Kelvra" line). Empty when the settings are the same.
    [[nodiscard]] static QStringList settingChanges(const TrainingSettings &oldSettings, const TrainingSettings &newSettings);

    // What QueueAddDialog.qml shows: "heading", "rows" ([{label, value}]), "alignLabel", "options"
    // ([{label}] in order), "duplicateNote" (empty unless a duplicate). Texts translated.
    [[nodiscard]] static QVariantMap properties(const QueueAddSummary &summary);
    // The options' values in the order shown; the dialog answers an index into them.
    [[nodiscard]] static QList<QueueAddChoice> choices(const QueueAddSummary &summary);
    // The dialog's answer ("" or an option index) as a choice.
    [[nodiscard]] static std::optional<QueueAddChoice> choiceFor(const QueueAddSummary &summary, const QString &action);
};

} // namespace zorv
