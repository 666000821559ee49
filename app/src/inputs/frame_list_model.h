#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <vector>

namespace zorv {

class BlurScoring;
class StripSelection;

// One frame of the visible list as the strip draws it.
struct FrameRow {
    QString path;
    bool excluded = false;
};

// The visible frame list for QML: one row per frame, built lazily by the views. The selection,
// preview and blur flags are read from their owners, so a selection change only signals the rows
// it touched.
class FrameListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageSourceLists")

public:
    enum Role { PathRole = Qt::UserRole + 1, NumberRole, SelectedRole, PreviewedRole, ExcludedRole, BlurryRole,
                UrlRole };

    using QAbstractListModel::QAbstractListModel;

    // Where the selection, preview and blur flags come from (none: every row reads false).
    void setFlagSources(const StripSelection *selection, const BlurScoring *blur);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<FrameRow> rows);
    [[nodiscard]] const std::vector<FrameRow> &rows() const { return _rows; }
    void setPath(int row, const QString &path);
    void setExcluded(const std::vector<bool> &excluded);
    // Signals the selection, preview and blur flags of the given rows (all rows when empty).
    void touch(const QList<int> &rows, const QList<int> &roles);

private:
    QPointer<const StripSelection> _selection;
    QPointer<const BlurScoring> _blur;
    std::vector<FrameRow> _rows;
};

} // namespace zorv
