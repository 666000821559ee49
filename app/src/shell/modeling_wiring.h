#pragma once

#include "account/auth_service.h"
#include "modeling/modeling_runner.h"

#include <QCoro/QCoroTask>

namespace zorv {

class ModelingQueueService;
class ServiceContainer;
struct ShellHooks;

// What the account's sign-out asks of the modeling queue: stop the running job (keeping its
// partial result) and forget the user. Looks the queue up when it runs.
class StudioSignOutHooks : public SignOutHooks
{
public:
    QCoro::Task<> stopModelingForSignOut() override;
};

// Start-up: registers the modeling queue (over the queue file, with the account's session check
// and user) and its notifier, loads the queue, and fills the shell's queue hooks.
QCoro::Task<void> registerModelingQueue(ServiceContainer &services);

// The queue's hooks into the shell: the quit questions and stop, the sign-out question.
void installQueueShellHooks(ShellHooks &hooks, ModelingQueueService *queue);

// The main screen's ties to the queue: the library's checks before removing a project, the open
// project's view of its jobs and the mask sets its jobs name, and the user read again each time
// the main screen is created (after every sign-in). Nothing happens without a queue.
void wireQueueIntoMainScreen(ServiceContainer &services);

} // namespace zorv
