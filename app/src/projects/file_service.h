#pragma once

#include "projects/directory_item.h"

#include <QCoro/QCoroTask>

namespace zorv {

// Builds the file tree of a project folder. Stateless; safe from any thread.
class FileService
{
public:
    // The tree of `folder` to any depth, built on a worker thread. Never fails: an unreadable or
    // vanishing folder only ends its node's children where the listing stopped. Entries whose name
    // begins with "." are left out and hidden folders are not walked; linked folders are shown as
    // leaves and never walked, so a link cannot lead the walk out of the project or into a loop.
    static QCoro::Task<DirectoryItem> buildDirectoryTree(QString folder);
    [[nodiscard]] static DirectoryItem buildDirectoryTreeNow(const QString &folder);
};

} // namespace zorv
