/*
 * Fills the navigator's route table. The start and login routes carry a page plus an open/close
 * pair: open creates the controller in the service container and returns it under the key
 * "controller", and close removes it by type, which ties the controller's life to the route. The
 * remaining routes are registered by name alone.
 */
#include "main/routes.h"

#include "controllers/login_controller.h"
#include "main/navigator.h"
#include "main/start_route_controller.h"
#include "util/service_container.h"

#include <QQmlEngine>

namespace zorv {

void registerRoutes(Navigator &navigator)
{
    // A route without a page shows the "not built yet" page until its screen exists.
    const auto add = [&navigator](const char *name, const char *page = nullptr) {
        Navigator::Route route;
        route.name = QString::fromLatin1(name);
        if (page)
            route.page = QUrl(QString::fromLatin1(page));
        navigator.addRoute(std::move(route));
    };
    {
        Navigator::Route start;
        start.name = QStringLiteral("/");
        start.page = QUrl(QStringLiteral("qrc:/Zorv/Studio/qml/screens/RootPage.qml"));
        start.open = [](ServiceContainer &services, const QVariantMap &) {
            auto *controller = services.emplace<StartRouteController>();
            // The container holds this object. Without explicit C++ ownership, the QML engine may
            // garbage-collect a parentless QObject handed to it, leaving the container with a
            // dangling pointer.
            QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
            return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
        };
        start.close = [](ServiceContainer &services) { services.remove<StartRouteController>(); };
        navigator.addRoute(std::move(start));
    }
    {
        Navigator::Route login;
        login.name = QStringLiteral("/login");
        login.page = QUrl(QStringLiteral("qrc:/Zorv/Studio/qml/screens/login/LoginScreen.qml"));
        login.open = [](ServiceContainer &services, const QVariantMap &) {
            auto *controller = services.emplace<LoginController>();
            QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
            return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
        };
        // Must name the same type that open emplaced, since the type is the only key.
        login.close = [](ServiceContainer &services) { services.remove<LoginController>(); };
        navigator.addRoute(std::move(login));
    }
    // These set neither open nor close, so opening them creates no controller.
    add("/survey");
    add("/new_project");
    add("/project");
    add("/cloud_project");
    add("/new_survey");
    add("/settings");
    add("/log_manager");
    add("/video_extractor");
}

} // namespace zorv
