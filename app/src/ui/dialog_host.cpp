#include "ui/dialog_host.h"

#include <QQuickWindow>

namespace zorv {

DialogHost &DialogHost::instance()
{
    static DialogHost *host = new DialogHost(nullptr);  // lives for the process
    return *host;
}

DialogHost *DialogHost::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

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
