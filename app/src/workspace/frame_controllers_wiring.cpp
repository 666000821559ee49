#include "workspace/frame_controllers_wiring.h"

#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_history.h"
#include "inputs/image_controller.h"
#include "inputs/thumbnail_controller.h"
#include "inputs/video_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"

namespace zorv {

namespace {

QString openProjectPath()
{
    const ProjectController *session = ProjectController::to();
    return session ? session->projectPath() : QString();
}

} // namespace

void installImageControllerHooks(ImageControllerHooks &hooks)
{
    if (!hooks.projectPath)
        hooks.projectPath = &openProjectPath;
    if (!hooks.sourceImageFolder) {
        hooks.sourceImageFolder = [] {
            const ProjectController *session = ProjectController::to();
            return session ? session->sourceImageFolder() : QString();
        };
    }
    if (!hooks.inputsLocked) {
        hooks.inputsLocked = [] {
            const ProjectController *session = ProjectController::to();
            return session && session->inputsLocked();
        };
    }
    if (!hooks.is360Project) {
        hooks.is360Project = [] {
            const ProjectController *session = ProjectController::to();
            return session && session->is360Panorama();
        };
    }
    if (!hooks.loadDirectoryTree) {
        hooks.loadDirectoryTree = [] {
            if (ProjectController *session = ProjectController::to())
                session->loadDirectoryTree();
        };
    }
    if (!hooks.alignmentsUsing) {
        // Runs on a worker: reads the history and the frames' status there.
        hooks.alignmentsUsing = [](QString projectPath, QStringList files) -> QList<int> {
            const Result<AlignmentHistory> history = AlignmentHistory::read(projectPath);
            if (!history.value)
                return {};
            return AlignmentFrameSync::alignmentsUsing(projectPath, *history.value, files);
        };
    }
}

void installVideoControllerHooks(VideoControllerHooks &hooks)
{
    if (!hooks.clearResultSelection) {
        hooks.clearResultSelection = [] {
            if (ProjectController *session = ProjectController::to())
                session->selectPly(QString());
            if (TextFileController *text = TextFileController::to())
                text->clearSelection();
        };
    }
}

void installThumbnailProjectPath(ThumbnailController &thumbnails)
{
    thumbnails.setProjectPathSource(&openProjectPath);
}

} // namespace zorv
