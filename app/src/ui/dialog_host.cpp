/*
 * Stores the overlay item, window and engine that dialogs fall back on; only a changed overlay
 * item is signalled.
 */
#include "ui/dialog_host.h"

#include <QQuickWindow>

namespace zorv {

void DialogHost::setOverlayContext(QQuickItem *context)
{
    if (_overlayContext == context)
        return;
    _overlayContext = context;
    emit overlayContextChanged();
}

void DialogHost::setWindow(QQuickWindow *window, QQmlEngine *engine)
{
    _window = window;
    _engine = engine;
}

} // namespace zorv
