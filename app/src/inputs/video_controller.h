#pragma once

#include "analytics/analytics.h"
#include "core/job_state.h"
#include "core/json.h"
#include "inputs/exiftool_service.h"
#include "inputs/frame_project.h"
#include "system/command_service.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

// What the 360 check found for one video. `reason` is one of "no_metadata",
// "spherical_metadata", "projection_type", "unknown", "aspect_ratio_2_1", "not_2_1_ratio", "error".
struct Video360Check {
    bool is360 = false;
    QString reason;
    std::optional<double> aspectRatio;
    [[nodiscard]] QVariantMap toVariantMap() const;
};

// A video the 360 check did not accept.
struct Non360Video {
    QString file;
    QString reason;
    std::optional<double> aspectRatio;
    [[nodiscard]] QVariantMap toVariantMap() const;
};

// How one extraction run ended. `ok` only when ffmpeg exited 0 and at least one frame was
// written; a cancelled run is not ok. `frames` are the files this run wrote, by path.
// What a video becomes in the project: frames at the chosen rate and size, the frames of a 360
// equirect video at its own size, or the eight views of a 360 rig.
enum class VideoExtractionKind { Frames, Equirect360, Rig360 };

struct FrameExtraction {
    bool ok = false;
    bool cancelled = false;
    QString error;  // empty when ok; otherwise a short English reason for the log and the dialog
    QStringList frames;
};

// The project's videos, the selected video and its displayed size, and the 360 check of videos.
// Registered by the work screen; UI thread only.
class VideoController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the work screen")
    Q_PROPERTY(QStringList videoFiles READ videoFiles NOTIFY videoFilesChanged FINAL)
    Q_PROPERTY(QString selectedVideo READ selectedVideo NOTIFY selectedVideoChanged FINAL)
    Q_PROPERTY(int videoWidth READ videoWidth NOTIFY videoSizeChanged FINAL)
    Q_PROPERTY(int videoHeight READ videoHeight NOTIFY videoSizeChanged FINAL)
    // Extraction choices, kept for the work screen's lifetime: frames per second (whole) and the
    // output size in percent of the video size.
    Q_PROPERTY(int framesPerSecond READ framesPerSecond WRITE setFramesPerSecond NOTIFY extractionSettingsChanged FINAL)
    Q_PROPERTY(double resolutionPercent READ resolutionPercent WRITE setResolutionPercent NOTIFY extractionSettingsChanged FINAL)
    // Translated text of the running extraction; empty when none ran.
    Q_PROPERTY(QString progressText READ progressText WRITE setProgressText NOTIFY progressTextChanged FINAL)
    Q_PROPERTY(bool cancelRequested READ cancelRequested NOTIFY cancelRequestedChanged FINAL)
    // The extraction run: running, the share of views done for 360 runs (unknown for flat ones), one
    // finished(JobOutcome) per run; a cancelled run ends not ok and without an error text.
    Q_PROPERTY(zorv::JobState *extractionJob READ extractionJob CONSTANT FINAL)

public:
    static constexpr int kDefaultWidth = 1920;
    static constexpr int kDefaultHeight = 1080;

    struct Dependencies {
        std::shared_ptr<FrameProject> project;  // its result selection is cleared when a video is chosen
        std::shared_ptr<MediaTags> tags;  // none: exiftool through `commands`
        Analytics analytics;
    };

    // ffmpeg (and exiftool, unless other tags are given) run through `commands`.
    explicit VideoController(CommandService &commands, QObject *parent = nullptr);
    VideoController(CommandService &commands, Dependencies dependencies, QObject *parent = nullptr);


    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }

    [[nodiscard]] QStringList videoFiles() const { return _videoFiles; }
    [[nodiscard]] QString selectedVideo() const { return _selectedVideo.value_or(QString()); }
    [[nodiscard]] bool hasSelectedVideo() const { return _selectedVideo.has_value(); }
    [[nodiscard]] int videoWidth() const { return _videoWidth; }
    [[nodiscard]] int videoHeight() const { return _videoHeight; }

    // Replaces the video list (the project's metadata lists them).
    Q_INVOKABLE void initializeVideoFiles(const QStringList &files);
    Q_INVOKABLE void clearSelectedVideo();
    // Empty list, no selected video, 1920 x 1080.
    Q_INVOKABLE void reset();

    // Selects a video: reads its displayed size (1920 x 1080 when unknown) and notifies the screens
    // even when the same video is selected again. Answers true.
    QCoro::Task<bool> selectVideo(QString file);
    Q_INVOKABLE QCoro::QmlTask selectVideoQml(const QString &file);
    // Reads the displayed size into videoWidth/videoHeight without selecting.
    QCoro::Task<> updateVideoResolution(QString file);

    [[nodiscard]] int framesPerSecond() const { return _framesPerSecond; }
    void setFramesPerSecond(int fps);
    [[nodiscard]] double resolutionPercent() const { return _resolutionPercent; }
    void setResolutionPercent(double percent);
    [[nodiscard]] QString progressText() const { return _progressText; }
    void setProgressText(const QString &text);
    [[nodiscard]] bool cancelRequested() const { return _cancelRequested; }
    [[nodiscard]] JobState *extractionJob() const { return _extractionJob; }
    // Clears the cancel flag before a run.
    Q_INVOKABLE void clearCancel();
    // Sets the cancel flag and stops the running ffmpeg (its whole process tree) at once; the
    // run then answers `cancelled` and its frames are removed.
    Q_INVOKABLE void requestCancel();

    // The frames of the selected video into `outputFolder` (made when missing) at the chosen rate,
    // scaled to the chosen percent of the video's size, as "frame_<N>_00001.jpg", ..., N being the
    // digits of a trailing "input<N>" of the folder (1 without). ffmpeg runs without a shell and
    // never reads standard input. On failure or cancel the frames this run wrote are removed; the
    // folder itself is the caller's.
    QCoro::Task<FrameExtraction> extractFrames(LineSink log, QString outputFolder);
    // The same at the video's own size.
    QCoro::Task<FrameExtraction> extract360EquirectFrames(LineSink log, QString outputFolder);
    // Eight 2048 x 2048 views of 90 degrees into "pano_camera0".."pano_camera7" of `outputFolder`,
    // numbered after the frames already in "pano_camera0". The cancel flag is read before each
    // view. A view whose ffmpeg run fails is logged and the next view runs; the run fails only
    // when no view wrote a frame (or on a cancel or an uncreatable folder), and then every frame
    // it wrote is removed.
    QCoro::Task<FrameExtraction> extract360PanoramaFrames(int fps, LineSink log, QString outputFolder);
    // One of the three above at the chosen rate and size, with the job-log lines that say what
    // `name` is extracted as; the import dialog and the batch queue both extract through it.
    QCoro::Task<FrameExtraction> extractVideo(VideoExtractionKind kind, const QString &name, LineSink log,
                                              QString outputFolder);

    // N of a folder path ending in "input<N>"; 1 without.
    [[nodiscard]] static int sourceNumberOfFolder(const QString &folder);
    // The largest number in "cam<k>_pano_<n>.jpg"-like names of `folder` (0 when none).
    [[nodiscard]] static int highestPanoFrame(const QString &folder);
    // The ffmpeg filter of one rig view: yaw and pitch in degrees.
    [[nodiscard]] static QString panoViewFilter(int fps, int yaw, int pitch);

    // Never fails: any error answers "error".
    QCoro::Task<Video360Check> detect360Video(QString file);
    Q_INVOKABLE QCoro::QmlTask detect360VideoQml(const QString &file);
    // The videos whose check is not 360, in input order, checked one after another.
    QCoro::Task<QList<Non360Video>> findNon360Videos(QStringList files);
    Q_INVOKABLE QCoro::QmlTask findNon360VideosQml(const QStringList &files);

    // The judgement of a metadata map, without reading anything.
    [[nodiscard]] static Video360Check judge360Video(const Json &tags);
    // "Composite:Rotation" as a whole number; 0 when missing or not one.
    [[nodiscard]] static int getRotation(const Json &tags);

signals:
    void videoFilesChanged();
    void selectedVideoChanged();
    void videoSizeChanged();
    void extractionSettingsChanged();
    void progressTextChanged();
    void cancelRequestedChanged();

private:
    void setSelectedVideo(std::optional<QString> file);
    void setVideoSize(int width, int height);
    // Ends the extraction job with the run's outcome.
    void finishExtraction(const FrameExtraction &outcome);
    QCoro::Task<FrameExtraction> extractFlat(LineSink log, QString outputFolder, bool scaled, QString event,
                                             QString startText, QString doneText);
    // One ffmpeg run; the started process is kept so that a cancel can stop it.
    QCoro::Task<CommandResult> runFfmpeg(QStringList arguments, LineSink log);

    CommandService &_commands;
    std::shared_ptr<FrameProject> _project;
    std::shared_ptr<MediaTags> _tags;
    Analytics _analytics;
    QStringList _videoFiles;
    std::optional<QString> _selectedVideo;
    int _videoWidth = kDefaultWidth;
    int _videoHeight = kDefaultHeight;
    int _framesPerSecond = 1;
    double _resolutionPercent = 100.0;
    QString _progressText;
    bool _cancelRequested = false;
    JobState *_extractionJob;
    QPointer<QProcess> _running;
    quint64 _selectGeneration = 0;  // a later selectVideo wins over an earlier one still reading
};

} // namespace zorv
