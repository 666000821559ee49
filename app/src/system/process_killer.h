#pragma once

#include <QCoroTask>
#include <QList>

class QProcess;

namespace zorv {

// Stops a started process together with every process below it, forcefully and at once (no grace
// period: callers that want a polite end ask for it first). Never fails towards the caller: a
// process that has already ended, or an id that names no process, completes quietly.
//
// Linux: the processes below are found in /proc (parent links) before anything is signalled;
// then the process group that CommandService gave the process is sent SIGKILL, then every
// descendant found (some may have left the group), then the process itself. The studio's own
// process group is never signalled. Windows: the system's "taskkill /T /F /PID <id>", started by
// its absolute path in the system folder, then the process's own kill.
class ProcessKiller
{
public:
    static QCoro::Task<void> killTree(QProcess *process);
    static QCoro::Task<void> killTreeByPid(qint64 pid);

    // The ids of every live process below `pid` (children first, then theirs), from /proc.
    // Empty on platforms without /proc.
    [[nodiscard]] static QList<qint64> descendantsOf(qint64 pid);
};

} // namespace zorv
