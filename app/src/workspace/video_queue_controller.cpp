/*
 * Works through a batch of videos one at a time on a shared VideoController and puts the frames of
 * each into the open project. show() creates the controller, runs the dialog on it and, if a batch
 * is still going when the dialog has closed, stops it and waits. run() walks the rows of the
 * model, hands each pending one to processVideo() and turns the text it returns into the row's
 * state: empty means completed, anything else is the reason for failed. These are coroutines, so
 * the dialog's objects can disappear during a wait; QPointers and local copies carry what is
 * needed afterwards.
 */
#include "workspace/video_queue_controller.h"

#include "core/qml_screen.h"
#include "core/translations.h"
#include "inputs/video_controller.h"
#include "ui/dialog_util.h"
#include "workspace/input_sources.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent>

namespace zorv {

namespace {

// The default `pause`. The timer is a local of the coroutine, so it lives across the wait without
// a parent.
QCoro::Task<> queueSleep(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// The new source of one video: "input<N>" under the project's input folder, N past every number
// on disk, the folder made exclusively.
NewSourceCopy makeQueueSource(const QString &projectPath)
{
    const QString root = projectPath + QStringLiteral("/colmap/input");
    const SourceRootScan scan = scanSourceRoot(root);
    // Gaps are not filled: with input1 and input3 on disk the highest number is 3 and 4 is asked
    // for. An empty root gives at least 1.
    const int asked = std::max(1, scan.highestNumber + 1);
    QDir().mkpath(root);
    // The empty file list means that nothing is copied in; only the new folder is wanted, which
    // the extraction fills later.
    return copyIntoNewSource(projectPath, root, asked, {}, /*keepNames=*/false, /*moveOriginals=*/false);
}

// Takes away the source a failed or abandoned extraction had begun; what cannot be taken away is
// said in the job's log, so a left-over folder is not a mystery later.
void clearHalfMadeSource(const NewSourceCopy &made, const LineSink &logLine)
{
    // The deletion takes the input root and the source id separately, so the root is derived as
    // the parent of the folder that was made.
    const QString error = deleteSourceFolder(QFileInfo(made.folder).absolutePath(), made.id);
    if (!error.isEmpty())
        logLine(QStringLiteral("⚠️ The unfinished source could not be removed: ") + error);
}

} // namespace

VideoQueueModel::VideoQueueModel(QStringList files, QObject *parent) : QAbstractListModel(parent)
{
    for (const QString &file : files)
        _items.push_back(Item{file});
}

int VideoQueueModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_items.size());
}

QVariant VideoQueueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(_items.size()))
        return {};
    const Item &item = _items[std::size_t(index.row())];
    switch (role) {
    case FileRole: return item.file;
    case NameRole: return QFileInfo(item.file).fileName();
    case StateRole: return item.state;
    default: return {};
    }
}

QHash<int, QByteArray> VideoQueueModel::roleNames() const
{
    return {{FileRole, "file"}, {NameRole, "name"}, {StateRole, "state"}};
}

void VideoQueueModel::setState(int row, const QString &state)
{
    // An unknown row or an unchanged state is ignored, so views are notified only of real changes.
    if (row < 0 || row >= int(_items.size()) || _items[std::size_t(row)].state == state)
        return;
    _items[std::size_t(row)].state = state;
    emit dataChanged(index(row), index(row), {StateRole});
}

VideoQueueController::VideoQueueController(QStringList videos, bool is360, VideoExtractionTarget target,
                                           VideoController *videoController, SourceCreated onSourceCreated,
                                           QObject *parent)
    : JobState(parent), _model(new VideoQueueModel(std::move(videos), this)), _target(std::move(target)),
      _videos(videoController), _created(std::move(onSourceCreated)), _is360(is360)
{
    // Reads `_target`, not the parameter, which has already been moved from here. Without a
    // project a 360 batch falls to "360_rig".
    const bool v2 = _target.project && _target.project->is360V2Pipeline();
    _mode = !is360 ? QStringLiteral("standard") : v2 ? QStringLiteral("360_equirect") : QStringLiteral("360_rig");
    if (_videos) {
        // The dialog starts with the video controller's own settings, pulled into the batch's
        // range: 30 frames per second becomes 5. Without a controller the defaults of 1 and 100
        // stay.
        _fps = std::clamp(double(_videos->framesPerSecond()), 1.0, 5.0);
        _sizePercent = std::clamp(_videos->resolutionPercent(), 1.0, 100.0);
        connect(_videos, &VideoController::progressTextChanged, this, &VideoQueueController::progressTextChanged);
    }
    pause = &queueSleep;
}

void VideoQueueController::setFps(double fps)
{
    // Whole numbers only, since processVideo() passes the rate on as an int: 2.4 becomes 2, 0.3
    // rounds to 0 and is raised to 1, 7 is cut to 5.
    fps = std::clamp(std::round(fps), 1.0, 5.0);
    if (_fps == fps)
        return;
    _fps = fps;
    emit settingsChanged();
}

void VideoQueueController::setSizePercent(double percent)
{
    percent = std::clamp(std::round(percent), 1.0, 100.0);
    if (_sizePercent == percent)
        return;
    _sizePercent = percent;
    emit settingsChanged();
}

int VideoQueueController::completedCount() const
{
    return int(std::count_if(_model->items().cbegin(), _model->items().cend(),
                             [](const VideoQueueModel::Item &item) { return item.state == u"completed"; }));
}

QString VideoQueueController::progressText() const
{
    return _videos ? _videos->progressText() : QString();
}

QStringList VideoQueueController::states() const
{
    QStringList out;
    for (const VideoQueueModel::Item &item : _model->items())
        out.append(item.state);
    return out;
}

QString VideoQueueController::projectPath() const
{
    // Empty without a project, which processVideo() reports as a failure of the video.
    return _target.project ? _target.project->projectPath() : QString();
}

void VideoQueueController::log(const QString &line) const
{
    if (_target.host)
        _target.host->log(line);
}

void VideoQueueController::requestClose()
{
    // `_closed` is never reset: it keeps closeRequested() to one emission and also stops run()
    // from starting another batch.
    if (_closed)
        return;
    _closed = true;
    emit closeRequested();
}

void VideoQueueController::start()
{
    // The returned task is dropped; QCoro coroutines start at once and keep running without an
    // owner.
    run();
}

void VideoQueueController::dismiss()
{
    if (!running())
        requestClose();
}

void VideoQueueController::requestStop()
{
    if (!running() || _cancelling)
        return;
    // Two flags with different lives: `_cancelRequested` is read by run() and stays set until the
    // next batch starts, while `_cancelling` is for display and is cleared when the batch ends.
    _cancelRequested = true;
    _cancelling = true;
    emit stateChanged();
    // A rig run stops before its next view; an equirectangular run is left to finish, so the
    // frames it makes are kept as a source rather than thrown away.
    if (_mode == u"360_rig" && _videos)
        _videos->requestCancel();
    log(QStringLiteral("⏸️ 취소 요청됨. 현재 카메라 방향 처리 완료 후 중단됩니다..."));
}

QCoro::Task<> VideoQueueController::run()
{
    if (running() || _closed)
        co_return;
    QPointer<VideoQueueController> self(this);
    _cancelRequested = false;
    begin();
    emit stateChanged();
    // Clears a cancel that an earlier requestStop() may have left on the shared controller, before
    // the first video is extracted.
    if (_is360 && _videos)
        _videos->clearCancel();

    for (int row = 0; row < count(); ++row) {
        if (!self)
            co_return;
        // Looked at only between videos. A stop asked for during the last video never gets here,
        // but the outcome below still counts the batch as stopped.
        if (self->_cancelRequested) {
            self->log(QStringLiteral("⚠️ 비디오 처리가 취소되었습니다."));
            break;
        }
        // A copy, because the file name is needed again after the wait.
        const VideoQueueModel::Item item = self->_model->items()[std::size_t(row)];
        // After a stop, another start picks up just the rows left pending; completed and failed
        // ones are not run again.
        if (item.state != u"pending")
            continue;
        self->_model->setState(row, QStringLiteral("processing"));
        emit self->stateChanged();
        const QString error = co_await self->processVideo(item.file);
        if (!self)
            co_return;
        if (error.isEmpty()) {
            self->_model->setState(row, QStringLiteral("completed"));
        } else {
            self->_model->setState(row, QStringLiteral("failed"));
            self->log(QStringLiteral("❌ ") + QFileInfo(item.file).fileName() + QStringLiteral(" 처리 실패: ") + error);
        }
        // Counts rows, whether they completed or failed: after the third of four it is 0.75.
        self->setProgress(double(row + 1) / self->count());
        emit self->stateChanged();
        // Copied to a local so that the callable outlives its own coroutine even if the controller
        // goes away during the wait.
        const Pause wait = self->pause;
        co_await wait(300);
    }
    if (!self)
        co_return;
    if (self->_videos)
        self->_videos->setProgressText(QString());
    self->_cancelling = false;
    const bool stopped = self->_cancelRequested;
    // Counts the whole list, so a row that failed in an earlier, stopped batch makes this one fail
    // too.
    const int failed = int(std::count_if(self->_model->items().cbegin(), self->_model->items().cend(),
                                         [](const VideoQueueModel::Item &item) { return item.state == u"failed"; }));
    JobOutcome outcome = JobOutcome::success();
    // A stop takes precedence over failed videos in the outcome.
    if (stopped)
        outcome = JobOutcome::failure(t(QStringLiteral("video_extraction_cancelled")));
    else if (failed > 0)
        outcome = JobOutcome::failure(t(QStringLiteral("video_queue_failed")),
                                      QString::number(failed) + QStringLiteral(" of ") + QString::number(self->count())
                                          + QStringLiteral(" videos failed; the log names them"));
    emit self->stateChanged();
    self->finish(outcome);
    // After a stop the dialog stays open with its pending rows. Otherwise it closes after a short
    // wait, even when videos failed.
    if (!stopped) {
        const Pause wait = self->pause;
        co_await wait(500);
        if (self)
            self->requestClose();
    }
}

QCoro::Task<QString> VideoQueueController::processVideo(QString video)
{
    QPointer<VideoQueueController> self(this);
    QPointer<VideoController> videos = _videos;
    // Read once before the first wait, so the whole video goes to the project path that was open
    // when it began.
    const QString path = projectPath();
    if (!videos)
        co_return QStringLiteral("no video controller");
    if (path.isEmpty())
        co_return QStringLiteral("no project is open");
    co_await videos->selectVideo(video);
    if (!self || !videos)
        co_return QStringLiteral("the dialog went away");
    // Rate and size are read anew for each video, so a change made during a batch applies from the
    // next video on.
    const int fps = int(_fps);
    videos->setFramesPerSecond(fps);
    videos->setResolutionPercent(_sizePercent);
    // Held by the run: the dialog may go before it ends.
    const std::shared_ptr<InputSourceProject> project = _target.project;
    const std::shared_ptr<SourceFrameLists> lists = _target.frameLists;
    const std::shared_ptr<SourceThumbnail> thumbnail = _target.thumbnail;
    const std::shared_ptr<VideoExtractionHost> host = _target.host;
    const LineSink logLine = _target.logSink();
    // A callable, not the lists themselves: it is called near the end, after the reloads, to read
    // the lists as they are then.
    const auto imageLists = _target.imageLists();
    const QString name = QFileInfo(video).fileName();
    const SourceCreated created = _created;
    const QString mode = _mode;

    // Rig views go straight into the project's images folder. No numbered source is made, so the
    // source is reported under a fixed id with number 0.
    if (mode == u"360_rig") {
        const QString imagesFolder = path + QStringLiteral("/colmap/images");
        const FrameExtraction run = co_await videos->extractVideo(VideoExtractionKind::Rig360, name, logLine, imagesFolder);
        if (run.cancelled) {
            logLine(QStringLiteral("⚠️ 360 Panorama Video extraction cancelled"));
            co_return QStringLiteral("Extraction cancelled by user");
        }
        if (!run.ok)
            co_return run.error.isEmpty() ? QStringLiteral("extraction failed") : run.error;
        if (created)
            created(QStringLiteral("360_panorama"), 0);
        logLine(QStringLiteral("✅ 360 Panorama Video extraction completed"));
        if (project)
            co_await project->loadDirectoryTree();
        if (self && host)
            co_await host->loadExistingImages(path);
        const QStringList frames = imageLists().value(QStringLiteral("pano_camera0"));
        if (!frames.isEmpty() && thumbnail) {
            co_await thumbnail->saveImageAsThumbnail(frames.first());
            logLine(QStringLiteral("🖼️ First frame set as thumbnail completed"));
        }
        co_return QString();
    }

    const bool equirect = mode == u"360_equirect";
    // Scanning and creating folders is disk work, so it runs on a worker thread with its own copy
    // of the path.
    QFuture<NewSourceCopy> making = QtConcurrent::run(&makeQueueSource, path);
    const NewSourceCopy made = co_await making;
    if (!made.folderCreated)
        co_return made.error.isEmpty() ? QStringLiteral("the source folder could not be made") : made.error;
    // The folder may have been finished after the dialog went; it is still empty and is removed
    // again.
    if (!self || !videos) {
        clearHalfMadeSource(made, logLine);
        co_return QStringLiteral("the dialog went away");
    }
    const FrameExtraction run = co_await videos->extractVideo(
        equirect ? VideoExtractionKind::Equirect360 : VideoExtractionKind::Frames, name, logLine, made.folder);
    if (!run.ok) {
        // Nothing half-made: the folder goes with whatever the run left in it.
        clearHalfMadeSource(made, logLine);
        if (equirect && run.cancelled)
            logLine(QStringLiteral("⚠️ 360 v2 equirect extraction cancelled"));
        co_return run.cancelled ? QStringLiteral("Extraction cancelled by user")
                                : (run.error.isEmpty() ? QStringLiteral("extraction failed") : run.error);
    }
    // Here the source is reported before its images are loaded, and the thumbnail is left alone; a
    // standard video loads its images first and reports afterwards.
    if (equirect) {
        if (created)
            created(made.id, made.number);
        logLine(QStringLiteral("✅ 360 v2 equirect extraction completed"));
        if (project)
            co_await project->loadDirectoryTree();
        if (lists)
            co_await lists->loadImagesForSource(made.id, path);
        co_return QString();
    }
    if (lists)
        co_await lists->loadImagesForSource(made.id, path);
    if (created)
        created(made.id, made.number);
    logLine(QStringLiteral("✅ 비디오 추출 완료: Input source ") + QString::number(made.number));
    if (project)
        co_await project->loadDirectoryTree();
    const QStringList frames = imageLists().value(made.id);
    if (!frames.isEmpty() && thumbnail)
        co_await thumbnail->saveImageAsThumbnail(frames.first());
    co_return QString();
}

QCoro::Task<> VideoQueueController::show(QQuickItem *context, QStringList videos, bool is360,
                                         SourceCreated onSourceCreated, VideoExtractionTarget target,
                                         QPointer<VideoController> videoController)
{
    QPointer<VideoQueueController> controller = new VideoQueueController(
        std::move(videos), is360, std::move(target), videoController.data(), std::move(onSourceCreated));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue(controller.data())}};
    const QUrl url = qmlScreenUrl(QStringLiteral("workspace/VideoQueueDialog.qml"));
    co_await DialogUtil::runDialog(context, url, properties);
    if (controller && controller->running()) {
        // The window went away under a batch: stop after the video under way and wait for it.
        controller->requestStop();
        // The cast gives qCoro() the class that declares the signal.
        co_await qCoro(static_cast<JobState *>(controller.data()), &JobState::finished);
    }
    // Deferred deletion, because the wait above may resume from within the finished() emission
    // while run() is still on the stack.
    if (controller)
        controller->deleteLater();
}

} // namespace zorv
