/*
 * Gives C++ and the QML engine the same context object, and looks the navigator up afresh on every
 * C++ call.
 */
#include "shell/app_context.h"

#include "core/navigator.h"

namespace zorv {

AppContext &AppContext::instance()
{
    static AppContext *context = new AppContext;  // lives for the process
    return *context;
}

AppContext *AppContext::create(QQmlEngine *, QJSEngine *)
{
    // The engine would otherwise own the object and delete it at its teardown, while C++ still
    // uses it.
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

Navigator *AppContext::navigator() const
{
    return ServiceContainer::instance().find<Navigator>();
}

} // namespace zorv
