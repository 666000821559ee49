/*
 * Excludes frames from training and restores them. The public actions reduce the selection, the
 * visible list or the blurry marks to a list of indices and pass it to excludeFrames or
 * restoreFrames. These two stop on an empty list or locked inputs, report the action, and then
 * either write the exclusion list through markFrames or move files one by one through moveFrames.
 * Both ways end by refreshing the excluded flags before telling the views. The work is
 * asynchronous, so members are used after an await only once the object is known to be alive.
 */
#include "inputs/excluded_frames.h"

#include "core/logging.h"
#include "inputs/blur_scoring.h"
#include "inputs/frame_selection.h"
#include "inputs/image_source_lists.h"
#include "inputs/shown_image.h"
#include "inputs/strip_selection.h"

#include <QPointer>

#include <algorithm>

namespace zorv {

// The project may be null, and the helpers below then answer with an empty path and unlocked
// inputs. The parts are borrowed pointers; lists and selection are used at once and must not be
// null.
ExcludedFrames::ExcludedFrames(std::shared_ptr<FrameProject> project, Parts parts, QObject *parent)
    : QObject(parent)
    , _project(std::move(project))
    , _parts(parts)
{
    connect(_parts.selection, &StripSelection::actionStateChanged, this, &ExcludedFrames::stateChanged);
    connect(_parts.lists, &ImageSourceLists::excludedFlagsChanged, this, &ExcludedFrames::stateChanged);
}

QString ExcludedFrames::projectPath() const
{
    return _project ? _project->projectPath() : QString();
}

bool ExcludedFrames::inputsLocked() const
{
    return _project && _project->inputsLocked();
}

int ExcludedFrames::excludedFrameCount() const
{
    const auto &rows = _parts.lists->frameModel()->rows();
    return int(std::count_if(rows.cbegin(), rows.cend(), [](const FrameRow &row) { return row.excluded; }));
}

bool ExcludedFrames::selectionIsAllExcluded() const
{
    const QList<int> indices = _parts.selection->selectedFrameIndices();
    // all_of is true for an empty range, so without this check an empty selection would count as
    // all excluded.
    if (indices.isEmpty())
        return false;
    return std::all_of(indices.cbegin(), indices.cend(), [this](int i) { return _parts.lists->isExcludedFrame(i); });
}

bool ExcludedFrames::isExcludedFile(const QString &file) const
{
    const QString project = projectPath();
    if (project.isEmpty())
        return false;
    return FrameExclusion::isExcluded(project, file);
}

int ExcludedFrames::usedFrameCount(const QString &source) const
{
    const auto &sources = _parts.lists->sourceMap();
    const auto it = sources.constFind(source);
    if (it == sources.cend())
        return 0;
    // Counts the flags that are false: true, false, false gives 2 used frames.
    const std::vector<bool> flags = FrameExclusion::excludedFlags(projectPath(), *it);
    return int(std::count(flags.cbegin(), flags.cend(), false));
}

QCoro::Task<> ExcludedFrames::toggleExcludeSelected()
{
    const QList<int> indices = _parts.selection->selectedFrameIndices();
    if (indices.isEmpty())
        co_return;
    // In a mixed selection only the included frames are acted on: with 3, 4 and 5 selected and 4
    // already excluded, 3 and 5 are excluded. Only when all three are excluded does the toggle
    // restore them.
    QList<int> included;
    for (int i : indices) {
        if (!_parts.lists->isExcludedFrame(i))
            included << i;
    }
    if (included.isEmpty())
        co_await restoreFrames(indices);
    else
        co_await excludeFrames(included);
}

QCoro::Task<> ExcludedFrames::restoreAllFrames()
{
    QList<int> excluded;
    for (int i = 0; i < _parts.lists->frameCount(); ++i) {
        if (_parts.lists->isExcludedFrame(i))
            excluded << i;
    }
    co_await restoreFrames(excluded);
}

QCoro::Task<> ExcludedFrames::excludeBlurryFrames()
{
    // Blurry frames that are already excluded are left out, so they are neither processed twice
    // nor counted in the analytics.
    QList<int> blurry;
    for (int i : _parts.blur->blurryFrameIndices()) {
        if (!_parts.lists->isExcludedFrame(i))
            blurry << i;
    }
    co_await excludeFrames(blurry);
}

// The indices are taken by value because the coroutine can outlive the caller's list while it is
// suspended.
QCoro::Task<> ExcludedFrames::excludeFrames(QList<int> indices)
{
    if (indices.isEmpty() || inputsLocked())
        co_return;
    // Counted before any work starts, while the indices still match the marks. The event therefore
    // reports the frames asked for, not those that succeeded.
    int blurry = 0;
    for (int i : std::as_const(indices)) {
        if (_parts.blur->isBlurryFrame(i))
            ++blurry;
    }
    _analytics.amplitude(QStringLiteral("exclude_frames"),
                         {{QStringLiteral("frames"), int(indices.size())}, {QStringLiteral("blurry"), blurry}});
    if (FrameInclusion::isActive(projectPath()))
        co_await markFrames(indices, /*exclude=*/true);
    else
        co_await moveFrames(indices, /*exclude=*/true);
}

QCoro::Task<> ExcludedFrames::restoreFrames(QList<int> indices)
{
    if (indices.isEmpty() || inputsLocked())
        co_return;
    _analytics.amplitude(QStringLiteral("restore_frames"), {{QStringLiteral("frames"), int(indices.size())}});
    QPointer<ExcludedFrames> self(this);
    if (FrameInclusion::isActive(projectPath())) {
        co_await markFrames(indices, /*exclude=*/false);
        co_return;
    }
    const int failed = co_await moveFrames(indices, /*exclude=*/false);
    // Only the moving way reports a conflict, with the number of files that could not be moved
    // back. The check of self must come first, since the project is a member.
    if (self && failed > 0 && _project)
        _project->showRestoreConflict(failed);
}

QCoro::Task<bool> ExcludedFrames::markFrames(QList<int> indices, bool exclude)
{
    // Indices become paths before the await, because the visible list may change during the write.
    // Indices out of range are dropped.
    QStringList files;
    for (int i : std::as_const(indices)) {
        if (_parts.lists->inRange(i))
            files << _parts.lists->visibleFrames()[i];
    }
    QPointer<ExcludedFrames> self(this);
    const QString project = projectPath();
    const QStringList none;
    bool written = false;
    // The first list holds the files to exclude, the second those to include again; the unused one
    // stays empty.
    if (exclude)
        written = co_await FrameExclusion::mark(project, files, none);
    else
        written = co_await FrameExclusion::mark(project, none, files);
    if (!self)
        co_return written;
    if (!written)
        qCWarning(lcAlignment) << "frame selection: the exclusion list could not be written";
    // Runs after a failed write too. The flags are refreshed before the notification, so listeners
    // read the new state.
    _parts.lists->refreshExcludedFlags();
    _parts.lists->notifyChanged();
    _parts.lists->reloadDirectoryTree();
    co_return written;
}

// Moves the files one after another and returns how many could not be moved. An index out of range
// is skipped without counting as a failure.
QCoro::Task<int> ExcludedFrames::moveFrames(QList<int> indices, bool exclude)
{
    if (!_parts.lists->hasSelectedSource())
        co_return 0;
    QPointer<ExcludedFrames> self(this);
    const QString project = projectPath();
    // Remembered for the whole run, since the selected source may change while a move is awaited.
    const QString source = _parts.lists->selectedSource();
    int failed = 0;
    for (int i : std::as_const(indices)) {
        if (!self)
            co_return failed;
        if (!_parts.lists->inRange(i))
            continue;
        // A copy, not a reference: the list can change during the await, and the old path is
        // needed afterwards to find the frame, its mark and its score.
        const QString old = _parts.lists->visibleFrames()[i];
        // g++ 12 miscompiles a co_await inside a conditional expression: one plain await each.
        QString moved;
        if (exclude)
            moved = co_await FrameExclusion::exclude(project, old);
        else
            moved = co_await FrameExclusion::restore(project, old);
        if (!self)
            co_return failed;
        // An empty path means the move failed; the frame keeps its old path everywhere and the
        // remaining frames still get their turn.
        if (moved.isEmpty()) {
            ++failed;
            continue;
        }
        // The list may have changed while the move ran; follow the frame by its path.
        const QStringList &visible = _parts.lists->visibleFrames();
        // If the frame from index 7 now sits at 8, the search finds it there; if it has left the
        // visible list, the index is -1 and only the paths identify it.
        const int at = (_parts.lists->inRange(i) && visible[i] == old) ? i : int(visible.indexOf(old));
        _parts.lists->renameFrame(source, at, old, moved);
        // A move keeps the file's time and size, so its score still holds at the new path.
        _parts.blur->followMove(old, moved);
        // The image on show is known by its path as well, so it has to follow the move.
        if (_parts.shown->shown() == old)
            _parts.shown->rename(moved);
    }
    if (!self)
        co_return failed;
    _parts.lists->refreshExcludedFlags();
    // Unlike marking, moving changes the paths themselves, so the visible list is announced along
    // with the flags. This happens once, after the last move.
    _parts.lists->notifyChanged(/*visibleFramesToo=*/true);
    _parts.lists->reloadDirectoryTree();
    co_return failed;
}

// The three wrappers below hand the same coroutines to QML, which needs a QmlTask to wait on them.
QCoro::QmlTask ExcludedFrames::toggleExcludeSelectedQml()
{
    return toggleExcludeSelected();
}

QCoro::QmlTask ExcludedFrames::restoreAllFramesQml()
{
    return restoreAllFrames();
}

QCoro::QmlTask ExcludedFrames::excludeBlurryFramesQml()
{
    return excludeBlurryFrames();
}

} // namespace zorv
