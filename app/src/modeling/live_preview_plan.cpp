/*
 * Decides at which training steps the engine saves snapshots, writes that into its arguments and
 * keeps a matching plan for later lookups. Two step scales run through prepare(): the arguments
 * carry unscaled steps, while the plan holds them multiplied by the steps scaler. The resulting
 * steps are sorted and free of duplicates, which stepAtOrBefore() and stepAfter() rely on. The
 * remaining functions read the viewer address from output, compare engine versions and name the
 * result of a stopped run.
 */
#include "modeling/live_preview_records.h"

#include "core/version_compare.h"
#include "modeling/training_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <set>

namespace zorv {

namespace {

const QList<int> kEarlyPreviewSteps{100, 300, 600, 1000, 1500, 2000, 3000, 4000};
const QList<int> kDefaultSnapshotSteps{7000, 30000};

std::optional<QString> valueAfter(const QStringList &args, const QString &flag)
{
    const qsizetype at = args.indexOf(flag);
    if (at < 0 || at + 1 >= args.size())
        return std::nullopt;
    return args.at(at + 1);
}

// Half away from zero.
qint64 roundAway(double value)
{
    return std::llround(value);
}

// Replaces `flag` and its values (up to the next element that begins with "--") with `flag` and
// `values`, in the same place; appends them when the flag is absent.
void replaceFlag(QStringList &args, const QString &flag, const QStringList &values)
{
    const qsizetype at = args.indexOf(flag);
    if (at < 0) {
        args << flag << values;
        return;
    }
    // The scan ends only at "--", so a value with a single dash, such as a negative number, is
    // replaced along with the others.
    qsizetype end = at + 1;
    while (end < args.size() && !args.at(end).startsWith(QLatin1String("--")))
        ++end;
    args.remove(at, end - at);
    QStringList replacement{flag};
    replacement << values;
    for (qsizetype i = 0; i < replacement.size(); ++i)
        args.insert(at + i, replacement.at(i));
}

// None means the flag is absent, while an empty list means it is there without a usable number.
// prepare() uses the default steps only in the first case. Elements that are not whole numbers are
// skipped.
std::optional<QList<qint64>> plyStepValues(const QStringList &args)
{
    const qsizetype at = args.indexOf(TrainingEngine::plySteps);
    if (at < 0)
        return std::nullopt;
    QList<qint64> values;
    for (qsizetype i = at + 1; i < args.size() && !args.at(i).startsWith(QLatin1String("--")); ++i) {
        bool ok = false;
        const qint64 value = args.at(i).toLongLong(&ok);
        if (ok)
            values << value;
    }
    return values;
}

} // namespace

// The early returns come before any edit, so when there is no plan `args` is unchanged. With
// `enabled` false the arguments also stay as they are, but a plan is still built from the steps
// they already ask for.
std::optional<LivePreviewPlan> LivePreviewPlan::prepare(QStringList &args, bool enabled, const QString &outputFolder,
                                                        bool timed, bool interactive)
{
    if (!args.contains(TrainingEngine::maxSteps))
        return std::nullopt;
    if (!enabled) {
        timed = false;
        interactive = false;
    }
    const std::optional<QString> resultName = valueAfter(args, TrainingEngine::resultPlyName);
    if (!args.contains(TrainingEngine::savePly) || !resultName)
        return std::nullopt;

    const QString resultFolder = valueAfter(args, TrainingEngine::resultDir).value_or(outputFolder);
    bool ok = false;
    // A missing value reads as an empty string, which fails the conversion like any other
    // non-number and leads to the default.
    qint64 maxSteps = valueAfter(args, TrainingEngine::maxSteps).value_or(QString()).toLongLong(&ok);
    if (!ok)
        maxSteps = kDefaultMaxSteps;
    double scaler = valueAfter(args, TrainingEngine::stepsScaler).value_or(QString()).toDouble(&ok);
    if (!ok || !std::isfinite(scaler))
        scaler = 1.0;
    const qint64 total = roundAway(static_cast<double>(maxSteps) * scaler);

    std::set<qint64> engineSteps;
    if (const auto existing = plyStepValues(args)) {
        engineSteps.insert(existing->begin(), existing->end());
    } else {
        engineSteps.insert(kDefaultSnapshotSteps.begin(), kDefaultSnapshotSteps.end());
    }

    if (enabled) {
        QList<int> previews;
        // A timed plan asks only for the early steps, as the interval flag set further down covers
        // the rest of the run.
        if (timed) {
            for (int step : kEarlyPreviewSteps) {
                if (step < total)
                    previews << step;
            }
        } else {
            previews = previewSteps(static_cast<int>(total));
        }
        for (int preview : previews) {
            // Turns a preview step back into the engine's unscaled count: with a scaler of 0.5,
            // preview 300 is requested as 600. A scaler of 0 would divide by zero, so it gives 0,
            // which the next check drops.
            const qint64 engineStep = scaler != 0.0 ? roundAway(preview / scaler) : 0;
            if (engineStep > 0)
                engineSteps.insert(engineStep);
        }
        // The last step is always requested, whatever the preview spacing, so the end of training
        // has a snapshot.
        engineSteps.insert(maxSteps);
        QStringList texts;
        for (qint64 step : engineSteps)
            texts << QString::number(step);
        replaceFlag(args, TrainingEngine::plySteps, texts);
    }
    if (timed)
        replaceFlag(args, TrainingEngine::plyEverySec, {QStringLiteral("60")});
    if (interactive) {
        args.removeOne(TrainingEngine::disableViewer);
        if (!args.contains(TrainingEngine::appViewer))
            args << TrainingEngine::appViewer;
        // Port 0 conventionally lets the system pick a free port, so the real address has to be
        // read from the output with viewerUrlFrom().
        replaceFlag(args, TrainingEngine::port, {QStringLiteral("0")});
    }

    std::set<qint64> planSteps;
    // Steps beyond the maximum are never reached and are left out, such as the default 30000 in a
    // run of 7000. The rest are scaled and rounded down, which may differ from the preview asked
    // for: at a scaler of 0.3, preview 100 is requested as 333 and planned as 99.
    for (qint64 step : engineSteps) {
        if (step <= maxSteps)
            planSteps.insert(static_cast<qint64>(std::floor(static_cast<double>(step) * scaler)));
    }
    planSteps.insert(total);

    LivePreviewPlan plan;
    // Only the file name of the result is used, so a folder inside that argument does not change
    // where the snapshots are looked for.
    plan.snapshotPath = QDir(resultFolder).filePath(QFileInfo(*resultName).fileName());
    for (qint64 step : planSteps)
        plan.steps << static_cast<int>(step);
    plan.totalSteps = static_cast<int>(total);
    plan.enabled = enabled;
    plan.timed = timed;
    plan.interactive = interactive;
    return plan;
}

// The interval is 4 percent of the total, rounded up to a full hundred and at least 1000. A total
// of 30000 gives 1200: the early steps 100, 300, 600 and 1000, then 1200, 2400 and so on up to
// 28800. The total itself is not included; prepare() adds it.
QList<int> LivePreviewPlan::previewSteps(int total)
{
    const int interval = std::max(1000, static_cast<int>(std::ceil(total * 0.04 / 100.0)) * 100);
    std::set<int> steps;
    for (int step : kEarlyPreviewSteps) {
        if (step < interval && step < total)
            steps.insert(step);
    }
    // The counter is 64 bits wide so that the last addition cannot overflow when the total is near
    // the int limit.
    for (qint64 step = interval; step < total; step += interval)
        steps.insert(static_cast<int>(step));
    return {steps.begin(), steps.end()};
}

// Accepts only a loopback address with a port. The lookahead refuses a port of six digits instead
// of cutting it to five, and the validity check refuses numbers above 65535.
std::optional<QUrl> LivePreviewPlan::viewerUrlFrom(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\[viewer\\] (http://127\\.0\\.0\\.1:\\d{1,5})(?!\\d)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QUrl url(match.captured(1), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool LivePreviewPlan::engineSupportsTimedSnapshots(const std::optional<QString> &engineVersion)
{
    return isVersionAtLeast(engineVersion, TrainingEngine::timedSnapshotsVersion);
}

bool LivePreviewPlan::engineSupportsViewer(const std::optional<QString> &engineVersion)
{
    return isVersionAtLeast(engineVersion, TrainingEngine::previewViewerVersion);
}

// With steps 1000, 2000 and 3000, n = 2500 gives 2000 and n = 900 gives none. Stopping at the
// first larger step is correct only because the list ascends.
std::optional<int> LivePreviewPlan::stepAtOrBefore(int n) const
{
    std::optional<int> found;
    for (int step : steps) {
        if (step > n)
            break;
        found = step;
    }
    return found;
}

// The comparison is strict: with the same steps, n = 2000 gives 3000, and n = 3000 gives none.
std::optional<int> LivePreviewPlan::stepAfter(int n) const
{
    for (int step : steps) {
        if (step > n)
            return step;
    }
    return std::nullopt;
}

// At step 12000, "scene_30000.ply" becomes "scene_12000_stopped.ply": the planned step number is
// replaced, not kept beside the real one. A name without a number, "scene.ply", gives the same
// result by insertion before the extension.
QString LivePreviewPlan::stoppedName(const QString &fileName, int step)
{
    static const QRegularExpression numbered(QStringLiteral("_(\\d+)\\.ply$"));
    const QString stepText = QString::number(step);
    QString name = fileName;
    const QRegularExpressionMatch match = numbered.match(name);
    if (match.hasMatch())
        return name.replace(match.capturedStart(), match.capturedLength(),
                            QStringLiteral("_") + stepText + QStringLiteral("_stopped.ply"));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not count as the start of an extension, so such a name gets the suffix at
    // its end.
    if (dot <= 0)
        return name + QStringLiteral("_") + stepText + QStringLiteral("_stopped");
    return name.left(dot) + QStringLiteral("_") + stepText + QStringLiteral("_stopped") + name.mid(dot);
}

} // namespace zorv
