#pragma once

namespace zorv {

class Navigator;

// The route "/project": the project work screen of the project named by its arguments.
void registerProjectRoute(Navigator &navigator);

} // namespace zorv
