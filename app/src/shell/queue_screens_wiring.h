#pragma once

#include "modeling/modeling_runner.h"
#include "modeling/queue_notices.h"
#include "modeling/queue_screen_host.h"

namespace zorv {

class ServiceContainer;

// The studio around a modeling run: the installed engine, the live-preview setting and the
// project registry, looked up in `services` at each call (the settings and the registry may come
// after the queue), and the session log.
class StudioRunnerHost final : public ModelingRunnerHost
{
public:
    explicit StudioRunnerHost(ServiceContainer &services);

    [[nodiscard]] bool engineInstalled() const override;
    [[nodiscard]] std::optional<QString> engineVersion() const override;
    [[nodiscard]] bool livePreviewEnabled() const override;
    QCoro::Task<QString> stampProject(qint64 projectId) override;
    void sessionLog(LogLevel level, const QString &line) override;
    void errorReport(const QString &jobId, const QString &error) override;

private:
    ServiceContainer &_services;
};

// What the queue's panel, chip, badges, running views and notifier take from the rest of the
// studio: the library's project names, the open project and the navigator, the cloud queue and the
// shell's analytics sink, looked up when used, so the host stays valid while screens and services
// come and go.
class StudioQueueScreens final : public QueueScreenDefaults
{
public:
    explicit StudioQueueScreens(ServiceContainer &services);

    [[nodiscard]] QString displayName(const ModelingJob &job) const override;
    [[nodiscard]] bool isProjectOnScreen(const ModelingJob &job) const override;
    QCoro::Task<void> openProject(ModelingJobRef job) override;
    QCoro::Task<void> openCloudQueue() override;
    [[nodiscard]] Analytics analytics() const override;
    void reloadProjectTree() override;

private:
    ServiceContainer &_services;
};

// What the queue's notices take: the queue, the preferences store, the window's notice bar, the
// browser and the cloud's address.
QueueNotices::Dependencies queueNoticeDependencies(ServiceContainer &services);

// The queue screens' host, registered in `services` on first use.
StudioQueueScreens &studioQueueScreens(ServiceContainer &services);

// Registers the queue screens' host, chip, badges and running-view sink in the container, once;
// the host reads the analytics sink at each event, which may change after sign-in.
void installQueueScreens(ServiceContainer &services);

} // namespace zorv
