#pragma once

namespace zorv {

class Navigator;

// The ten named routes of the studio, in their table order.
void registerRoutes(Navigator &navigator);

} // namespace zorv
