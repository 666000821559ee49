#pragma once

#include "alignment/colmap_capabilities.h"
#include "system/tool_pipeline.h"

#include <QString>
#include <QStringList>

namespace zorv {

// The shared part of the alignment pipelines: the table runner plus where COLMAP is and how it
// runs. UI thread only. The owner keeps the object alive until its running task has completed.
class CancellableToolRun : public ToolPipeline
{
    Q_OBJECT

public:
    explicit CancellableToolRun(CommandService &commands, QObject *parent = nullptr);

    // "colmap.bat" (on Linux the tools folder resolves it to the launcher "colmap").
    [[nodiscard]] static QString colmapProgram();
    // The tools folder's "colmap" sub-folder, where COLMAP runs; empty when it does not exist (the
    // program then runs in the studio's own folder).
    [[nodiscard]] static QString colmapWorkingFolder();
    // True for the exit codes of a crash: negative (a signal on Linux, a status code read as
    // signed on Windows) or at least 0xC0000000.
    [[nodiscard]] static bool isCrashCode(qint64 code);

    // Asks the COLMAP program "help" (a second or so). Not tracked for cancelling; a failed or
    // silent answer reads as "nothing known" (ColmapCapabilities::answered false).
    QCoro::Task<ColmapCapabilities> askColmapCapabilities();

    // A COLMAP step: the COLMAP program run in its folder.
    [[nodiscard]] static PipelineStep colmapStep(const QString &label, const QStringList &arguments,
                                                 const OutputCheck &check = {});
};

} // namespace zorv
