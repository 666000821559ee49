#include "shell/results_wiring.h"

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
#include "results/viewer_page_factory.h"
#include "shell/masks_wiring.h"
#include "shell/shell_services.h"
#include "system/command_service.h"
#include "system/file_explorer.h"
#include "workspace/explorer_selection.h"
#include "workspace/modeling_start.h"

#include <QCoreApplication>

namespace zorv {

namespace {

// A stopped job keeps its partial result.
QCoro::Task<void> cancelQueuedJob(ServiceContainer &services, QString jobId)
{
    if (ModelingQueueService *queue = services.find<ModelingQueueService>()) {
        QCoro::Task<bool> cancelling = queue->cancel(jobId);
        co_await std::move(cancelling);
    }
}

Analytics resultsShellAnalytics(ServiceContainer &services)
{
    return shellAnalytics(services);
}

} // namespace

ViewerBridgeHooks viewerBridgeHooks(ServiceContainer &services)
{
    ViewerBridgeHooks hooks;
    hooks.locale = [] { return Translations::instance().locale(); };
    hooks.analytics = resultsShellAnalytics(services);
    hooks.recordEditedExport = [](const ViewerEditedExport &edit) {
        QString error;
        if (!recordViewerExport(edit, &error))
            LogManager::instance().warning(QStringLiteral("[Viewer] the export of %1 was not recorded: %2")
                                               .arg(edit.exportedName, error));
    };
    hooks.reloadFileTree = [&services] {
        if (auto *session = services.find<ProjectController>())
            QCoro::connect(session->loadDirectoryTree(), session, [] {});
    };
    return hooks;
}

ResultActionHooks resultActionHooks(ServiceContainer &services)
{
    ResultActionHooks hooks;
    hooks.analytics = resultsShellAnalytics(services);
    hooks.selectedResult = [&services] {
        const ProjectController *session = services.find<ProjectController>();
        return session ? session->selectedPly() : QString();
    };
    hooks.selectResult = [&services](const QString &path) {
        if (auto *session = services.find<ProjectController>())
            session->selectPly(path);
    };
    hooks.showSnackBar = [](const QString &text, bool error) {
        QueueNotice notice;
        notice.message = text;
        notice.severity = error ? QStringLiteral("error") : QStringLiteral("info");
        notice.durationMs = 4000;
        QueueNoticeHost::instance().show(std::move(notice));
    };
    hooks.revealFile = [](const QString &path) {
        QCoro::connect(FileExplorer::revealFile(path), QCoreApplication::instance(), [](bool) {});
    };
    installMaskActionHooks(services, hooks);
    hooks.qwil = &QwilService::instance();
    hooks.metrics.commands = &CommandService::instance();
    hooks.metrics.queueIsRunning = [&services] {
        const ModelingQueueService *queue = services.find<ModelingQueueService>();
        return queue && queue->currentJob();
    };
    return hooks;
}

ResultExplorerHooks resultExplorerHooks(ServiceContainer &services)
{
    ResultExplorerHooks hooks;
    hooks.analytics = resultsShellAnalytics(services);
    hooks.selectionKey = [] { return ExplorerSelection::instance().currentKey(); };
    hooks.select = [](const QString &key, const QString &title, const QString &detail) {
        ExplorerSelection::instance().select(ExplorerDetail{key, title, detail});
    };
    hooks.clearSelection = [] { ExplorerSelection::instance().clear(); };
    hooks.cancelJob = [&services](QString jobId) -> QCoro::Task<void> {
        return cancelQueuedJob(services, std::move(jobId));
    };
    hooks.clearOtherViews = [&services] {
        if (auto *images = services.find<ImageController>())
            images->selectImage(QString());
        if (auto *videos = services.find<VideoController>())
            videos->clearSelectedVideo();
        if (auto *texts = services.find<TextFileController>())
            texts->clearSelection();
    };
    // The kept-alignment actions go to the open project's session; their questions open over
    // the application's overlay (no screen of their own).
    hooks.trainWith = [&services](const AlignmentEntry &entry) {
        if (auto *start = services.find<ModelingStart>())
            QCoro::connect(start->start(nullptr, false, entry), start, [] {});
    };
    hooks.useAlignment = [&services](const AlignmentEntry &entry) {
        if (auto *start = services.find<ModelingStart>())
            QCoro::connect(start->start(nullptr, false, std::nullopt, entry), start, [] {});
    };
    hooks.checkAlignment = [&services] {
        if (auto *session = services.find<ProjectController>())
            QCoro::connect(session->openColmapGUI(), session, [] {});
    };
    hooks.matchFrames = [&services](const AlignmentEntry &entry) {
        if (auto *session = services.find<ProjectController>())
            QCoro::connect(session->matchFramesTo(nullptr, entry), session, [] {});
    };
    hooks.deleteAlignment = [&services](const AlignmentEntry &entry) {
        if (auto *session = services.find<ProjectController>())
            QCoro::connect(session->deleteAlignment(nullptr, entry), session, [] {});
    };
    hooks.startAlignOnly = [&services] {
        if (auto *start = services.find<ModelingStart>())
            QCoro::connect(start->start(nullptr, true), start, [] {});
    };
    hooks.jobRows = [&services] {
        QList<ResultJobRow> rows;
        const ModelingQueueService *queue = services.find<ModelingQueueService>();
        const ProjectController *session = services.find<ProjectController>();
        if (!queue || !session)
            return rows;
        for (const ModelingJobRef &job : queue->activeJobsFor(session->projectPath())) {
            ResultJobRow row;
            row.id = job->id;
            const ModelingSession *live = queue->sessionOf(job->id);
            row.running = live != nullptr;
            const std::optional<int> position = queue->positionOf(job->id);
            const QString status = live ? ModelingQueueUi::runningLabel(*live)
                                        : t(QStringLiteral("explorer.job_queued"),
                                            {{QStringLiteral("position"), position ? QString::number(*position) : QStringLiteral("-")}});
            const QString preset = ModelingQueueUi::presetLabel(*job);
            row.label = status + QStringLiteral(" · ") + preset;
            row.trailing = ModelingQueueUi::alignLabel(*job, ModelingQueueUi::entryNumberOf(*job));
            QStringList details{preset, row.trailing};
            if (job->frames)
                details << t(QStringLiteral("alignment.images"), {{QStringLiteral("total"), job->frames->size()}});
            row.details = details.join(QStringLiteral(" · "));
            rows.append(row);
        }
        return rows;
    };
    installMaskExplorerHooks(services, hooks);
    return hooks;
}

ViewerPageFactory *viewerPageFactory(ServiceContainer &services)
{
    auto *factory = services.find<ViewerPageFactory>();
    if (!factory)
        factory = services.emplace<ViewerPageFactory>(nullptr);
    factory->setHooks([&services] { return viewerBridgeHooks(services); });
    return factory;
}

void installResultScreens(ServiceContainer &services)
{
    ResultExplorerFactory::instance().setMaker([&services](QObject *owner) -> ResultExplorerController * {
        auto *session = services.find<ProjectController>();
        if (!session)
            return nullptr;
        auto *explorer = new ResultExplorerController(session, &ResultRegistry::events(), resultExplorerHooks(services), resultActionHooks(services), owner);
        // Its titles and row labels are put together in C++: a language switch reads them again.
        QObject::connect(&Translations::instance(), &Translations::localeChanged, explorer,
                         [explorer] { emit explorer->rowsChanged(); });
        return explorer;
    });
    viewerPageFactory(services);
    services.emplace<ResultActionHooks>(resultActionHooks(services));
}

} // namespace zorv
