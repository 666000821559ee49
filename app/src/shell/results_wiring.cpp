/*
 * Supplies the result explorer and the viewer with what they need from the studio: selection,
 * queue jobs, alignment actions, notices, file browsing and metrics. Each adapter implements one
 * interface of the results side and forwards to services, mostly looked up in the container when
 * called, so a screen or project that is not there makes the action do nothing.
 * installResultScreens sets the key material, registers the maker of explorers and makes the page
 * factory. The maker then builds an explorer with a new set of parts on request, as long as a
 * project is open. The container must outlive the adapters, which refer to it.
 */
#include "shell/results_wiring.h"
#include "shell/process_services.h"

#include "core/log_manager.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/modeling_session.h"
#include "modeling/queue_notices.h"
#include "inputs/image_controller.h"
#include "inputs/video_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"
#include "results/qwil_service.h"
#include "results/result_metrics_service.h"
#include "results/viewer_page_factory.h"
#include "settings/settings_service.h"
#include "shell/masks_wiring.h"
#include "shell/shell_services.h"
#include "system/command_service.h"
#include "system/file_explorer.h"
#include "workspace/explorer_selection.h"
#include "workspace/modeling_start.h"

#include <QCoreApplication>
#include <QDesktopServices>

namespace zorv {

namespace {

Analytics resultsShellAnalytics(ServiceContainer &services)
{
    return shellAnalytics(services);
}

} // namespace

namespace {

class StudioViewerSide final : public ViewerStudio
{
public:
    explicit StudioViewerSide(ServiceContainer &services) : _services(services) {}

    void openExternal(const QUrl &url) override { QDesktopServices::openUrl(url); }
    [[nodiscard]] QString locale() const override { return Translations::instance().locale(); }
    void recordEditedExport(const ViewerEditedExport &edit) override
    {
        // A failed record goes to the log as a warning with its reason; the caller gets no result
        // back.
        QString error;
        if (!recordViewerExport(edit, &error))
            LogManager::instance().warning(QStringLiteral("[Viewer] the export of %1 was not recorded: %2")
                                               .arg(edit.exportedName, error));
    }
    void reloadFileTree() override
    {
        // The session serves as the connection's context, so the callback is dropped if the
        // session is destroyed before the tree has loaded.
        if (auto *session = _services.find<ProjectController>())
            QCoro::connect(session->loadDirectoryTree(), session, [] {});
    }
    // Read at each call: the sink changes after sign-in.
    [[nodiscard]] Analytics analytics() const override { return resultsShellAnalytics(_services); }

private:
    ServiceContainer &_services;
};

} // namespace

std::shared_ptr<ViewerStudio> viewerStudio(ServiceContainer &services)
{
    // A new object on each call; it holds nothing but the container reference, so several of them
    // behave alike.
    return std::make_shared<StudioViewerSide>(services);
}

namespace {

// The explorer's shared selection, and the views a newly opened result clears.
class StudioExplorerSelection final : public ResultExplorerSelection
{
public:
    explicit StudioExplorerSelection(ServiceContainer &services) : _services(services) {}

    [[nodiscard]] QString currentKey() const override { return ExplorerSelection::instance().currentKey(); }
    void select(const QString &key, const QString &title, const QString &detail) override
    {
        ExplorerSelection::instance().select(ExplorerDetail{key, title, detail});
    }
    void clear() override { ExplorerSelection::instance().clear(); }
    void clearOtherViews() override
    {
        // The three views are looked up and cleared independently, so one that has not been made
        // yet does not keep the others from being cleared.
        if (auto *images = _services.find<ImageController>())
            images->selection()->selectImage(QString());
        if (auto *videos = _services.find<VideoController>())
            videos->clearSelectedVideo();
        if (auto *texts = _services.find<TextFileController>())
            texts->clearSelection();
    }

private:
    ServiceContainer &_services;
};

// The open project's jobs in the modeling queue.
class StudioQueueJobs final : public ResultExplorerJobs
{
public:
    explicit StudioQueueJobs(ServiceContainer &services) : _services(services) {}

    [[nodiscard]] QList<ResultJobRow> rows() const override
    {
        // Stays empty without a queue or without an open project, which the explorer sees just
        // like a project with no jobs.
        QList<ResultJobRow> rows;
        const ModelingQueueService *queue = _services.find<ModelingQueueService>();
        const ProjectController *session = _services.find<ProjectController>();
        if (!queue || !session)
            return rows;
        for (const ModelingJobRef &job : queue->activeJobsFor(session->projectPath())) {
            ResultJobRow row;
            row.id = job->id;
            // A live session, not the job's status, decides whether the row counts as running, and
            // the same pointer then supplies the label for the running state.
            const ModelingSession *live = queue->sessionOf(job->id);
            row.running = live != nullptr;
            // Used only for a job without a session. The queue may have no position for it, in
            // which case the label shows a dash in place of the number.
            const std::optional<int> position = queue->positionOf(job->id);
            const QString status = live ? ModelingQueueUi::runningLabel(*live)
                                        : t(QStringLiteral("explorer.job_queued"),
                                            {{QStringLiteral("position"), position ? QString::number(*position) : QStringLiteral("-")}});
            const QString preset = ModelingQueueUi::presetLabel(*job);
            // The state comes first and the preset second; the alignment goes into its own
            // trailing text.
            row.label = status + QStringLiteral(" · ") + preset;
            row.trailing = ModelingQueueUi::alignLabel(*job, ModelingQueueUi::entryNumberOf(*job));
            // The details repeat preset and alignment and add the image count only for a job that
            // carries a frame list. With 120 frames the line has three parts, the last made from
            // the total 120; without a list it has two.
            QStringList details{preset, row.trailing};
            if (job->frames)
                details << t(QStringLiteral("alignment.images"), {{QStringLiteral("total"), job->frames->size()}});
            row.details = details.join(QStringLiteral(" · "));
            rows.append(row);
        }
        return rows;
    }
    // A stopped job keeps its partial result.
    QCoro::Task<void> cancel(QString jobId) override
    {
        if (ModelingQueueService *queue = _services.find<ModelingQueueService>()) {
            // The queue is used only to start the cancelling, not after the wait. Whether the job
            // was really cancelled is not passed on, since the interface returns no value.
            QCoro::Task<bool> cancelling = queue->cancel(jobId);
            co_await std::move(cancelling);
        }
    }

private:
    ServiceContainer &_services;
};

// The kept-alignment actions go to the start step and the open project's session; their
// questions open over the application's overlay (no screen of their own).
class StudioAlignmentStarts final : public ResultAlignmentActions
{
public:
    explicit StudioAlignmentStarts(ServiceContainer &services) : _services(services) {}

    void trainWith(const AlignmentEntry &entry) override
    {
        // The alignment goes in as the third argument of start; use() passes it as the fourth. The
        // position alone tells the two actions apart, so keep it when the signature changes.
        if (auto *start = _services.find<ModelingStart>())
            QCoro::connect(start->start(nullptr, false, entry), start, [] {});
    }
    void check() override
    {
        if (auto *session = _services.find<ProjectController>())
            QCoro::connect(session->openColmapGUI(), session, [] {});
    }
    void use(const AlignmentEntry &entry) override
    {
        // The std::nullopt fills the third place, which trainWith() uses, so that the entry lands
        // in the fourth.
        if (auto *start = _services.find<ModelingStart>())
            QCoro::connect(start->start(nullptr, false, std::nullopt, entry), start, [] {});
    }
    void matchFrames(const AlignmentEntry &entry) override
    {
        // The null first argument stands for the missing screen, here and in the other actions
        // that may ask a question.
        if (auto *session = _services.find<ProjectController>())
            QCoro::connect(session->matchFramesTo(nullptr, entry), session, [] {});
    }
    void remove(const AlignmentEntry &entry) override
    {
        if (auto *session = _services.find<ProjectController>())
            QCoro::connect(session->deleteAlignment(nullptr, entry), session, [] {});
    }
    void alignOnly() override
    {
        // The true flag is what sets this start apart from the two above, which pass false and an
        // alignment; here no alignment is given.
        if (auto *start = _services.find<ModelingStart>())
            QCoro::connect(start->start(nullptr, true), start, [] {});
    }

private:
    ServiceContainer &_services;
};

// The window's notice bar and the system's file browser.
class StudioResultDesktop final : public ResultDesktop
{
public:
    void showNotice(const QString &text, bool error) override
    {
        QueueNotice notice;
        notice.message = text;
        notice.severity = error ? QStringLiteral("error") : QStringLiteral("info");
        // Four seconds, for errors and plain information alike.
        notice.durationMs = 4000;
        QueueNoticeHost::instance().show(std::move(notice));
    }
    void revealFile(const QString &path) override
    {
        // The application object is the context because this class is no QObject. The outcome is
        // dropped, so a file browser that fails to open is not reported here.
        QCoro::connect(FileExplorer::revealFile(studioCommands(), path), QCoreApplication::instance(), [](bool) {});
    }
    void openFolder(const QString &folder) override
    {
        QCoro::connect(FileExplorer::openFolder(studioCommands(), folder), QCoreApplication::instance(), [](bool) {});
    }
};

// The metrics dialog measures with the shared command runner, never while the queue runs a job.
class StudioMetricsRunner final : public ResultMetricsRunner
{
public:
    explicit StudioMetricsRunner(ServiceContainer &services) : _services(services) {}

    [[nodiscard]] bool queueIsRunning() const override
    {
        const ModelingQueueService *queue = _services.find<ModelingQueueService>();
        // Without a queue nothing can be running, so measuring is allowed.
        return queue && queue->currentJob();
    }
    [[nodiscard]] std::unique_ptr<ResultMetricsEvaluation> newEvaluation() override
    {
        // A new evaluation for each request, owned by the caller, so separate measurements do not
        // share an object.
        return std::make_unique<ResultMetricsService>(studioCommands());
    }

private:
    ServiceContainer &_services;
};

} // namespace

ResultExplorerController::Parts resultExplorerParts(ServiceContainer &services)
{
    // The adapters look their services up later, but the analytics sink is copied in here and
    // stays the same for the life of these parts.
    ResultExplorerController::Parts parts;
    parts.selection = std::make_shared<StudioExplorerSelection>(services);
    parts.jobs = std::make_shared<StudioQueueJobs>(services);
    parts.alignments = std::make_shared<StudioAlignmentStarts>(services);
    parts.masks = studioResultMaskSets(services);
    parts.desktop = std::make_shared<StudioResultDesktop>();
    // The metrics runner reaches the explorer only through the dialogs, which keep it alive by
    // shared ownership.
    parts.dialogs = std::make_shared<StudioResultDialogs>(std::make_shared<StudioMetricsRunner>(services));
    parts.qwil = &QwilService::instance();
    parts.analytics = resultsShellAnalytics(services);
    return parts;
}

ViewerPageFactory *viewerPageFactory(ServiceContainer &services)
{
    // The factory is made once per container and returned from then on; the viewer's studio side
    // is built only for a new one.
    auto *factory = services.find<ViewerPageFactory>();
    if (!factory)
        factory = services.emplace<ViewerPageFactory>(QwilService::instance(), studioCommands(), viewerStudio(services), nullptr);
    return factory;
}

namespace {

// The parts are made with each explorer: the analytics sink may have changed after sign-in.
class StudioResultExplorerMaker final : public ResultExplorerMaker
{
public:
    explicit StudioResultExplorerMaker(ServiceContainer &services) : _services(services) {}

    ResultExplorerController *make(QObject *owner) override
    {
        auto *session = _services.find<ProjectController>();
        // Without an open project there is nothing to explore and the result is null, which
        // callers have to expect.
        if (!session)
            return nullptr;
        auto *explorer = new ResultExplorerController(session, &ResultRegistry::events(), resultExplorerParts(_services), owner);
        // Its titles and row labels are put together in C++: a language switch reads them again.
        QObject::connect(&Translations::instance(), &Translations::localeChanged, explorer,
                         [explorer] { emit explorer->rowsChanged(); });
        return explorer;
    }

private:
    ServiceContainer &_services;
};

} // namespace

void installResultScreens(ServiceContainer &services)
{
    // The material is taken from the settings service as found at this moment; settings registered
    // afterwards are not consulted until this runs again.
    QwilKeyManager::useProcessMaterial(QwilKeyMaterial::fromSettings(services.find<SettingsService>()));
    // Each call sets a new maker, while the page factory below is kept if it already exists.
    ResultExplorerFactory::instance().setMaker(std::make_shared<StudioResultExplorerMaker>(services));
    // Called for its side effect: the factory is registered now, so that later lookups in the
    // container find it.
    viewerPageFactory(services);
}

} // namespace zorv
