#include "projects/log_lines_model.h"

#include <algorithm>

namespace zorv {

LogLinesModel::LogLinesModel(int maxLines, QObject *parent)
    : QAbstractListModel(parent)
    , _maxLines(std::max(1, maxLines))
{
}

void LogLinesModel::append(QStringList lines)
{
    if (lines.isEmpty())
        return;
    if (lines.size() > _maxLines)
        lines.remove(0, lines.size() - _maxLines);
    // The old rows that the batch pushes out go first, so the model never holds more than the limit.
    dropFirst(int(std::max<qsizetype>(0, _lines.size() + lines.size() - _maxLines)));
    const int first = int(_lines.size());
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    _lines.append(std::move(lines));
    endInsertRows();
    emit countChanged();
}

void LogLinesModel::clear()
{
    if (_lines.isEmpty())
        return;
    dropFirst(int(_lines.size()));
    emit countChanged();
}

void LogLinesModel::dropFirst(int rows)
{
    if (rows <= 0)
        return;
    beginRemoveRows({}, 0, rows - 1);
    _lines.remove(0, rows);
    endRemoveRows();
}

int LogLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_lines.size());
}

QVariant LogLinesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _lines.size() || role != LineTextRole)
        return {};
    return _lines.at(index.row());
}

QHash<int, QByteArray> LogLinesModel::roleNames() const
{
    return {{LineTextRole, "lineText"}};
}

} // namespace zorv
