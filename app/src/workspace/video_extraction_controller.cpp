/*
 * Drives the video extraction dialog and turns the chosen video into a new source. show() builds
 * the controller, starts open() to read the video's size and runs the dialog; extract() then picks
 * the folder from the mode, waits for the frames, reloads the lists and sets a thumbnail. A run
 * works on its own shares of the target's parts, so it goes on when the controller is deleted, and
 * whatever touches the controller after a wait goes through a QPointer. Closing the dialog and
 * ending the job are separate steps, which is why show() waits for both before it reads the
 * result.
 */
#include "workspace/video_extraction_controller.h"

#include "core/qml_screen.h"
#include "core/translations.h"
#include "inputs/video_controller.h"
#include "ui/dialog_util.h"
#include "workspace/input_sources.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

namespace zorv {

QCoro::Task<> showVideoExtractionFailed(QQuickItem *context, QString error)
{
    // The body goes through t() here because the reason has to be filled in as its "error"
    // argument; title and button label are handed over as they are.
    MessageDialog dialog;
    dialog.title = QStringLiteral("error");
    dialog.body = t(QStringLiteral("video_extraction_failed"), {{QStringLiteral("error"), error}});
    dialog.icon = QStringLiteral("error");
    dialog.buttons = {DialogButton{QStringLiteral("ok"), QStringLiteral("ok"), true, {}}};
    co_await DialogUtil::showMessageDialog(context, dialog);
}

VideoExtractionController::VideoExtractionController(VideoExtractionSetup setup, VideoExtractionTarget target,
                                                     VideoController *videos, QObject *parent)
    : JobState(parent), _setup(std::move(setup)), _target(std::move(target)), _videos(videos)
{
    // Without a VideoController the defaults stay (1 frame per second, 100 percent), and extract()
    // later returns false at once.
    if (_videos) {
        connect(_videos, &VideoController::progressTextChanged, this, &VideoExtractionController::progressTextChanged);
        readFromVideoController();
        // The dialog shows 0 x 0 until the video's own size has been read.
        _videoWidth = 0;
        _videoHeight = 0;
    }
}

QString VideoExtractionController::fileName() const
{
    return QFileInfo(_setup.videoFile).fileName();
}

QString VideoExtractionController::mode() const
{
    // The setup only says that the video is 360; the project's pipeline picks the kind, and
    // without a project it is "360_rig". extract() compares these exact strings to choose its
    // branch.
    if (!_setup.is360Video)
        return QStringLiteral("standard");
    const bool v2 = _target.project && _target.project->is360V2Pipeline();
    return v2 ? QStringLiteral("360_equirect") : QStringLiteral("360_rig");
}

QString VideoExtractionController::progressText() const
{
    return _videos ? _videos->progressText() : QString();
}

QString VideoExtractionController::projectPath() const
{
    return _target.project ? _target.project->projectPath() : QString();
}

void VideoExtractionController::log(const QString &line) const
{
    if (_target.host)
        _target.host->log(line);
}

void VideoExtractionController::setFps(double fps)
{
    // Rounded because VideoController takes a whole rate: 2.6 becomes 3, 0 becomes 1 and 9 becomes
    // 5. Movement within one step then equals the stored value and emits nothing.
    fps = std::clamp(std::round(fps), 1.0, 5.0);
    if (_fps == fps)
        return;
    _fps = fps;
    if (_videos)
        _videos->setFramesPerSecond(int(_fps));
    emit settingsChanged();
}

void VideoExtractionController::setScalePercent(double percent)
{
    percent = std::clamp(std::round(percent), 1.0, 100.0);
    if (_scalePercent == percent)
        return;
    _scalePercent = percent;
    if (_videos)
        _videos->setResolutionPercent(_scalePercent);
    emit settingsChanged();
}

void VideoExtractionController::readFromVideoController()
{
    // The fields are set directly, not through the setters, so a clamped value is not written back
    // to VideoController here; extract() pushes it before the run.
    _fps = std::clamp(double(_videos->framesPerSecond()), 1.0, 5.0);
    _scalePercent = std::clamp(_videos->resolutionPercent(), 1.0, 100.0);
    _videoWidth = _videos->videoWidth();
    _videoHeight = _videos->videoHeight();
    emit settingsChanged();
}

QCoro::Task<> VideoExtractionController::open()
{
    if (!_videos)
        co_return;
    // Reading the size can take longer than the dialog lives, so both objects are checked again
    // after the wait.
    QPointer<VideoExtractionController> self(this);
    QPointer<VideoController> videos = _videos;
    co_await videos->updateVideoResolution(_setup.videoFile);
    if (self && videos)
        self->readFromVideoController();
}

void VideoExtractionController::start()
{
    open();
}

int VideoExtractionController::maxSourceCounter(const QStringList &sourceNames)
{
    int highest = 0;
    for (const QString &name : sourceNames) {
        // Names such as "360_panorama" do not count. With "input1" and "input3" the answer is 3,
        // so callers go on with 4 and leave the gap.
        if (!name.startsWith(QLatin1String("input")))
            continue;
        if (const std::optional<int> number = inputSourceNumber(name))
            highest = std::max(highest, *number);
    }
    return highest;
}

void VideoExtractionController::requestClose(bool result)
{
    // The first answer wins: after cancel() has closed with false, the close request of the run
    // that is still ending is ignored.
    if (_closed)
        return;
    _closed = true;
    _result = result;
    emit closeRequested(result);
}

void VideoExtractionController::extractFrames()
{
    extract();
}

void VideoExtractionController::cancel()
{
    // This only asks the run to stop. extract() notices later, cleans up and finishes the job,
    // while the dialog closes right away.
    if (running() && _videos)
        _videos->requestCancel();
    requestClose(false);
}

QCoro::Task<bool> VideoExtractionController::extract()
{
    // A refused call never reaches begin(), so it gives no finished() signal either.
    if (running() || _closed || !_videos)
        co_return false;
    QPointer<VideoExtractionController> self(this);
    QPointer<VideoController> videos = _videos;
    begin();
    videos->setFramesPerSecond(int(_fps));
    videos->setResolutionPercent(_scalePercent);
    // Cleared before the first wait, so a cancel() pressed during the run is not wiped out.
    videos->clearCancel();

    // Held by the run: the dialog and this controller may go before it ends.
    const std::shared_ptr<InputSourceProject> project = _target.project;
    const std::shared_ptr<SourceFrameLists> lists = _target.frameLists;
    const std::shared_ptr<SourceThumbnail> thumbnail = _target.thumbnail;
    const std::shared_ptr<VideoExtractionHost> host = _target.host;
    const LineSink logLine = _target.logSink();
    const auto imageLists = _target.imageLists();
    // Path, mode and name are read now, because the members behind them may be gone after a wait.
    const QString path = projectPath();
    const QString kind = mode();
    const bool forSample = _setup.forSampleProject;
    const QString name = fileName();
    const SourceCreated created = _setup.onSourceCreated;

    QString sourceName;
    int number = 0;
    QString error;
    bool cancelled = false;
    FrameExtraction run;
    if (path.isEmpty()) {
        error = QStringLiteral("no project is open");
    } else if (kind == u"360_rig") {
        const QStringList loaded = imageLists().keys();
        // The rig source has a fixed name, so this number only goes to the callback: with "input1"
        // and "input2" loaded it is 3.
        number = maxSourceCounter(loaded) + 1;
        const QString imagesFolder = path + QStringLiteral("/colmap/images");
        run = co_await videos->extractVideo(VideoExtractionKind::Rig360, name, logLine, imagesFolder);
        if (run.ok) {
            sourceName = QStringLiteral("360_panorama");
            if (created)
                created(sourceName, number);
            logLine(QStringLiteral("✅ 360 Panorama Video extraction completed"));
        }
    } else {
        const bool equirect = kind == u"360_equirect";
        const QString imageFolder = equirect || !project ? QStringLiteral("input") : project->sourceImageFolder();
        const QString root = path + QStringLiteral("/colmap/") + imageFolder;
        int asked = 1;
        if (forSample) {
            logLine(QStringLiteral("📦 샘플 프로젝트: input1 폴더 사용"));
        } else {
            const QStringList loaded = imageLists().keys();
            // One past the highest loaded number, so "input1" and "input4" ask for 5.
            asked = maxSourceCounter(loaded) + 1;
        }
        // The number also steps over every folder on disk and of the masks, and the folder is
        // made exclusively, so two flows never write into one source.
        const QFuture<NewSourceCopy> making =
            QtConcurrent::run(&copyIntoNewSource, path, root, asked, QStringList(), false, false);
        // The disk work runs on a pool thread to keep the UI free. The file list is empty because
        // extractVideo() fills the folder afterwards.
        const NewSourceCopy made = co_await making;
        if (!made.folderCreated) {
            error = made.error;
        } else {
            sourceName = made.id;
            number = made.number;
            run = co_await videos->extractVideo(equirect ? VideoExtractionKind::Equirect360 : VideoExtractionKind::Frames,
                                                name, logLine, made.folder);
            if (!run.ok) {
                // No half-made source: the folder goes with whatever the run left in it.
                deleteSourceFolder(root, made.id);
                sourceName.clear();
            } else {
                if (created)
                    created(sourceName, number);
                // The thumbnail step below reads these lists, so the load must end first. The
                // callback above runs before it and cannot count on the new source being listed.
                if (lists)
                    co_await lists->loadImagesForSource(sourceName, path);
                logLine(equirect ? QStringLiteral("✅ 360 v2 equirect extraction completed")
                                 : QStringLiteral("✅ 비디오 추출 완료. 생성된 소스: Input source ") + QString::number(number));
            }
        }
    }
    // This also catches a folder that could not be made and gave no reason: the run never started,
    // so its `ok` is still false.
    if (error.isEmpty() && !run.ok) {
        error = run.error.isEmpty() ? QStringLiteral("extraction failed") : run.error;
        cancelled = run.cancelled;
    }

    if (error.isEmpty()) {
        if (project)
            co_await project->loadDirectoryTree();
        logLine(QStringLiteral("🔄 프로젝트 디렉토리 트리 갱신 완료"));
        QString thumbnailSource = sourceName;
        if (kind == u"360_rig") {
            if (self && host)
                co_await host->loadExistingImages(path);
            // Rig frames are looked up under the first camera's name, not under "360_panorama".
            thumbnailSource = QStringLiteral("pano_camera0");
        }
        // A source missing from the lists gives an empty list; the thumbnail then stays as it was
        // and the run still succeeds.
        const QStringList frames = imageLists().value(thumbnailSource);
        if (!frames.isEmpty() && thumbnail) {
            co_await thumbnail->saveImageAsThumbnail(frames.first());
            logLine(QStringLiteral("🖼️ 첫 번째 프레임을 썸네일로 설정 완료"));
        }
        if (self)
            self->requestClose(true);
    } else if (cancelled) {
        logLine(QStringLiteral("⚠️ ") + t(QStringLiteral("video_extraction_cancelled")));
        if (self)
            self->requestClose(false);
    } else {
        logLine(QStringLiteral("❌ 프레임 추출 오류: ") + error);
        // After the user has closed the dialog, a failure is only logged.
        if (self && !self->_closed) {
            if (host)
                co_await host->showError(self->_context, error);
            else
                co_await showVideoExtractionFailed(self->_context, error);
            // The controller may have gone while the notice was open.
            if (self)
                self->requestClose(false);
        }
    }

    const bool ok = error.isEmpty();
    if (self) {
        if (videos)
            videos->setProgressText(QString());
        // Comes last, since finished() lets a waiting show() go on and delete the controller. A
        // cancel ends as a failure with its reason.
        self->finish(ok ? JobOutcome::success() : JobOutcome::failure(error));
    }
    co_return ok;
}

QCoro::Task<bool> VideoExtractionController::show(QQuickItem *context, VideoExtractionSetup setup,
                                                  VideoExtractionTarget target, QPointer<VideoController> videos)
{
    // The controller has no parent; show() owns it and releases it with deleteLater() at the end.
    QPointer<VideoExtractionController> controller =
        new VideoExtractionController(std::move(setup), std::move(target), videos.data());
    controller->setViewContext(context);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue(controller.data())}};
    // Not awaited, so the dialog appears at once and the size follows.
    controller->open();
    const QUrl url = qmlScreenUrl(QStringLiteral("workspace/VideoExtractionDialog.qml"));
    const QString action = co_await DialogUtil::runDialog(context, url, properties);
    if (!controller)
        co_return false;
    // Escape, or a window that went away: the same as "cancel".
    if (action.isEmpty())
        controller->cancel();
    // The dialog can close before its run has ended, for instance after a cancel. The cast gives
    // qCoro the class that declares finished().
    if (controller->running())
        co_await qCoro(static_cast<JobState *>(controller.data()), &JobState::finished);
    const bool result = controller && controller->result();
    if (controller)
        controller->deleteLater();
    co_return result;
}

} // namespace zorv
