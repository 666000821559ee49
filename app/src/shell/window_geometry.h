#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <optional>

class QScreen;
class QWindow;

namespace zorv {

class PreferencesStore;

// Keeps the studio window's size and position across runs: restored once at start-up, written to
// the preferences ("window_geometry", "x,y,width,height" in logical pixels) shortly after each move
// or resize and when the application quits. Only the normal geometry is kept: a maximised,
// full-screen or minimised window leaves the last normal one in place.
class WindowGeometryKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kPreferenceKey = "window_geometry";

    // Neither is owned; `window` may go away first.
    WindowGeometryKeeper(QWindow *window, PreferencesStore *preferences, QObject *parent = nullptr);

    // Applies the saved geometry when there is one: at least the window's minimum size, and moved
    // back to the primary screen when too little of it would show on any screen. False when
    // nothing was saved or the value is unreadable.
    bool restore();
    // Writes the current normal geometry now.
    void save();

    // "x,y,w,h" → rectangle; nullopt for anything else (or an empty size).
    [[nodiscard]] static std::optional<QRect> parse(const QString &text);
    // Where `saved` goes on these screens: grown to `minimum`, kept where it is when a title
    // bar's worth of it shows on one of `screens`' available areas, else centred on the first.
    [[nodiscard]] static QRect fitted(QRect saved, QSize minimum, const QList<QRect> &screens);

private:
    QPointer<QWindow> _window;
    PreferencesStore *_preferences;
    QTimer _saveTimer;
};

} // namespace zorv
