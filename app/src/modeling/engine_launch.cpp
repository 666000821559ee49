/*
 * Edits and reads the engine's argument list, works out why a launch cannot go ahead, and runs the
 * engine process. The static helpers keep no state: applyMaskMode changes the caller's list in
 * place, and the path and count helpers only read the list or the disk. EngineRun then takes the
 * finished list, computes the environment, owns the process and reports its exit code. Its stop
 * flag is shared by start() and stop(), so a stop works before, during or after the launch.
 * EngineOutput sits on the output side, logging each line and drawing the viewer address and mask
 * counts from it.
 */
#include "modeling/engine_launch.h"

#include "modeling/live_preview_records.h"
#include "modeling/training_engine.h"
#include "settings/engine_gpu_service.h"
#include "system/process_killer.h"
#include "system/tool_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QVariantMap>

namespace zorv {

// Matches whole elements only, so a flag written as "--flag=value" is not found. The next element
// is returned as it stands, even when it begins with "--"; takeArg is stricter about that.
std::optional<QString> EngineLaunch::argValue(const QStringList &args, const QString &flag)
{
    const qsizetype at = args.indexOf(flag);
    if (at < 0 || at + 1 >= args.size())
        return std::nullopt;
    return args.at(at + 1);
}

// Answers none both when the flag is absent and when it has no value, but in the second case the
// lone flag is still removed.
std::optional<QString> EngineLaunch::takeArg(QStringList &args)
{
    const qsizetype at = args.indexOf(TrainingEngine::maskMode);
    if (at < 0)
        return std::nullopt;
    std::optional<QString> value;
    if (at + 1 < args.size() && !args.at(at + 1).startsWith(QLatin1String("--"))) {
        value = args.at(at + 1);
        // The value goes before the flag: removing the flag first would shift the value down to
        // index `at`.
        args.removeAt(at + 1);
    }
    args.removeAt(at);
    return value;
}

QStringList EngineLaunch::engineMaskArgs(const QString &mode)
{
    return {TrainingEngine::maskMode, mode};
}

// With "segment", "scene_30000.ply" becomes "scene_mask-keep_30000.ply". The digits stay last, so
// the result still matches the pattern and a second call would insert the tag again; call it once
// per list. Names with another ending are left alone.
void EngineLaunch::tagResultName(QStringList &args, const QString &mode)
{
    static const QRegularExpression ending(QStringLiteral("_(\\d+)\\.ply$"));
    const QString tag = mode == QLatin1String("segment") ? QStringLiteral("mask-keep") : QStringLiteral("mask-remove");
    for (const QString &flag : {TrainingEngine::resultPlyName, TrainingEngine::exportName}) {
        const qsizetype at = args.indexOf(flag);
        if (at < 0 || at + 1 >= args.size())
            continue;
        QString name = args.at(at + 1);
        const QRegularExpressionMatch match = ending.match(name);
        if (!match.hasMatch())
            continue;
        name.replace(match.capturedStart(), match.capturedLength(),
                     QStringLiteral("_") + tag + QStringLiteral("_") + match.captured(1) + QStringLiteral(".ply"));
        args[at + 1] = name;
    }
}

void EngineLaunch::applyMaskMode(QStringList &args, const std::optional<QString> &mode)
{
    // The old pair goes first, even without a mode, so a mask mode left in the arguments cannot
    // compete with the one appended below.
    takeArg(args);
    if (!mode)
        return;
    args << engineMaskArgs(*mode);
    tagResultName(args, *mode);
}

QList<QPair<QString, QString>> EngineLaunch::launchPaths(const TrainingLaunchPlan &plan)
{
    QList<QPair<QString, QString>> paths;
    if (const auto align = argValue(plan.colmapArgs, QStringLiteral("-s")))
        paths.append({QStringLiteral("align"), *align});
    const auto dataDir = argValue(plan.modelingArgs, TrainingEngine::dataDir);
    if (dataDir)
        paths.append({QStringLiteral("data-dir"), *dataDir});
    if (const auto resultDir = argValue(plan.modelingArgs, TrainingEngine::resultDir))
        paths.append({QStringLiteral("result-dir"), *resultDir});
    // Tests for the flag itself, not its value: a "--data-dir" in last position yields neither a
    // "data-dir" nor a "dataset" entry, instead of passing off the first argument as the data set.
    if (!plan.modelingArgs.contains(TrainingEngine::dataDir) && !plan.modelingArgs.isEmpty())
        paths.append({QStringLiteral("dataset"), plan.modelingArgs.first()});
    if (const auto exportPath = argValue(plan.modelingArgs, TrainingEngine::exportPath))
        paths.append({QStringLiteral("export-path"), *exportPath});
    return paths;
}

QString EngineLaunch::mapText(const QList<QPair<QString, QString>> &entries)
{
    QStringList parts;
    for (const auto &[key, value] : entries)
        parts << key + QStringLiteral(": ") + value;
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString EngineLaunch::listText(const QStringList &items)
{
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString EngineLaunch::lidarPlyPath(const QString &projectFolder)
{
    return projectFolder + QStringLiteral("/colmap/lidar.ply");
}

std::optional<QString> EngineLaunch::lidarInitError(const QString &projectFolder, const QStringList &args)
{
    const std::optional<StoredText> reason = lidarInitReason(projectFolder, args);
    return reason ? std::optional<QString>(reason->text()) : std::nullopt;
}

// Only the initialisation types "lidar" and "all" need the point cloud, so any other type, or
// none, passes without touching the disk. The check covers the file's existence, not its content.
std::optional<StoredText> EngineLaunch::lidarInitReason(const QString &projectFolder, const QStringList &args)
{
    const std::optional<QString> type = argValue(args, TrainingEngine::initType);
    if (!type || (*type != QLatin1String("lidar") && *type != QLatin1String("all")))
        return std::nullopt;
    const QString path = lidarPlyPath(projectFolder);
    if (QFileInfo::exists(path))
        return std::nullopt;
    return StoredText::of(QStringLiteral("queue_reason_lidar_missing"),
                          QStringLiteral("--init-type {type} needs a LiDAR point cloud at {path}."),
                          {{QStringLiteral("type"), *type}, {QStringLiteral("path"), path}});
}

StoredText EngineLaunch::engineExitReason(const QString &codeText)
{
    return StoredText::of(QStringLiteral("queue_reason_engine_exit_code"),
                          QStringLiteral("The modeling engine stopped with exit code {code}."),
                          {{QStringLiteral("code"), codeText}});
}

// Compares the names as numbers, so among "2" and "10" the answer is "10", where a text sort would
// put "2" last.
QString EngineLaunch::maxSparseFolder(const QString &folder)
{
    qint64 best = -1;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    for (const QFileInfo &entry : entries) {
        if (!digits.match(entry.fileName()).hasMatch())
            continue;
        // A name of digits too long for 64 bits fails the conversion and is skipped.
        bool ok = false;
        const qint64 value = entry.fileName().toLongLong(&ok);
        if (ok && value > best)
            best = value;
    }
    return QString::number(best < 0 ? 0 : best);
}

int EngineLaunch::countFiles(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return 0;
    int count = 0;
    // Hidden and system files count too. Linked folders are not entered, as the iterator is not
    // told to follow symbolic links.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

std::optional<int> EngineLaunch::countImageFiles(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return std::nullopt;
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp")};
    int count = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    for (const QFileInfo &file : files) {
        if (extensions.contains(file.suffix().toLower()))
            ++count;
    }
    // Zero becomes none, so a caller can't mistake an empty folder for a real count.
    if (count == 0)
        return std::nullopt;
    return count;
}

// For output holding both "Images: 120" and "Registered images: 118" the answer is 118. The match
// is case-sensitive, so the second pattern does not hit the "images:" inside the first phrase. A
// number too large for int converts to 0, which countColmapImages treats as no count.
std::optional<int> EngineLaunch::analyzerCount(const QString &output)
{
    static const QRegularExpression registered(QStringLiteral("Registered images:\\s*(\\d+)"));
    static const QRegularExpression images(QStringLiteral("Images:\\s*(\\d+)"));
    const QRegularExpressionMatch first = registered.match(output);
    if (first.hasMatch())
        return first.captured(1).toInt();
    const QRegularExpressionMatch second = images.match(output);
    if (second.hasMatch())
        return second.captured(1).toInt();
    return std::nullopt;
}

// The project folder is taken by value because the coroutine still needs it after the suspension;
// `commands` is held by reference and must outlive the task.
QCoro::Task<std::optional<int>> EngineLaunch::countColmapImages(QString projectFolder, CommandService &commands,
                                                                std::function<void(const QString &)> sessionLog)
{
    const QString sparse = projectFolder + QStringLiteral("/colmap/sparse");
    const QString model = sparse + QLatin1Char('/') + maxSparseFolder(sparse);
    const QStringList args{QStringLiteral("model_analyzer"), QStringLiteral("--path"), model};
    const QString workingFolder = ToolPaths::toolsFolder() + QStringLiteral("/colmap");
    const QString program = QStringLiteral("colmap.bat");
    const QString workIn = QDir(workingFolder).exists() ? workingFolder : QString();
    const CommandResult result = co_await commands.runCommandWithOutput(program, args, workIn);
    // A failed command, output without a count and a count of 0 all drop through to counting the
    // files at the end.
    if (result.success()) {
        // COLMAP writes its summary through its logger, which goes to standard error.
        const std::optional<int> n = analyzerCount(result.stdoutText + QLatin1Char('\n') + result.stderrText);
        if (n && *n > 0) {
            if (sessionLog)
                sessionLog(QStringLiteral("colmap registered images: ") + QString::number(*n));
            co_return n;
        }
    }
    co_return countImageFiles(projectFolder + QStringLiteral("/colmap/images"));
}

// ---------------------------------------------------------------------------------------------

EngineOutput::EngineOutput(Target &target)
    : _target(target)
{
}

// The line is logged before it is examined, so any warning appears beneath the line that caused
// it. The warnings go straight to the job log and are not parsed again.
void EngineOutput::logEngineLine(const QString &text)
{
    _target.jobLog(text);
    if (_target.interactive()) {
        if (const std::optional<QUrl> url = LivePreviewPlan::viewerUrlFrom(text))
            _target.setViewerUrl(*url);
    }
    static const QRegularExpression loaded(QStringLiteral("Loaded (\\d+)\\s*/\\s*(\\d+) masks"));
    const QRegularExpressionMatch match = loaded.match(text);
    if (!match.hasMatch())
        return;
    const qint64 read = match.captured(1).toLongLong();
    const qint64 total = match.captured(2).toLongLong();
    auto say = [this](const QString &line) { _target.jobLog(line); };
    // For "Loaded 80 / 100 masks" the warning names 80 of 100 and the other 20.
    if (read == 0) {
        say(QStringLiteral("❌ The engine matched none of the masks to the aligned images. Training is running without masks."));
    } else if (read < total) {
        say(QStringLiteral("⚠️ ") + QString::number(read) + QStringLiteral(" of ") + QString::number(total)
            + QStringLiteral(" images have a mask. The other ") + QString::number(total - read)
            + QStringLiteral(" are trained in full."));
    }
    // A separate check from the one above, so one line can cause two warnings. With 60 masks
    // prepared, "Loaded 50 / 50 masks" passes the first check but is reported here.
    const int prepared = _target.preparedMasks();
    if (prepared > 0 && read < prepared) {
        say(QStringLiteral("⚠️ Prepared ") + QString::number(prepared) + QStringLiteral(" masks but the engine read ")
            + QString::number(read) + QStringLiteral(". Some mask file names do not match the image names."));
    }
}

// ---------------------------------------------------------------------------------------------

EngineRun::EngineRun(CommandService &commands, QObject *parent)
    : QObject(parent)
    , _commands(&commands)
{
}

// A destructor cannot await the tree kill that stop() uses, so it kills the process directly and
// blocks for up to one second while it ends.
EngineRun::~EngineRun()
{
    if (_process && _process->state() != QProcess::NotRunning) {
        // An engine left running would keep training and writing into the project.
        _process->kill();
        _process->waitForFinished(1000);
    }
}

QCoro::Task<bool> EngineRun::start(QStringList args, LineSink onOutput, std::optional<QProcessEnvironment> environment)
{
    // The object may be destroyed while the coroutine is suspended, so `self` has to be tested
    // before any member is used again.
    QPointer<EngineRun> self(this);
    if (_stopRequested)
        co_return false;
    QProcessEnvironment env;
    if (environment)
        env = *environment;
    else
        env = co_await EngineGpuService::engineProcessEnvironment(*_commands, onOutput);
    // Catches a stop that arrived while the environment was being computed. From here to the
    // assignment of _process there is no further suspension, so a stop finds either the flag
    // unread or a process to kill.
    if (!self || self->_stopRequested)
        co_return false;
    QString error;
    std::unique_ptr<QProcess> process = _commands->runCommandAndGetProcess(TrainingEngine::program, args, onOutput,
                                                                           ToolPaths::toolsFolder(), env, &error);
    // The exception surfaces where the caller awaits the task, which separates a failed start from
    // the false that means stopped.
    if (!process)
        throw EngineStartError(error.toStdString());
    _process = std::move(process);
    co_return true;
}

// Waits in two stages, process end and then remaining output, so the caller sees the exit code
// after the engine's lines. The guarded pointer becomes null if this object, and the process with
// it, is destroyed during either wait; the answer is then -1, as for an engine that never started.
QCoro::Task<int> EngineRun::waitForExit()
{
    QPointer<QProcess> process(_process.get());
    if (!process)
        co_return -1;
    co_await waitForProcessFinished(process);
    if (!process)
        co_return -1;
    co_await _commands->waitForOutput(process);
    if (!process)
        co_return -1;
    co_return CommandService::exitCodeOf(*process);
}

// The flag is set before the process is looked at, so a start() still waiting for its environment
// sees it on resuming. Nothing resets the flag: after a stop this object starts no engine, and a
// new run needs a new EngineRun.
QCoro::Task<void> EngineRun::stop()
{
    _stopRequested = true;
    if (_process && _process->state() != QProcess::NotRunning)
        co_await ProcessKiller::killTree(_process.get());
}

} // namespace zorv
