#include "modeling/modeling_queue_panel_model.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace zorv {

QString queuePanelRowKindName(QueuePanelRow::Kind kind)
{
    switch (kind) {
    case QueuePanelRow::Kind::Section: return QStringLiteral("section");
    case QueuePanelRow::Kind::Running: return QStringLiteral("running");
    case QueuePanelRow::Kind::Queued: return QStringLiteral("queued");
    case QueuePanelRow::Kind::History: return QStringLiteral("history");
    }
    return QStringLiteral("section");
}

int ModelingQueuePanelModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ModelingQueuePanelModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size())
        return {};
    const QueuePanelRow &row = _rows.at(index.row());
    switch (role) {
    case KindRole: return queuePanelRowKindName(row.kind);
    case JobIdRole: return row.jobId;
    case TitleRole: return row.title;
    case PresetRole: return row.preset;
    case MetaRole: return row.meta;
    case QueueIndexRole: return row.queueIndex;
    case IsFirstRole: return row.isFirst;
    case IsLastRole: return row.isLast;
    case StatusRole: return row.status;
    case StatusLineRole: return row.statusLine;
    case FailureReasonRole: return row.failureReason;
    case CanRetryRole: return row.canRetry;
    case SectionTextRole: return row.sectionText;
    case SectionActionRole: return row.sectionAction;
    default: return {};
    }
}

QHash<int, QByteArray> ModelingQueuePanelModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {JobIdRole, "jobId"},
        {TitleRole, "title"},
        {PresetRole, "preset"},
        {MetaRole, "meta"},
        {QueueIndexRole, "queueIndex"},
        {IsFirstRole, "isFirst"},
        {IsLastRole, "isLast"},
        {StatusRole, "status"},
        {StatusLineRole, "statusLine"},
        {FailureReasonRole, "failureReason"},
        {CanRetryRole, "canRetry"},
        {SectionTextRole, "sectionText"},
        {SectionActionRole, "sectionAction"},
    };
}

QString ModelingQueuePanelModel::rowKey(const QueuePanelRow &row)
{
    return queuePanelRowKindName(row.kind) + QLatin1Char(':')
           + (row.kind == QueuePanelRow::Kind::Section ? row.sectionOf : row.jobId);
}

namespace {

// Positions (into `sequence`) of one longest strictly increasing run of its values.
QList<qsizetype> longestIncreasing(const QList<qsizetype> &sequence)
{
    QList<qsizetype> tails;                      // tails[k]: position ending the best run of length k+1
    QList<qsizetype> before(sequence.size(), -1);
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                         [&sequence](qsizetype pos, qsizetype value) { return sequence[pos] < value; });
        const qsizetype length = at - tails.begin();
        if (length > 0)
            before[i] = tails[length - 1];
        if (at == tails.end())
            tails.append(i);
        else
            *at = i;
    }
    QList<qsizetype> run;
    for (qsizetype i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = before[i])
        run.prepend(i);
    return run;
}

} // namespace

void ModelingQueuePanelModel::setRows(QList<QueuePanelRow> rows)
{
    // The panel's first rows, all new: taken whole rather than matched and inserted one by one.
    if (_rows.isEmpty()) {
        if (rows.isEmpty())
            return;
        beginInsertRows({}, 0, int(rows.size()) - 1);
        _rows = std::move(rows);
        endInsertRows();
        return;
    }
    QStringList target;
    target.reserve(rows.size());
    for (const QueuePanelRow &row : std::as_const(rows))
        target.append(rowKey(row));
    const QSet<QString> wanted(target.cbegin(), target.cend());

    // 1. Rows that go away, last first, a run of neighbours at a time.
    for (qsizetype last = _rows.size() - 1; last >= 0;) {
        if (wanted.contains(rowKey(_rows[last]))) {
            --last;
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !wanted.contains(rowKey(_rows[first - 1])))
            --first;
        beginRemoveRows({}, int(first), int(last));
        _rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // 2. The rows that stay where they are relative to each other: the longest run of kept rows
    //    whose old order matches the new one. Every other kept row moves once (or twice at most
    //    when it stands in the way of a staying row).
    QHash<QString, qsizetype> oldPosition;
    for (qsizetype i = 0; i < _rows.size(); ++i)
        oldPosition.insert(rowKey(_rows[i]), i);
    QList<qsizetype> keptOrder;  // old positions of kept rows, in their new order
    QStringList keptKeys;
    for (const QString &key : std::as_const(target)) {
        const auto it = oldPosition.constFind(key);
        if (it != oldPosition.cend()) {
            keptOrder.append(*it);
            keptKeys.append(key);
        }
    }
    QSet<QString> staying;
    for (qsizetype pos : longestIncreasing(keptOrder))
        staying.insert(keptKeys[pos]);

    QStringList current;
    current.reserve(_rows.size());
    for (const QueuePanelRow &row : std::as_const(_rows))
        current.append(rowKey(row));
    QSet<QString> relocated;
    const auto moveRow = [this, &current](qsizetype from, qsizetype to) {  // `to`: its index afterwards
        beginMoveRows({}, int(from), int(from), {}, int(to > from ? to + 1 : to));
        _rows.move(from, to);
        current.move(from, to);
        endMoveRows();
    };

    // 3. Walk the new order: row i is made right before going on to i + 1.
    for (qsizetype i = 0; i < target.size();) {
        if (i < current.size() && current[i] == target[i]) {
            ++i;
            continue;
        }
        const qsizetype from = current.indexOf(target[i], i);
        if (from < 0) {
            beginInsertRows({}, int(i), int(i));
            _rows.insert(i, rows[i]);
            current.insert(i, target[i]);
            endInsertRows();
            ++i;
            continue;
        }
        if (staying.contains(target[i]) && !staying.contains(current[i]) && !relocated.contains(current[i])) {
            // A moving row stands where a staying one belongs: take it straight past the nearest
            // staying row that precedes it in the new order. Staying rows never move, so it is in
            // no one's way again and the rows between fall into place in front of it.
            const QString blocker = current[i];
            relocated.insert(blocker);
            const qsizetype newPos = target.indexOf(blocker, i);
            qsizetype after = -1;
            for (qsizetype p = newPos - 1; p >= i && after < 0; --p)
                if (staying.contains(target[p]))
                    after = current.indexOf(target[p], i);
            if (after > i) {
                moveRow(i, after);
                continue;
            }
        }
        moveRow(from, i);
        ++i;
    }

    // 4. Texts of the rows that stayed.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == _rows[i])
            continue;
        _rows[i] = std::move(rows[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

} // namespace zorv
