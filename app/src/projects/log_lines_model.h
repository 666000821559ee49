#pragma once

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QStringList>

namespace zorv {

// The shown lines of a job log, one row each, for a list view that lays out only the rows in view.
// Lines come in batches: a batch inserts its rows at the end and removes the oldest beyond the
// limit, so a view keeps the rows it has laid out; the model never resets.
class LogLinesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a LogController")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        LineTextRole = Qt::UserRole + 1,  // the line without its line break
    };
    Q_ENUM(Role)

    explicit LogLinesModel(int maxLines, QObject *parent = nullptr);

    [[nodiscard]] int count() const { return int(_lines.size()); }
    [[nodiscard]] const QStringList &lines() const { return _lines; }

    // Adds `lines` at the end, then drops the oldest lines beyond the limit; of a batch longer than
    // the limit only its last lines are added.
    void append(QStringList lines);
    void clear();

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    void dropFirst(int rows);

    int _maxLines;
    QStringList _lines;
};

} // namespace zorv
