/*
 * Looks the analytics up afresh on each call, so a sink fetched before registration stays empty.
 */
#include "shell/shell_services.h"

#include "core/service_container.h"

namespace zorv {

Analytics shellAnalytics(const ServiceContainer &services)
{
    ShellAnalytics *analytics = services.find<ShellAnalytics>();
    return analytics ? analytics->sink() : Analytics{};
}

} // namespace zorv
