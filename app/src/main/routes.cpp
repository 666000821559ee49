#include "main/routes.h"

#include "main/navigator.h"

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
    add("/");
    add("/login");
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
