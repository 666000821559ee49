/*
 * Builds the modeling queue from the pieces the shell supplies, puts it in the service container
 * and ties it to sign-out, quitting and the main screen. Start-up fills a set of dependencies,
 * creates the queue from them, waits for it to load, and then registers the notifier and the gate
 * that the shell questions. The callbacks look their services up when they run, so a missing one
 * gives a default answer or no action. The main screen's wiring finds the queue in the container,
 * so it has an effect only once start-up has registered one.
 */
#include "shell/modeling_wiring.h"
#include "shell/process_services.h"

#include "core/service_container.h"
#include "modeling/modeling_queue_notifier.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/engine_progress_parser.h"
#include "modeling/live_preview_settings.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/modeling_runner.h"
#include "projects/project_database_controller.h"
#include "settings/settings_service.h"
#include "projects/main_my_project_controller.h"
#include "projects/project_controller.h"
#include "shell/masks_wiring.h"
#include "shell/queue_screens_wiring.h"
#include "system/command_service.h"
#include "shell/shell_services.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Without an account service there is no session to lose, so the answer is true and runs may go
// ahead.
QCoro::Task<bool> sessionStillValid()
{
    AuthService *auth = ServiceContainer::instance().find<AuthService>();
    if (!auth)
        co_return true;
    co_return co_await auth->ensureValidSession();
}

// The signed-in account's session, asked before every run.
class AuthRunGateAccount : public RunGateAccount
{
public:
    QCoro::Task<bool> ensureValidSession() override { return sessionStillValid(); }
};

} // namespace

QCoro::Task<> StudioSignOutHooks::stopModelingForSignOut()
{
    if (ModelingQueueService *queue = ServiceContainer::instance().find<ModelingQueueService>())
        co_await queue->onSignedOut();
}

QCoro::Task<void> registerModelingQueue(ServiceContainer &services)
{
    ModelingQueueService::Dependencies deps;
    // The shell's analytics may be set up after the queue exists: look them up at each event.
    Analytics analytics;
    analytics.gaEvent = [](const QString &name, const QVariantMap &params) {
        if (auto *shell = ServiceContainer::instance().find<ShellAnalytics>())
            shell->ga(name, params);
    };
    analytics.amplitudeEvent = [](const QString &name, const QVariantMap &properties) {
        if (auto *shell = ServiceContainer::instance().find<ShellAnalytics>())
            shell->amplitude(name, properties);
    };
    auto runnerHost = std::make_shared<StudioRunnerHost>(services);
    auto runnerMasks = std::make_shared<StudioRunnerMasks>();
    // The factory copies `analytics`, so both callbacks must be set before this point. Runners get
    // plain references to the host and masks; the captured shared pointers keep those two alive as
    // long as the factory exists.
    deps.runnerFactory = [analytics, runnerHost, runnerMasks] {
        ModelingRunnerOptions options;
        options.analytics = analytics;
        return std::make_unique<ModelingRunner>(studioCommands(), *runnerHost, *runnerMasks, options);
    };
    deps.sessionParser = [](ProcessingStepController &steps, std::function<int()> totalSteps) {
        return ModelingProgressParser::forSteps(steps, std::move(totalSteps));
    };
    deps.jobLogAnalytics = analytics;
    if (services.contains<AuthService>())
        deps.gate = ModelingRunGate(std::make_shared<AuthRunGateAccount>());
    deps.userId = []() -> std::optional<QString> {
        if (const AuthService *auth = ServiceContainer::instance().find<AuthService>())
            return auth->getUserId();
        return std::nullopt;
    };
    auto *queue = services.emplace<ModelingQueueService>(studioCommands(), std::move(deps));
    // The notifier and the gate are registered only after this wait, and `services` has to outlive
    // it.
    co_await queue->init();
    if (!services.contains<ModelingQueueNotifier>())
        services.emplace<ModelingQueueNotifier>(queue, studioQueueScreens(services), ModelingQueueNotifier::studioNotices(studioCommands()));
    services.put<QueueGate>(makeQueueGate(queue));
    ModelingQueueUi::setAnalytics(analytics);
}

namespace {

// Holds the queue weakly: once the queue is destroyed, the pointer reads as null instead of
// dangling.
class ModelingQueueGate : public QueueGate
{
public:
    explicit ModelingQueueGate(ModelingQueueService *queue)
        : _queue(queue)
    {
    }

    std::optional<QuitQueueView> quitQueueState() override
    {
        if (!_queue)
            return std::nullopt;
        // With a job running and two visible queued ones, the view carries hasRunningJob true,
        // that job's display name and visibleQueued 2. With no current job, the first two fields
        // keep their defaults.
        QuitQueueView view;
        if (const ModelingJobRef running = _queue->currentJob()) {
            view.hasRunningJob = true;
            view.runningProjectName = ModelingQueueUi::displayName(
                *running, ServiceContainer::instance().find<ProjectDatabaseController>());
        }
        view.visibleQueued = static_cast<int>(_queue->visibleQueued().size());
        return view;
    }

    QCoro::Task<void> stopQueueForQuit() override
    {
        if (_queue)
            return _queue->stopForQuit();
        // The caller awaits a task either way, so without a queue it gets one that finishes at
        // once. The lambda captures nothing, so its coroutine does not depend on the temporary
        // closure.
        return []() -> QCoro::Task<void> { co_return; }();
    }

    QCoro::Task<bool> confirmSignOut() override { return ModelingQueueUi::confirmSignOut(nullptr, _queue, ServiceContainer::instance().find<ProjectDatabaseController>()); }
    QCoro::Task<bool> confirmLeaveProject() override { return ModelingQueueUi::confirmLeaveProject(nullptr); }

private:
    QPointer<ModelingQueueService> _queue;
};

} // namespace

std::unique_ptr<QueueGate> makeQueueGate(ModelingQueueService *queue)
{
    return std::make_unique<ModelingQueueGate>(queue);
}

void wireQueueIntoMainScreen(ServiceContainer &services)
{
    ModelingQueueService *queue = services.find<ModelingQueueService>();
    if (!queue)
        return;
    if (auto *project = services.find<ProjectController>()) {
        // Unique, so that wiring the same queue and project again does not make one change call
        // queueChanged twice.
        QObject::connect(queue, &ModelingQueueService::jobsChanged, project, &ProjectController::queueChanged,
                         Qt::UniqueConnection);
        // Brings the project up to date with jobs that changed before the connection existed.
        project->queueChanged();
    }

    // The main screen is made after every sign-in: the queue reads the user again.
    QCoro::connect(queue->onUserChanged(), queue, [] {});
}

} // namespace zorv
