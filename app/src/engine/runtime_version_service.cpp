/*
 * Gathers the version lines of the app and the tools it relies on, without letting a slow tool
 * hold up the caller. Each probe is a coroutine that start() launches into a shared ProbeSlot, and
 * guarded() turns the slot into text, or "unknown" when the time runs out. describe() launches the
 * probes together and then reads them under one deadline. The COLMAP and GPU slots stay in the
 * object, so an answer too late for one call can serve the next.
 */
#include "engine/runtime_version_service.h"

#include "engine/installation_manager.h"
#include "core/log_manager.h"
#include "core/build_info.h"
#include "core/signal_wait.h"
#include "system/command_service.h"
#include "system/tool_paths.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>

namespace zorv {

// The pending or finished answer of one probe; `ready` is emitted once, when it finishes.
class ProbeSlot : public QObject
{
    Q_OBJECT

public:
    // Tells a pending probe from one that finished without an answer, since `value` is empty in
    // both cases.
    bool done = false;
    std::optional<QString> value;

    void finish(std::optional<QString> answer)
    {
        // Value and flag are set before the signal, because a waiter woken by `ready` reads them
        // at once.
        value = std::move(answer);
        done = true;
        emit ready();
    }

signals:
    void ready();
};

namespace {

const QString kUnknown = QStringLiteral("unknown");

// One hook for the whole process, shared by all RuntimeVersions objects. As a function-local
// static it is built on first use, whatever the order of static initialisation.
std::function<std::optional<QString>()> &maskRuntimeProbe()
{
    static std::function<std::optional<QString>()> probe;
    return probe;
}

QCoro::Task<void> runInto(std::shared_ptr<ProbeSlot> slot, QCoro::Task<std::optional<QString>> probe)
{
    std::optional<QString> answer;
    try {
        answer = co_await std::move(probe);
    } catch (...) {
        // An exception becomes "no answer"; if it escaped, finish() would not run and waiters
        // would sit out their full guard.
        answer.reset();
    }
    slot->finish(std::move(answer));
}

// Starts `probe` into a fresh slot without waiting for it.
std::shared_ptr<ProbeSlot> start(QCoro::Task<std::optional<QString>> probe)
{
    auto slot = std::make_shared<ProbeSlot>();
    // A QCoro task runs at once up to its first suspension, and dropping the returned task leaves
    // it running. The coroutine holds its own share of the slot, so the slot outlives a caller
    // that gave up.
    runInto(slot, std::move(probe));
    return slot;
}

// The slot's answer after at most `guardMs`; "unknown" when it is absent or late.
QCoro::Task<QString> guarded(std::shared_ptr<ProbeSlot> slot, qint64 guardMs)
{
    // `done` is tested first because a probe that never suspends has already emitted `ready`
    // inside start(), and waiting for that signal now would use up the whole guard.
    if (!slot->done && guardMs > 0)
        co_await signalWithin(slot.get(), &ProbeSlot::ready, std::chrono::milliseconds(guardMs));
    if (!slot->done || !slot->value)
        co_return kUnknown;
    // A copy: the slot may be shared with later calls (g++ 12 moves from the operand otherwise).
    QString answer = *slot->value;
    co_return answer;
}

QCoro::Task<std::optional<QString>> appProbe()
{
    const auto info = LogManager::applicationInfo();
    if (!info)
        co_return std::nullopt;
    // Version "2.1" with build number "37" gives "2.1+37", followed by the build date when there
    // is one.
    QString text = info->version + QLatin1Char('+') + info->buildNumber;
    if (const auto label = BuildInfo::buildDateLabel())
        text += QStringLiteral(" (built %1)").arg(*label);
    co_return text;
}

QCoro::Task<std::optional<QString>> engineProbe()
{
    const std::optional<QString> version = InstallationManager::getInstalledEngineVersion();
    co_return version.value_or(QStringLiteral("not installed")) + QStringLiteral(" (required ")
        + QLatin1String(InstallationManager::kRequiredEngineVersion) + QLatin1Char(')');
}

QCoro::Task<std::optional<QString>> maskRuntimeProbeTask()
{
    std::optional<QString> version;
    // Calling an empty std::function throws, so the hook is tested first. No hook and a hook
    // without an answer both read "not installed".
    if (maskRuntimeProbe())
        version = maskRuntimeProbe()();
    co_return version.value_or(QStringLiteral("not installed")) + QStringLiteral(" (required 1.4.0)");
}

QCoro::Task<std::optional<QString>> colmapProbe(CommandService &commands)
{
    // Only a reference to `commands` is kept, so the command service has to outlive this probe,
    // even after describe() has stopped waiting for it.
    const QString folder = ToolPaths::toolsFolder() + QStringLiteral("/colmap");
    const QString workingFolder = QFileInfo(folder).isDir() ? folder : QString();
    // Newer COLMAP answers "version"; 3.8 only prints its banner with "help".
    for (const QString &command : {QStringLiteral("version"), QStringLiteral("help")}) {
        const QStringList arguments{command};
        const CommandResult result =
            co_await commands.runCommandWithOutput(QStringLiteral("colmap.bat"), arguments, workingFolder);
        // The exit code is not consulted: a parsable banner decides, and without one the loop goes
        // on to "help". The newline keeps the end of stdout from running into the start of stderr.
        if (const auto version = RuntimeVersions::parseColmapVersion(result.stdoutText + QLatin1Char('\n')
                                                                     + result.stderrText))
            co_return version;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> gpuProbe(CommandService &commands)
{
    const QStringList arguments{QStringLiteral("--query-gpu=name,driver_version"),
                                QStringLiteral("--format=csv,noheader")};
    const CommandResult result =
        co_await commands.runCommandWithOutput(QStringLiteral("nvidia-smi"), arguments);
    if (!result.success())
        co_return std::nullopt;
    co_return RuntimeVersions::parseGpuDescription(result.stdoutText);
}

} // namespace

RuntimeVersions::RuntimeVersions(CommandService &commands, int guardMs)
    : _commands(&commands), _guardMs(guardMs)
{
}

RuntimeVersions::~RuntimeVersions() = default;

void RuntimeVersions::setMaskRuntimeProbe(std::function<std::optional<QString>()> probe)
{
    maskRuntimeProbe() = std::move(probe);
}

std::optional<QString> RuntimeVersions::parseColmapVersion(const QString &output)
{
    // The digit after the name skips prose that merely mentions COLMAP. The match runs to the end
    // of the line, so "COLMAP 3.8 (abc)" gives "3.8 (abc)".
    static const QRegularExpression pattern(QStringLiteral("COLMAP \\d[^\\r\\n]*"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    QString text = match.captured(0);
    text.remove(0, QStringLiteral("COLMAP ").size());
    return text.trimmed();
}

std::optional<QString> RuntimeVersions::parseGpuDescription(const QString &output)
{
    QStringList descriptions;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        // Trimming removes a '\r' from Windows line ends and empties the piece after the last
        // newline, which is then skipped.
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QStringList parts = line.split(QLatin1Char(','));
        for (QString &part : parts)
            part = part.trimmed();
        // "Card A, 550.1" becomes "Card A, driver 550.1"; a line without exactly two fields is
        // kept as it came. Several cards are joined with " / ".
        descriptions << (parts.size() == 2 ? parts.at(0) + QStringLiteral(", driver ") + parts.at(1) : line);
    }
    if (descriptions.isEmpty())
        return std::nullopt;
    return descriptions.join(QStringLiteral(" / "));
}

QCoro::Task<QString> RuntimeVersions::appVersion()
{
    co_return co_await guarded(start(appProbe()), kGuardMs);
}

QCoro::Task<QStringList> RuntimeVersions::describe()
{
    // Tested for presence, not for success: a slot that finished empty is kept too, so each tool
    // is probed once per object.
    if (!_colmap)
        _colmap = start(colmapProbe(*_commands));
    if (!_gpu)
        _gpu = start(gpuProbe(*_commands));
    // These three are probed anew on each call, so an engine installed in between shows up. They
    // contain no wait and are finished when start() returns.
    const std::shared_ptr<ProbeSlot> app = start(appProbe());
    const std::shared_ptr<ProbeSlot> engine = start(engineProbe());
    const std::shared_ptr<ProbeSlot> mask = start(maskRuntimeProbeTask());
    // Local copies mean that no member is read after the first co_await below.
    const std::shared_ptr<ProbeSlot> colmap = _colmap;
    const std::shared_ptr<ProbeSlot> gpu = _gpu;
    // All probes are already running and share one deadline, so waiting for them one after
    // another bounds the whole call by the guard.
    const QDeadlineTimer deadline(_guardMs);
    // With a guard of 1000 ms, if COLMAP takes 300 ms the GPU wait gets the remaining 700. Once
    // the time is up the remainder is 0, and finished slots still give their answers.
    const QString appText = co_await guarded(app, deadline.remainingTime());
    const QString engineText = co_await guarded(engine, deadline.remainingTime());
    const QString maskText = co_await guarded(mask, deadline.remainingTime());
    const QString colmapText = co_await guarded(colmap, deadline.remainingTime());
    const QString gpuText = co_await guarded(gpu, deadline.remainingTime());

    QStringList lines{QStringLiteral("App: ") + appText,
                      QStringLiteral("OS: ") + LogManager::platformName() + QLatin1Char(' ') + LogManager::osVersion(),
                      QStringLiteral("Engine: ") + engineText,
                      QStringLiteral("Mask runtime: ") + maskText,
                      QStringLiteral("COLMAP: ") + colmapText};
    // A machine without a GPU answer gets no GPU line, while the other entries stay and show
    // "unknown".
    if (gpuText != kUnknown)
        lines << QStringLiteral("GPU: ") + gpuText;
    co_return lines;
}

} // namespace zorv

#include "runtime_version_service.moc"
