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

    // Waits for the scene to settle, grabs the window and saves "<name>.png". Returns the image.
    QImage grab(const QString &name);

private:
    bool finish(QQmlComponent &component, const QVariantMap &properties);

    std::unique_ptr<QQuickView> _view;
    QString _errors;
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
