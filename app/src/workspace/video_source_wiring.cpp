/*
 * Connects video extraction to the studio's controllers: log lines go to the LogController, image
 * reloads to the ImageController, and errors to showVideoExtractionFailed().
 */
#include "workspace/video_source_wiring.h"

#include "inputs/image_controller.h"
#include "projects/log_controller.h"

namespace zorv {

StudioVideoExtractionHost::StudioVideoExtractionHost(LogController *log, ImageController *images)
    : _log(log)
    , _images(images)
{
}

void StudioVideoExtractionHost::log(QString line)
{
    if (_log)
        _log->addLog(line);
}

QCoro::Task<> StudioVideoExtractionHost::loadExistingImages(QString projectPath)
{
    // Held in the coroutine's own frame; without an image controller the task completes at once.
    QPointer<ImageController> images = _images;
    if (images)
        co_await images->loadExistingImages(projectPath);
}

QCoro::Task<> StudioVideoExtractionHost::showError(QQuickItem *context, QString error)
{
    return showVideoExtractionFailed(context, std::move(error));
}

} // namespace zorv
