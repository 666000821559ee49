/*
 * Measures the quality of a trained result by running the engine on the checkpoint it came from
 * and reading the statistics the engine writes. findCheckpointNow() first decides from names, the
 * record and file times whether a checkpoint still belongs to the result. evaluate() then runs the
 * engine into a temporary folder and hands that folder to readEvaluation(). cancel() and the
 * destructor reach the running engine through _process, and evaluate() looks at _cancelled and at
 * its guard pointer after its awaits to learn that it was stopped.
 */
#include "results/result_metrics_service.h"

#include "core/json.h"
#include "core/log_manager.h"
#include "core/platform_paths.h"
#include "core/translations.h"
#include "engine/installation_manager.h"
#include "settings/engine_gpu_service.h"
#include "system/command_service.h"
#include "system/process_killer.h"
#include "system/tool_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <deque>

namespace zorv {

namespace {

// A lookup without a checkpoint, carrying the translated reason that the dialog shows as its
// Unavailable message.
CheckpointLookup because(const char *key)
{
    return {std::nullopt, Translations::text(QString::fromLatin1(key))};
}

// Marks the message as ready to show, so the dialog does not wrap it in its general failure text.
MetricsOutcome userFailure(const QString &message)
{
    return {std::nullopt, message, /*userMessage=*/true};
}

// The newest modification time of any file under `folder`, sub-folders included.
std::optional<QDateTime> newestFileTime(const QString &folder)
{
    // Stays empty when the folder is missing or holds no files, which the caller reports as a
    // missing alignment.
    std::optional<QDateTime> newest;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QDateTime modified = it.fileInfo().lastModified();
        if (!newest || modified > *newest)
            newest = modified;
    }
    return newest;
}

} // namespace

ResultMetricsService::ResultMetricsService(CommandService &commands, QObject *parent)
    : QObject(parent), _commands(commands)
{
}

ResultMetricsService::~ResultMetricsService()
{
    // An owner that goes away mid-evaluation takes its engine with it; the evaluation's frame then
    // resumes, sees the service gone and removes its folder.
    if (_process)
        (void)ProcessKiller::killTree(_process.data());
}

// Takes the number right before the extension: "room_2_30000.ply" gives 30000, while
// "room_30000_stopped.ply" and "room.ply" give none. The name is lowered first, so ".PLY" matches
// too.
std::optional<qint64> ResultMetricsService::stepsFromName(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("_(\\d+)(_stopped)?\\.(ply|qwil)$"));
    const QRegularExpressionMatch match = pattern.match(fileName.toLower());
    if (!match.hasMatch() || match.hasCaptured(2))
        return std::nullopt;
    bool ok = false;
    const qint64 steps = match.captured(1).toLongLong(&ok);
    // Digits that do not fit 64 bits also give none.
    return ok ? std::optional<qint64>(steps) : std::nullopt;
}

QCoro::Task<CheckpointLookup> ResultMetricsService::findCheckpoint(QString resultFile, std::optional<ResultRecord> record)
{
    co_return findCheckpointNow(resultFile, record);
}

// The checks run from cheap to costly, and the first that fails supplies the reason. Names and the
// record come first, then the checkpoint file, and last the walk through the alignment folder.
CheckpointLookup ResultMetricsService::findCheckpointNow(const QString &resultFile,
                                                         const std::optional<ResultRecord> &record)
{
    const QFileInfo result(resultFile);
    if (record && record->editedFrom)
        return because("result_metrics_ckpt_edited");
    // Matches anywhere in the name, so it also catches names where "_stopped" is not directly
    // before the extension.
    if (result.fileName().toLower().contains(QLatin1String("_stopped")))
        return because("result_metrics_ckpt_stopped");
    // The record's step count takes precedence; the file name is only the fallback.
    const std::optional<qint64> steps = record && record->steps ? record->steps : stepsFromName(result.fileName());
    if (!steps || *steps <= 0)
        return because("result_metrics_ckpt_unknown_run");
    // Checkpoint names count steps from zero: a run of 30000 steps is looked up as
    // ckpt_29999_rank0.pt.
    const QString checkpoint =
        result.absolutePath() + QStringLiteral("/ckpts/ckpt_%1_rank0.pt").arg(*steps - 1);
    const QFileInfo checkpointInfo(checkpoint);
    if (!checkpointInfo.isFile())
        return because("result_metrics_ckpt_missing");
    // The recorded time is preferred over the file's present one, which changes if the file is
    // written again later.
    const QDateTime resultTime = record ? QDateTime::fromMSecsSinceEpoch(record->fingerprint.modifiedMs)
                                        : result.lastModified();
    // A later run with as many steps uses the same checkpoint name, so the name alone proves
    // nothing. The two times may differ in either direction by up to the tolerance, the limit
    // itself included.
    if (qAbs(checkpointInfo.lastModified().msecsTo(resultTime)) > kTimeToleranceSeconds * 1000)
        return because("result_metrics_ckpt_later_run");
    const QString project = QFileInfo(result.absolutePath()).absolutePath();
    const std::optional<QDateTime> aligned = newestFileTime(project + QStringLiteral("/colmap/sparse"));
    if (!aligned)
        return because("result_metrics_alignment_missing");
    // Unlike the check above, this one has a direction: msecsTo is positive only when the
    // alignment is newer than the result. An alignment older by any amount passes.
    if (resultTime.msecsTo(*aligned) > kTimeToleranceSeconds * 1000)
        return because("result_metrics_ckpt_realigned");
    return {checkpoint, {}};
}

// The engine reads the alignment from the project's colmap folder but writes to the evaluation
// folder, where readEvaluation() expects "stats" and "renders".
QStringList ResultMetricsService::engineArgs(const QString &checkpoint, const QString &projectPath,
                                             const QString &evaluationFolder)
{
    return {QStringLiteral("default"),
            QStringLiteral("--data-dir"),
            projectPath + QStringLiteral("/colmap"),
            QStringLiteral("--result-dir"),
            evaluationFolder,
            QStringLiteral("--ckpt"),
            checkpoint,
            QStringLiteral("--data-factor"),
            QStringLiteral("1"),
            QStringLiteral("--disable-viewer"),
            QStringLiteral("--disable-video"),
            QStringLiteral("--no-normalize-world-space"),
            QStringLiteral("--no-load-exposure")};
}

// Has two kinds of empty answer. Without a statistics file `error` is left untouched, and
// evaluate() reports an engine failure; with a file that cannot be used `error` says why.
std::optional<ResultMetrics> ResultMetricsService::readEvaluation(const QString &folder, const QDateTime &at,
                                                                  QString *error)
{
    static const QRegularExpression statsName(QStringLiteral("val_step\\d+\\.json$"));
    const QDir stats(folder + QStringLiteral("/stats"));
    QString statsFile;
    // Takes the first match in name order, which is textual: "val_step100.json" sorts before
    // "val_step99.json".
    for (const QString &name : stats.entryList(QDir::Files, QDir::Name)) {
        if (statsName.match(name).hasMatch()) {
            statsFile = stats.filePath(name);
            break;
        }
    }
    if (statsFile.isEmpty())
        return std::nullopt;
    const std::optional<Json> values = readJsonFile(statsFile);
    const auto fail = [error](const QString &why) -> std::optional<ResultMetrics> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!values || !values->is_object())
        return fail(QStringLiteral("the evaluation statistics are not a JSON object"));
    const auto number = [&values](const char *key) -> std::optional<double> {
        const auto it = values->find(key);
        if (it == values->end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    ResultMetrics metrics;
    for (const auto &[key, target] : {std::pair{"psnr", &metrics.psnr}, std::pair{"ssim", &metrics.ssim}}) {
        const std::optional<double> value = number(key);
        if (!value)
            return fail(QStringLiteral("the evaluation statistics lack \"%1\"").arg(QLatin1String(key)));
        *target = *value;
    }
    // The key must be present, but null is accepted and leaves metrics.lpips unset, unlike psnr
    // and ssim, which must be numbers.
    const auto lpips = values->find("lpips");
    if (lpips == values->end() || !(lpips->is_number() || lpips->is_null()))
        return fail(QStringLiteral("the evaluation statistics lack \"lpips\""));
    if (lpips->is_number())
        metrics.lpips = lpips->get<double>();
    const auto gaussians = values->find("num_GS");
    const std::optional<qint64> count = gaussians == values->end() ? std::nullopt : jsonTruncatedInt(*gaussians);
    if (!count)
        return fail(QStringLiteral("the evaluation statistics lack \"num_GS\""));
    metrics.gaussians = *count;
    metrics.evaluatedAt = at;
    const QDir renders(folder + QStringLiteral("/renders"));
    // The image count is optional: with no "renders" folder or no PNG in it, evaluatedImages stays
    // unset and the metrics still count.
    const qsizetype images = renders.exists() ? renders.entryList({QStringLiteral("*.png")}, QDir::Files).size() : 0;
    if (images > 0)
        metrics.evaluatedImages = int(images);
    return metrics;
}

QCoro::Task<MetricsOutcome> ResultMetricsService::evaluate(QString checkpoint, std::optional<qint64> expectedGaussians,
                                                           QString projectPath)
{
    QPointer<ResultMetricsService> self(this);
    // Outlives this service; read after awaits that this service may not survive.
    CommandService &commands = _commands;
    if (!InstallationManager::isGsplatEngineInstalled())
        co_return userFailure(Translations::text(QStringLiteral("result_metrics_engine_not_installed")));
    // _cancelled is not reset here, so a service cancelled once refuses every later evaluation.
    if (_cancelled)
        co_return userFailure(Translations::text(QStringLiteral("result_metrics_cancelled")));

    // Removed when this frame ends, whichever way it ends.
    QTemporaryDir folder(PlatformPaths::temporary() + QStringLiteral("/zorv_metrics_XXXXXX"));
    if (!folder.isValid())
        co_return MetricsOutcome{std::nullopt, QStringLiteral("cannot create the evaluation folder: ") + folder.errorString()};
    _folder = folder.path();
    LogManager::instance().info(QStringLiteral("evaluate result metrics: ") + checkpoint);

    const QProcessEnvironment environment = co_await EngineGpuService::engineProcessEnvironment(commands);
    if (!self)
        co_return userFailure(Translations::text(QStringLiteral("result_metrics_cancelled")));
    // A cancel during the await above found no process to kill, so the flag has to be checked
    // before the engine starts.
    if (_cancelled) {
        _folder.clear();
        co_return userFailure(Translations::text(QStringLiteral("result_metrics_cancelled")));
    }
    // Shared with the output callback, so the buffer lives as long as either side holds it. Only
    // the newest kKeptOutputPieces pieces are kept, which bounds memory however much the engine
    // prints.
    auto tail = std::make_shared<std::deque<QString>>();
    QString startError;
    std::unique_ptr<QProcess> process = _commands.runCommandAndGetProcess(
        QStringLiteral("DavaRezuvaEngine.exe"), engineArgs(checkpoint, projectPath, folder.path()),
        [tail](const QString &piece) {
            tail->push_back(piece);
            while (tail->size() > size_t(kKeptOutputPieces))
                tail->pop_front();
        },
        ToolPaths::toolsFolder(), environment, &startError);
    if (!process) {
        _folder.clear();
        co_return MetricsOutcome{std::nullopt, startError};
    }
    // Gives cancel() and the destructor the process to kill; ownership stays with this frame, so
    // `running` remains valid through the awaits even if the service goes.
    _process = process.get();
    QProcess *running = process.get();
    co_await waitForProcessFinished(running);
    co_await commands.waitForOutput(running);
    const int exitCode = CommandService::exitCodeOf(*running);
    // Must come before any member is used, since the service may have been destroyed during the
    // two waits.
    if (!self) {
        folder.remove();
        co_return userFailure(Translations::text(QStringLiteral("result_metrics_cancelled")));
    }
    _process = nullptr;
    _folder.clear();
    // Checked before the results are read, so a killed engine is reported as cancelled and not as
    // an engine failure.
    if (_cancelled) {
        folder.remove();
        co_return userFailure(Translations::text(QStringLiteral("result_metrics_cancelled")));
    }

    QString readError;
    const std::optional<ResultMetrics> metrics =
        readEvaluation(folder.path(), QDateTime::currentDateTime(), &readError);
    // The numbers are in memory by now, so the folder can go before the outcome is judged.
    folder.remove();
    if (!readError.isEmpty())
        co_return MetricsOutcome{std::nullopt, readError};
    // No statistics file was written. Success is judged by that file; the exit code only goes into
    // the log and the message.
    if (!metrics) {
        QString output;
        for (const QString &piece : *tail)
            output += piece + u'\n';
        LogManager::instance().warning(QStringLiteral("result metrics failed (exit %1): %2")
                                           .arg(exitCode)
                                           .arg(LogManager::singleLine(output.trimmed())));
        co_return userFailure(
            Translations::text(QStringLiteral("result_metrics_engine_failed"), {{QStringLiteral("code"), exitCode}}));
    }
    // Guards against a checkpoint from another run that passed the time checks: if the PLY header
    // counts 1200000 vertices and the engine reports 1199500 Gaussians, the metrics are refused.
    // Without an expected count nothing is compared.
    if (expectedGaussians && metrics->gaussians != *expectedGaussians)
        co_return userFailure(Translations::text(QStringLiteral("result_metrics_ckpt_mismatch")));
    co_return MetricsOutcome{metrics, {}};
}

// The flag is set before the kill, so evaluate() finds it when the process ends, and also when no
// process has been started yet.
QCoro::Task<void> ResultMetricsService::cancel()
{
    _cancelled = true;
    if (QProcess *process = _process.data())
        co_await ProcessKiller::killTree(process);
}

} // namespace zorv
