/*
 * Holds the newest log lines for a list view together with a text selection. Selection ends are
 * stored as absolute line numbers, _dropped plus the row, so they stay on their text when old rows
 * fall off the top. append() and clear() both remove rows through dropFirst(), which keeps that
 * count. selection() turns the stored anchor and cursor into an ordered range, on which the copied
 * text and the per-row columns in data() rest.
 */
#include "projects/log_lines_model.h"

#include "projects/log_text_layout.h"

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
    // Only the tail of an oversized batch can survive: with a limit of 1000, a batch of 1200 loses
    // its first 200.
    if (lines.size() > _maxLines)
        lines.remove(0, lines.size() - _maxLines);
    // The old rows that the batch pushes out go first, so the model never holds more than the limit.
    dropFirst(int(std::max<qsizetype>(0, _lines.size() + lines.size() - _maxLines)));
    // With 990 rows, 30 new lines and a limit of 1000, 20 rows were dropped, so rows 970 to 999
    // are inserted.
    const int first = int(_lines.size());
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    _lines.append(std::move(lines));
    endInsertRows();
    emit countChanged();
}

void LogLinesModel::clear()
{
    _selection.reset();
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
    // Not set back even by clear(), so a line number is not used twice.
    _dropped += rows;
    endRemoveRows();
    if (_selection && selection().second.line < _dropped)
        _selection.reset();  // every selected line is gone
    else if (_selection && selection().first.line < _dropped)
        selectionChanged(_dropped, _dropped);  // its first line now starts the selection
}

LogLinesModel::Place LogLinesModel::placeAt(int row, int column) const
{
    if (_lines.isEmpty())
        return {};
    const int last = int(_lines.size()) - 1;
    // Places outside the rows snap to the text's ends, so a drag past the last line selects
    // through its end.
    if (row > last)
        return {_dropped + last, int(_lines.at(last).size())};
    if (row < 0)
        return {_dropped, 0};
    return {_dropped + row, std::clamp(column, 0, int(_lines.at(row).size()))};
}

std::pair<LogLinesModel::Place, LogLinesModel::Place> LogLinesModel::selection() const
{
    // Works on a copy, so the stored pair keeps the drag's direction; a selection must be set.
    auto [from, to] = *_selection;
    if (to < from)
        std::swap(from, to);
    if (from.line < _dropped)
        from = {_dropped, 0};
    return {from, to};
}

void LogLinesModel::select(int anchorRow, int anchorColumn, int cursorRow, int cursorColumn)
{
    if (_lines.isEmpty())
        return;
    const std::optional<std::pair<Place, Place>> before = _selection;
    Place anchor = placeAt(anchorRow, anchorColumn);
    Place cursor = placeAt(cursorRow, cursorColumn);
    // Whole characters only: an end inside one takes in all of it, and a click inside one stays a
    // click before it.
    const auto snap = [this](Place &place, CharacterEdge side) {
        place.column = characterEdge(_lines.at(place.line - _dropped), place.column, side);
    };
    // References, not copies: snapping the earlier and the later end changes anchor and cursor
    // themselves. Order and click are settled before snapping, as snapping can move the columns.
    Place &start = cursor < anchor ? cursor : anchor;
    Place &end = cursor < anchor ? anchor : cursor;
    const bool click = start == end;
    snap(start, CharacterEdge::Before);
    snap(end, click ? CharacterEdge::Before : CharacterEdge::After);
    _selection = std::pair{anchor, cursor};
    if (before == _selection)
        return;
    // The rows whose part changed lie between the lowest and the highest of the four ends.
    const auto [from, to] = selection();
    qint64 first = from.line;
    qint64 last = to.line;
    if (before) {
        first = std::min({first, before->first.line, before->second.line});
        last = std::max({last, before->first.line, before->second.line});
    }
    selectionChanged(first, last);
}

void LogLinesModel::clearSelection()
{
    if (!_selection)
        return;
    // Read before the reset, because selection() needs the stored pair and the range tells which
    // rows to refresh.
    const auto [from, to] = selection();
    _selection.reset();
    selectionChanged(from.line, to.line);
}

QString LogLinesModel::selectedText() const
{
    if (!_selection)
        return {};
    const auto [from, to] = selection();
    QString text;
    for (qint64 line = from.line; line <= to.line; ++line) {
        const QString &shown = _lines.at(line - _dropped);
        // From column 1 of "abc" to column 2 of "ghi" with "def" between gives "bc", "def" and
        // "gh", joined by line breaks.
        const int start = line == from.line ? from.column : 0;
        const int end = line == to.line ? to.column : int(shown.size());
        if (line > from.line)
            text += QLatin1Char('\n');
        text += QStringView(shown).mid(start, end - start);
    }
    return text;
}

void LogLinesModel::selectionChanged(qint64 first, qint64 last)
{
    // An old selection's ends may lie on lines already dropped, so the range is cut to the present
    // rows.
    const int top = int(std::max<qint64>(first - _dropped, 0));
    const int bottom = int(std::min<qint64>(last - _dropped, _lines.size() - 1));
    if (top <= bottom)
        emit dataChanged(index(top), index(bottom), {SelectedFromRole, SelectedToRole});
}

int LogLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_lines.size());
}

QVariant LogLinesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _lines.size())
        return {};
    const QString &line = _lines.at(index.row());
    if (role == LineTextRole)
        return line;
    if (role != SelectedFromRole && role != SelectedToRole)
        return {};
    const qint64 number = _dropped + index.row();
    // -1 means nothing is selected in the row; an empty line inside a selection gives 0 for both
    // roles instead.
    if (!_selection)
        return -1;
    const auto [from, to] = selection();
    if (number < from.line || number > to.line)
        return -1;
    if (role == SelectedFromRole)
        return number == from.line ? from.column : 0;
    return number == to.line ? to.column : int(line.size());
}

QHash<int, QByteArray> LogLinesModel::roleNames() const
{
    return {{LineTextRole, "lineText"}, {SelectedFromRole, "selectedFrom"}, {SelectedToRole, "selectedTo"}};
}

} // namespace zorv
