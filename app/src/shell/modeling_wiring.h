#pragma once

#include "account/auth_service.h"
#include "modeling/modeling_runner.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace zorv {

class ModelingQueueService;
class ServiceContainer;
class QueueGate;

// What the account's sign-out asks of the modeling queue: stop the running job (keeping its
// partial result) and forget the user. Looks the queue up when it runs.
class StudioSignOutHooks : public SignOutHooks
{
public:
    QCoro::Task<> stopModelingForSignOut() override;
};

// Start-up: registers the modeling queue (over the queue file, with the account's session check
// and user) and its notifier, loads the queue, and registers its `QueueGate`.
QCoro::Task<void> registerModelingQueue(ServiceContainer &services);

// The queue's say in the shell: the quit questions and stop, the sign-out and leave questions.
[[nodiscard]] std::unique_ptr<QueueGate> makeQueueGate(ModelingQueueService *queue);

// The main screen's ties to the queue: the open project's view of its jobs refreshed when they
// change, and the user read again each time
// the main screen is created (after every sign-in). Nothing happens without a queue.
void wireQueueIntoMainScreen(ServiceContainer &services);

} // namespace zorv
