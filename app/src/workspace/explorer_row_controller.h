#pragma once

#include <QObject>
#include <QPointF>
#include <QQmlEngine>

#include <functional>
#include <optional>

class QQuickItem;

namespace zorv {

// The behaviour of one explorer row: taps and the double-tap window, hover, the context menu and
// the quick action. The row (ExplorerRow.qml) says which callbacks it has; the controller decides
// what runs, in which order, and announces it through its signals, which the row turns into its
// callbacks. UI thread only.
class ExplorerRowController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasTap READ hasTap WRITE setHasTap NOTIFY configurationChanged FINAL)
    // The row's double-tap callback, or a primary action standing in for it.
    Q_PROPERTY(bool hasDoubleTap READ hasDoubleTap WRITE setHasDoubleTap NOTIFY configurationChanged FINAL)
    Q_PROPERTY(bool hasActions READ hasActions WRITE setHasActions NOTIFY configurationChanged FINAL)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY selectedChanged FINAL)
    Q_PROPERTY(bool hovered READ hovered NOTIFY hoveredChanged FINAL)
    // Neither a tap nor a double-tap action: no ink, taps ignored.
    Q_PROPERTY(bool reactsToTaps READ reactsToTaps NOTIFY configurationChanged FINAL)
    // The quick action and the more button are shown while the row is selected or hovered.
    Q_PROPERTY(bool showsRowButtons READ showsRowButtons NOTIFY showsRowButtonsChanged FINAL)

public:
    // Milliseconds within which a second tap counts as a double tap.
    static constexpr qint64 kDoubleTapWindowMs = 400;

    // A monotonic clock in milliseconds.
    using Clock = std::function<qint64()>;

    explicit ExplorerRowController(QObject *parent = nullptr);

    // Tests drive the double-tap window with their own clock.
    void setClock(Clock clock) { _clock = std::move(clock); }

    [[nodiscard]] bool hasTap() const { return _hasTap; }
    void setHasTap(bool value);
    [[nodiscard]] bool hasDoubleTap() const { return _hasDoubleTap; }
    void setHasDoubleTap(bool value);
    [[nodiscard]] bool hasActions() const { return _hasActions; }
    void setHasActions(bool value);
    [[nodiscard]] bool selected() const { return _selected; }
    void setSelected(bool value);
    [[nodiscard]] bool hovered() const { return _hovered; }
    [[nodiscard]] bool reactsToTaps() const { return _hasTap || _hasDoubleTap; }
    [[nodiscard]] bool showsRowButtons() const { return _selected || _hovered; }
    // True while a second tap would be a double tap.
    [[nodiscard]] bool doubleTapWindowOpen() const;

    // A primary-button tap on the row. Emits `doubleTapped` when it closes an open window;
    // otherwise opens a window (when there is a double-tap action) and emits `tapped` at once
    // (when there is a tap callback). A single tap is never delayed.
    Q_INVOKABLE void tap();
    // Hover is tracked only on rows with actions.
    Q_INVOKABLE void setPointerInside(bool inside);
    // A secondary click at `globalPosition`, or the more button pressed with its anchor: with
    // actions, `selectRequested` and then `menuRequested`; without, nothing. True when a menu
    // was asked for.
    Q_INVOKABLE bool requestMenu(QPointF globalPosition);
    // The quick-action button: `selectRequested`, then `quickActionRequested`.
    Q_INVOKABLE void pressQuickAction();

    // The global position of `button`'s bottom-left corner, or the screen origin when the button
    // has no layout yet.
    [[nodiscard]] Q_INVOKABLE static QPointF anchorBelow(QQuickItem *button);

signals:
    void tapped();
    void doubleTapped();
    void selectRequested();
    void menuRequested(QPointF globalPosition);
    void quickActionRequested();
    void configurationChanged();
    void selectedChanged();
    void hoveredChanged();
    void showsRowButtonsChanged();

private:
    void setHovered(bool value);

    Clock _clock;
    bool _hasTap = false;
    bool _hasDoubleTap = false;
    bool _hasActions = false;
    bool _selected = false;
    bool _hovered = false;
    std::optional<qint64> _windowOpenedAt;  // clock time of the tap that opened the window
};

} // namespace zorv
