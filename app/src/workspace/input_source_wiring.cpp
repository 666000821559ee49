#include "workspace/input_source_wiring.h"

#include "inputs/frame_selection.h"
#include "inputs/image_controller.h"
#include "projects/project_controller.h"
#include "system/file_explorer.h"
#include "workspace/explorer_selection.h"
#include "workspace/input_source_widget.h"

#include <QPointer>

namespace zorv {

namespace {

QCoro::Task<> inputSourceLoadTree(QPointer<ProjectController> project)
{
    if (project)
        co_await project->loadDirectoryTree();
}

QCoro::Task<> inputSourceLoadImages(QPointer<ImageController> images, QString id, QString projectPath)
{
    if (images)
        co_await images->loadImagesForSource(id, projectPath);
}

QCoro::Task<bool> inputSourceSaveThumbnail(QPointer<ImageController> images, QString image)
{
    if (!images)
        co_return false;
    co_return co_await images->saveImageAsThumbnail(image);
}

QCoro::Task<QList<Non360Report>> inputSourceFindNon360(QPointer<ImageController> images, QStringList paths)
{
    QList<Non360Report> reports;
    if (!images)
        co_return reports;
    const QList<Non360Image> found = co_await images->findNon360Images(paths);
    for (const Non360Image &image : found)
        reports.append(Non360Report{image.path, image.aspectRatio});
    co_return reports;
}

// Without the queue's in-use check the frames may go (nothing can use them).
QCoro::Task<bool> inputSourceCanRemove(QPointer<ImageController> images, QQuickItem *context, QStringList files)
{
    if (!images)
        co_return true;
    co_return co_await images->canRemoveFrames(context, files);
}

} // namespace

void wireInputSourceImages(InputSourceWidget &widget, ImageController &images)
{
    InputSourceHooks &hooks = widget.hooks();
    QPointer<ImageController> controller(&images);
    if (!hooks.imageSources)
        hooks.imageSources = [controller] { return controller ? controller->sourceMap() : QMap<QString, QStringList>(); };
    if (!hooks.loadImagesForSource)
        hooks.loadImagesForSource = [controller](QString id, QString projectPath) {
            return inputSourceLoadImages(controller, id, projectPath);
        };
    if (!hooks.setSourceImages)
        hooks.setSourceImages = [controller](QString id, QStringList files) {
            if (!controller)
                return;
            QMap<QString, QStringList> sources = controller->sourceMap();
            sources.insert(id, files);
            controller->setSources(sources);
        };
    if (!hooks.removeSourceImages)
        hooks.removeSourceImages = [controller](QString id) {
            if (!controller || !controller->sourceMap().contains(id))
                return;
            QMap<QString, QStringList> sources = controller->sourceMap();
            sources.remove(id);
            controller->setSources(sources);
        };
    if (!hooks.selectSource)
        hooks.selectSource = [controller](QString id) {
            if (controller)
                controller->selectSource(id);
        };
    if (!hooks.clearSourceSelection)
        hooks.clearSourceSelection = [controller] {
            if (controller)
                controller->clearSourceSelection();
        };
    if (!hooks.usedFrameCount)
        hooks.usedFrameCount = [controller](QString id) { return controller ? controller->usedFrameCount(id) : 0; };
    if (!hooks.saveImageAsThumbnail)
        hooks.saveImageAsThumbnail = [controller](QString image) { return inputSourceSaveThumbnail(controller, image); };
    if (!hooks.findNon360Images)
        hooks.findNon360Images = [controller](QStringList paths) { return inputSourceFindNon360(controller, paths); };
    if (!hooks.canRemoveFrames)
        hooks.canRemoveFrames = [controller](QQuickItem *context, QStringList files) {
            return inputSourceCanRemove(controller, context, files);
        };

    QObject::connect(&images, &ImageController::sourcesChanged, &widget, &InputSourceWidget::notifyImagesChanged);
    QObject::connect(&images, &ImageController::actionStateChanged, &widget, &InputSourceWidget::notifyImagesChanged);
}

void wireInputSourceProject(InputSourceWidget &widget, ProjectController &project)
{
    InputSourceHooks &hooks = widget.hooks();
    QPointer<ProjectController> session(&project);
    if (!hooks.projectPath)
        hooks.projectPath = [session] { return session ? session->projectPath() : QString(); };
    if (!hooks.sourceImageFolder)
        hooks.sourceImageFolder = [session] { return session ? session->sourceImageFolder() : QStringLiteral("input"); };
    if (!hooks.is360Panorama)
        hooks.is360Panorama = [session] { return session && session->is360Panorama(); };
    if (!hooks.is360V2Pipeline)
        hooks.is360V2Pipeline = [session] { return session && session->is360V2Pipeline(); };
    if (!hooks.inputsLocked)
        hooks.inputsLocked = [session] { return session && session->inputsLocked(); };
    if (!hooks.showInputsLocked)
        hooks.showInputsLocked = [session] {
            if (session)
                session->showInputsLocked();
        };
    if (!hooks.selectedPly)
        hooks.selectedPly = [session] { return session ? session->selectedPly() : QString(); };
    if (!hooks.closeResult)
        hooks.closeResult = [session] {
            if (session)
                session->selectPly(QString());
        };
    if (!hooks.loadDirectoryTree)
        hooks.loadDirectoryTree = [session] { return inputSourceLoadTree(session); };
    if (!hooks.deleteFrameExclusions)
        hooks.deleteFrameExclusions = &FrameExclusion::deleteSource;
    if (!hooks.openFolder)
        hooks.openFolder = [](QString folder) { FileExplorer::openFolder(folder); };

    QObject::connect(&project, &ProjectController::selectedPlyChanged, &widget, &InputSourceWidget::notifyImagesChanged);
    QObject::connect(&project, &ProjectController::identityChanged, &widget, &InputSourceWidget::notifyImagesChanged);
    QObject::connect(&project, &ProjectController::openJobsChanged, &widget, &InputSourceWidget::notifyImagesChanged);
}

} // namespace zorv
