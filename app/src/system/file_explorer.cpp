/*
 * Opens the system's file browser on a folder or a file by running one program through the
 * CommandService and waiting for its result. A target that is empty or missing gives false before
 * anything is started.
 */
#include "system/file_explorer.h"

#include "system/command_service.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

QCoro::Task<bool> FileExplorer::openFolder(CommandService &commands, QString folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        co_return false;
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("explorer");
    const QStringList arguments{QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath())};
#else
    const QString program = QStringLiteral("xdg-open");
    // An absolute path starts with "/", so a folder named "-x" cannot be taken for an option.
    const QStringList arguments{QFileInfo(folder).absoluteFilePath()};
#endif
    // The file manager is the user's to keep: it stays open when the studio ends.
    auto running = commands.runWindowedProgram(program, arguments, ChildLifetime::OutlivesStudio);
    const CommandResult result = co_await std::move(running);
    co_return result.success();
}

QCoro::Task<bool> FileExplorer::revealFile(CommandService &commands, QString file)
{
    const QFileInfo info(file);
    // A folder passed here is refused too, as isFile holds for files alone.
    if (file.isEmpty() || !info.isFile())
        co_return false;
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("explorer");
    const QStringList arguments{QStringLiteral("/select,"), QDir::toNativeSeparators(info.absoluteFilePath())};
    auto running = commands.runWindowedProgram(program, arguments, ChildLifetime::OutlivesStudio);
    const CommandResult result = co_await std::move(running);
    // explorer answers 1 even when it showed the file.
    co_return result.exitCode >= 0;
#else
    // Passes the containing folder on, so the result is that of opening the folder.
    co_return co_await openFolder(commands, info.absolutePath());
#endif
}

} // namespace zorv
