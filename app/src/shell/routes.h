#pragma once

namespace zorv {

class Navigator;
class ServiceContainer;

// The ten named routes of the studio, in their table order. Their screens' controllers are
// registered in `services` while their route is open.
void registerRoutes(Navigator &navigator, ServiceContainer &services);

} // namespace zorv
