#pragma once

#include "workspace/video_extraction_controller.h"

#include <QPointer>

namespace zorv {

class ImageController;
class LogController;

// The workspace's log and image controllers as a video extraction uses them, with the studio's
// failure notice. Either controller may go first: then its lines or its reload go nowhere.
class StudioVideoExtractionHost : public VideoExtractionHost
{
public:
    StudioVideoExtractionHost(LogController *log, ImageController *images);

    void log(QString line) override;
    QCoro::Task<> loadExistingImages(QString projectPath) override;
    QCoro::Task<> showError(QQuickItem *context, QString error) override;

private:
    QPointer<LogController> _log;
    QPointer<ImageController> _images;
};

} // namespace zorv
