#pragma once

#include "modeling/queue_notices.h"
#include "modeling/queue_view_hooks.h"

namespace zorv {

class ServiceContainer;

// What the queue's panel, chip and badges take from the rest of the studio; looked up when used,
// so the hooks stay valid while screens and services come and go.
QueueScreenHooks queueScreenHooks(ServiceContainer &services);

// What the queue's notices take: the queue, the preferences store, the window's notice bar, the
// browser and the cloud's address.
QueueNotices::Dependencies queueNoticeDependencies(ServiceContainer &services);

// Registers the screens' hooks in the container (again on every main screen: the analytics sink
// may have changed after sign-in).
void installQueueScreens(ServiceContainer &services);

} // namespace zorv
