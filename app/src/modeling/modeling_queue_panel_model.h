#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>
#include <QString>

namespace zorv {

// One line of the queue panel's body: a section title, the running card's place, a waiting job
// or a finished one. Texts are translated; the running card's live figures are the controller's.
struct QueuePanelRow {
    enum class Kind { Section, Running, Queued, History };

    Kind kind = Kind::Section;
    QString jobId;
    QString title;          // the project's display name
    QString preset;         // the preset chip (running and queued rows)
    QString meta;           // the muted align/masks line; empty: none
    int queueIndex = -1;    // 0-based among the visible queued jobs
    bool isFirst = false;
    bool isLast = false;
    QString status;         // history: "completed", "failed", "cancelled", "interrupted"
    QString statusLine;     // history: label · finish time · duration
    QString failureReason;  // history, never for a completed job
    bool canRetry = false;
    QString sectionText;
    QString sectionAction;  // "clear" for the history's title, else empty
    QString sectionOf;      // section titles: the kind of rows they head ("running", "queued", "history")

    bool operator==(const QueuePanelRow &) const = default;
};

[[nodiscard]] QString queuePanelRowKindName(QueuePanelRow::Kind kind);

// The panel's body as one flat list, so that only the rows in view are ever made: with hundreds
// of waiting jobs the panel stays as quick to open as with three.
class ModelingQueuePanelModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the queue panel's controller")

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        JobIdRole,
        TitleRole,
        PresetRole,
        MetaRole,
        QueueIndexRole,
        IsFirstRole,
        IsLastRole,
        StatusRole,
        StatusLineRole,
        FailureReasonRole,
        CanRetryRole,
        SectionTextRole,
        SectionActionRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Replaces the rows by removals, insertions and moves of single rows, then changes of the rows
    // whose texts differ, never by a reset: the view keeps its delegates, its scroll position and
    // its current row. A move of one job is one row move, whichever way it goes.
    void setRows(QList<QueuePanelRow> rows);
    [[nodiscard]] const QList<QueuePanelRow> &rows() const { return _rows; }

    // What stays the same row from one list to the next: the kind and the job (or the section).
    [[nodiscard]] static QString rowKey(const QueuePanelRow &row);

private:
    QList<QueuePanelRow> _rows;
};

} // namespace zorv
