/*
 * Translates a row's pointer input into signals, gated by what the row says it supports: taps need
 * a tap or double-tap action, hover and menus need actions. A double tap is recognised from the
 * stored clock time of the previous tap, which tap() sets and clears. The setters signal only real
 * changes, after the new value is stored.
 */
#include "workspace/explorer_row_controller.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>

namespace zorv {

namespace {

qint64 explorerMonotonicMs()
{
    // Started on first use, so the values count from then; only differences between them mean
    // anything.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

} // namespace

ExplorerRowController::ExplorerRowController(QObject *parent)
    : QObject(parent)
    , _clock(&explorerMonotonicMs)
{
}

void ExplorerRowController::setHasTap(bool value)
{
    if (_hasTap == value)
        return;
    _hasTap = value;
    emit configurationChanged();
}

void ExplorerRowController::setHasDoubleTap(bool value)
{
    if (_hasDoubleTap == value)
        return;
    _hasDoubleTap = value;
    if (!value)
        _windowOpenedAt.reset();
    emit configurationChanged();
}

void ExplorerRowController::setHasActions(bool value)
{
    if (_hasActions == value)
        return;
    _hasActions = value;
    if (!value)
        setHovered(false);
    emit configurationChanged();
}

void ExplorerRowController::setSelected(bool value)
{
    if (_selected == value)
        return;
    const bool shownBefore = showsRowButtons();
    _selected = value;
    emit selectedChanged();
    // Hovering an already selected row changes nothing here, so the button signal stays silent.
    if (shownBefore != showsRowButtons())
        emit showsRowButtonsChanged();
}

void ExplorerRowController::setHovered(bool value)
{
    if (_hovered == value)
        return;
    const bool shownBefore = showsRowButtons();
    _hovered = value;
    emit hoveredChanged();
    if (shownBefore != showsRowButtons())
        emit showsRowButtonsChanged();
}

bool ExplorerRowController::doubleTapWindowOpen() const
{
    // The bound is exclusive: after a tap at 1000, one at 1399 is a double tap and one at 1400 is
    // not.
    return _windowOpenedAt && _clock() - *_windowOpenedAt < kDoubleTapWindowMs;
}

void ExplorerRowController::tap()
{
    if (!reactsToTaps())
        return;
    if (_hasDoubleTap && doubleTapWindowOpen()) {
        // Closing the window first makes a third quick tap start afresh: taps at 0, 100 and 200
        // give tapped, doubleTapped, tapped when both actions exist.
        _windowOpenedAt.reset();
        emit doubleTapped();
        return;
    }
    if (_hasDoubleTap)
        _windowOpenedAt = _clock();
    else
        _windowOpenedAt.reset();
    if (_hasTap)
        emit tapped();
}

void ExplorerRowController::setPointerInside(bool inside)
{
    setHovered(_hasActions && inside);
}

bool ExplorerRowController::requestMenu(QPointF globalPosition)
{
    if (!_hasActions)
        return false;
    emit selectRequested();
    emit menuRequested(globalPosition);
    return true;
}

void ExplorerRowController::pressQuickAction()
{
    emit selectRequested();
    emit quickActionRequested();
}

QPointF ExplorerRowController::anchorBelow(QQuickItem *button)
{
    if (!button || !button->window() || button->width() <= 0 || button->height() <= 0)
        return {};
    return button->mapToGlobal(QPointF(0, button->height()));
}

} // namespace zorv
