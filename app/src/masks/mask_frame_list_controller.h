#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zorv {

class JobState;
class MaskEditorHost;
class MaskFrameHost;

// One row of the editor's frame list. The tooltip texts are made by the editor, in the language
// of the moment the row was built.
struct MaskFrameRow {
    QString name;  // the file name without its folder
    bool check = false;
    bool current = false;
    std::optional<double> coverage;  // 0..1; none: no bar
    QString coverageTip;
    int marked = 0;  // objects with a prompt on the frame
    QString markTip;

    bool operator==(const MaskFrameRow &) const = default;
};

// The frame list of the current sequence. The list is set whole, but a list of the same sequence
// and length changes the rows in place: the view keeps its scroll position, which a reset (a new
// sequence) puts back at the top.
class MaskFrameListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")

public:
    enum Role {
        NumberRole = Qt::UserRole + 1,  // counted from 1
        NameRole,
        CheckRole,
        CurrentRole,
        HasCoverageRole,
        CoverageFillRole,  // coverage / 0.3, clamped to 0.04..1
        CoverageTipRole,
        MarkedRole,
        MarkTipRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setRows(const QString &sequence, QList<MaskFrameRow> rows);
    [[nodiscard]] const QList<MaskFrameRow> &rows() const { return _rows; }

private:
    std::optional<QString> _sequence;  // none before the first list
    QList<MaskFrameRow> _rows;
};

// The mask editor's left column: the sequences, the frames of the current one with their
// coverage and marks, the frames to check after a generation, and the moves between them (a move
// ends the draft and loads the frame). Nothing moves while a mask generation runs. UI thread only.
class MaskFrameListController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")

    Q_PROPERTY(int seqIndex READ seqIndex NOTIFY listChanged FINAL)
    Q_PROPERTY(int frameIndex READ frameIndex NOTIFY listChanged FINAL)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY listChanged FINAL)
    Q_PROPERTY(QString framePath READ framePath NOTIFY listChanged FINAL)
    Q_PROPERTY(QVariantList sequenceItems READ sequenceItems NOTIFY listChanged FINAL)
    Q_PROPERTY(zorv::MaskFrameListModel *frameRows READ frameRows CONSTANT FINAL)
    Q_PROPERTY(int markedFrames READ markedFrames NOTIFY listChanged FINAL)
    Q_PROPERTY(QVariantList checkFrames READ checkFrames NOTIFY reviewChanged FINAL)

public:
    static constexpr int kFrameRowHeight = 44;

    // `editor` gives the session, `frame` ends the draft and loads the frame after a move,
    // `generation` is the editor's mask generation; all must outlive the controller.
    MaskFrameListController(MaskEditorHost *editor, MaskFrameHost *frame, const JobState *generation,
                            QObject *parent = nullptr);
    ~MaskFrameListController() override;

    [[nodiscard]] int seqIndex() const;
    [[nodiscard]] int frameIndex() const;
    [[nodiscard]] int frameCount() const;
    [[nodiscard]] QString framePath() const;
    [[nodiscard]] QVariantList sequenceItems() const;
    [[nodiscard]] MaskFrameListModel *frameRows() const { return _frameRows; }
    [[nodiscard]] int markedFrames() const;
    [[nodiscard]] QVariantList checkFrames() const;
    [[nodiscard]] const QList<std::optional<double>> &coverage() const { return _coverage; }
    [[nodiscard]] const QSet<int> &framesToCheck() const { return _framesToCheck; }

    // Coverage and frames to check of the current sequence, from the last generation's records.
    void refreshReview();
    // The session changed: the rows and the counts are told.
    void onSessionChanged();

    Q_INVOKABLE void goToFrame(int index);
    Q_INVOKABLE void goToSequence(int index);
    // -1 backwards, +1 forwards; no wrap-around.
    Q_INVOKABLE void goToCheckFrame(int direction);
    QCoro::Task<void> moveToFrame(int index);
    QCoro::Task<void> moveToSequence(int index);

    // The frame list's scroll offset that shows row `index`: `current` when it is wholly visible,
    // else the offset that centres it, clamped to 0..maxOffset.
    [[nodiscard]] static double scrollFor(int index, double current, double visibleHeight, double maxOffset);
    [[nodiscard]] Q_INVOKABLE double frameListOffset(int index, double current, double visibleHeight, double maxOffset) const
    {
        return scrollFor(index, current, visibleHeight, maxOffset);
    }

signals:
    void listChanged();
    void reviewChanged();
    // The frame list shows row `index` (scrolling only while it is on screen).
    void scrollToFrameRequested(int index);

private:
    [[nodiscard]] bool generating() const;
    // Rebuilds the frame list's rows from the session and the review data.
    void refreshRows();

    MaskEditorHost *_editor;
    MaskFrameHost *_frame;
    const JobState *_generation;
    MaskFrameListModel *_frameRows;  // child of this controller
    QList<std::optional<double>> _coverage;
    QSet<int> _framesToCheck;
};

} // namespace zorv
