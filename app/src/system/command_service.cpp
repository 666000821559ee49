#include "system/command_service.h"

#include "system/process_killer.h"
#include "core/logging.h"
#include "core/signal_wait.h"
#include "system/tool_guard.h"
#include "system/tool_paths.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace zorv {

namespace {

constexpr int kOutputDrainMs = 5000;
// How much nicer than the studio a tool process runs: a tool that takes every core (COLMAP, the
// training engine) then leaves the studio's window its turn whenever it wakes, whatever the
// tool's thread count.
constexpr int kToolNiceness = 10;

struct CrashName {
    quint32 code;
    const char *words;
};

constexpr std::array<CrashName, 11> kCrashNames{{
    {0xC0000005u, "access violation"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun / fail fast"},
    {0xC00000FDu, "stack overflow"},
    {0xC0000017u, "out of memory"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000135u, "a required DLL was not found"},
    {0xC0000139u, "a required DLL entry point was not found"},
    {0xC000013Au, "stopped by Ctrl+C"},
    {0xC0000142u, "DLL initialization failed"},
    {0x80000003u, "breakpoint"},
}};

int exitCodeOf(const QProcess &process)
{
    // A process ended by a signal reports the signal number as its code; make it negative, as a
    // crash code is elsewhere.
    return process.exitStatus() == QProcess::CrashExit ? -qAbs(process.exitCode()) : process.exitCode();
}

void report(const LineSink &sink, const QString &text)
{
    if (sink)
        sink(text);
}

// Marks processes whose output lines are delivered through attachLineOutput; waitForOutput only
// waits for those.
constexpr const char *kLineOutputProperty = "_zorvLineOutput";

#ifdef Q_OS_LINUX
// True on the thread that lives as long as the studio.
bool onStudioThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}
#endif

// Sets how the child starts: a process group of its own (Linux), its priority and its lifetime.
void prepareChild(QProcess &process, ChildPriority priority, ChildLifetime lifetime)
{
    const bool belowStudio = priority == ChildPriority::BelowStudio;
    const bool endsWithStudio = lifetime == ChildLifetime::EndsWithStudio;
    // Null where there is no guard (not Linux, or no guard program): see below.
    const std::shared_ptr<ToolGuard> guard = endsWithStudio ? ToolGuard::attach(process) : nullptr;
#ifdef Q_OS_UNIX
    // Below the studio's own niceness, whatever that is (a child may not go above it).
    const int toolNiceness = std::min(19, ::getpriority(PRIO_PROCESS, 0) + kToolNiceness);
#ifdef Q_OS_LINUX
    // Without the guard, only the child itself can be tied to the studio, by the signal the system
    // sends when the thread that started it ends. The UI thread lives as long as the studio; a start
    // from any other thread goes without it rather than end with that thread.
    const bool deathSignal = endsWithStudio && !guard && onStudioThread();
    const pid_t studio = ::getpid();
#endif
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([=] {
        // Its own process group, so the tree it starts can be stopped as one.
        ::setpgid(0, 0);
        // Everything the tool starts inherits its niceness.
        if (belowStudio)
            ::setpriority(PRIO_PROCESS, 0, toolNiceness);
        // Becomes the guard, which runs the program; returns only when it could not.
        if (guard)
            guard->execInChild();
#ifdef Q_OS_LINUX
        if (deathSignal) {
            // Survives the exec (the launcher script execs COLMAP in its place).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != studio)
                ::_exit(127);  // the studio ended before the line above took hold
        }
#endif
    });
#endif
#ifdef Q_OS_WIN
    Q_UNUSED(guard);
    // A program the user keeps starts outside the studio's job; everything else is in it (the
    // studio joins it before its first start) and so are the processes it starts.
    const unsigned long outsideJob = endsWithStudio ? 0 : ToolGuard::keepPastStudioFlags();
    if (belowStudio || outsideJob != 0) {
        process.setCreateProcessArgumentsModifier([belowStudio, outsideJob](QProcess::CreateProcessArguments *args) {
            // The class every process the tool starts inherits, below the studio's normal one.
            if (belowStudio)
                args->flags |= BELOW_NORMAL_PRIORITY_CLASS;
            args->flags |= outsideJob;
        });
    }
#endif
}

} // namespace

void CommandService::prepareTool(QProcess &process)
{
    prepareChild(process, ChildPriority::BelowStudio, ChildLifetime::EndsWithStudio);
}

int CommandService::exitCodeOf(const QProcess &process)
{
    return zorv::exitCodeOf(process);
}

QVariantMap CommandResult::toVariantMap() const
{
    return {{QStringLiteral("exitCode"), exitCode},
            {QStringLiteral("stdout"), stdoutText},
            {QStringLiteral("stderr"), stderrText},
            {QStringLiteral("success"), success()}};
}

QStringList OutputLineSplitter::feed(const QByteArray &bytes)
{
    _pending += _decoder.decode(bytes);
    return takeLines(/*all=*/false);
}

QStringList OutputLineSplitter::finish()
{
    _pending += _decoder(QByteArrayView());
    QStringList lines = takeLines(/*all=*/true);
    _decoder.resetState();
    return lines;
}

QStringList OutputLineSplitter::takeLines(bool all)
{
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = _scanned;
    const qsizetype size = _pending.size();
    for (; i < size; ++i) {
        const QChar c = _pending.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        // A "\r" as the very last character may be the first half of "\r\n": wait for more.
        if (c == QLatin1Char('\r') && i + 1 == size && !all)
            break;
        if (i > start)
            lines << _pending.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < size && _pending.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    _pending.remove(0, start);
    _scanned = std::min(i, size) - start;
    if (all) {
        if (!_pending.isEmpty() && _pending != QLatin1String("\r"))
            lines << _pending;
        _pending.clear();
        _scanned = 0;
    }
    return lines;
}

QString CommandService::errorPrefix()
{
    return QStringLiteral("⚠️ Error occur: ");
}

QString CommandService::describeExitCode(qint64 code)
{
    if (code >= 0 && code <= 0xBFFFFFFFLL)
        return QString::number(code);
    const auto low = static_cast<quint32>(static_cast<quint64>(code) & 0xFFFFFFFFull);
    QString text = QStringLiteral("%1 (0x%2").arg(code).arg(low, 8, 16, QLatin1Char('0')).toUpper();
    text.replace(QStringLiteral("(0X"), QStringLiteral("(0x"));
    for (const CrashName &entry : kCrashNames) {
        if (entry.code == low) {
            text += QStringLiteral(", ") + QLatin1String(entry.words);
            break;
        }
    }
    return text + QStringLiteral(") — the process crashed");
}

std::unique_ptr<QProcess> CommandService::start(const QString &program, const QStringList &arguments,
                                                const QString &workingDirectory,
                                                const std::optional<QProcessEnvironment> &environment,
                                                QString *error, ChildPriority priority, ChildLifetime lifetime)
{
    const QProcessEnvironment env = environment ? *environment : ToolPaths::processEnvironment();
    const QString resolved = ToolPaths::resolveProgram(program, env.value(QStringLiteral("PATH")));
    if (resolved.isEmpty()) {
        *error = QStringLiteral("program not found: %1").arg(program);
        return nullptr;
    }
    if (!workingDirectory.isEmpty() && !QFileInfo(workingDirectory).isDir()) {
        *error = QStringLiteral("working folder does not exist: %1").arg(workingDirectory);
        return nullptr;
    }

    auto process = std::make_unique<QProcess>();
    process->setProgram(resolved);
    process->setArguments(arguments);
    process->setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    process->setInputChannelMode(QProcess::ManagedInputChannel);
    prepareChild(*process, priority, lifetime);
    qCDebug(lcProcess) << "start" << resolved << arguments;
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(-1)) {
        *error = process->errorString();
        return nullptr;
    }
    process->closeWriteChannel();
    return process;
}

void CommandService::attachLineOutput(QProcess *process, LineSink sink, CommandResult *collect)
{
    struct Streams {
        OutputLineSplitter out;
        OutputLineSplitter err;
        QStringDecoder outText{QStringDecoder::Utf8};
        QStringDecoder errText{QStringDecoder::Utf8};
    };
    auto streams = std::make_shared<Streams>();
    process->setProperty(kLineOutputProperty, true);

    const auto deliver = [sink](const QStringList &lines) {
        if (!sink)
            return;
        for (const QString &line : lines)
            sink(line);
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process, streams, deliver, collect] {
                         const QByteArray bytes = process->readAllStandardOutput();
                         if (collect)
                             collect->stdoutText += streams->outText.decode(bytes);
                         deliver(streams->out.feed(bytes));
                     });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, streams, deliver, collect] {
                         const QByteArray bytes = process->readAllStandardError();
                         if (collect)
                             collect->stderrText += streams->errText.decode(bytes);
                         deliver(streams->err.feed(bytes));
                     });
    QObject::connect(process, &QProcess::finished, process, [process, streams, deliver, collect] {
        // Whatever the pipes still held has been read by now; flush the unfinished lines.
        const QByteArray out = process->readAllStandardOutput();
        const QByteArray err = process->readAllStandardError();
        if (collect) {
            collect->stdoutText += streams->outText.decode(out);
            collect->stderrText += streams->errText.decode(err);
        }
        deliver(streams->out.feed(out));
        deliver(streams->err.feed(err));
        deliver(streams->out.finish());
        deliver(streams->err.finish());
    });
}

QCoro::Task<bool> waitForProcessFinished(QProcess *process, int timeoutMs)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return true;
    QPointer<QProcess> guard(process);
    if (timeoutMs < 0) {
        co_await qCoro(process, &QProcess::finished);
        co_return true;
    }
    const bool done = co_await signalWithin(process, &QProcess::finished, std::chrono::milliseconds(timeoutMs));
    co_return done || !guard || guard->state() == QProcess::NotRunning;
}

QCoro::Task<void> CommandService::runCommand(QString program, QStringList arguments, QString failureText,
                                             QString startText, QString successText,
                                             QString workingDirectory, LineSink onLog)
{
    report(onLog, startText);
    QString error;
    std::unique_ptr<QProcess> process = start(program, arguments, workingDirectory, std::nullopt, &error);
    if (!process) {
        report(onLog, errorPrefix() + error);
        co_return;
    }
    attachLineOutput(process.get(), onLog, nullptr);
    co_await waitForProcessFinished(process.get());
    const int code = exitCodeOf(*process);
    if (code == 0)
        report(onLog, successText);
    else
        report(onLog, QStringLiteral("%1 (exit code: %2)").arg(failureText).arg(code));
}

QCoro::Task<CommandResult> CommandService::runCommandWithOutput(QString program, QStringList arguments,
                                                                QString workingDirectory, LineSink onLog,
                                                                int timeoutMs)
{
    CommandResult result;
    QString error;
    std::unique_ptr<QProcess> process = start(program, arguments, workingDirectory, std::nullopt, &error);
    if (!process) {
        report(onLog, errorPrefix() + error);
        result.stderrText = error;
        co_return result;
    }
    // Collected whole, so nothing is lost when the process ends between two reads.
    QByteArray out;
    QByteArray err;
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(),
                     [&out, p = process.get()] { out += p->readAllStandardOutput(); });
    QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(),
                     [&err, p = process.get()] { err += p->readAllStandardError(); });

    const bool finished = co_await waitForProcessFinished(process.get(), timeoutMs);
    if (!finished) {
        co_await ProcessKiller::killTree(process.get());
        co_await waitForProcessFinished(process.get(), kOutputDrainMs);
        process->disconnect();
        result.exitCode = -1;
        result.stderrText = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
        report(onLog, errorPrefix() + result.stderrText);
        co_return result;
    }
    out += process->readAllStandardOutput();
    err += process->readAllStandardError();
    process->disconnect();

    auto decodeSystem = [](const QByteArray &bytes) {
        QStringDecoder decoder(QStringDecoder::System);
        return QString(decoder.decode(bytes));
    };
    result.exitCode = exitCodeOf(*process);
    result.stdoutText = decodeSystem(out);
    result.stderrText = decodeSystem(err);
    if (!result.stdoutText.isEmpty())
        report(onLog, result.stdoutText);
    if (!result.stderrText.isEmpty())
        report(onLog, result.stderrText);
    co_return result;
}

QCoro::Task<CommandResult> CommandService::runCommandWithRealtimeOutput(QString program, QStringList arguments,
                                                                        LineSink onOutput, ProcessSink onProcess,
                                                                        QString failureLabel,
                                                                        QString workingDirectory)
{
    auto result = std::make_shared<CommandResult>();
    QString error;
    std::unique_ptr<QProcess> process = start(program, arguments, workingDirectory, std::nullopt, &error);
    if (!process) {
        report(onOutput, errorPrefix() + error);
        result->stderrText = error;
        co_return *result;
    }
    // Handed over before the event loop can deliver a single byte of output.
    if (onProcess)
        onProcess(process.get());
    attachLineOutput(process.get(), onOutput, result.get());

    co_await waitForProcessFinished(process.get());
    process->disconnect();
    result->exitCode = exitCodeOf(*process);
    if (result->exitCode != 0 && !failureLabel.isEmpty()) {
        report(onOutput, QStringLiteral("❌ %1 exited with code %2")
                             .arg(failureLabel, describeExitCode(result->exitCode)));
    }
    co_return *result;
}

std::unique_ptr<QProcess> CommandService::runCommandAndGetProcess(const QString &program,
                                                                  const QStringList &arguments,
                                                                  LineSink onOutput,
                                                                  const QString &workingDirectory,
                                                                  const std::optional<QProcessEnvironment> &environment,
                                                                  QString *error)
{
    QString why;
    std::unique_ptr<QProcess> process = start(program, arguments, workingDirectory, environment, &why);
    if (!process) {
        report(onOutput, errorPrefix() + why);
        if (error)
            *error = why;
        return nullptr;
    }
    attachLineOutput(process.get(), std::move(onOutput), nullptr);
    return process;
}

QProcessEnvironment CommandService::windowedEnvironment()
{
    QProcessEnvironment env = ToolPaths::processEnvironment();
    const QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal")))
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

QCoro::Task<CommandResult> CommandService::runWindowedProgram(QString program, QStringList arguments,
                                                              ChildLifetime lifetime, QString workingDirectory,
                                                              ProcessSink onProcess)
{
    CommandResult result;
    QString error;
    std::unique_ptr<QProcess> process = start(program, arguments, workingDirectory, windowedEnvironment(), &error,
                                              ChildPriority::AsStudio, lifetime);
    if (!process) {
        result.stderrText = error;
        co_return result;
    }
    if (onProcess)
        onProcess(process.get());
    QByteArray err;
    bool cut = false;
    const auto keep = [&err, &cut](const QByteArray &bytes) {
        err.append(bytes);
        if (err.size() > 2 * kWindowedErrorBytes) {
            err.remove(0, err.size() - kWindowedErrorBytes);
            cut = true;
        }
    };
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(),
                     [p = process.get()] { p->readAllStandardOutput(); });
    QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(),
                     [&keep, p = process.get()] { keep(p->readAllStandardError()); });

    co_await waitForProcessFinished(process.get());
    keep(process->readAllStandardError());
    process->disconnect();
    result.exitCode = exitCodeOf(*process);
    if (err.size() > kWindowedErrorBytes) {
        err.remove(0, err.size() - kWindowedErrorBytes);
        cut = true;
    }
    if (cut)  // start at a whole line
        err.remove(0, err.indexOf('\n') + 1);
    QStringDecoder decoder(QStringDecoder::System);
    result.stderrText = decoder.decode(err);
    co_return result;
}

QCoro::Task<void> CommandService::waitForOutput(QProcess *process)
{
    if (!process || !process->property(kLineOutputProperty).toBool())
        co_return;
    // The line output is flushed in the handler of `finished`, so a finished process has
    // delivered everything.
    co_await waitForProcessFinished(process, kOutputDrainMs);
}

} // namespace zorv
