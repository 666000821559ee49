#pragma once

namespace zorv {

class HomeFeedController;
class ServiceContainer;

// The run's home feed: made with the studio's feed asset, session, analytics and main screen,
// registered in `services` and started on first use; the same controller afterwards.
[[nodiscard]] HomeFeedController *studioHomeFeed(ServiceContainer &services);

} // namespace zorv
