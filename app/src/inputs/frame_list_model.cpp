/*
 * Presents the visible frames to QML as a flat list, one row per frame. Path and exclusion flag
 * are stored in the rows, while the selected, previewed and blurry flags are asked of their owners
 * whenever a view reads them. Whoever changes one of those outside flags must therefore call
 * touch(), or the views keep showing the old value.
 */
#include "inputs/frame_list_model.h"

#include "inputs/blur_scoring.h"
#include "inputs/strip_selection.h"

#include <QUrl>

namespace zorv {

void FrameListModel::setFlagSources(const StripSelection *selection, const BlurScoring *blur)
{
    // Emits nothing: rows already on screen keep their flags until touch() or a reset.
    _selection = selection;
    _blur = blur;
}

int FrameListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant FrameListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_rows.size()))
        return {};
    const FrameRow &row = _rows[size_t(index.row())];
    switch (role) {
    case PathRole:
        return row.path;
    case UrlRole:
        return QUrl::fromLocalFile(row.path);
    case NumberRole:
        // Numbers shown to the user start at 1.
        return index.row() + 1;
    case SelectedRole:
        return _selection && _selection->isSelected(index.row());
    case PreviewedRole:
        return _selection && _selection->previewIndex() == index.row();
    case ExcludedRole:
        return row.excluded;
    case BlurryRole:
        return _blur && _blur->isBlurryPath(row.path);
    default:
        return {};
    }
}

QHash<int, QByteArray> FrameListModel::roleNames() const
{
    return {{PathRole, "path"},         {UrlRole, "url"},           {NumberRole, "number"},
            {SelectedRole, "selected"}, {PreviewedRole, "previewed"}, {ExcludedRole, "excluded"},
            {BlurryRole, "blurry"}};
}

void FrameListModel::setRows(std::vector<FrameRow> rows)
{
    // The swap must stay between the begin and end calls, so that views drop their old indexes
    // before the rows change.
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

void FrameListModel::setPath(int row, const QString &path)
{
    if (row < 0 || row >= int(_rows.size()))
        return;
    _rows[size_t(row)].path = path;
    // The blur flag is looked up by path, so a new path can change it too.
    emit dataChanged(index(row), index(row), {PathRole, UrlRole, BlurryRole});
}

void FrameListModel::setExcluded(const std::vector<bool> &excluded)
{
    int first = -1;
    int last = -1;
    // Rows beyond the end of `excluded` keep their flag. Changes at rows 2 and 7 produce one
    // signal for 2 to 7; the unchanged rows between are merely read again.
    for (size_t i = 0; i < _rows.size() && i < excluded.size(); ++i) {
        if (_rows[i].excluded == excluded[i])
            continue;
        _rows[i].excluded = excluded[i];
        if (first < 0)
            first = int(i);
        last = int(i);
    }
    if (first >= 0)
        emit dataChanged(index(first), index(last), {ExcludedRole});
}

void FrameListModel::touch(const QList<int> &rows, const QList<int> &roles)
{
    // Without rows, the range below would end at index -1.
    if (_rows.empty())
        return;
    if (rows.isEmpty()) {
        emit dataChanged(index(0), index(int(_rows.size()) - 1), roles);
        return;
    }
    for (int row : rows) {
        if (row >= 0 && row < int(_rows.size()))
            emit dataChanged(index(row), index(row), roles);
    }
}

} // namespace zorv
