#include "workspace/video_source_wiring.h"

#include "inputs/image_controller.h"
#include "projects/log_controller.h"
#include "workspace/dropped_files_handler.h"

#include <QPointer>

namespace zorv {

namespace {

QCoro::Task<> videoSourcesReload(QPointer<ImageController> images, QString projectPath)
{
    if (images)
        co_await images->loadExistingImages(projectPath);
}

} // namespace

void wireVideoSources(DroppedFilesHandler &handler, LogController &log, ImageController &images)
{
    DroppedFilesHooks &hooks = handler.hooks();
    if (!hooks.log) {
        QPointer<LogController> sink(&log);
        hooks.log = [sink](QString line) {
            if (sink)
                sink->addLog(line);
        };
    }
    if (!hooks.loadExistingImages) {
        QPointer<ImageController> controller(&images);
        hooks.loadExistingImages = [controller](QString projectPath) {
            return videoSourcesReload(controller, projectPath);
        };
    }
    handler.attachToPanel();
}

} // namespace zorv
