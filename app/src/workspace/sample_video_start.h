#pragma once

#include "workspace/video_extraction_controller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace zorv {

class VideoController;

// What the sample video check needs from the work screen.
class SampleVideoScreen
{
public:
    virtual ~SampleVideoScreen() = default;
    // False once the work screen has gone.
    [[nodiscard]] virtual bool screenShown() const = 0;
    // The video extraction dialog; true when a source was made.
    virtual QCoro::Task<bool> extractVideo(VideoExtractionSetup setup) = 0;
    // Shown without waiting for it.
    virtual void showVideoNotFound() = 0;
    // The input sources panel rediscovers its sources.
    virtual QCoro::Task<> refreshSources() = 0;
    [[nodiscard]] virtual QMap<QString, QStringList> imageSources() const = 0;
    // Session log lines.
    virtual void info(const QString &line) = 0;
    virtual void error(const QString &line) = 0;
};

class DroppedFilesHandler;
class InputSourceWidget;
class WorkScreenController;

// The studio's work screen: the drop handler's extraction dialog (the plain dialog when the
// screen has no handler), its panel, the session log and the studio's notice. Each part may go
// first; a screen that has gone is no longer shown.
class StudioSampleVideoScreen : public SampleVideoScreen
{
public:
    StudioSampleVideoScreen(WorkScreenController *screen, DroppedFilesHandler *drops, InputSourceWidget *panel,
                            VideoController *videos);

    [[nodiscard]] bool screenShown() const override;
    QCoro::Task<bool> extractVideo(VideoExtractionSetup setup) override;
    void showVideoNotFound() override;
    QCoro::Task<> refreshSources() override;
    [[nodiscard]] QMap<QString, QStringList> imageSources() const override;
    void info(const QString &line) override;
    void error(const QString &line) override;

private:
    QPointer<WorkScreenController> _screen;
    QPointer<DroppedFilesHandler> _drops;
    QPointer<InputSourceWidget> _panel;
    QPointer<VideoController> _videos;
};

// A sample project that comes with a video and holds no frames yet offers the extraction dialog
// for its first video when it opens, so the user only chooses the rate and size.
class SampleVideoStart
{
public:
    // Runs the whole check; never throws, never shows an error to the user.
    // `pause`: between selecting the video and offering the dialog, so the screen settles first.
    static QCoro::Task<> checkAndProcess(QString projectPath, QPointer<VideoController> videos,
                                         std::shared_ptr<SampleVideoScreen> screen,
                                         std::chrono::milliseconds pause = std::chrono::milliseconds(500));
    // True when an image file lies anywhere under "colmap/input" or "colmap/images". The second
    // folder counts too: a 360 rig project keeps its extracted frames there, and looking only in
    // "colmap/input" would offer the dialog again at every opening. Worker thread.
    [[nodiscard]] static bool hasInputImages(const QString &projectPath);
    // The first file with a video extension directly in `folder`, in listing order; "" when none.
    [[nodiscard]] static QString firstVideo(const QString &folder);
};

} // namespace zorv
