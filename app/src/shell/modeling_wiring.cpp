#include "shell/modeling_wiring.h"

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
#include "shell/shell_hooks.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

QCoro::Task<bool> sessionStillValid()
{
    AuthService *auth = ServiceContainer::instance().find<AuthService>();
    if (!auth)
        co_return true;
    co_return co_await auth->ensureValidSession();
}

} // namespace

QCoro::Task<> StudioSignOutHooks::stopModelingForSignOut()
{
    if (ModelingQueueService *queue = ServiceContainer::instance().find<ModelingQueueService>())
        co_await queue->onSignedOut();
}

QCoro::Task<void> registerModelingQueue(ServiceContainer &services)
{
    ModelingQueueService::Dependencies deps;
    // The shell's analytics hooks are filled after the queue exists: read them at each event.
    Analytics analytics;
    analytics.gaEvent = [](const QString &name, const QVariantMap &params) {
        if (const ShellHooks *hooks = ServiceContainer::instance().find<ShellHooks>())
            hooks->ga(name, params);
    };
    analytics.amplitudeEvent = [](const QString &name, const QVariantMap &properties) {
        if (const ShellHooks *hooks = ServiceContainer::instance().find<ShellHooks>())
            hooks->amplitude(name, properties);
    };
    auto runnerHost = std::make_shared<StudioRunnerHost>(services);
    auto runnerMasks = std::make_shared<StudioRunnerMasks>();
    deps.runnerFactory = [analytics, runnerHost, runnerMasks] {
        ModelingRunnerOptions options;
        options.analytics = analytics;
        return std::make_unique<ModelingRunner>(CommandService::instance(), *runnerHost, *runnerMasks, options);
    };
    deps.sessionParser = [](ProcessingStepController &steps, std::function<int()> totalSteps) {
        return ModelingProgressParser::forSteps(steps, std::move(totalSteps));
    };
    deps.jobLogAnalytics = analytics;
    ModelingRunGate::Dependencies gate;
    if (services.contains<AuthService>())
        gate.ensureValidSession = [] { return sessionStillValid(); };
    deps.gate = ModelingRunGate(gate);
    deps.userId = []() -> std::optional<QString> {
        if (const AuthService *auth = ServiceContainer::instance().find<AuthService>())
            return auth->getUserId();
        return std::nullopt;
    };
    auto *queue = services.emplace<ModelingQueueService>(std::move(deps));
    co_await queue->init();
    if (!services.contains<ModelingQueueNotifier>())
        services.emplace<ModelingQueueNotifier>(queue, ModelingQueueNotifier::studio(studioQueueScreens(services)));
    if (ShellHooks *hooks = services.find<ShellHooks>()) {
        installQueueShellHooks(*hooks, queue);
        ModelingQueueUi::setAnalytics(hooks->analytics());
    }
}

void installQueueShellHooks(ShellHooks &hooks, ModelingQueueService *queue)
{
    QPointer<ModelingQueueService> q(queue);
    hooks.quitQueueState = [q]() -> std::optional<QuitQueueView> {
        if (!q)
            return std::nullopt;
        QuitQueueView view;
        if (const ModelingJobRef running = q->currentJob()) {
            view.hasRunningJob = true;
            view.runningProjectName = ModelingQueueUi::displayName(
                *running, ServiceContainer::instance().find<ProjectDatabaseController>());
        }
        view.visibleQueued = static_cast<int>(q->visibleQueued().size());
        return view;
    };
    hooks.stopQueueForQuit = [q]() -> QCoro::Task<void> {
        if (q)
            return q->stopForQuit();
        return []() -> QCoro::Task<void> { co_return; }();
    };
    hooks.confirmSignOut = [q] {
        return ModelingQueueUi::confirmSignOut(nullptr, q, ServiceContainer::instance().find<ProjectDatabaseController>());
    };
    hooks.confirmLeaveProject = [] { return ModelingQueueUi::confirmLeaveProject(nullptr); };
}

void wireQueueIntoMainScreen(ServiceContainer &services)
{
    ModelingQueueService *queue = services.find<ModelingQueueService>();
    if (!queue)
        return;
    QPointer<ModelingQueueService> q(queue);

    if (auto *library = services.find<MainMyProjectController>()) {
        MainMyProjectController::QueueHooks hooks;
        hooks.activeJobFor = [q](const QString &path) {
            const ModelingJobRef job = q ? q->activeJobFor(path) : nullptr;
            if (!job)
                return MainMyProjectController::QueueState::None;
            return job->status == ModelingJobStatus::Running ? MainMyProjectController::QueueState::Running
                                                             : MainMyProjectController::QueueState::Queued;
        };
        hooks.releaseProject = [q](const QString &path) { return !q || q->releaseProjectNow(path); };
        library->setQueueHooks(std::move(hooks));
    }

    if (auto *project = services.find<ProjectController>()) {
        ProjectSessionHooks &hooks = project->hooks();
        hooks.maskSetsNamedByJobs = [q](const QString &path) {
            QStringList ids;
            if (q) {
                const QSet<QString> named = q->referencesFor(path).maskSetIds;
                ids = QStringList(named.begin(), named.end());
            }
            return ids;
        };
        hooks.openJobs = [q](const QString &path) -> std::optional<OpenJobsView> {
            if (!q)
                return std::nullopt;
            OpenJobsView view;
            for (const ModelingJobRef &job : q->activeJobsFor(path))
                view.jobIds.append(job->id);
            for (const ModelingJobRef &job : q->activeJobsFor(path)) {
                if (job->status == ModelingJobStatus::Queued) {
                    view.openJobPosition = q->positionOf(job->id);
                    break;
                }
            }
            if (ModelingSession *session = q->sessionFor(path)) {
                view.runningPhase = session->phaseName();
                view.stopping = session->stopping();
                view.runningJobId = q->currentJobId();
            }
            return view;
        };
        QObject::connect(queue, &ModelingQueueService::jobsChanged, project, &ProjectController::queueChanged,
                         Qt::UniqueConnection);
        project->queueChanged();
    }

    // The main screen is made after every sign-in: the queue reads the user again.
    QCoro::connect(queue->onUserChanged(), queue, [] {});
}

} // namespace zorv
