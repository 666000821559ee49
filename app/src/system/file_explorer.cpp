#include "system/file_explorer.h"

#include "system/command_service.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

QCoro::Task<bool> FileExplorer::openFolder(QString folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        co_return false;
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("explorer");
    const QStringList arguments{QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath())};
#else
    const QString program = QStringLiteral("xdg-open");
    const QStringList arguments{QFileInfo(folder).absoluteFilePath()};
#endif
    const CommandResult result = co_await CommandService::instance().runCommandWithOutput(program, arguments);
    co_return result.success();
}

} // namespace zorv
