#pragma once

#include <QVariantMap>

namespace zorv {

class ServiceContainer;

// The main screen's controllers: the project registry, the tab controller and the project session
// (each kept when already registered) and the library tab's controller. Answers the page's
// initial properties.
QVariantMap openMainScreen(ServiceContainer &services);
// Removes what the main screen registered, the library before the registry it points to. The
// project session stays: it serves the whole run.
void closeMainScreen(ServiceContainer &services);

} // namespace zorv
