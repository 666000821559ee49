/*
 * Carries a window's rectangle from one run to the next as text in the preferences. On restore the
 * text passes through parse, then through fitted, which checks it against the screens present now,
 * before the window gets it. Position and size changes restart one shared single-shot timer whose
 * timeout calls save; quitting calls save directly.
 */
#include "shell/window_geometry.h"

#include "core/preferences_store.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace zorv {

namespace {

// How much of a window must show on a screen for its title bar to be reachable.
constexpr QSize kReachable{160, 48};

} // namespace

WindowGeometryKeeper::WindowGeometryKeeper(QWindow *window, PreferencesStore *preferences, QObject *parent)
    : QObject(parent)
    , _window(window)
    , _preferences(preferences)
{
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(500);  // one write after a drag, not one per step
    connect(&_saveTimer, &QTimer::timeout, this, &WindowGeometryKeeper::save);
    if (window) {
        const auto later = [this] { _saveTimer.start(); };
        connect(window, &QWindow::xChanged, this, later);
        connect(window, &QWindow::yChanged, this, later);
        connect(window, &QWindow::widthChanged, this, later);
        connect(window, &QWindow::heightChanged, this, later);
    }
    // A move made less than 500 ms before quitting still has its timer pending, so it is written
    // here.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WindowGeometryKeeper::save);
}

std::optional<QRect> WindowGeometryKeeper::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts.at(i).trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the size must be positive: x and y may be negative, as on a screen left of or above the
    // primary one.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QRect WindowGeometryKeeper::fitted(QRect saved, QSize minimum, const QList<QRect> &screens)
{
    // Each dimension grows on its own: 300x900 with a minimum of 800x600 becomes 800x900.
    saved.setSize(saved.size().expandedTo(minimum));
    for (const QRect &screen : screens) {
        const QRect shown = screen.intersected(saved);
        if (shown.width() >= kReachable.width() && shown.height() >= kReachable.height()
            && saved.top() >= screen.top() - 8)
            return saved;
    }
    if (screens.isEmpty())
        return saved;
    // Centring a 2400x1200 window on a 1920x1080 screen at 0,0 gives -240,-60; the two clamps
    // below bring it to 0,0, so the overflow falls at the right and bottom.
    QRect moved = saved;
    moved.moveCenter(screens.constFirst().center());
    moved.moveTop(std::max(moved.top(), screens.constFirst().top()));
    moved.moveLeft(std::max(moved.left(), screens.constFirst().left()));
    return moved;
}

bool WindowGeometryKeeper::restore()
{
    if (!_window || !_preferences)
        return false;
    const std::optional<QString> text = _preferences->getString(QString::fromLatin1(kPreferenceKey));
    const std::optional<QRect> saved = text ? parse(*text) : std::nullopt;
    if (!saved)
        return false;
    // The primary screen goes first because fitted falls back to the first entry.
    QList<QRect> screens;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        screens.append(primary->availableGeometry());
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            screens.append(screen->availableGeometry());
    }
    _window->setGeometry(fitted(*saved, _window->minimumSize(), screens));
    _saveTimer.stop();  // what was just applied is what is saved
    return true;
}

void WindowGeometryKeeper::save()
{
    // A direct call also cancels the pending delayed write.
    _saveTimer.stop();
    if (!_window || !_preferences || _window->windowStates() != Qt::WindowNoState)
        return;
    const QRect g = _window->geometry();
    if (g.isEmpty())
        return;
    _preferences->setString(QString::fromLatin1(kPreferenceKey),
                            QStringLiteral("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    _preferences->sync();
}

} // namespace zorv
