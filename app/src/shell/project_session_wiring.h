#pragma once

#include "analytics/analytics.h"
#include "projects/project_library_parts.h"
#include "projects/project_session_parts.h"

namespace zorv {

class MainMyProjectController;
class ProjectController;
class ServiceContainer;

// The open-project session and the studio's sides of it. The session is made once, on the first
// screen that needs it, and kept for the run; the frame controllers, the queue and the result
// records it works with come and go on their own, so each side finds its owner in the container
// when it is called and does nothing while the owner is not there.

// The image and video controllers.
class StudioProjectFrames final : public ProjectFrames
{
public:
    explicit StudioProjectFrames(ServiceContainer &services)
        : _services(services)
    {
    }
    void setImageSources(const ImageSources &sources) override;
    void setVideoFiles(const QStringList &existingVideoFiles) override;
    void saveImageAsThumbnail(const QString &imagePath) override;
    void resetImages() override;
    void resetVideos() override;

private:
    ServiceContainer &_services;
};

// The sets that the modeling queue's jobs and the result records name, and the mask sets'
// clean-up. Without the queue no set counts as unused.
class StudioProjectMaskSets final : public ProjectMaskSets
{
public:
    explicit StudioProjectMaskSets(ServiceContainer &services)
        : _services(services)
    {
    }
    [[nodiscard]] std::optional<QStringList> namedByJobsAndResults(const QString &projectPath) override;
    int deleteExcept(const QString &projectPath, const QStringList &keep) override;
    QString settleInterruptedLoad(const QString &projectPath) override;

private:
    ServiceContainer &_services;
};

// The modeling queue's jobs of the project.
class StudioProjectQueueView final : public ProjectQueueView
{
public:
    explicit StudioProjectQueueView(ServiceContainer &services)
        : _services(services)
    {
    }
    [[nodiscard]] std::optional<OpenJobsView> openJobs(const QString &projectPath) override;

private:
    ServiceContainer &_services;
};

// The modeling queue's answers for the project library's removals; without a queue no project
// has jobs and nothing needs releasing.
class StudioLibraryQueue final : public ProjectLibraryQueue
{
public:
    explicit StudioLibraryQueue(ServiceContainer &services)
        : _services(services)
    {
    }
    [[nodiscard]] LibraryQueueState activeJobFor(const QString &projectPath) const override;
    bool releaseProject(const QString &projectPath) override;

private:
    ServiceContainer &_services;
};

// The account's cloud projects: the user guard and the sync of the library's start.
class StudioLibraryCloud final : public ProjectLibraryCloud
{
public:
    QCoro::Task<> userGuard() override;
    QCoro::Task<> sync() override;
};

// The session registered in `services`, made and registered on first use together with the
// project-scope controllers it resets (job log, task timer, text viewer).
ProjectController *attachProjectSession(ServiceContainer &services);

// The project library for the main screen, registered in `services` with the registry controller
// and the studio's cloud project API when those are not there yet (ones already there stay); the
// library answers removals from the queue and, with `cloud`, runs the cloud steps. Owned by the
// container; one already registered is kept.
MainMyProjectController *attachProjectLibrary(ServiceContainer &services, Analytics analytics,
                                              std::shared_ptr<ProjectLibraryCloud> cloud = {});

} // namespace zorv
