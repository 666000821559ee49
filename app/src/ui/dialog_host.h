#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/qml_service.h"

namespace zorv {

// Where dialogs open when their caller has no view of its own: the application-wide overlay
// context, and the studio's window and engine as the last resort. Services, menu actions and
// screen controllers are handed the one they show their dialogs through (ChoiceDialogService,
// the queue's indicator); the shell makes the studio's, gives it to DialogUtil for its last
// resort and puts it in the container, where the QML singleton finds it. The root view and later
// screens set the overlay context (the last writer wins). UI thread only.
class DialogHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    ZORV_QML_SERVICE(DialogHost)
    // None until the root view starts.
    Q_PROPERTY(QQuickItem *overlayContext READ overlayContext WRITE setOverlayContext NOTIFY overlayContextChanged FINAL)

public:
    // Takes a parent so that it is not default-constructible: QML takes the studio's host
    // (create), never a copy of its own.
    explicit DialogHost(QObject *parent) : QObject(parent) {}

    [[nodiscard]] QQuickItem *overlayContext() const { return _overlayContext; }
    void setOverlayContext(QQuickItem *context);

    // The host program's window and engine (not owned), for dialogs asked for before any view
    // set the overlay context.
    void setWindow(QQuickWindow *window, QQmlEngine *engine);
    [[nodiscard]] QQuickWindow *window() const { return _window; }
    [[nodiscard]] QQmlEngine *engine() const { return _engine; }

signals:
    void overlayContextChanged();

private:
    QPointer<QQuickItem> _overlayContext;  // cleared when the item goes away
    QPointer<QQuickWindow> _window;
    QPointer<QQmlEngine> _engine;
};

} // namespace zorv
