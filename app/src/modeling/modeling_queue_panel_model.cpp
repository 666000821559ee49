#include "modeling/modeling_queue_panel_model.h"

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

void ModelingQueuePanelModel::setRows(QList<QueuePanelRow> rows)
{
    bool sameShape = rows.size() == _rows.size();
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i)
        sameShape = rows[i].kind == _rows[i].kind && rows[i].jobId == _rows[i].jobId;
    if (!sameShape) {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == _rows[i])
            continue;
        _rows[i] = std::move(rows[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

} // namespace zorv
