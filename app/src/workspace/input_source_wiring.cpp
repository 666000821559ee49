#include "workspace/input_source_wiring.h"

#include "inputs/frame_selection.h"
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

} // namespace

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
