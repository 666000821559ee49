/*
 * Keeps which frames of the strip are marked, which one is previewed and whether multi-select is
 * on, and turns clicks and key moves into changes of that state. The input methods check the
 * index, then go through small setters that return early when nothing changes and otherwise signal
 * the change; the selection and preview setters also refresh the affected model rows. Range
 * selection relies on an anchor and a snapshot of the selection taken with it, so the anchor is
 * set after the selection. Frame actions read the result back through framesOfAction.
 */
#include "inputs/strip_selection.h"

#include "inputs/image_source_lists.h"
#include "inputs/shown_image.h"
#include "inputs/video_controller.h"

#include <algorithm>

namespace zorv {

StripSelection::StripSelection(ImageSourceLists *lists, ShownImage *shown, QPointer<VideoController> videos,
                               QObject *parent)
    : QObject(parent)
    , _lists(lists)
    , _shown(shown)
    , _videos(videos)
{
    // Connected before the actionStateChanged link on the same signal: direct slots run in
    // connection order, so listeners see a selection already trimmed to the new list.
    connect(_lists, &ImageSourceLists::visibleFramesChanged, this, &StripSelection::dropIndicesPastEnd);
    connect(this, &StripSelection::selectionChanged, this, &StripSelection::actionStateChanged);
    connect(this, &StripSelection::previewIndexChanged, this, &StripSelection::actionStateChanged);
    connect(_shown, &ShownImage::fileChanged, this, &StripSelection::actionStateChanged);
    connect(this, &StripSelection::multiSelectModeChanged, this, &StripSelection::actionStateChanged);
    connect(_lists, &ImageSourceLists::visibleFramesChanged, this, &StripSelection::actionStateChanged);
}

bool StripSelection::inRange(int index) const
{
    return _lists->inRange(index);
}

QList<int> StripSelection::selectionList() const
{
    QList<int> list(_selection.cbegin(), _selection.cend());
    std::sort(list.begin(), list.end());
    return list;
}

bool StripSelection::hasSelectedImages() const
{
    return !_selection.isEmpty() || _preview.has_value() || _shown->shown().has_value();
}

QList<int> StripSelection::selectedFrameIndices() const
{
    QSet<int> indices = _selection;
    // Outside multi-select the previewed frame counts as selected; inside it only marked frames
    // do, so browsing does not add a frame to an action.
    if (!_multiSelect && _preview)
        indices.insert(*_preview);
    QList<int> list(indices.cbegin(), indices.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QStringList StripSelection::framesOfAction(bool withShownImage) const
{
    const QStringList &visible = _lists->visibleFrames();
    QStringList files;
    for (int i : selectedFrameIndices()) {
        // The preview is not trimmed when the list shrinks, so its index may lie past the end
        // here.
        if (inRange(i))
            files << visible[i];
    }
    const std::optional<QString> &shown = _shown->shown();
    // The shown image may be a file outside the strip, which no index can stand for; the contains
    // check keeps a previewed frame from being listed twice.
    if (withShownImage && !_multiSelect && shown && !files.contains(*shown))
        files << *shown;
    return files;
}

void StripSelection::dropIndicesPastEnd()
{
    const int count = _lists->frameCount();
    QSet<int> kept;
    for (int i : std::as_const(_selection)) {
        if (i < count)
            kept.insert(i);
    }
    // The kept set is a subset of the selection, so equal sizes mean nothing was dropped. With 5
    // frames, {2, 4, 7} becomes {2, 4}.
    if (kept.size() != _selection.size()) {
        _selection = std::move(kept);
        emit selectionChanged();
    }
}

void StripSelection::clear()
{
    setMultiSelect(false);
    setSelection({});
    setPreview(std::nullopt);
    _shown->show(std::nullopt);
    setAllSelected(false);
    _anchor.reset();
    _anchorBase.clear();
}

// The indices must lie inside the visible list: the first is shown without a check, and the
// all-selected test compares counts only. The anchor is dropped, so the next range starts at the
// frame it is given.
void StripSelection::selectMarked(const QList<int> &indices)
{
    const int count = _lists->frameCount();
    setMultiSelect(true);
    setSelection(QSet<int>(indices.cbegin(), indices.cend()));
    _anchor.reset();
    _anchorBase.clear();
    setAllSelected(count > 0 && _selection.size() == count);
    if (!indices.isEmpty())
        showFrame(indices.first());
}

void StripSelection::clearVideo()
{
    if (_videos)
        _videos->clearSelectedVideo();
}

void StripSelection::setSelection(QSet<int> selection)
{
    if (_selection == selection)
        return;
    // Rows whose mark differs between the old and new sets: going from {1, 2} to {2, 3} touches 1
    // and 3. It must be worked out before the old set is overwritten, and is not empty here
    // because the sets differ.
    QList<int> touched;
    for (int i : std::as_const(_selection)) {
        if (!selection.contains(i))
            touched << i;
    }
    for (int i : std::as_const(selection)) {
        if (!_selection.contains(i))
            touched << i;
    }
    _selection = std::move(selection);
    // Large changes (select all) signal the whole range once instead of row by row.
    if (touched.size() > 64)
        _lists->frameModel()->touch({}, {FrameListModel::SelectedRole});
    else
        _lists->frameModel()->touch(touched, {FrameListModel::SelectedRole});
    emit selectionChanged();
}

void StripSelection::setPreview(std::optional<int> index)
{
    if (_preview == index)
        return;
    QList<int> touched;
    if (_preview)
        touched << *_preview;
    if (index)
        touched << *index;
    _preview = index;
    _lists->frameModel()->touch(touched, {FrameListModel::PreviewedRole});
    emit previewIndexChanged();
}

void StripSelection::setMultiSelect(bool on)
{
    if (_multiSelect == on)
        return;
    _multiSelect = on;
    emit multiSelectModeChanged();
}

void StripSelection::setAllSelected(bool on)
{
    if (_allSelected == on)
        return;
    _allSelected = on;
    emit allSelectedChanged();
}

// The index must be in range, as the list is read without a check; the callers taking user input
// test it first.
void StripSelection::showFrame(int index)
{
    setPreview(index);
    _shown->show(_lists->visibleFrames()[index]);
}

// Snapshots the current selection as the base for later ranges, so call it after setSelection;
// otherwise the base would hold the previous marks.
void StripSelection::setAnchor(std::optional<int> anchor)
{
    _anchor = anchor;
    _anchorBase = _selection;
}

void StripSelection::toggleFrame(int index)
{
    QSet<int> selection = _selection;
    if (!selection.remove(index))
        selection.insert(index);
    setSelection(std::move(selection));
    setAnchor(index);
}

void StripSelection::selectFrameRange(int index, bool keepBase)
{
    // The range is rebuilt from the base each time, not added to the current marks, so it can
    // shrink again. With anchor 3 and base {0, 3}, extending to 6 gives {0, 3, 4, 5, 6}, and then
    // to 4 gives {0, 3, 4}. The anchor stays put meanwhile; one left past the end of the list is
    // ignored.
    if (_anchor && inRange(*_anchor)) {
        QSet<int> selection = keepBase ? _anchorBase : QSet<int>();
        const int from = std::min(*_anchor, index);
        const int to = std::max(*_anchor, index);
        for (int i = from; i <= to; ++i)
            selection.insert(i);
        setSelection(std::move(selection));
        return;
    }
    QSet<int> selection = keepBase ? _selection : QSet<int>();
    selection.insert(index);
    setSelection(std::move(selection));
    setAnchor(index);
}

void StripSelection::selectFrameOnly(int index)
{
    if (!inRange(index))
        return;
    setSelection({index});
    setAnchor(index);
    showFrame(index);
}

void StripSelection::moveFramePreview(int index)
{
    if (!inRange(index))
        return;
    // Selection and anchor stay where they were, so a range can still be extended from the earlier
    // anchor.
    showFrame(index);
}

void StripSelection::extendFrameSelection(int index)
{
    if (!inRange(index))
        return;
    // Read before the mode is switched on: the first extension replaces the selection with the
    // plain range, later ones keep the marks of the base.
    const bool wasOn = _multiSelect;
    setMultiSelect(true);
    selectFrameRange(index, wasOn);
    showFrame(index);
}

void StripSelection::clickFrame(int index, bool shift, bool control)
{
    if (!inRange(index))
        return;
    clearVideo();
    if (_multiSelect || shift || control) {
        const bool wasOn = _multiSelect;
        setMultiSelect(true);
        // Shift alone from single selection starts a fresh range; with control, or with
        // multi-select already on, the base marks stay. Without shift the frame is toggled, even
        // on a plain click in multi-select.
        if (shift)
            selectFrameRange(index, wasOn || control);
        else
            toggleFrame(index);
        showFrame(index);
        return;
    }
    selectFrameOnly(index);
}

void StripSelection::checkFrame(int index)
{
    if (!inRange(index))
        return;
    clearVideo();
    if (_multiSelect) {
        toggleFrame(index);
    } else {
        // The first check starts multi-select with this frame alone, dropping an earlier single
        // selection instead of adding to it.
        setMultiSelect(true);
        setSelection({index});
        setAnchor(index);
    }
    showFrame(index);
}

void StripSelection::toggleFramePreview()
{
    if (!_preview)
        return;
    if (_multiSelect) {
        if (inRange(*_preview))
            toggleFrame(*_preview);
        return;
    }
    // Outside multi-select this marks the previewed frame and turns the mode on; checkFrame does
    // its own range check.
    checkFrame(*_preview);
}

void StripSelection::exitMultiSelectMode()
{
    if (!_multiSelect)
        return;
    setMultiSelect(false);
    // The marks collapse to the previewed frame, or to none. The anchor follows afterwards so that
    // its base holds just that frame.
    if (_preview && inRange(*_preview))
        setSelection({*_preview});
    else
        setSelection({});
    setAnchor(_preview);
    setAllSelected(false);
}

void StripSelection::enterMultiSelectMode()
{
    setMultiSelect(true);
}

void StripSelection::toggleSelectAll()
{
    const QStringList &visible = _lists->visibleFrames();
    setMultiSelect(true);
    // Comparing sizes is enough while the marks lie inside the list, which dropIndicesPastEnd
    // restores after it shrinks. With 3 frames, {1} becomes {0, 1, 2}, and the next call empties
    // it.
    if (!visible.isEmpty() && _selection.size() == visible.size()) {
        setSelection({});
        _anchor.reset();
        _anchorBase.clear();
    } else {
        QSet<int> all = _selection;
        all.reserve(visible.size());
        for (int i = 0; i < visible.size(); ++i)
            all.insert(i);
        setSelection(std::move(all));
    }
    setAllSelected(!visible.isEmpty() && _selection.size() == visible.size());
}

// Shows a file independently of the strip. With marks, preview and multi-select gone,
// framesOfAction with the shown image included returns just this file.
void StripSelection::selectImage(const QString &file)
{
    setMultiSelect(false);
    setSelection({});
    setPreview(std::nullopt);
    setAllSelected(false);
    _anchor.reset();
    _anchorBase.clear();
    _shown->show(file);
}

} // namespace zorv
