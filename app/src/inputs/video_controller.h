#pragma once

#include "analytics/analytics.h"
#include "core/json.h"
#include "inputs/exiftool_service.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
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

// Collaborators in folders above this one; all optional.
struct VideoControllerHooks {
    // Grouped tags of one file ("-json -s -G0:1"); an empty object on failure. Unset: exiftool.
    std::function<QCoro::Task<Json>(QString path)> readMetadata;
    // Displayed size of a video (turned by its rotation); none when unknown. Unset: exiftool.
    std::function<QCoro::Task<std::optional<VideoResolution>>(QString path)> readResolution;
    // Clears the open project's selected result file and the text viewer's selection.
    std::function<void()> clearResultSelection;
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

public:
    static constexpr int kDefaultWidth = 1920;
    static constexpr int kDefaultHeight = 1080;

    explicit VideoController(VideoControllerHooks hooks = {}, Analytics analytics = {}, QObject *parent = nullptr);

    // The registered controller, or nullptr.
    [[nodiscard]] static VideoController *to();

    void setHooks(VideoControllerHooks hooks) { _hooks = std::move(hooks); }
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

private:
    void setSelectedVideo(std::optional<QString> file);
    void setVideoSize(int width, int height);

    VideoControllerHooks _hooks;
    Analytics _analytics;
    QStringList _videoFiles;
    std::optional<QString> _selectedVideo;
    int _videoWidth = kDefaultWidth;
    int _videoHeight = kDefaultHeight;
    quint64 _selectGeneration = 0;  // a later selectVideo wins over an earlier one still reading
};

} // namespace zorv
