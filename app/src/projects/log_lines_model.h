#pragma once

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QStringList>

#include <optional>
#include <utility>

namespace zorv {

// The shown lines of a job log, one row each, for a list view that lays out only the rows in view.
// Lines come in batches: a batch inserts its rows at the end and removes the oldest beyond the
// limit, so a view keeps the rows it has laid out; the model never resets.
//
// The user's selection lives here too, from an anchor (where a drag began) to a cursor, each a row
// and a column in it (a UTF-16 offset into the line's text): the rows a view has not laid out keep their part of it, and the
// selection stays on its text while old lines drop out at the top.
class LogLinesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a LogController")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        LineTextRole = Qt::UserRole + 1,  // the line without its line break
        // The selected part of this line, [from, to) in UTF-16 offsets; -1 and -1 when none of it is
        // selected.
        // A line inside the selection runs from 0 to its length.
        SelectedFromRole,
        SelectedToRole,
    };
    Q_ENUM(Role)

    explicit LogLinesModel(int maxLines, QObject *parent = nullptr);

    [[nodiscard]] int count() const { return int(_lines.size()); }
    [[nodiscard]] const QStringList &lines() const { return _lines; }

    // Adds `lines` at the end, then drops the oldest lines beyond the limit; of a batch longer than
    // the limit only its last lines are added.
    void append(QStringList lines);
    void clear();

    // Selects from the anchor to the cursor (either may come first); rows and columns out of range
    // are brought to the nearest line and character. Columns are UTF-16 offsets; one inside a
    // character (a surrogate pair, a combining sequence) moves to that character's edge, so the
    // selection holds whole characters.
    Q_INVOKABLE void select(int anchorRow, int anchorColumn, int cursorRow, int cursorColumn);
    Q_INVOKABLE void clearSelection();
    // The selected text, the lines joined by "\n"; empty when nothing is selected.
    [[nodiscard]] Q_INVOKABLE QString selectedText() const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    // A place in the log by the line's number since the model was made, so it stays on its line
    // when older lines drop out.
    struct Place {
        qint64 line = 0;
        int column = 0;
        auto operator<=>(const Place &) const = default;
    };

    void dropFirst(int rows);
    [[nodiscard]] Place placeAt(int row, int column) const;
    [[nodiscard]] std::pair<Place, Place> selection() const;
    // Tells the view that the selection of the rows from `first` to `last` (line numbers) changed.
    void selectionChanged(qint64 first, qint64 last);

    int _maxLines;
    QStringList _lines;
    qint64 _dropped = 0;  // lines dropped from the front so far: the number of row 0
    std::optional<std::pair<Place, Place>> _selection;  // anchor, cursor
};

} // namespace zorv
