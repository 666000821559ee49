/*
 * Supplies what the alignment pipelines share for running COLMAP: the program name, its working
 * folder, a ready-made pipeline step and a test for crash exit codes. The capability question goes
 * straight to the command service instead of through a pipeline step, and its output is handed to
 * ColmapCapabilities::parse().
 */
#include "alignment/cancellable_tool_run.h"

#include "system/tool_paths.h"

#include <QFileInfo>

namespace zorv {

CancellableToolRun::CancellableToolRun(CommandService &commands, QObject *parent)
    : ToolPipeline(commands, parent)
{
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
    // The mask compares the low 32 bits as an unsigned value: 0xC0000005, read as 3221225477,
    // counts as a crash, and so does -11, while an ordinary failure such as 1 does not.
    return code < 0 || (code & 0xFFFFFFFFLL) >= 0xC0000000LL;
}

QCoro::Task<ColmapCapabilities> CancellableToolRun::askColmapCapabilities()
{
    const QStringList arguments{QStringLiteral("help")};
    const QString program = colmapProgram();
    const QString folder = colmapWorkingFolder();
    const LineSink noLog;
    const CommandResult answer = co_await _commands.runCommandWithOutput(program, arguments, folder, noLog,
                                                                         /*timeoutMs=*/60000);
    if (!answer.success())
        co_return ColmapCapabilities{};
    co_return ColmapCapabilities::parse(answer.stdoutText);
}

PipelineStep CancellableToolRun::colmapStep(const QString &label, const QStringList &arguments,
                                            const OutputCheck &check)
{
    PipelineStep step;
    step.label = label;
    step.program = colmapProgram();
    step.arguments = arguments;
    step.check = check;
    step.workingFolder = colmapWorkingFolder();
    return step;
}

} // namespace zorv
