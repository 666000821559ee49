/*
 * Turns file-tree nodes into JSON and readable text, counts what lies below them, and cuts names
 * out of paths; the JSON and the count recurse through the children.
 */
#include "projects/directory_item.h"

namespace zorv {

QString lastPathComponent(const QString &path)
{
    // Without a separator both searches give -1, so the whole path comes back; a trailing
    // separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

Json DirectoryItem::toJson() const
{
    Json list = Json::array();
    for (const DirectoryItem &child : children)
        list.push_back(child.toJson());
    return Json{{"name", toStd(name)}, {"path", toStd(path)}, {"isDirectory", isDirectory}, {"children", list}};
}

QString DirectoryItem::toString() const
{
    return QStringLiteral("DirectoryItem(name: %1, path: %2, isDirectory: %3, children: %4)")
        .arg(name, path, isDirectory ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(children.size());
}

qsizetype DirectoryItem::descendantCount() const
{
    qsizetype count = children.size();
    for (const DirectoryItem &child : children)
        count += child.descendantCount();
    return count;
}

} // namespace zorv
