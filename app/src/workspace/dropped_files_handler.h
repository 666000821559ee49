#pragma once

#include "workspace/video_extraction_controller.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <functional>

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

// What the drop handler needs besides the input sources panel. All optional; dialogs left unset
// are the studio's.
struct DroppedFilesHooks {
    // The project and the image controller. Unset fields are read from the panel's hooks.
    InputSourceHooks project;
    std::function<void(QString line)> log;  // the project log
    std::function<QCoro::Task<>(QString projectPath)> loadExistingImages;
    std::function<QCoro::Task<>(QQuickItem *context)> showMixedTypes;
    // One video that did not pass the 360 check; true only when the user goes on.
    std::function<QCoro::Task<bool>(QQuickItem *context, QString aspectRatioText)> confirmNon360Video;
    // Several videos; `listText` holds one "• name" line per video.
    std::function<QCoro::Task<bool>(QQuickItem *context, QString listText)> confirmNon360Videos;
    // Default: the video extraction dialog.
    std::function<QCoro::Task<bool>(QQuickItem *context, VideoExtractionSetup setup)> extractVideo;
    // The video picker of the panel's add menu; absolute paths. Unset: the system's picker.
    std::function<QCoro::Task<QStringList>(QQuickItem *context)> pickVideos;
    // Several videos. Unset: the batch video queue dialog.
    std::function<QCoro::Task<>(QQuickItem *context, QStringList videos, bool is360, SourceCreated created)>
        queueVideos;
};

// Files dropped on the work screen become input sources of the open project: images are copied
// into one new numbered source, one video opens the extraction dialog, several videos the batch
// queue. Drops are handled one after another, so two drops never pick one source number.
// The work screen calls handleDrop with the drop's URLs. UI thread only.
class DroppedFilesHandler : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the work screen")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    // Where the handler's dialogs open; the work screen sets its root item.
    Q_PROPERTY(QQuickItem *viewContext READ viewContext WRITE setViewContext NOTIFY viewContextChanged FINAL)

public:
    DroppedFilesHandler(InputSourceWidget *panel, VideoController *videos, DroppedFilesHooks hooks = {},
                        QObject *parent = nullptr);

    void setPanel(InputSourceWidget *panel) { _panel = panel; }
    [[nodiscard]] DroppedFilesHooks &hooks() { return _hooks; }

    // `urls`: local file URLs (or plain paths), as the drop event carries them.
    Q_INVOKABLE void handleDrop(const QVariantList &urls);
    // Completes when this drop (and any drop queued before it) has been handled.
    QCoro::Task<> handleDroppedFiles(QStringList paths);
    QCoro::Task<> handleImageFiles(QStringList images);
    QCoro::Task<> handleVideoFiles(QStringList videos);
    // The panel's "video" and "360_video" adds: picks videos, then goes on as a drop of them.
    QCoro::Task<> addVideos(QString kind);
    // Makes this handler the panel's video owner (its addVideos hook).
    void attachToPanel();
    // The extraction dialog over this handler's view, with its project and log hooks; true when
    // a source was made.
    QCoro::Task<bool> extract(VideoExtractionSetup setup);

    [[nodiscard]] static DroppedFiles sortDropped(const QStringList &paths);
    [[nodiscard]] static QStringList pathsOf(const QVariantList &urls);

    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] QQuickItem *viewContext() const { return _context; }
    void setViewContext(QQuickItem *context);

signals:
    void busyChanged();
    void viewContextChanged();
    // A drop has been handled (for views and tests).
    void dropHandled();

private:
    QCoro::Task<> runQueue();
    QCoro::Task<> handleOne(QStringList paths);
    [[nodiscard]] InputSourceHooks project() const;
    void log(const QString &line) const;
    QCoro::Task<> sourceCreated(QString name, int number, bool is360);
    [[nodiscard]] VideoExtractionHooks extractionHooks() const;

    QPointer<InputSourceWidget> _panel;
    QPointer<VideoController> _videos;
    DroppedFilesHooks _hooks;
    QPointer<QQuickItem> _context;
    QList<QStringList> _pending;
    quint64 _issued = 0;   // drops taken in
    quint64 _handled = 0;  // drops finished, in the same order
    bool _busy = false;
};

} // namespace zorv
