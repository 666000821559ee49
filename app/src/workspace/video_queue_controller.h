#pragma once

#include "core/job_state.h"
#include "workspace/video_extraction_controller.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QQuickItem;

namespace zorv {

class VideoController;

// The videos of one batch and the state of each, in the order given.
class VideoQueueModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by VideoQueueController")

public:
    enum Role { FileRole = Qt::UserRole + 1, NameRole, StateRole };
    struct Item {
        QString file;
        QString state = QStringLiteral("pending");  // "pending", "processing", "completed", "failed"
    };

    explicit VideoQueueModel(QStringList files, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const std::vector<Item> &items() const { return _items; }
    void setState(int row, const QString &state);

private:
    std::vector<Item> _items;
};

// The batch video queue: several videos become input sources of the open project one after
// another, at one frame rate and one output size. In a 360 project the mode follows the project
// (rig views, or whole equirectangular frames); otherwise each video gets a new "input<N>" source,
// numbered from the folders on disk and created exclusively.
//
// A video counts as completed only when its frames are on disk and its source was reported; a
// failing ffmpeg, a folder that cannot be made or a cancelled 360 run leave it failed with no
// source and no half-filled folder. A stop waits for the video under way (a rig run stops after
// its current view and fails) and leaves the rest pending. The batch is the controller's job:
// `running` while it goes, and one finished() per batch (also after a stop), failed when it was
// stopped or a video failed. UI thread only.
class VideoQueueController : public JobState
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the batch queue's opener")
    Q_PROPERTY(VideoQueueModel *items READ items CONSTANT FINAL)
    Q_PROPERTY(int count READ count CONSTANT FINAL)
    // "standard", "360_rig" or "360_equirect".
    Q_PROPERTY(QString mode READ mode CONSTANT FINAL)
    Q_PROPERTY(double fps READ fps WRITE setFps NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double sizePercent READ sizePercent WRITE setSizePercent NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY stateChanged FINAL)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY stateChanged FINAL)
    // The video controller's progress text (360 runs show it on the row under way).
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged FINAL)

public:
    // Waits between two videos and before the dialog closes; replaceable for tests.
    using Pause = std::function<QCoro::Task<>(int ms)>;

    VideoQueueController(QStringList videos, bool is360, VideoExtractionTarget target, VideoController *videoController,
                         SourceCreated onSourceCreated, QObject *parent = nullptr);

    // Opens the dialog modally in the window of `context` and completes when it has closed (a
    // batch under way has then ended).
    static QCoro::Task<> show(QQuickItem *context, QStringList videos, bool is360, SourceCreated onSourceCreated,
                              VideoExtractionTarget target, QPointer<VideoController> videoController);

    [[nodiscard]] VideoQueueModel *items() const { return _model; }
    [[nodiscard]] int count() const { return _model->rowCount(); }
    [[nodiscard]] QString mode() const { return _mode; }
    [[nodiscard]] double fps() const { return _fps; }
    void setFps(double fps);
    [[nodiscard]] double sizePercent() const { return _sizePercent; }
    void setSizePercent(double percent);
    [[nodiscard]] bool cancelling() const { return _cancelling; }
    [[nodiscard]] bool cancelRequested() const { return _cancelRequested; }
    [[nodiscard]] int completedCount() const;
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] QStringList states() const;

    // "start": runs every pending video; completes when the batch has ended.
    QCoro::Task<> run();
    Q_INVOKABLE void start();
    // "cancel" while processing: stops after the video under way.
    Q_INVOKABLE void requestStop();
    // "cancel" while idle: closes at once.
    Q_INVOKABLE void dismiss();

    Pause pause;

signals:
    void settingsChanged();
    void stateChanged();
    void progressTextChanged();
    // The dialog closes; emitted at most once.
    void closeRequested();

private:
    // Empty on success; otherwise why the video failed.
    QCoro::Task<QString> processVideo(QString video);
    void log(const QString &line) const;
    void requestClose();
    [[nodiscard]] QString projectPath() const;

    VideoQueueModel *_model;
    VideoExtractionTarget _target;
    QPointer<VideoController> _videos;
    SourceCreated _created;
    bool _is360 = false;
    QString _mode;
    double _fps = 1.0;
    double _sizePercent = 100.0;
    bool _cancelRequested = false;
    bool _cancelling = false;
    bool _closed = false;
};

} // namespace zorv
