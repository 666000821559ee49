/*
 * Maps a moving window of text lines onto a fixed ring of rows and tells the view which rows to
 * read again. setFirstLine() reports just the rows whose line changed when the old and new windows
 * overlap; a new text or controller reports them all, and a new slot count resets the model.
 * data() caches nothing: it finds the row's line through lineAt() and asks the controller for the
 * rest.
 */
#include "projects/text_line_slots_model.h"

#include "projects/text_file_controller.h"

#include <algorithm>
#include <cstdlib>

namespace zorv {

TextLineSlotsModel::TextLineSlotsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TextLineSlotsModel::setController(TextFileController *controller)
{
    if (_controller == controller)
        return;
    // Otherwise a former controller that is still alive would go on refreshing these rows.
    disconnect(_textChanged);
    _controller = controller;
    if (controller)
        _textChanged = connect(controller, &TextFileController::selectionChanged, this, &TextLineSlotsModel::allRowsChanged);
    allRowsChanged();
    emit controllerChanged();
}

void TextLineSlotsModel::setFirstLine(int line)
{
    line = std::max(0, line);
    if (_firstLine == line)
        return;
    const int before = _firstLine;
    // Stored before any dataChanged goes out, because data() derives each row's line from it.
    _firstLine = line;
    emit firstLineChanged();
    if (_slotCount == 0)
        return;
    // A jump this long leaves no line in common with the old window.
    if (std::abs(line - before) >= _slotCount) {
        allRowsChanged();
        return;
    }
    // Only the lines that came into view move to another row: those of [line, line + slots) that
    // were not in [before, before + slots).
    const int from = line > before ? before + _slotCount : line;
    const int to = line > before ? line + _slotCount : before;  // exclusive
    for (int entering = from; entering < to; ++entering) {
        const QModelIndex row = index(entering % _slotCount);
        emit dataChanged(row, row);
    }
}

void TextLineSlotsModel::setSlotCount(int count)
{
    count = std::max(0, count);
    if (_slotCount == count)
        return;
    // The row of a line is its remainder by the count, so a new count reshuffles the rows rather
    // than adding or removing some at the end.
    beginResetModel();
    _slotCount = count;
    endResetModel();
    emit slotCountChanged();
}

int TextLineSlotsModel::lineAt(int slot) const
{
    if (_slotCount == 0)
        return _firstLine;
    return _firstLine + ((slot - _firstLine) % _slotCount + _slotCount) % _slotCount;
}

int TextLineSlotsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _slotCount;
}

QVariant TextLineSlotsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int line = lineAt(index.row());
    const bool shown = _controller && line < _controller->lineCount();
    const bool numbered = _controller && !_controller->selectedFile().isEmpty() && line < _controller->lastLineNumber();
    switch (role) {
    case LineRole:
        return line;
    case LineTextRole:
        return shown ? _controller->lineText(line) : QString();
    case LineStartRole:
        return _controller ? _controller->lineStart(line) : 0;
    case ShownRole:
        return shown;
    case NumberShownRole:
        return numbered;
    case NumberTextRole:
        return QString::number(line + 1);
    case NumberNameRole:
        return numbered ? QStringLiteral("lineNumber%1").arg(line + 1) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> TextLineSlotsModel::roleNames() const
{
    return {
        {LineRole, "line"},
        {LineTextRole, "lineText"},
        {LineStartRole, "lineStart"},
        {ShownRole, "shown"},
        {NumberShownRole, "numberShown"},
        {NumberTextRole, "numberText"},
        {NumberNameRole, "numberName"},
    };
}

void TextLineSlotsModel::allRowsChanged()
{
    // Without rows there is no valid index to report.
    if (_slotCount > 0)
        emit dataChanged(index(0), index(_slotCount - 1));
}

} // namespace zorv
