#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

// One text at a time: a whole output line (without its line end), or a message of the runner.
using LineSink = std::function<void(const QString &)>;

// Hands a line to a sink that may be empty (a caller that wants no log passes none).
inline void sendLine(const LineSink &sink, const QString &line)
{
    if (sink)
        sink(line);
}
// Receives the running process before any of its output is delivered, so a caller can keep it
// for cancelling (ProcessKiller::killTree). The pointer stays valid until the run's task has
// completed; hold it in a QPointer.
using ProcessSink = std::function<void(QProcess *)>;

// Result of a collecting or streaming run.
struct CommandResult {
    // The exit code; a process ended by a signal reports minus the signal number; -1 when the
    // program could not be started (or ran past its time limit and was stopped).
    int exitCode = -1;
    QString stdoutText;  // everything written to standard output, line ends included
    QString stderrText;  // everything written to standard error; the error text on a start failure

    [[nodiscard]] bool success() const { return exitCode == 0; }
    // {"exitCode", "stdout", "stderr", "success"}, for callers that hand results on as maps.
    [[nodiscard]] QVariantMap toVariantMap() const;
};

// Cuts a byte stream into whole lines. Bytes are decoded as UTF-8 (malformed sequences become
// U+FFFD; a character split across two reads arrives whole). "\n", "\r\n" and a lone "\r" (the
// progress lines of ffmpeg) each end a line; empty lines are dropped. The unfinished tail is
// kept until more bytes or finish() arrive.
class OutputLineSplitter
{
public:
    // Decodes `bytes` and returns the lines they complete.
    [[nodiscard]] QStringList feed(const QByteArray &bytes);
    // The kept tail as a last line (none when empty); the splitter starts over afterwards.
    [[nodiscard]] QStringList finish();

private:
    QStringList takeLines(bool all);

    QStringDecoder _decoder{QStringDecoder::Utf8};
    QString _pending;
    // How far _pending is known to hold no line end, so each read scans only what it added and a
    // long line arriving in many reads costs time in proportion to its length.
    qsizetype _scanned = 0;
};

// How much of the machine a started program gets beside the studio's window.
enum class ChildPriority {
    // Below the studio, with everything it starts: niceness 10 on Linux, the below-normal class on
    // Windows, so a tool that takes every core leaves the window its turn.
    BelowStudio,
    // The studio's own: a window the user works in.
    AsStudio,
};

// What becomes of a started program when the studio's process ends.
enum class ChildLifetime {
    // It ends too, with every process it starts and those start in turn, when the studio's process
    // ends, however that ends (the quit routine's immediate exit, a crash, a kill -9) and whichever
    // thread started it (ToolGuard). Work the studio drives, or a window on the studio's own
    // files, must not go on without it.
    EndsWithStudio,
    // It is left running: a program opened for the user to keep, as a file manager on a folder.
    OutlivesStudio,
};

// The one way the studio starts outside programs.
//
// - No shell is involved: the program gets the argument list exactly as given, whatever
//   characters the arguments hold.
// - The program is a bare name ("ffmpeg", "exiftool", "colmap.bat", ...) or an absolute path.
//   Bare names are looked up in the tools folder, then on the PATH, never in the working folder
//   (ToolPaths::resolveProgram); a name that matches nothing is a start failure.
// - The process runs with the tool environment (ToolPaths::processEnvironment) unless the caller
//   hands an environment of its own.
// - Output reaches sinks as whole lines (OutputLineSplitter), standard output and standard error
//   each with its own splitter, interleaved in arrival order.
// - On Linux every process leads a process group of its own, so ProcessKiller can stop the whole
//   tree it starts.
// - Every program but a windowed one (runWindowedProgram) is a tool: it runs below the studio's
//   priority (ChildPriority::BelowStudio) and ends with the studio (ChildLifetime::EndsWithStudio).
//   On Linux a program that ends with the studio runs under the tool guard: processId() is the
//   guard's, which ends as the program does and passes stop signals on; everything the program
//   left running when it ends is ended with it.
// The runner never stops a process by itself, except runCommandWithOutput's optional time limit.
// UI thread only; any number of runs may be in flight at once.
class CommandService : public QObject
{
    Q_OBJECT

public:
    // A runner keeps no state between runs: the shell makes the studio's one (studioCommands in
    // shell/process_services) and hands it to whatever starts programs; tests make theirs.
    CommandService() = default;

    // Runs the program and reports to `onLog`: `startText`, every output line, then
    // `successText` on exit code 0 or "<failureText> (exit code: N)" otherwise; a start failure
    // logs "⚠️ Error occur: <why>". Completes after the exit; never fails. Nothing is reported
    // when `onLog` is empty.
    QCoro::Task<void> runCommand(QString program, QStringList arguments, QString failureText,
                                 QString startText, QString successText, QString workingDirectory = {},
                                 LineSink onLog = {});

    // Runs the program to its end and collects both outputs (decoded with the system's encoding).
    // When `onLog` is given, the non-empty standard output and then standard error go to it, each
    // as one text. A start failure answers exit code -1 with the reason as stderr (and logs
    // "⚠️ Error occur: <why>"). `timeoutMs` >= 0 stops the process tree after that long and
    // answers exit code -1 with "timed out after N ms" as stderr.
    QCoro::Task<CommandResult> runCommandWithOutput(QString program, QStringList arguments,
                                                    QString workingDirectory = {}, LineSink onLog = {},
                                                    int timeoutMs = -1);

    // Runs the program, handing it to `onProcess` at once and every output line of both streams
    // to `onOutput` as it arrives (each also collected in the result). On a non-zero exit with a
    // `failureLabel`: "❌ <label> exited with code <describeExitCode>" goes to `onOutput`.
    // A start failure: "⚠️ Error occur: <why>" to `onOutput`, exit code -1.
    QCoro::Task<CommandResult> runCommandWithRealtimeOutput(QString program, QStringList arguments,
                                                            LineSink onOutput, ProcessSink onProcess = {},
                                                            QString failureLabel = {},
                                                            QString workingDirectory = {});

    // Starts the program and answers it running; its output lines go to `onOutput`. The caller
    // owns the process, waits for its exit itself and then calls waitForOutput() so that the
    // last lines have reached `onOutput`. `environment` replaces the tool environment whole
    // (include the tool PATH when it is wanted). On a start failure "⚠️ Error occur: <why>" goes
    // to `onOutput`, `error` gets the reason and the answer is null.
    std::unique_ptr<QProcess> runCommandAndGetProcess(const QString &program, const QStringList &arguments,
                                                      LineSink onOutput, const QString &workingDirectory = {},
                                                      const std::optional<QProcessEnvironment> &environment = {},
                                                      QString *error = nullptr);

    // Runs a program that opens a window of its own for the user, beside the studio, and completes
    // when it has ended (the user closed it, or it failed). Unlike the batch runs:
    // - it runs at the studio's own priority;
    // - the caller chooses whether it ends with the studio: a window on the studio's own files
    //   does (EndsWithStudio), a program the user keeps, such as a file manager, does not
    //   (OutlivesStudio);
    // - its environment names no Qt platform that draws nowhere ("offscreen", "minimal", which a
    //   headless studio may run on), so its window reaches the user's display;
    // - its output is drained as it comes (a chatty program never stalls on a full pipe) and only
    //   the last whole lines of standard error are kept (at most kWindowedErrorBytes), where a
    //   program says why it stopped.
    // `onProcess` receives the running process. A start failure answers exit code -1 with the
    // reason as stderr.
    QCoro::Task<CommandResult> runWindowedProgram(QString program, QStringList arguments, ChildLifetime lifetime,
                                                  QString workingDirectory = {}, ProcessSink onProcess = {});
    static constexpr qsizetype kWindowedErrorBytes = 16 * 1024;

    // The environment a windowed program gets: the tool environment without a Qt platform that
    // draws nowhere.
    [[nodiscard]] static QProcessEnvironment windowedEnvironment();

    // Completes once a process from runCommandAndGetProcess has ended and its last output line
    // has been delivered, after 5 s at most. Any other process answers at once.
    QCoro::Task<void> waitForOutput(QProcess *process);

    // The text of an exit code: 0..0xBFFFFFFF in decimal alone; anything else (negative, or
    // 0xC0000000 and above) as "N (0xHHHHHHHH[, words]) — the process crashed", naming the
    // Windows crash status codes that are known.
    [[nodiscard]] static QString describeExitCode(qint64 code);

    // The exit code of a finished process as the runs answer it: a process ended by a signal
    // gives minus the signal number.
    [[nodiscard]] static int exitCodeOf(const QProcess &process);

    // Makes a process started by hand (one that needs its input channel open, as the segmentation
    // server does) start as the runner's tools do: leading a process group of its own (Linux),
    // below the studio's priority, ending with the studio. Call before QProcess::start.
    static void prepareTool(QProcess &process);

    // "⚠️ Error occur: " — the prefix of every start-failure message.
    [[nodiscard]] static QString errorPrefix();

private:
    struct Started;
    // Creates and starts the process (no waiting for output). On failure returns null and
    // fills `error`.
    static std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments,
                                           const QString &workingDirectory,
                                           const std::optional<QProcessEnvironment> &environment,
                                           QString *error, ChildPriority priority = ChildPriority::BelowStudio,
                                           ChildLifetime lifetime = ChildLifetime::EndsWithStudio);
    // Routes both streams of `process` through line splitters to `sink`; the tails are flushed
    // when the process finishes. `collect` (may be null) also receives the raw decoded text.
    static void attachLineOutput(QProcess *process, LineSink sink, CommandResult *collect);
};

// Waits until `process` has finished, at most `timeoutMs` (< 0: no limit). True when it has
// finished. Returns at once for a process that is not running.
QCoro::Task<bool> waitForProcessFinished(QProcess *process, int timeoutMs = -1);

} // namespace zorv
