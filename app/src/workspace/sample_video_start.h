#pragma once

#include "workspace/video_extraction_controller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

namespace zorv {

class VideoController;

// What the sample video check needs from the work screen. All optional.
struct SampleVideoHooks {
    // False once the work screen has gone.
    std::function<bool()> screenShown;
    // Default: the video extraction dialog over the overlay context, with `extraction`.
    std::function<QCoro::Task<bool>(VideoExtractionSetup setup)> extractVideo;
    VideoExtractionHooks extraction;
    // Shown without waiting for it. Default: the studio's notice.
    std::function<void()> showVideoNotFound;
    // The input sources panel rediscovers its sources.
    std::function<QCoro::Task<>()> refreshSources;
    std::function<QMap<QString, QStringList>()> imageSources;
    // Session log lines. Default: the session log.
    std::function<void(QString)> info;
    std::function<void(QString)> error;
    std::chrono::milliseconds pause{500};
};

// A sample project that comes with a video and holds no frames yet offers the extraction dialog
// for its first video when it opens, so the user only chooses the rate and size.
class SampleVideoStart
{
public:
    // Runs the whole check; never throws, never shows an error to the user.
    static QCoro::Task<> checkAndProcess(QString projectPath, QPointer<VideoController> videos, SampleVideoHooks hooks);
    // True when an image file lies anywhere under "colmap/input" or "colmap/images". The second
    // folder counts too: a 360 rig project keeps its extracted frames there, and looking only in
    // "colmap/input" would offer the dialog again at every opening. Worker thread.
    [[nodiscard]] static bool hasInputImages(const QString &projectPath);
    // The first file with a video extension directly in `folder`, in listing order; "" when none.
    [[nodiscard]] static QString firstVideo(const QString &folder);
};

} // namespace zorv
