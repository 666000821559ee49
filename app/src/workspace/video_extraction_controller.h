#pragma once

#include "core/job_state.h"
#include "system/command_service.h"
#include "workspace/input_source_widget.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <memory>

class QQuickItem;

namespace zorv {

class VideoController;

// Told once, when a source's frames are on disk: its name ("input<N>" or "360_panorama") and N.
using SourceCreated = std::function<void(QString name, int number)>;

// What one extraction dialog is opened for.
struct VideoExtractionSetup {
    QString videoFile;
    SourceCreated onSourceCreated;
    bool forSampleProject = false;  // the source is "input1" when that number is free
    bool is360Video = false;        // the 360 mode follows from the open project
};

// The project log and the image controller's full reload, as a video extraction uses them, and
// its failure notice.
class VideoExtractionHost
{
public:
    virtual ~VideoExtractionHost() = default;
    virtual void log(QString line) = 0;  // the project log
    virtual QCoro::Task<> loadExistingImages(QString projectPath) = 0;
    // The failure notice: "video_extraction_failed" with the reason.
    virtual QCoro::Task<> showError(QQuickItem *context, QString error) = 0;
};

// The studio's failure notice over `context`.
QCoro::Task<> showVideoExtractionFailed(QQuickItem *context, QString error);

// Where a video's frames go: the project and the image lists as the input sources panel sees
// them (the same objects, so one wiring serves both), and the log. A part left out is read as
// "nothing" (no project, no frames, no log lines); without a host a failure shows the studio's
// notice.
struct VideoExtractionTarget {
    std::shared_ptr<InputSourceProject> project;
    std::shared_ptr<SourceFrameLists> frameLists;
    std::shared_ptr<SourceThumbnail> thumbnail;
    std::shared_ptr<VideoExtractionHost> host;

    // What a run writes to and reads from; each holds its own share, so a run outlives the dialog.
    [[nodiscard]] LineSink logSink() const
    {
        return [host = host](const QString &line) {
            if (host)
                host->log(line);
        };
    }
    [[nodiscard]] std::function<QMap<QString, QStringList>()> imageLists() const
    {
        return [lists = frameLists] { return lists ? lists->imageSources() : QMap<QString, QStringList>(); };
    }
};

// The state and the work of the video extraction dialog: the chosen rate and size, the target
// size shown under the slider, and the run that makes the new source. A run that fails or is
// cancelled leaves no source and no folder behind. The run is the controller's job: `running`
// while it extracts, and one finished() per run (also after the dialog closed), failed with the
// reason after a failure or a cancel. UI thread only.
class VideoExtractionController : public JobState
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the extraction dialog's opener")
    Q_PROPERTY(double fps READ fps WRITE setFps NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double scalePercent READ scalePercent WRITE setScalePercent NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int targetWidth READ targetWidth NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int targetHeight READ targetHeight NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int videoWidth READ videoWidth NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int videoHeight READ videoHeight NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString fileName READ fileName CONSTANT FINAL)
    // "standard", "360_rig" or "360_equirect".
    Q_PROPERTY(QString mode READ mode CONSTANT FINAL)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged FINAL)

public:
    VideoExtractionController(VideoExtractionSetup setup, VideoExtractionTarget target, VideoController *videos,
                              QObject *parent = nullptr);

    // Opens the dialog modally in the window of `context` and waits until it closes, and until a
    // run it started has ended. True only when the run made a source and the dialog closed itself.
    static QCoro::Task<bool> show(QQuickItem *context, VideoExtractionSetup setup, VideoExtractionTarget target,
                                  QPointer<VideoController> videos);

    [[nodiscard]] double fps() const { return _fps; }
    void setFps(double fps);
    [[nodiscard]] double scalePercent() const { return _scalePercent; }
    void setScalePercent(double percent);
    [[nodiscard]] int targetWidth() const { return int(_scalePercent / 100.0 * _videoWidth); }
    [[nodiscard]] int targetHeight() const { return int(_scalePercent / 100.0 * _videoHeight); }
    [[nodiscard]] int videoWidth() const { return _videoWidth; }
    [[nodiscard]] int videoHeight() const { return _videoHeight; }
    [[nodiscard]] QString fileName() const;
    [[nodiscard]] QString mode() const;
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] bool result() const { return _result; }

    // Reads the video's size and the last choices (the dialog calls it when it opens).
    QCoro::Task<> open();
    Q_INVOKABLE void start();
    // The primary button: extracts, creates the source and asks the dialog to close with true;
    // on failure shows the error and asks it to close with false. Answers the result.
    QCoro::Task<bool> extract();
    Q_INVOKABLE void extractFrames();
    // "cancel": stops a run under way (its frames and folder go) and closes with false.
    Q_INVOKABLE void cancel();
    // The dialog's window for the error notice.
    Q_INVOKABLE void setViewContext(QQuickItem *context) { _context = context; }

    // The largest "input<N>" among the image controller's sources; 0 when none.
    [[nodiscard]] static int maxSourceCounter(const QStringList &sourceNames);

signals:
    void settingsChanged();
    void progressTextChanged();
    // The dialog closes with `result`; emitted at most once.
    void closeRequested(bool result);

private:
    void requestClose(bool result);
    void readFromVideoController();
    [[nodiscard]] QString projectPath() const;
    void log(const QString &line) const;

    VideoExtractionSetup _setup;
    VideoExtractionTarget _target;
    QPointer<VideoController> _videos;
    QPointer<QQuickItem> _context;
    double _fps = 1.0;
    double _scalePercent = 100.0;
    int _videoWidth = 0;
    int _videoHeight = 0;
    bool _closed = false;
    bool _result = false;
};

} // namespace zorv
