#pragma once

#include "core/json.h"

#include <QString>
#include <QVector>

namespace zorv {

// One node of a project's file tree. `children` holds the visible entries of a folder in display
// order (folders first, then files, each by path in code-unit order); empty for files.
struct DirectoryItem {
    QString name;
    QString path;
    bool isDirectory = false;
    QVector<DirectoryItem> children;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] QString toString() const;
    // Nodes below this one, this one excluded.
    [[nodiscard]] qsizetype descendantCount() const;

    bool operator==(const DirectoryItem &) const = default;
};

// Last component of a path, splitting at "/" and "\" alike.
[[nodiscard]] QString lastPathComponent(const QString &path);

} // namespace zorv
