#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickItem;
class QQuickView;

namespace zorv::test {

// Loads a QML screen offscreen in a window of `size` (logical pixels), in the studio's style, with
// `properties` as its initial properties. Keeps the window for driving the screen, and saves
// grabs under ZORV_SCREENSHOT_DIR for a person to look at.
class ScreenHarness
{
public:
    explicit ScreenHarness(QSize size = QSize(1280, 720));
    ~ScreenHarness();

    // False (with errors()) when the component does not load.
    bool load(const QUrl &qml, const QVariantMap &properties = {});
    // Loads inline QML text (importing QtQuick, the controls and Zorv.Studio is up to the text).
    bool loadText(const QByteArray &qml, const QVariantMap &properties = {});

    [[nodiscard]] QQuickItem *root() const;
    [[nodiscard]] QQuickView *view() const { return _view.get(); }
    [[nodiscard]] QQmlEngine *engine() const;
    [[nodiscard]] QString errors() const { return _errors; }

    // Finds an item by objectName anywhere below the root, including popups in the overlay.
    [[nodiscard]] QQuickItem *find(const QString &objectName) const;

    // Waits until every popup shown in the window is fully open (its opening transition done) and
    // none is on its way out. False when one still moves after `ms` (scaled).
    [[nodiscard]] bool waitForPopups(int ms = 5000);
    // Waits until no image in the window is still loading (from a file, a provider or a server).
    // False when one still loads after `ms` (scaled).
    [[nodiscard]] bool waitForImages(int ms = 10000);
    // Waits until the window has stopped moving: its popups as waitForPopups, and two grabs with
    // the animations advanced between them show the same picture. False when it still moves after
    // `ms` (scaled): a window with a running busy indicator or a playing video never stops.
    [[nodiscard]] bool settle(int ms = 3000);

    // Grabs the window once it has settled (see settle; one that keeps moving is grabbed as it is)
    // and saves "<name>.png". Returns the image.
    QImage grab(const QString &name);
    // Grabs the window as it is now, moving or not, and saves "<name>.png".
    QImage grabNow(const QString &name);

private:
    bool finish(QQmlComponent &component, const QVariantMap &properties);

    std::unique_ptr<QQuickView> _view;
    QString _errors;
    QImage _settled;  // the last picture settle() saw standing still
};

// The first item called `objectName` in `root`'s item tree (popups under an overlay included);
// with `visibleOnly`, hidden items and everything below them are passed over (a closed popup
// keeps its items, hidden).
[[nodiscard]] QQuickItem *findItem(QQuickItem *root, const QString &objectName, bool visibleOnly = false);

// The part of `item` a person can see, in scene coordinates: its box cut by every clipping item
// above it and by the window. Empty when nothing of it shows.
[[nodiscard]] QRectF shownRect(QQuickItem *item);

// Where screenshots go: ZORV_SCREENSHOT_DIR, or the system temp folder.
QString screenshotDir();

} // namespace zorv::test
