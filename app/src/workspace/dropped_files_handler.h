#pragma once

#include "core/job_state.h"
#include "workspace/video_extraction_controller.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class QQuickItem;

namespace zorv {

class InputSourceWidget;
class VideoController;

// The dropped paths sorted by kind, both in drop order; a folder adds the images directly inside
// it. Anything else (other files, sub-folders) is left out.
struct DroppedFiles {
    QStringList videos;
    QStringList images;
};

// The drop handler's questions and its video picker.
class DropQuestions
{
public:
    virtual ~DropQuestions() = default;
    virtual QCoro::Task<> showMixedTypes(QQuickItem *context) = 0;
    // One video that did not pass the 360 check; true only when the user goes on.
    virtual QCoro::Task<bool> confirmNon360Video(QQuickItem *context, QString aspectRatioText) = 0;
    // Several videos; `listText` holds one "• name" line per video.
    virtual QCoro::Task<bool> confirmNon360Videos(QQuickItem *context, QString listText) = 0;
    // The video picker of the panel's add menu; absolute paths.
    virtual QCoro::Task<QStringList> pickVideos(QQuickItem *context) = 0;
};

class StudioDropQuestions : public DropQuestions
{
public:
    QCoro::Task<> showMixedTypes(QQuickItem *context) override;
    QCoro::Task<bool> confirmNon360Video(QQuickItem *context, QString aspectRatioText) override;
    QCoro::Task<bool> confirmNon360Videos(QQuickItem *context, QString listText) override;
    QCoro::Task<QStringList> pickVideos(QQuickItem *context) override;
};

// The dialogs that turn videos into sources.
class VideoSourceDialogs
{
public:
    virtual ~VideoSourceDialogs() = default;
    // One video: the extraction dialog; true when a source was made.
    virtual QCoro::Task<bool> extractVideo(QQuickItem *context, VideoExtractionSetup setup, VideoExtractionTarget target,
                                           QPointer<VideoController> videos) = 0;
    // Several videos: the batch video queue dialog.
    virtual QCoro::Task<> queueVideos(QQuickItem *context, QStringList videos, bool is360, SourceCreated created,
                                      VideoExtractionTarget target, QPointer<VideoController> videoController) = 0;
};

class StudioVideoSourceDialogs : public VideoSourceDialogs
{
public:
    QCoro::Task<bool> extractVideo(QQuickItem *context, VideoExtractionSetup setup, VideoExtractionTarget target,
                                   QPointer<VideoController> videos) override;
    QCoro::Task<> queueVideos(QQuickItem *context, QStringList videos, bool is360, SourceCreated created,
                              VideoExtractionTarget target, QPointer<VideoController> videoController) override;
};

// Files dropped on the work screen become input sources of the open project: images are copied
// into one new numbered source, one video opens the extraction dialog, several videos the batch
// queue. Drops are handled one after another, so two drops never pick one source number.
// The work screen calls handleDrop with the drop's URLs. UI thread only.
class DroppedFilesHandler : public QObject, public VideoSourceAdder
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the work screen")
    // Running while drops are being handled, queued ones included; it ends once the queue is
    // empty, with the last error of that run (a copy that failed, no project, no video controller).
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    // Where the handler's dialogs open; the work screen sets its root item.
    Q_PROPERTY(QQuickItem *viewContext READ viewContext WRITE setViewContext NOTIFY viewContextChanged FINAL)

public:
    // The project and the image lists are the panel's. `host` (the log and the reload) may be
    // null: neither then happens; `questions` and `dialogs` are required.
    DroppedFilesHandler(InputSourceWidget *panel, VideoController *videos, std::shared_ptr<VideoExtractionHost> host,
                        std::shared_ptr<DropQuestions> questions, std::shared_ptr<VideoSourceDialogs> dialogs,
                        QObject *parent = nullptr);
    ~DroppedFilesHandler() override;

    // `urls`: local file URLs (or plain paths), as the drop event carries them.
    Q_INVOKABLE void handleDrop(const QVariantList &urls);
    // Completes when this drop (and any drop queued before it) has been handled.
    QCoro::Task<> handleDroppedFiles(QStringList paths);
    QCoro::Task<> handleImageFiles(QStringList images);
    QCoro::Task<> handleVideoFiles(QStringList videos);
    // The panel's "video" and "360_video" adds: picks videos, then goes on as a drop of them.
    QCoro::Task<> addPickedVideos(QString kind);
    // Makes this handler the panel's video owner (its "video" and "360_video" adds).
    void attachToPanel();
    void addVideos(QString kind) override { addPickedVideos(std::move(kind)); }
    // The extraction dialog over this handler's view, with its project and log hooks; true when
    // a source was made.
    QCoro::Task<bool> extract(VideoExtractionSetup setup);

    [[nodiscard]] static DroppedFiles sortDropped(const QStringList &paths);
    [[nodiscard]] static QStringList pathsOf(const QVariantList &urls);

    [[nodiscard]] JobState *job() { return &_job; }
    [[nodiscard]] QQuickItem *viewContext() const { return _context; }
    void setViewContext(QQuickItem *context);

signals:
    void viewContextChanged();
    // A drop has been handled (for views and tests).
    void dropHandled();

private:
    QCoro::Task<> runQueue();
    QCoro::Task<> handleOne(QStringList paths);
    void log(const QString &line) const;
    // Logs the line and makes it the outcome of the current run.
    void fail(const QString &line);
    QCoro::Task<> sourceCreated(QString name, int number, bool is360);
    [[nodiscard]] VideoExtractionTarget extractionTarget() const;

    QPointer<InputSourceWidget> _panel;
    QPointer<VideoController> _videos;
    std::shared_ptr<VideoExtractionHost> _host;
    std::shared_ptr<DropQuestions> _questions;
    std::shared_ptr<VideoSourceDialogs> _dialogs;
    QPointer<QQuickItem> _context;
    QList<QStringList> _pending;
    quint64 _issued = 0;   // drops taken in
    quint64 _handled = 0;  // drops finished, in the same order
    JobState _job;
    std::optional<QString> _failure;  // the run's last error line; none: the run succeeded
};

} // namespace zorv
