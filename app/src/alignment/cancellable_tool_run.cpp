#include "alignment/cancellable_tool_run.h"

#include "system/process_killer.h"
#include "system/tool_paths.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

CancellableToolRun::CancellableToolRun(CommandService &commands, QObject *parent)
    : QObject(parent)
    , _commands(commands)
{
}

QCoro::Task<void> CancellableToolRun::cancel()
{
    _cancelled = true;
    QPointer<QProcess> process = _running;
    _running = nullptr;
    if (process)
        co_await ProcessKiller::killTree(process.data());
}

void CancellableToolRun::resetCancelState()
{
    _cancelled = false;
    _running = nullptr;
}

QString CancellableToolRun::colmapProgram()
{
    return QStringLiteral("colmap.bat");
}

QString CancellableToolRun::colmapWorkingFolder()
{
    const QString folder = ToolPaths::toolsFolder() + QStringLiteral("/colmap");
    return QFileInfo(folder).isDir() ? folder : QString();
}

bool CancellableToolRun::isCrashCode(qint64 code)
{
    return code < 0 || (code & 0xFFFFFFFFLL) >= 0xC0000000LL;
}

QCoro::Task<CommandResult> CancellableToolRun::runTracked(QString program, QStringList arguments, LineSink output,
                                                          QString failureLabel, QString workingFolder)
{
    QPointer<CancellableToolRun> self(this);
    const ProcessSink keep = [self](QProcess *process) {
        if (!self)
            return;
        self->_running = process;
        // A cancel that came while the process was being started found nothing to stop.
        if (self->_cancelled)
            ProcessKiller::killTree(process);
    };
    CommandResult result = co_await _commands.runCommandWithRealtimeOutput(program, arguments, output, keep,
                                                                           failureLabel, workingFolder);
    if (self)
        self->_running = nullptr;
    co_return result;
}

} // namespace zorv
