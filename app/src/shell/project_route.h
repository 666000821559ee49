#pragma once

namespace zorv {

class Navigator;
class ServiceContainer;

// The route "/project": the project work screen of the project named by its arguments.
void registerProjectRoute(Navigator &navigator, ServiceContainer &services);

} // namespace zorv
