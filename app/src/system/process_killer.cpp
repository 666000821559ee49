/*
 * Kills a process and its descendants. killTree takes a QProcess, hands its id to killTreeByPid
 * and then kills the process object itself if it still counts as running. On Unix the work is done
 * with signals, on Windows by the system's taskkill. On Linux, descendantsOf supplies the tree
 * from a single pass over /proc.
 */
#include "system/process_killer.h"

#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QProcess>

#ifdef Q_OS_WIN
#include <QCoroProcess>
#endif
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace zorv {

namespace {

#ifdef Q_OS_LINUX
// The parent id from /proc/<pid>/stat; -1 when unreadable. The command name in field 2 may hold
// blanks and parentheses, so the fields are read after its last ')'.
qint64 parentOf(const QString &pidText)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pidText));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Skips the parenthesis and the blank after it, leaving the state first and the parent second:
    // "12 (a) b) S 7 12" becomes "S 7 12", so the parent is 7.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return -1;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? parent : -1;
}
#endif

#ifdef Q_OS_UNIX
void killGroupAndTree(qint64 pid)
{
    if (pid <= 0)
        return;
    // Collected first, because children of a dead process are given another parent and could no
    // longer be found from here.
    const QList<qint64> below = ProcessKiller::descendantsOf(pid);
    const pid_t group = ::getpgid(static_cast<pid_t>(pid));
    // The group is signalled only when the process leads it, as any other group may hold unrelated
    // processes. A failed getpgid gives -1 and is skipped by the first test.
    if (group > 0 && group == static_cast<pid_t>(pid) && group != ::getpgid(0))
        ::kill(-group, SIGKILL);
    for (const qint64 child : below)
        ::kill(static_cast<pid_t>(child), SIGKILL);
    if (static_cast<pid_t>(pid) != ::getpid())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}
#endif

} // namespace

QList<qint64> ProcessKiller::descendantsOf(qint64 pid)
{
    QList<qint64> result;
#ifdef Q_OS_LINUX
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 id = entry.toLongLong(&ok);
        if (!ok)
            continue;
        // Leaves out entries that could not be read (-1) and those whose parent is 0.
        const qint64 parent = parentOf(entry);
        if (parent > 0)
            children[parent].append(id);
    }
    QList<qint64> queue{pid};
    while (!queue.isEmpty()) {
        const qint64 current = queue.takeFirst();
        for (const qint64 child : children.value(current)) {
            // Each id is taken once, so the walk ends even if the parent links read at different
            // moments form a loop.
            if (!result.contains(child) && child != pid) {
                result.append(child);
                queue.append(child);
            }
        }
    }
#else
    Q_UNUSED(pid);
#endif
    return result;
}

QCoro::Task<void> ProcessKiller::killTreeByPid(qint64 pid)
{
    if (pid <= 0)
        co_return;
#ifdef Q_OS_WIN
    const QString systemRoot = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
    const QString taskkill = QDir(systemRoot).filePath(QStringLiteral("System32/taskkill.exe"));
    QProcess killer;
    killer.start(QDir::toNativeSeparators(taskkill),
                 {QStringLiteral("/T"), QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)});
    // Waits at most 30 seconds, and not at all when taskkill did not start.
    if (killer.waitForStarted())
        co_await qCoro(killer).waitForFinished(30000);
#else
    killGroupAndTree(pid);
#endif
    co_return;
}

QCoro::Task<void> ProcessKiller::killTree(QProcess *process)
{
    if (!process)
        co_return;
    // The QProcess may be deleted during the wait below. The id is read now because it is 0 once
    // the process has ended.
    QPointer<QProcess> guard(process);
    const qint64 pid = process->processId();
    if (pid > 0 && process->state() != QProcess::NotRunning)
        co_await killTreeByPid(pid);
    if (guard && guard->state() != QProcess::NotRunning)
        guard->kill();
    qCDebug(lcProcess) << "stopped process tree of" << pid;
}

} // namespace zorv
