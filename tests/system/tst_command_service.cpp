#include "system/command_service.h"
#include "test_commands.h"
#include "core/platform_paths.h"
#include "system/file_explorer.h"
#include "system/process_killer.h"
#include "test_profile.h"
#include "system/tool_paths.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include "test_time.h"

using zorv::test::testCommands;

using namespace zorv;

namespace {

// Writes an executable shell script.
QString writeScript(const QString &path, const QByteArray &body)
{
    test::writeFile(path, "#!/bin/sh\n" + body);
    // The file must exist before its permissions can be extended. Without the execute bit the
    // kernel refuses to start the script, whatever its first line says.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

// Alive means present in /proc and not a zombie waiting for its reaper.
bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or a closing one, so the
    // last one is searched for. The state letter follows after a space: in "123 (sh) Z 1" the
    // parenthesis is at 7 and the state at 9.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

// Whether the system has queued an end for `pid` that it has not acted on yet.
bool endIsPending(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Signal n is bit n - 1 of the mask: SIGTERM (15) gives 0x4000 and SIGKILL (9) gives 0x100, so
    // the test is against 0x4100.
    const quint64 ends = (1ull << (SIGTERM - 1)) | (1ull << (SIGKILL - 1));
    for (const QByteArray &line : status.readAll().split('\n')) {
        // SigPnd holds the signals queued for the thread and ShdPnd those queued for the whole
        // process, so both are read. Each prefix is seven characters long, which leaves the
        // hexadecimal mask after mid(7).
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & ends)
                return true;
        }
    }
    return false;
}

// A child that writes its process id into the folder it is given, then waits to be ended.
constexpr char kWaitingChild[] = "printf '%s' $$ > \"$1/pid.tmp\" && mv \"$1/pid.tmp\" \"$1/pid\"\nexec sleep 600\n";

// A training engine as real ones run: two data-loader processes beside the training loop. A stop
// signal ends it at once (Python's default), and its loaders do not see it go.
constexpr char kEngineWithLoaders[] = R"(#!/usr/bin/python3
import multiprocessing, time

def load():
    while True:
        time.sleep(3600)

if __name__ == "__main__":
    context = multiprocessing.get_context("fork")
    for _ in range(2):
        context.Process(target=load).start()
    while True:
        time.sleep(3600)
)";

// A launcher that starts its helper without exec and goes on working itself. The helper ignores
// the polite stop signal, as a program busy in a library call may.
constexpr char kLauncherWithoutExec[] = "sh -c 'trap \"\" TERM; exec sleep 600' &\nwhile :; do sleep 600; done\n";

// A launcher whose child leaves its process group and session.
constexpr char kLauncherWithSetsid[] = "setsid sleep 600 &\nexec sleep 600\n";

// The command name of a process ("" when it is gone).
QString commandOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // The kernel ends the name with a newline, which would spoil a comparison if it stayed.
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

// The processes below `pid` that run a program of their own, not the studio's tool guard.
int programsBelow(qint64 pid)
{
    int count = 0;
    for (const qint64 below : ProcessKiller::descendantsOf(pid)) {
        // The kernel cuts command names to 15 characters. This name is exactly 15 long, so it
        // still compares equal; a longer one would have to be compared in its cut form.
        if (commandOf(below) != QLatin1String("zorv_tool_guard"))
            ++count;
    }
    return count;
}

// The studio for studioEndsWhatItDrives: a process of its own, so that the test can kill it. It
// starts a batch tool the default way on "<root>/tool" and what `how` names (on "<root>/child"
// where it starts the waiting child), writes "<root>/ready", then runs until it is killed.
int runStandInStudio(const QString &root, const QString &how)
{
    QStandardPaths::setTestModeEnabled(true);
    PlatformPaths::setRoot(root);
    CommandService &commands = testCommands();
    const QString child = root + QStringLiteral("/waiting-child");
    const QString toolFolder = root + QStringLiteral("/tool");
    const QString childFolder = root + QStringLiteral("/child");
    auto tool = commands.runCommandWithRealtimeOutput(child, {toolFolder}, {});
    // These live in the function's own scope because they must last until the process is killed: a
    // QProcess that is destroyed kills its child, which would end the case before the test could
    // look.
    std::unique_ptr<QProcess> handedOver;
    QProcess byHand;
    std::optional<QCoro::Task<CommandResult>> window;
    std::optional<QCoro::Task<bool>> folder;
    if (how == QLatin1String("handed over")) {
        handedOver = commands.runCommandAndGetProcess(child, {childFolder}, {});
    } else if (how == QLatin1String("by hand")) {
        // Has to come before start, since it prepares the process object that start then uses.
        CommandService::prepareTool(byHand);
        byHand.start(child, {childFolder});
    } else if (how == QLatin1String("window")) {
        window.emplace(commands.runWindowedProgram(child, {childFolder}, ChildLifetime::EndsWithStudio));
    } else if (how == QLatin1String("folder")) {
        folder.emplace(FileExplorer::openFolder(commands, childFolder));
    } else if (how == QLatin1String("engine") || how == QLatin1String("launcher") || how == QLatin1String("setsid")) {
        // Here the case's name is also the file name of the script, so the test must write it
        // under exactly that name. These scripts get no arguments and leave no pid file.
        handedOver = commands.runCommandAndGetProcess(root + QLatin1Char('/') + how, {}, {});
    } else if (how == QLatin1String("thread")) {
        // Started by a thread that ends long before the studio does.
        std::thread([&child, &childFolder] {
            // Destroying it at the end of the thread would kill the child, so the object is left
            // allocated on purpose.
            auto *process = new QProcess;  // kept running, never destroyed
            CommandService::prepareTool(*process);
            process->start(child, {childFolder});
            // Waits without a limit until the child runs; the join then makes sure that the thread
            // is gone before the ready mark is written. On Linux a parent-death signal follows the
            // thread that made the child, not the whole process, so a child relying on that alone
            // would end here, too early.
            process->waitForStarted(-1);
        }).join();
    } else {
        // An unknown case leaves before the ready mark is written, so the test does not take it
        // for a started studio.
        return 2;
    }
    // Written last, once every start has been requested. It does not mean that the children have
    // got as far as their pid files, so the test waits for those separately.
    test::writeFile(root + QStringLiteral("/ready"), "");
    return QCoreApplication::exec();
}

} // namespace

// QtTest runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. Tests that touch the tools folder make their own TestProfile
// first, so scripts written by one are not found by the next.
class TstCommandService : public QObject
{
    Q_OBJECT

private slots:
    // The rows sit on both sides of the limits. A negative code is shown with its 32-bit pattern:
    // -1073741819 + 4294967296 = 3221225477, which is 0xC0000005. A positive code counts as a
    // crash only from 3221225472 (0xC0000000), so 2147483651 stays a plain number although its
    // bits equal those of the breakpoint row.
    void describeExitCode_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << QStringLiteral("0");
        QTest::addRow("ordinary failure") << qint64(3) << QStringLiteral("3");
        QTest::addRow("last plain code") << qint64(3221225471LL) << QStringLiteral("3221225471");
        QTest::addRow("first crash range code, unnamed")
            << qint64(3221225472LL) << QStringLiteral("3221225472 (0xC0000000) — the process crashed");
        QTest::addRow("access violation as signed")
            << qint64(-1073741819) << QStringLiteral("-1073741819 (0xC0000005, access violation) — the process crashed");
        QTest::addRow("breakpoint as signed")
            << qint64(-2147483645) << QStringLiteral("-2147483645 (0x80000003, breakpoint) — the process crashed");
        QTest::addRow("breakpoint bits but positive") << qint64(2147483651LL) << QStringLiteral("2147483651");
        QTest::addRow("minus one") << qint64(-1) << QStringLiteral("-1 (0xFFFFFFFF) — the process crashed");
        QTest::addRow("killed by signal 9") << qint64(-9) << QStringLiteral("-9 (0xFFFFFFF7) — the process crashed");
        QTest::addRow("ctrl+c unsigned")
            << qint64(0xC000013ALL) << QStringLiteral("3221225786 (0xC000013A, stopped by Ctrl+C) — the process crashed");
    }

    void describeExitCode()
    {
        QFETCH(qint64, code);
        QFETCH(QString, text);
        QCOMPARE(CommandService::describeExitCode(code), text);
    }

    // Each row lists the reads as they might arrive from a pipe and the lines expected from all of
    // them together. A read can end anywhere: in the middle of a line, between the two bytes of a
    // line end or inside a character.
    void lineSplitter_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("whole lines") << QList<QByteArray>{"a\nb\n"} << QStringList{"a", "b"};
        // The first read completes no line. The second completes "abc" and leaves "de", which the
        // third finishes as "def".
        QTest::addRow("partial tail carried over") << QList<QByteArray>{"ab", "c\nde", "f\n"} << QStringList{"abc", "def"};
        QTest::addRow("tail flushed at the end") << QList<QByteArray>{"one\ntwo"} << QStringList{"one", "two"};
        // The newline that opens the second read belongs to the carriage return that closed the
        // first, so it must not end another line.
        QTest::addRow("crlf split across reads is one end") << QList<QByteArray>{"a\r", "\nb\r\n"} << QStringList{"a", "b"};
        QTest::addRow("lone cr ends a progress line") << QList<QByteArray>{"10%\r20%\r30%\n"} << QStringList{"10%", "20%", "30%"};
        QTest::addRow("empty lines dropped") << QList<QByteArray>{"\n\na\n\n"} << QStringList{"a"};
        // The first character is the three bytes ED 95 9C, cut after the second. Decoding each
        // read by itself would give replacement characters, so bytes must be held back until the
        // line is whole.
        QTest::addRow("utf-8 character split across reads")
            << QList<QByteArray>{"\xed\x95", "\x9c\xea\xb8\x80\n"} << QStringList{QStringLiteral("한글")};
        // The literal is written in two pieces because a hexadecimal escape takes in every hex
        // digit after it, and the b would become part of it.
        QTest::addRow("malformed bytes replaced") << QList<QByteArray>{"a\xff" "b\n"} << QStringList{QStringLiteral("a\uFFFDb")};
    }

    void lineSplitter()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QStringList, lines);
        OutputLineSplitter splitter;
        QStringList got;
        for (const QByteArray &read : reads)
            got << splitter.feed(read);
        // Hands out a last line that had no line end; feed alone would keep it back.
        got << splitter.finish();
        QCOMPARE(got, lines);
    }

    void toolPathWithEmptyInheritedPath()
    {
        test::TestProfile profile;
        const QByteArray saved = qgetenv("PATH");
        qputenv("PATH", "");
        const QString value = ToolPaths::toolPathValue();
        // Put back before the first check, because a failing check leaves the function at once and
        // would leave the later tests with an empty PATH.
        qputenv("PATH", saved);
        const QString bin = profile.path(QStringLiteral("app_support/bin"));
        // No colon may follow the last folder: an empty entry in PATH stands for the working
        // folder, which must not be searched.
        QCOMPARE(value, QStringLiteral("%1:%1/exiftool:%1/colmap").arg(bin));
        QVERIFY(ToolPaths::toolPathValue().endsWith(QLatin1Char(':') + QString::fromLocal8Bit(saved)));
    }

    void programResolution()
    {
        test::TestProfile profile;
        const QString bin = ToolPaths::toolsFolder();
        // A tool in the tools folder wins over the system's program of the same name.
        const QString localSh = writeScript(bin + QStringLiteral("/sh"), "exit 0\n");
        // The profile's folder holds an sh as well as the system, so the full path shows which of
        // the two was chosen.
        QCOMPARE(ToolPaths::resolveProgram(QStringLiteral("sh")), localSh);
        // Windows names find the bare stem here.
        const QString launcher = writeScript(bin + QStringLiteral("/colmap/colmap"), "exit 0\n");
        // The .bat ending is dropped and the stem is found in the colmap subfolder of the tools
        // folder.
        QCOMPARE(ToolPaths::resolveProgram(QStringLiteral("colmap.bat")), launcher);
        // Nothing in the tools folder has this name, so the answer has to come from the system's
        // own folders.
        QVERIFY(!ToolPaths::resolveProgram(QStringLiteral("ls")).isEmpty());
        QVERIFY(ToolPaths::resolveProgram(QStringLiteral("no-such-tool-zorv")).isEmpty());
        // A name with a slash is refused even though the tools folder holds an sh, so only bare
        // names are looked up.
        QVERIFY(ToolPaths::resolveProgram(QStringLiteral("./sh")).isEmpty());
        QVERIFY(ToolPaths::resolveProgram(QStringLiteral("sub/sh")).isEmpty());
    }

    void workingFolderIsNeverSearched()
    {
        test::TestProfile profile;
        const QString work = profile.path(QStringLiteral("project"));
        // The name exists only in the working folder. If that folder were searched, the script
        // would run and "planted" would show up in the output.
        writeScript(work + QStringLiteral("/planted-tool"), "echo planted\n");
        QStringList log;
        const CommandResult result = QCoro::waitFor(testCommands().runCommandWithOutput(
            QStringLiteral("planted-tool"), {}, work, [&log](const QString &t) { log << t; }));
        // A program that cannot be started still gives a result: exit code -1, empty standard
        // output, the reason with the program's name in the error text, and exactly one line in
        // the log.
        QCOMPARE(result.exitCode, -1);
        QVERIFY(!result.success());
        QVERIFY(result.stdoutText.isEmpty());
        QVERIFY(result.stderrText.contains(QStringLiteral("planted-tool")));
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().startsWith(CommandService::errorPrefix()));
    }

    void argumentsArriveUnchanged()
    {
        test::TestProfile profile;
        // Each argument would change if a shell read it: spaces and quotes would split it, the
        // substitutions would run, the pattern would expand and the empty one would vanish.
        const QStringList args{QStringLiteral("two words"),
                               QStringLiteral("it's \"quoted\""),
                               QStringLiteral("a&b|c;d"),
                               QStringLiteral("$(touch pwned) `id` $HOME"),
                               QStringLiteral("*.jpg"),
                               QStringLiteral("한글 日本語"),
                               QStringLiteral("")};
        const QString work = profile.path(QStringLiteral("work"));
        QDir().mkpath(work);
        // The loop prints every positional parameter in brackets on a line of its own. The "sh"
        // after the script text becomes $0, so the loop starts with the first real argument.
        QStringList fullArgs{QStringLiteral("-c"), QStringLiteral("for a; do printf '[%s]\\n' \"$a\"; done"),
                             QStringLiteral("sh")};
        fullArgs << args;
        const CommandResult result =
            QCoro::waitFor(testCommands().runCommandWithOutput(QStringLiteral("sh"), fullArgs, work));
        QCOMPARE(result.exitCode, 0);
        QStringList expected;
        for (const QString &arg : args)
            expected << QLatin1Char('[') + arg + QLatin1Char(']');
        // One line per argument also proves the count: a split argument would add a line, and the
        // empty one must appear as "[]".
        QCOMPARE(result.stdoutText, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        // The file would exist here if the command substitution had been carried out, since this
        // is the child's working folder.
        QVERIFY(!QFile::exists(work + QStringLiteral("/pwned")));
    }

    void runCommandReportsStartOutputAndFailure()
    {
        test::TestProfile profile;
        QStringList log;
        const QStringList args{QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")};
        QCoro::waitFor(testCommands().runCommand(QStringLiteral("sh"), args, QStringLiteral("Failed"),
                                                             QStringLiteral("Starting"), QStringLiteral("Done"), {},
                                                             [&log](const QString &t) { log << t; }));
        QCOMPARE(log.first(), QStringLiteral("Starting"));
        QCOMPARE(log.last(), QStringLiteral("Failed (exit code: 3)"));
        QVERIFY(log.contains(QStringLiteral("out")));
        QVERIFY(log.contains(QStringLiteral("err")));
        // Start message, one line from each stream and the failure message. The two streams are
        // separate pipes, so the order of the middle lines is not fixed and is not checked.
        QCOMPARE(log.size(), 4);

        log.clear();
        const QStringList ok{QStringLiteral("-c"), QStringLiteral("exit 0")};
        QCoro::waitFor(testCommands().runCommand(QStringLiteral("sh"), ok, QStringLiteral("Failed"),
                                                             QStringLiteral("Starting"), QStringLiteral("Done"), {},
                                                             [&log](const QString &t) { log << t; }));
        // Success replaces the failure message with the closing one, and a child that prints
        // nothing adds no line between.
        QCOMPARE(log, QStringList({QStringLiteral("Starting"), QStringLiteral("Done")}));

        // Without a sink nothing is reported, not even a start failure; the call still completes.
        QCoro::waitFor(testCommands().runCommand(QStringLiteral("no-such-tool-zorv"), {},
                                                             QStringLiteral("F"), QStringLiteral("S"),
                                                             QStringLiteral("D")));
    }

    void realtimeRun()
    {
        test::TestProfile profile;
        QStringList events;
        // Becomes null when the process object is destroyed, which is how the test sees below that
        // the runner has let go of it.
        QPointer<QProcess> seen;
        // The partial last line and the split character both arrive whole.
        const QStringList args{QStringLiteral("-c"),
                               QStringLiteral("printf 'one\\ntw'; sleep 0.2; printf 'o\\n'; printf 'e\\n' >&2; "
                                              "printf '\\355\\225'; sleep 0.2; printf '\\234 tail'; exit 5")};
        // The pauses in the script push its output into separate reads: "tw" and "o" make one
        // line, and the octal bytes 355 225 and 234 make one character. The script ends without a
        // newline, so its last line is only complete when the process has ended.
        const CommandResult result = QCoro::waitFor(testCommands().runCommandWithRealtimeOutput(
            QStringLiteral("sh"), args, [&events](const QString &line) { events << line; },
            [&events, &seen](QProcess *p) {
                seen = p;
                events << QStringLiteral("<process>");
            },
            QStringLiteral("Step")));
        // The process is handed over before the first line arrives, so a caller can already stop
        // it while it handles output.
        QCOMPARE(events.first(), QStringLiteral("<process>"));
        QVERIFY(events.contains(QStringLiteral("one")));
        QVERIFY(events.contains(QStringLiteral("two")));
        QVERIFY(events.contains(QStringLiteral("e")));
        QVERIFY(events.contains(QStringLiteral("한 tail")));
        // The exit message comes after the unfinished last line has been flushed, never in front
        // of it.
        QCOMPARE(events.last(), QStringLiteral("❌ Step exited with code 5"));
        QCOMPARE(result.exitCode, 5);
        // The collected text keeps the child's own line ends, so nothing is added after the tail.
        QCOMPARE(result.stdoutText, QStringLiteral("one\ntwo\n한 tail"));
        QCOMPARE(result.stderrText, QStringLiteral("e\n"));
        QVERIFY(!seen);  // the process is gone once the run has answered

        // No label: no message for a non-zero exit.
        events.clear();
        const QStringList fail{QStringLiteral("-c"), QStringLiteral("exit 2")};
        const CommandResult quiet = QCoro::waitFor(testCommands().runCommandWithRealtimeOutput(
            QStringLiteral("sh"), fail, [&events](const QString &line) { events << line; }));
        QCOMPARE(quiet.exitCode, 2);
        QVERIFY(events.isEmpty());
    }

    void toolsRunBelowTheStudio_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("above");  // how much nicer than the studio the child is
        QTest::newRow("collected") << QStringLiteral("output") << 10;
        QTest::newRow("logged") << QStringLiteral("command") << 10;
        QTest::newRow("line by line") << QStringLiteral("realtime") << 10;
        QTest::newRow("handed over running") << QStringLiteral("process") << 10;
        QTest::newRow("started by hand as a tool") << QStringLiteral("by hand") << 10;
        QTest::newRow("a window on the studio's files") << QStringLiteral("windowed") << 0;
        QTest::newRow("a program the user keeps") << QStringLiteral("kept") << 0;
    }

    // A tool that takes every core leaves the studio's window its turn: the child, and what it
    // starts, reads its own niceness.
    void toolsRunBelowTheStudio()
    {
        QFETCH(QString, run);
        QFETCH(int, above);
        test::TestProfile profile;
        // Read at run time because the test program may itself have been started at a raised
        // niceness.
        const int studio = ::getpriority(PRIO_PROCESS, 0);
        // `nice` without a command prints the niceness it runs at; a grandchild of the runner's child.
        const QStringList args{QStringLiteral("-c"), QStringLiteral("nice >&2")};
        QStringList lines;
        const LineSink sink = [&lines](const QString &line) { lines << line.trimmed(); };
        QString printed;
        if (run == QLatin1String("output")) {
            printed = QCoro::waitFor(testCommands().runCommandWithOutput(QStringLiteral("sh"), args)).stderrText;
        } else if (run == QLatin1String("command")) {
            QCoro::waitFor(testCommands().runCommand(QStringLiteral("sh"), args, QStringLiteral("F"), QStringLiteral("S"),
                                                     QStringLiteral("D"), {}, sink));
            // The start message, the number and the closing message; the number is therefore at
            // index 1.
            QCOMPARE(lines.size(), 3);
            printed = lines.at(1);
        } else if (run == QLatin1String("realtime")) {
            printed = QCoro::waitFor(testCommands().runCommandWithRealtimeOutput(QStringLiteral("sh"), args, sink)).stderrText;
        } else if (run == QLatin1String("process")) {
            std::unique_ptr<QProcess> process = testCommands().runCommandAndGetProcess(QStringLiteral("sh"), args, sink);
            QVERIFY(process);
            QVERIFY(process->waitForFinished(zorv::test::scaled(10000)));
            // The end of the process does not mean that its last output has reached the sink, so
            // this wait has to come before the line is read.
            QCoro::waitFor(testCommands().waitForOutput(process.get()));
            printed = lines.value(0);
        } else if (run == QLatin1String("by hand")) {
            QProcess process;
            CommandService::prepareTool(process);
            process.start(QStringLiteral("sh"), args);
            QVERIFY(process.waitForFinished(zorv::test::scaled(10000)));
            printed = QString::fromUtf8(process.readAllStandardError());
        } else {
            const ChildLifetime lifetime =
                run == QLatin1String("kept") ? ChildLifetime::OutlivesStudio : ChildLifetime::EndsWithStudio;
            printed = QCoro::waitFor(testCommands().runWindowedProgram(QStringLiteral("sh"), args, lifetime)).stderrText;
        }
        bool number = false;
        const int niceness = printed.trimmed().toInt(&number);
        // Text that is not a number converts to 0, which would pass as the expected value in the
        // rows with no raise when the studio runs at 0.
        QVERIFY2(number, qPrintable(printed));
        // Linux stops at a niceness of 19: a studio at 0 expects 10 from a tool, while one at 12
        // expects 19 and not 22.
        QCOMPARE(niceness, std::min(19, studio + above));
    }

    // The counts include the batch tool that every case starts. The engine adds its main process
    // and two loaders, which makes 4. The launcher adds its shell, the helper and the sleep in its
    // loop, also 4. The setsid case adds the sleep that replaced the shell and the one in its own
    // session, which makes 3.
    void studioEndsWhatItDrives_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("outlives");
        // Processes running a program, the batch tool's included, once everything has started.
        QTest::addColumn<int>("programs");
        QTest::addRow("a tool handed over running") << QStringLiteral("handed over") << false << 2;
        QTest::addRow("a tool started by hand") << QStringLiteral("by hand") << false << 2;
        QTest::addRow("a window on the studio's files") << QStringLiteral("window") << false << 2;
        QTest::addRow("a folder opened in the file manager") << QStringLiteral("folder") << true << 2;
        QTest::addRow("an engine with two data loaders") << QStringLiteral("engine") << false << 4;
        QTest::addRow("a launcher that starts a helper without exec")
            << QStringLiteral("launcher") << false << 4;
        QTest::addRow("a grandchild that calls setsid") << QStringLiteral("setsid") << false << 3;
        QTest::addRow("a tool started by a thread that has ended") << QStringLiteral("thread") << false << 2;
    }

    // However the studio's process ends (here a kill -9, which no quit routine sees), the work it
    // drives ends with it, down to the last process its tools started, and what the user opened to
    // keep stays.
    void studioEndsWhatItDrives()
    {
        QFETCH(QString, how);
        QFETCH(bool, outlives);
        QFETCH(int, programs);
        test::TestProfile profile;
        writeScript(profile.path(QStringLiteral("waiting-child")), kWaitingChild);
        // Written without writeScript, which would put a shell line in front of the engine's own
        // Python line.
        test::writeFile(profile.path(QStringLiteral("engine")), kEngineWithLoaders);
        QFile::setPermissions(profile.path(QStringLiteral("engine")),
                              QFile::permissions(profile.path(QStringLiteral("engine"))) | QFileDevice::ExeOwner);
        writeScript(profile.path(QStringLiteral("launcher")), kLauncherWithoutExec);
        writeScript(profile.path(QStringLiteral("setsid")), kLauncherWithSetsid);
        // The desktop's opener, standing in for the file manager it would start.
        writeScript(ToolPaths::toolsFolder() + QStringLiteral("/xdg-open"), kWaitingChild);
        const QString toolPid = profile.path(QStringLiteral("tool/pid"));
        const QString childPid = profile.path(QStringLiteral("child/pid"));
        // The waiting child does not create the folder it is given, so both must exist before the
        // studio starts.
        QVERIFY(QDir().mkpath(profile.path(QStringLiteral("tool"))));
        QVERIFY(QDir().mkpath(profile.path(QStringLiteral("child"))));
        const bool startsChild = how != QLatin1String("engine") && how != QLatin1String("launcher")
                                 && how != QLatin1String("setsid");

        // The test runs its own binary again in the other role. Forwarded channels let messages
        // from that process show up in this test's output.
        QProcess studio;
        studio.setProcessChannelMode(QProcess::ForwardedChannels);
        studio.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--stand-in-studio"), profile.root(), how});
        QVERIFY(studio.waitForStarted(zorv::test::scaled(10000)));
        QList<qint64> below;
        // Ends what a failed check leaves running, since the children may sleep for ten minutes.
        // The list is captured by reference because it is filled only later.
        const auto cleanup = qScopeGuard([&below] {
            for (const qint64 pid : below) {
                if (isAlive(pid))
                    ::kill(pid_t(pid), SIGKILL);
            }
        });
        // A pid file appears by a rename once it is complete, so finding it means that the whole
        // number can be read.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(profile.path(QStringLiteral("ready"))) && QFile::exists(toolPid)
                                     && (!startsChild || QFile::exists(childPid)),
                                 10000);
        // Waits for the exact count, because the ready mark can be there before loaders and
        // helpers have been started.
        QTRY_COMPARE_WITH_TIMEOUT(programsBelow(studio.processId()), programs, 10000);
        // Has to be taken before the kill: once the studio is gone its children get another parent
        // and can no longer be found from its process id.
        below = ProcessKiller::descendantsOf(studio.processId());
        const qint64 tool = test::readFile(toolPid).toLongLong();
        // The scripts that write no pid file give 0 here, and the checks on this process are
        // skipped for them.
        const qint64 started = startsChild ? test::readFile(childPid).toLongLong() : 0;
        QVERIFY(below.contains(tool));
        QVERIFY(!startsChild || below.contains(started));
        // Separates a child that ended by itself from one that ended with the studio; without
        // this, an early end would pass as success below.
        for (const qint64 pid : std::as_const(below))
            QVERIFY2(isAlive(pid), qPrintable(QStringLiteral("%1 (%2) ended early").arg(pid).arg(commandOf(pid))));

        ::kill(pid_t(studio.processId()), SIGKILL);
        QVERIFY(studio.waitForFinished(zorv::test::scaled(10000)));
        // Lists by id and name what should be gone and is not. In the case that outlives the
        // studio, only the opened program itself is excused; the batch tool and any guard process
        // must still end.
        const auto survivors = [&below, outlives, started] {
            QStringList left;
            for (const qint64 pid : below) {
                if (isAlive(pid) && !(outlives && pid == started))
                    left << QStringLiteral("%1 (%2)").arg(pid).arg(commandOf(pid));
            }
            return left;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(survivors().isEmpty(),
                                  qPrintable(QStringLiteral("outlived the studio: ") + survivors().join(u", ")), 3000);
        // Whatever the system sends on the studio's end was sent to both children at once, and
        // the tool has acted on it: a child still alive with nothing pending stays.
        if (outlives)
            QVERIFY2(isAlive(started) && !endIsPending(started), "the user's program ended with the studio");
    }

    void crashIsNegative()
    {
        test::TestProfile profile;
        const QStringList args{QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")};
        const CommandResult result =
            QCoro::waitFor(testCommands().runCommandWithOutput(QStringLiteral("sh"), args));
        // The shell sends the signal to itself. A death by signal is reported as the negated
        // signal number, so it cannot be mistaken for an ordinary exit code.
        QCOMPARE(result.exitCode, -SIGSEGV);
        QVERIFY(!result.success());
    }

    void processAndWaitForOutput()
    {
        test::TestProfile profile;
        QStringList lines;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("ZORV_MARK"), QStringLiteral("own environment"));
        // The mark can only be printed if the given environment reaches the child. The second line
        // has no newline, so it arrives only when the rest of the output is flushed at the end.
        std::unique_ptr<QProcess> process = testCommands().runCommandAndGetProcess(
            QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo \"$ZORV_MARK\"; printf last")},
            [&lines](const QString &line) { lines << line; }, {}, env);
        QVERIFY(process);
        QVERIFY(process->waitForFinished(zorv::test::scaled(10000)));
        QCoro::waitFor(testCommands().waitForOutput(process.get()));
        QCOMPARE(lines, QStringList({QStringLiteral("own environment"), QStringLiteral("last")}));

        // A process the runner did not start answers at once.
        QProcess other;
        QCoro::waitFor(testCommands().waitForOutput(&other));

        QString error;
        lines.clear();
        // A failed start returns a null process and gives the reason twice: plain in the error
        // argument and, behind the error prefix, as one line to the sink.
        QVERIFY(!testCommands().runCommandAndGetProcess(
            QStringLiteral("no-such-tool-zorv"), {}, [&lines](const QString &line) { lines << line; }, {}, {},
            &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(lines, QStringList(CommandService::errorPrefix() + error));
    }

    void timeLimitStopsTheTree()
    {
        test::TestProfile profile;
        // The sleep in the background inherits the shell's output pipes. If only the shell were
        // stopped, those pipes would stay open for up to 30 seconds.
        const QStringList args{QStringLiteral("-c"), QStringLiteral("sleep 30 & sleep 30")};
        const CommandResult result = QCoro::waitFor(
            testCommands().runCommandWithOutput(QStringLiteral("sh"), args, {}, {}, 300));
        QCOMPARE(result.exitCode, -1);
        QVERIFY(result.stderrText.contains(QStringLiteral("timed out")));
    }

    void cancelStopsEveryChild_data()
    {
        // The numbers are minimums. In the second row the first inner shell and its sleep are two,
        // while the other inner shell may either start its sleep or be replaced by it, which adds
        // one or two.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("children");
        QTest::addRow("forking shell") << QStringLiteral("sleep 60 & sleep 60 & wait") << 2;
        QTest::addRow("grandchildren") << QStringLiteral("sh -c 'sleep 60 & wait' & sh -c 'sleep 60' & wait") << 3;
        QTest::addRow("child that left the group") << QStringLiteral("setsid sleep 60 & sleep 60 & wait") << 2;
    }

    void cancelStopsEveryChild()
    {
        QFETCH(QString, script);
        QFETCH(int, children);
        test::TestProfile profile;
        QPointer<QProcess> running;
        const QStringList args{QStringLiteral("-c"), script};
        auto task = testCommands().runCommandWithRealtimeOutput(
            QStringLiteral("sh"), args, {}, [&running](QProcess *p) { running = p; });
        // Checked straight after the call, so the process callback must run before the task is
        // first suspended.
        QVERIFY(running);
        const qint64 pid = running->processId();
        QList<qint64> below;
        // Retried until the script has started enough children. The last list is kept, because
        // after the kill there is no tree left from which to find them.
        QTRY_VERIFY_WITH_TIMEOUT((below = ProcessKiller::descendantsOf(pid)).size() >= children, 10000);

        QCoro::waitFor(ProcessKiller::killTree(running.data()));
        // The task is awaited after the kill so that the run finishes and gives its result while
        // the objects it refers to still exist.
        const CommandResult result = QCoro::waitFor(std::move(task));
        QVERIFY(!result.success());
        // Children that lost their parent are reaped by another process, which can take a moment,
        // so each one gets a retry.
        for (const qint64 child : below)
            QTRY_VERIFY2_WITH_TIMEOUT(!isAlive(child), qPrintable(QStringLiteral("pid %1 survived").arg(child)), 5000);
        QVERIFY(!isAlive(pid));
    }

    void killingWhatIsGoneIsQuiet()
    {
        // To kill(), process id 0 means the caller's whole process group, so passing it on would
        // end the test program itself.
        QCoro::waitFor(ProcessKiller::killTreeByPid(0));
        // Far above the highest process id that Linux gives out, so nothing can be running under
        // it.
        QCoro::waitFor(ProcessKiller::killTreeByPid(2147483600));
        QProcess finished;
        finished.start(QStringLiteral("/bin/true"));
        QVERIFY(finished.waitForFinished(zorv::test::scaled(10000)));
        // The object still exists but its process has ended and been reaped, so there is no tree
        // left to stop.
        QCoro::waitFor(ProcessKiller::killTree(&finished));
        QCoro::waitFor(ProcessKiller::killTree(nullptr));
        QVERIFY(isAlive(::getpid()));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Four arguments are the program, the flag, the profile root and the case name. Anything else
    // goes to QtTest, which reads its own options from the same list.
    if (argc == 4 && qstrcmp(argv[1], "--stand-in-studio") == 0)
        return runStandInStudio(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TstCommandService test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_command_service.moc"
