/*
 * Prepares the question shown before a job is queued and translates the answer back. askQueueAdd()
 * passes the texts from properties() to the QML dialog and gives the returned action to
 * choiceFor(), which looks it up in choices(). The dialog knows an option only by its index, so
 * properties() and choices() must list the same options in the same order and under the same
 * limit. settingChanges() stands apart from that path and words the differences between two
 * TrainingSettings as lines.
 */
#include "modeling/queue_add_dialog.h"

#include "core/json.h"
#include "core/qml_screen.h"
#include "modeling/queue_text.h"
#include "ui/dialog_util.h"

#include <QSet>

#include <algorithm>

namespace zorv {

namespace {

// For literals with characters outside Latin-1, such as the arrow, the long dash and the minus
// sign.
QString utf8Text(const char *text)
{
    return QString::fromUtf8(text);
}

// The comparison text of a value; a missing value is "null".
QString compareText(const Json *value)
{
    // A missing key and an explicit null therefore compare as equal and give no line.
    if (!value || value->is_null())
        return QStringLiteral("null");
    // Strings are taken without their JSON quotes, so the string "5" and the number 5 count as the
    // same value, and the dialog shows text bare.
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (value->is_object() || value->is_array())
        return QString::fromUtf8(dumpJson(*value, -1));
    return QString::fromStdString(value->dump());
}

// Differs from compareText() only for a null or missing value, which appears as a dash on screen.
QString shownText(const Json *value)
{
    if (!value || value->is_null())
        return utf8Text("—");
    return compareText(value);
}

// Gives null when `map` is not an object or lacks the key. The pointer leads into `map`, so it is
// valid only while that value lives unchanged.
const Json *jsonMember(const Json &map, const std::string &key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// Appends to `lines` one "key old → new" entry per differing value and leaves earlier entries
// alone, so several maps can be compared into one list.
void compareMaps(const QString &prefix, const Json &oldMap, const Json &newMap, QStringList &lines)
{
    // The union of both key sets, so that an option present on one side only is reported too, with
    // a dash for the other side.
    QSet<QString> keySet;
    for (const Json *map : {&oldMap, &newMap}) {
        if (!map->is_object())
            continue;
        for (auto it = map->begin(); it != map->end(); ++it)
            keySet.insert(QString::fromStdString(it.key()));
    }
    QStringList keys(keySet.begin(), keySet.end());
    // QSet iterates in no fixed order; sorting makes equal input give equal lines.
    std::sort(keys.begin(), keys.end());  // code-unit order
    for (const QString &key : std::as_const(keys)) {
        const std::string k = key.toStdString();
        const Json *a = jsonMember(oldMap, k);
        const Json *b = jsonMember(newMap, k);
        // Recurses only when both sides are objects: {"a": {"b": 1}} against {"a": {"b": 2}} gives
        // "a b 1 → 2". An object facing anything else is compared and shown as one text.
        if (a && b && a->is_object() && b->is_object()) {
            compareMaps(key + QLatin1Char(' '), *a, *b, lines);
            continue;
        }
        if (compareText(a) == compareText(b))
            continue;
        // "--steps" going from 100 to 200 reads "steps 100 → 200". Dashes are cut only at the very
        // start of the label, so a nested key keeps its own behind the prefix.
        QString label = prefix + key;
        if (label.startsWith(QLatin1String("--")))
            label.remove(0, 2);
        lines.append(label + QLatin1Char(' ') + shownText(a) + utf8Text(" → ") + shownText(b));
    }
}

QString predictionText(const QueueAddSummary &summary)
{
    // Empty when the summary has no entry; the Current and Kept texts are the ones that print it,
    // so those predictions need an entry.
    const QString n = summary.entry ? QString::number(summary.entry->number) : QString();
    switch (summary.prediction) {
    case QueueAlignPrediction::SameAsAhead:
        return queueText(QStringLiteral("queue_add.predict_same_as_ahead"), QStringLiteral("uses the alignment of the job ahead"));
    case QueueAlignPrediction::Current:
        return queueText(QStringLiteral("queue_add.predict_current"), QStringLiteral("reuses the current alignment #{n}"), {{QStringLiteral("n"), n}});
    case QueueAlignPrediction::Kept:
        return queueText(QStringLiteral("queue_add.predict_kept"), QStringLiteral("restores kept alignment #{n}"), {{QStringLiteral("n"), n}});
    case QueueAlignPrediction::Realign:
        break;
    }
    return queueText(QStringLiteral("queue_add.predict_realign"), QStringLiteral("aligns anew"));
}

QVariantMap summaryRow(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

} // namespace

QStringList QueueAddDialog::settingChanges(const TrainingSettings &oldSettings, const TrainingSettings &newSettings)
{
    QStringList lines;
    if (oldSettings.model() != newSettings.model())
        lines.append(QStringLiteral("model ") + oldSettings.model() + utf8Text(" → ") + newSettings.model());
    compareMaps({}, oldSettings.align(), newSettings.align(), lines);
    // One kelvra side is enough. A switch to or from that model gives the model line, any align
    // lines and, if the options differ, a single closing line instead of one per option.
    const bool kelvra = oldSettings.model() == QLatin1String("kelvra") || newSettings.model() == QLatin1String("kelvra");
    if (!kelvra) {
        compareMaps({}, oldSettings.modeling(), newSettings.modeling(), lines);
    } else if (canonicalJson(oldSettings.modeling()) != canonicalJson(newSettings.modeling())) {
        lines.append(QStringLiteral("Kelvra"));
    }
    return lines;
}

QList<QueueAddChoice> QueueAddDialog::choices(const QueueAddSummary &summary)
{
    // With five restorable alignments the indices are 0 automatic, 1 to 3 restore and 4 realign;
    // with none, realign moves to 1. The value of an index thus depends on the summary.
    QList<QueueAddChoice> list{{AlignMode::Auto, std::nullopt}};
    for (qsizetype i = 0; i < std::min<qsizetype>(summary.restorable.size(), kMaxRestoreChoices); ++i)
        list.append({AlignMode::Restore, summary.restorable[i].id});
    list.append({AlignMode::Realign, std::nullopt});
    return list;
}

QVariantMap QueueAddDialog::properties(const QueueAddSummary &summary)
{
    // 120 frames with 5 added and 2 removed read "120 frames  +5  −2"; a zero count leaves its
    // part out.
    QStringList frameParts{queueText(QStringLiteral("queue_add.frames"), QStringLiteral("{count} frames"),
                                     {{QStringLiteral("count"), QString::number(summary.frames)}})};
    if (summary.added > 0)
        frameParts.append(QLatin1Char('+') + QString::number(summary.added));
    if (summary.removed > 0)
        frameParts.append(utf8Text("−") + QString::number(summary.removed));

    QString masks;
    // The unset case has to come first, because the later branches dereference the optional.
    if (!summary.maskSet)
        masks = queueText(QStringLiteral("queue_add.masks_none"), QStringLiteral("No masks"));
    else if (summary.maskSet->isEmpty())
        masks = queueText(QStringLiteral("queue_add.masks_new"), QStringLiteral("New mask set"));
    else
        masks = queueText(QStringLiteral("queue_add.masks_set"), QStringLiteral("Mask set {set}"), {{QStringLiteral("set"), *summary.maskSet}});
    if (summary.masksChanged)
        masks += QStringLiteral(" · ") + queueText(QStringLiteral("queue_add.changed"), QStringLiteral("changed"));

    QStringList settingLines;
    if (summary.settingChanges.isEmpty()) {
        settingLines.append(queueText(QStringLiteral("queue_add.settings_same"), QStringLiteral("Same as the last job")));
    } else {
        // Six changes show the first four and then "and 2 more"; exactly four show without that
        // extra line.
        settingLines = summary.settingChanges.mid(0, kMaxSettingLines);
        if (summary.settingChanges.size() > kMaxSettingLines) {
            settingLines.append(queueText(QStringLiteral("queue_add.settings_more"), QStringLiteral("and {count} more"),
                                          {{QStringLiteral("count"), QString::number(summary.settingChanges.size() - kMaxSettingLines)}}));
        }
    }

    const QVariantList rows{
        summaryRow(queueText(QStringLiteral("queue_add.row_frames"), QStringLiteral("Frames")), frameParts.join(QStringLiteral("  "))),
        summaryRow(queueText(QStringLiteral("queue_add.row_masks"), QStringLiteral("Masks")), masks),
        summaryRow(queueText(QStringLiteral("queue_add.row_settings"), QStringLiteral("Settings")), settingLines.join(QLatin1Char('\n'))),
        summaryRow(queueText(QStringLiteral("queue_add.row_order"), QStringLiteral("Order")),
            queueText(QStringLiteral("queue_add.order"), QStringLiteral("#{position} in the queue"),
                      {{QStringLiteral("position"), QString::number(summary.position)}})),
    };

    // The automatic option carries the predicted outcome in its label, so the user sees what it
    // would do before picking it.
    QVariantList options{QVariantMap{{QStringLiteral("label"), queueText(QStringLiteral("queue_add.align_auto"), QStringLiteral("Automatic"))
                                                                     + utf8Text(" — ") + predictionText(summary)}}};
    // Must keep the bound and order of the loop in choices(), or a picked label would return
    // another alignment's id.
    for (qsizetype i = 0; i < std::min<qsizetype>(summary.restorable.size(), kMaxRestoreChoices); ++i) {
        options.append(QVariantMap{{QStringLiteral("label"),
                                    queueText(QStringLiteral("queue_add.align_use_n"), QStringLiteral("Use alignment #{n}"),
                                              {{QStringLiteral("n"), QString::number(summary.restorable[i].number)}})}});
    }
    options.append(QVariantMap{{QStringLiteral("label"), queueText(QStringLiteral("queue_add.align_new"), QStringLiteral("New alignment"))}});

    return {
        {QStringLiteral("heading"), queueText(QStringLiteral("queue_add.title"), QStringLiteral("Add to the queue"))},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("alignLabel"), queueText(QStringLiteral("queue_add.align_label"), QStringLiteral("Alignment"))},
        {QStringLiteral("options"), options},
        {QStringLiteral("duplicateNote"),
         summary.duplicate() ? queueText(QStringLiteral("queue_add.duplicate"), QStringLiteral("This job repeats the last one.")) : QString()},
    };
}

std::optional<QueueAddChoice> QueueAddDialog::choiceFor(const QueueAddSummary &summary, const QString &action)
{
    // An empty or non-numeric action leaves `ok` false, so closing the dialog without an answer
    // gives no choice. An index outside the list, such as "5" with five options, ends the same
    // way.
    bool ok = false;
    const int index = action.toInt(&ok);
    const QList<QueueAddChoice> list = choices(summary);
    if (!ok || index < 0 || index >= list.size())
        return std::nullopt;
    return list.at(index);
}

// `summary` is taken by value because it is used again after the co_await; a reference could
// outlive the caller's object while the dialog is open. `context` is not touched after the
// suspension.
QCoro::Task<std::optional<QueueAddChoice>> QueueAddDialog::askQueueAdd(QQuickItem *context, QueueAddSummary summary)
{
    const QString action = co_await DialogUtil::runDialog(context, qmlScreenUrl(u"modeling/QueueAddDialog.qml"), properties(summary));
    co_return choiceFor(summary, action);
}

} // namespace zorv
