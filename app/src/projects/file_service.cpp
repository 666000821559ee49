/*
 * Walks a project folder depth first and returns it as a tree of nodes. The asynchronous entry
 * hands the blocking walk to a background worker and awaits its result, while the direct one runs
 * it on the calling thread.
 */
#include "projects/file_service.h"

#include "core/background_work.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zorv {

namespace {

void fill(DirectoryItem &node)
{
    QDir dir(node.path);
    if (!dir.exists())
        return;
    QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::NoSort);
    // isDir() follows links, so the isSymLink() test is what places a linked folder among the
    // files.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const bool aDir = a.isDir() && !a.isSymLink();
        const bool bDir = b.isDir() && !b.isSymLink();
        if (aDir != bDir)
            return aDir;
        return a.filePath() < b.filePath();
    });
    for (const QFileInfo &entry : entries) {
        const QString name = lastPathComponent(entry.filePath());
        if (name.startsWith(QLatin1Char('.')))
            continue;
        DirectoryItem child{name, entry.filePath(), entry.isDir() && !entry.isSymLink(), {}};
        if (child.isDirectory)
            fill(child);
        node.children.append(std::move(child));
    }
}

} // namespace

DirectoryItem FileService::buildDirectoryTreeNow(const QString &folder)
{
    // The root counts as a folder unchecked; if it does not exist, fill() returns early and it
    // stays without children.
    DirectoryItem root{lastPathComponent(folder), folder, true, {}};
    fill(root);
    return root;
}

QCoro::Task<DirectoryItem> FileService::buildDirectoryTree(QString folder)
{
    QFuture<DirectoryItem> building = runInBackground(&FileService::buildDirectoryTreeNow, folder);
    co_return co_await building;
}

} // namespace zorv
