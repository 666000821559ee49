#pragma once

#include "system/command_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace zorv {

// The shared part of the alignment pipelines: outside tools started one at a time through the
// process runner, the one running process kept for cancelling, and the cancelled flag. A cancel
// stops the running process tree; runs that have not started refuse to start while the flag is set.
// UI thread only. The owner keeps the object alive until its running task has completed.
class CancellableToolRun : public QObject
{
    Q_OBJECT

public:
    explicit CancellableToolRun(CommandService &commands, QObject *parent = nullptr);

    // Sets the cancelled flag, takes the running process and stops it with everything below it.
    virtual QCoro::Task<void> cancel();
    // Clears the cancelled flag and forgets the running process.
    virtual void resetCancelState();
    [[nodiscard]] bool isCancelled() const { return _cancelled; }

    // "colmap.bat" (on Linux the tools folder resolves it to the launcher "colmap").
    [[nodiscard]] static QString colmapProgram();
    // The tools folder's "colmap" sub-folder, where COLMAP runs; empty when it does not exist (the
    // program then runs in the studio's own folder).
    [[nodiscard]] static QString colmapWorkingFolder();
    // True for the exit codes of a crash: negative (a signal on Linux, a status code read as
    // signed on Windows) or at least 0xC0000000.
    [[nodiscard]] static bool isCrashCode(qint64 code);

protected:
    // Starts the program with the runner, keeping it as the running process until it ends.
    QCoro::Task<CommandResult> runTracked(QString program, QStringList arguments, LineSink output,
                                          QString failureLabel, QString workingFolder);

    CommandService &_commands;
    QPointer<QProcess> _running;
    bool _cancelled = false;
};

} // namespace zorv
