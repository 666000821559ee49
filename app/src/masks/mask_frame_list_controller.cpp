/*
 * Supplies the mask editor's frame list and performs its moves between frames and sequences. The
 * editor's session, fetched afresh on each call, holds the current position; the controller itself
 * keeps only the coverage and the frames to check of the last review. Those two and the session
 * are merged into rows, which the model either swaps whole or patches in place. A move ends the
 * draft, selects in the session, rebuilds the rows, asks the view to scroll and then awaits the
 * frame load. The review data must be reloaded whenever the sequence changes, because it is
 * indexed by frame position.
 */
#include "masks/mask_frame_list_controller.h"

#include "core/job_state.h"
#include "core/translations.h"
#include "masks/mask_editor_host.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_generation.h"

#include <QFileInfo>
#include <QQmlEngine>

#include <algorithm>
#include <map>

namespace zorv {

using namespace Qt::StringLiterals;

MaskFrameListController::MaskFrameListController(MaskEditorHost *editor, MaskFrameHost *frame,
                                                 const JobState *generation, QObject *parent)
    : QObject(parent)
    , _editor(editor)
    , _frame(frame)
    , _generation(generation)
    , _frameRows(new MaskFrameListModel(this))
{
    // Pins the model to C++ ownership, so the QML engine never garbage-collects an object that
    // this controller holds by raw pointer and deletes as its parent.
    QQmlEngine::setObjectOwnership(_frameRows, QQmlEngine::CppOwnership);
    refreshRows();
}

MaskFrameListController::~MaskFrameListController() = default;

bool MaskFrameListController::generating() const
{
    return _generation->running();
}

int MaskFrameListController::seqIndex() const
{
    const MaskEditorSession *session = _editor->session();
    return session ? session->seqIndex() : 0;
}

int MaskFrameListController::frameIndex() const
{
    const MaskEditorSession *session = _editor->session();
    return session ? session->frameIndex() : 0;
}

int MaskFrameListController::frameCount() const
{
    const MaskEditorSession *session = _editor->session();
    return session ? int(session->currentSequence().frames.size()) : 0;
}

QString MaskFrameListController::framePath() const
{
    const MaskEditorSession *session = _editor->session();
    return session ? session->framePath() : QString();
}

// One text per sequence in session order, so an entry's position is the index goToSequence()
// takes. A sequence labelled "cam" with 120 frames reads "cam (120)".
QVariantList MaskFrameListController::sequenceItems() const
{
    QVariantList out;
    const MaskEditorSession *session = _editor->session();
    if (!session)
        return out;
    for (const MaskSequence &sequence : session->sequences())
        out.append(sequence.label() + u" ("_s + QString::number(sequence.frames.size()) + u')');
    return out;
}

// Counts the frames that have an entry in the prompt map, not the objects prompted on them.
int MaskFrameListController::markedFrames() const
{
    const MaskEditorSession *session = _editor->session();
    return session ? int(session->promptedFrames(session->currentSequence().seq).size()) : 0;
}

// A QSet has no order, so the indices are sorted to give QML a stable ascending list.
QVariantList MaskFrameListController::checkFrames() const
{
    QList<int> sorted(_framesToCheck.begin(), _framesToCheck.end());
    std::sort(sorted.begin(), sorted.end());
    QVariantList out;
    for (int frame : sorted)
        out.append(frame);
    return out;
}

// Uses `_coverage` and `_framesToCheck` as they stand and reads no records. After a change of
// sequence refreshReview() has to run instead, or the rows would show the old sequence's values at
// the same positions. Without a session the list becomes empty.
void MaskFrameListController::refreshRows()
{
    QList<MaskFrameRow> rows;
    QString seq;
    if (const MaskEditorSession *session = _editor->session()) {
        const MaskSequence &sequence = session->currentSequence();
        seq = sequence.seq;
        const std::map<int, int> prompted = session->promptedFrames(sequence.seq);
        rows.reserve(sequence.frames.size());
        for (int i = 0; i < sequence.frames.size(); ++i) {
            MaskFrameRow row;
            row.name = QFileInfo(sequence.frames.at(i)).fileName();
            row.check = _framesToCheck.contains(i);
            row.current = i == session->frameIndex();
            // The coverage list can be shorter than the frame list, for one before the first
            // review is loaded; such rows get no bar.
            row.coverage = i < _coverage.size() ? _coverage.at(i) : std::nullopt;
            // Two decimals with a point, whatever the locale.
            if (row.coverage)
                row.coverageTip = t(u"mask_editor_coverage"_s, {{u"percent"_s, QString::number(*row.coverage * 100.0, 'f', 2)}});
            // Frames missing from the map have no prompts: they get 0 and keep an empty tip.
            const auto marked = prompted.find(i);
            row.marked = marked == prompted.end() ? 0 : marked->second;
            if (row.marked > 0) {
                row.markTip = t(row.marked == 1 ? u"mask_editor_marked_here_one"_s : u"mask_editor_marked_here_many"_s,
                                {{u"count"_s, row.marked}});
            }
            rows.append(std::move(row));
        }
    }
    _frameRows->setRows(seq, std::move(rows));
}

// The flags are derived from the coverage, so the coverage is loaded first, and the rows are
// rebuilt last because they read both. Without a session the previous review data stays.
void MaskFrameListController::refreshReview()
{
    const MaskEditorSession *session = _editor->session();
    if (!session)
        return;
    _coverage = MaskGeneration::loadCoverage(session->projectDir(), session->currentSequence());
    _framesToCheck = MaskReview::flags(_coverage);
    emit reviewChanged();
    refreshRows();
}

void MaskFrameListController::onSessionChanged()
{
    emit listChanged();
    refreshRows();
}

// ---- moves ------------------------------------------------------------------------------------

QCoro::Task<void> MaskFrameListController::moveToFrame(int index)
{
    MaskEditorSession *session = _editor->session();
    if (!session || generating())
        co_return;
    // The draft ends while the old frame is still selected; after selectFrame() the session would
    // already point at another frame.
    _frame->commitDraft();
    session->selectFrame(index);
    refreshRows();
    // Sends the index the session reports, not the argument, so the view follows the frame that is
    // really selected.
    emit scrollToFrameRequested(session->frameIndex());
    auto loading = _frame->loadFrame();
    co_await std::move(loading);
}

QCoro::Task<void> MaskFrameListController::moveToSequence(int index)
{
    MaskEditorSession *session = _editor->session();
    if (!session || generating())
        co_return;
    _frame->commitDraft();
    session->selectSequence(index);
    // Comes after selectSequence() because it loads the records of the session's current sequence.
    // It also rebuilds the rows, so no separate refreshRows() is needed here.
    refreshReview();
    emit scrollToFrameRequested(0);
    auto loading = _frame->loadFrame();
    co_await std::move(loading);
}

// Lets QML start the move without awaiting it. The coroutine runs at once up to its first
// suspension, so the selection has already changed when this returns; only the frame load may
// still be under way.
void MaskFrameListController::goToFrame(int index)
{
    QCoro::connect(moveToFrame(index), this, [] {});
}

void MaskFrameListController::goToSequence(int index)
{
    QCoro::connect(moveToSequence(index), this, [] {});
}

// A negative direction searches backwards, anything else forwards. With frames 3, 10 and 20 to
// check and frame 10 current, -1 goes to 3 and +1 to 20; from 20, +1 finds no target and nothing
// moves.
void MaskFrameListController::goToCheckFrame(int direction)
{
    const MaskEditorSession *session = _editor->session();
    if (!session || generating())
        return;
    QList<int> sorted(_framesToCheck.begin(), _framesToCheck.end());
    std::sort(sorted.begin(), sorted.end());
    const int current = session->frameIndex();
    std::optional<int> target;
    if (direction < 0) {
        // Runs through without a break, so the last match, the nearest smaller frame, wins.
        for (int frame : sorted) {
            if (frame < current)
                target = frame;
        }
    } else {
        for (int frame : sorted) {
            if (frame > current) {
                target = frame;
                break;
            }
        }
    }
    if (target)
        goToFrame(*target);
}

double MaskFrameListController::scrollFor(int index, double current, double visibleHeight, double maxOffset)
{
    const double top = double(index) * kFrameRowHeight;
    if (top >= current && top + kFrameRowHeight <= current + visibleHeight)
        return current;
    // Puts the row's top edge at half the visible height. Row 10 starts at 440; with offset 0 and
    // a height of 300 it is out of view, so the result is 440 - 150 = 290, if maxOffset allows.
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not permit.
    return std::clamp(top - visibleHeight / 2.0, 0.0, std::max(0.0, maxOffset));
}

// ---- the frame list model ---------------------------------------------------------------------

int MaskFrameListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MaskFrameListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size())
        return {};
    const MaskFrameRow &row = _rows.at(index.row());
    switch (role) {
    case NumberRole: return index.row() + 1;
    case NameRole: return row.name;
    case CheckRole: return row.check;
    case CurrentRole: return row.current;
    case HasCoverageRole: return row.coverage.has_value();
    // A coverage of 0.15 fills half the bar and 0.3 or more fills it. A measured 0 still gives
    // 0.04, which tells it apart from a frame without a value, which gives 0.
    case CoverageFillRole: return row.coverage ? std::clamp(*row.coverage / 0.3, 0.04, 1.0) : 0.0;
    case CoverageTipRole: return row.coverageTip;
    case MarkedRole: return row.marked;
    case MarkTipRole: return row.markTip;
    default: return {};
    }
}

// QML delegates bind to these names, so renaming one breaks its bindings without a compile error.
QHash<int, QByteArray> MaskFrameListModel::roleNames() const
{
    return {{NumberRole, "number"},           {NameRole, "name"},
            {CheckRole, "check"},             {CurrentRole, "current"},
            {HasCoverageRole, "hasCoverage"}, {CoverageFillRole, "coverageFill"},
            {CoverageTipRole, "coverageTip"}, {MarkedRole, "marked"},
            {MarkTipRole, "markTip"}};
}

void MaskFrameListModel::setRows(const QString &sequence, QList<MaskFrameRow> rows)
{
    // `_sequence` is empty before the first call, so that call resets the model even for an
    // unnamed sequence. Past this test both lists have the same length, which the loop below
    // relies on when it indexes both with `i`.
    if (_sequence != sequence || rows.size() != _rows.size()) {
        beginResetModel();
        _sequence = sequence;
        _rows = std::move(rows);
        endResetModel();
        return;
    }
    // Runs of changed rows, one notice each: a frame move changes two rows, a review all of them.
    for (qsizetype i = 0; i < _rows.size();) {
        if (_rows.at(i) == rows.at(i)) {
            ++i;
            continue;
        }
        const qsizetype first = i;
        // Extends the run while rows differ. Changes in rows 4 and 9 give two notices, changes in
        // rows 4 and 5 give one for 4..5. Each new row is moved out only after its comparison and
        // is not read again.
        while (i < _rows.size() && !(_rows.at(i) == rows.at(i))) {
            _rows[i] = std::move(rows[i]);
            ++i;
        }
        // `i` is already one past the run, while dataChanged takes an inclusive last row.
        emit dataChanged(index(int(first)), index(int(i - 1)));
    }
}

} // namespace zorv
