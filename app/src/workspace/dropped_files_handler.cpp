/*
 * Turns dropped or picked paths into new input sources of the open project. Each request becomes
 * one entry in a pending list that a single job works through in order, so two requests are not
 * handled at once. An entry's paths are sorted by extension: images are copied into a new source
 * folder, while videos go to an extraction dialog if there is one, or to a queue dialog if there
 * are several. Questions and dialogs sit behind two interfaces, whose studio versions are defined
 * here too. Much of the work suspends, and the handler or its panel can be gone when it resumes.
 */
#include "workspace/dropped_files_handler.h"

#include "inputs/image_picker_model.h"
#include "workspace/video_queue_controller.h"

#include "core/qml_screen.h"
#include "core/translations.h"
#include "inputs/video_controller.h"
#include "ui/dialog_util.h"
#include "workspace/input_source_widget.h"
#include "workspace/input_sources.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QUrl>
#include <QtConcurrent>

namespace zorv {

namespace {

// Compares the part from the last dot on, lower-cased, so candidates must be lower case and
// include the dot: "Trip.v2.MP4" gives ".mp4". A name without a dot never matches.
bool hasExtension(const QString &path, std::initializer_list<const char *> extensions)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString extension = name.mid(dot).toLower();
    for (const char *candidate : extensions) {
        if (extension == QLatin1String(candidate))
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<> StudioDropQuestions::showMixedTypes(QQuickItem *context)
{
    MessageDialog dialog;
    dialog.title = QStringLiteral("warning");
    dialog.body = QStringLiteral("project_drop_mixed_types");
    dialog.icon = QStringLiteral("alert");
    dialog.buttons = {DialogButton{QStringLiteral("ok"), QStringLiteral("ok"), true, {}}};
    co_await DialogUtil::showMessageDialog(context, dialog);
}

namespace {

// Shared by the one-video and the several-video question. Only the "continue" action counts as a
// yes; any other answer from the dialog is a no.
QCoro::Task<bool> askNon360Videos(QQuickItem *context, QString body, QString hint)
{
    MessageDialog dialog;
    dialog.title = QStringLiteral("360_video_not_detected_title");
    dialog.body = body;
    dialog.hint = hint;
    dialog.icon = QStringLiteral("alert");
    dialog.buttons = {DialogButton{QStringLiteral("cancel"), QStringLiteral("cancel"), false, {}},
                      DialogButton{QStringLiteral("360_video_continue_anyway"), QStringLiteral("continue"), true, {}}};
    const QString action = co_await DialogUtil::showMessageDialog(context, dialog);
    co_return action == QLatin1String("continue");
}

} // namespace

QCoro::Task<bool> StudioDropQuestions::confirmNon360Video(QQuickItem *context, QString aspectRatioText)
{
    const QVariantMap args{{QStringLiteral("aspectRatio"), aspectRatioText}};
    // The body is translated here because the ratio has to be filled into it; the title and the
    // hint are handed on as keys.
    const QString body = t(QStringLiteral("360_video_not_detected_message"), args);
    const QString noHint;
    co_return co_await askNon360Videos(context, body, noHint);
}

QCoro::Task<bool> StudioDropQuestions::confirmNon360Videos(QQuickItem *context, QString listText)
{
    const QString body = t(QStringLiteral("360_video_not_detected_files")) + QLatin1Char('\n') + listText;
    const QString hint = QStringLiteral("project_360_video_ratio_hint");
    co_return co_await askNon360Videos(context, body, hint);
}

// The picker answers with one text, one entry to a line. Empty parts are skipped, so an empty
// answer yields an empty list, which addPickedVideos() takes as nothing picked.
QCoro::Task<QStringList> StudioDropQuestions::pickVideos(QQuickItem *context)
{
    const QUrl url = qmlScreenUrl(QStringLiteral("workspace/VideoPickerDialog.qml"));
    const QVariantMap none;
    const QString answer = co_await DialogUtil::runDialog(context, url, none);
    QVariantList urls;
    for (const QString &line : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        urls.append(line);
    co_return DroppedFilesHandler::pathsOf(urls);
}

QCoro::Task<bool> StudioVideoSourceDialogs::extractVideo(QQuickItem *context, VideoExtractionSetup setup,
                                                         VideoExtractionTarget target, QPointer<VideoController> videos)
{
    return VideoExtractionController::show(context, std::move(setup), std::move(target), std::move(videos));
}

QCoro::Task<> StudioVideoSourceDialogs::queueVideos(QQuickItem *context, QStringList videos, bool is360,
                                                    SourceCreated created, VideoExtractionTarget target,
                                                    QPointer<VideoController> videoController)
{
    return VideoQueueController::show(context, std::move(videos), is360, std::move(created), std::move(target),
                                      std::move(videoController));
}

DroppedFilesHandler::DroppedFilesHandler(InputSourceWidget *panel, VideoController *videos,
                                         std::shared_ptr<VideoExtractionHost> host,
                                         std::shared_ptr<DropQuestions> questions,
                                         std::shared_ptr<VideoSourceDialogs> dialogs, QObject *parent)
    : QObject(parent)
    , _panel(panel)
    , _videos(videos)
    , _host(std::move(host))
    , _questions(std::move(questions))
    , _dialogs(std::move(dialogs))
{
    // These two are used without a null check later on, whereas the panel, the video controller
    // and the host may be null and are tested where they are needed.
    Q_ASSERT(_questions && _dialogs);
}

DroppedFilesHandler::~DroppedFilesHandler()
{
    // Unregisters only while the panel still names this handler, so another adder set in the
    // meantime stays in place.
    if (_panel && _panel->videoAdder() == this)
        _panel->setVideoAdder(nullptr);
}

void DroppedFilesHandler::setViewContext(QQuickItem *context)
{
    if (_context == context)
        return;
    _context = context;
    emit viewContextChanged();
}

// Goes by extension alone and leaves out files of other types without a word. The folder test
// comes first, so a folder named "clips.mp4" is searched for images and not taken as a video. For
// "a.MOV", "b.png" and "c.txt" the result is one video and one image.
DroppedFiles DroppedFilesHandler::sortDropped(const QStringList &paths)
{
    DroppedFiles sorted;
    for (const QString &path : paths) {
        // A dropped folder stands for the images directly inside it, joining the drop's images.
        if (QFileInfo(path).isDir()) {
            sorted.images.append(imagesInFolder(path));
            continue;
        }
        if (hasExtension(path, {".mp4", ".mov", ".avi", ".mkv", ".m4v", ".webm"}))
            sorted.videos.append(path);
        else if (hasExtension(path, {".jpg", ".jpeg", ".png"}))
            sorted.images.append(path);
    }
    return sorted;
}

QStringList DroppedFilesHandler::pathsOf(const QVariantList &urls)
{
    QStringList paths;
    for (const QVariant &value : urls) {
        const QUrl url = value.userType() == QMetaType::QUrl ? value.toUrl() : QUrl(value.toString());
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
        else if (url.scheme().isEmpty() && !value.toString().isEmpty())
            paths.append(value.toString());
        // Anything else (a web address dragged from a browser) is no file of this computer.
    }
    return paths;
}

void DroppedFilesHandler::log(const QString &line) const
{
    if (_host)
        _host->log(line);
}

// Logs the line and also keeps it for runQueue(), which ends the job with it. A later failure in
// the same run replaces an earlier one.
void DroppedFilesHandler::fail(const QString &line)
{
    log(line);
    _failure = line;
}

void DroppedFilesHandler::handleDrop(const QVariantList &urls)
{
    // The returned task is not awaited: a QCoro task starts at once and goes on after its task
    // object is dropped.
    handleDroppedFiles(pathsOf(urls));
}

QCoro::Task<> DroppedFilesHandler::handleDroppedFiles(QStringList paths)
{
    QPointer<DroppedFilesHandler> self(this);
    // Tickets count requests in the order they join _pending, and _handled counts those finished
    // in that same order, so a request is done once _handled reaches its ticket.
    const quint64 ticket = ++_issued;
    _pending.append(paths);
    // The first caller runs the queue itself and returns only when it is empty, including what
    // others added meanwhile.
    if (!_job.running()) {
        co_await runQueue();
        co_return;
    }
    // The signal comes after every request, not just this one, hence the loop. With ticket 2
    // waiting, the end of request 1 sets _handled to 1, which is still below 2, so it waits again.
    while (self && self->_handled < ticket)
        co_await qCoro(self.data(), &DroppedFilesHandler::dropHandled);
}

QCoro::Task<> DroppedFilesHandler::runQueue()
{
    QPointer<DroppedFilesHandler> self(this);
    _failure.reset();
    _job.begin();
    // The list is read afresh on each turn, so requests that arrive while handleOne() is suspended
    // are taken into the same job.
    while (self && !self->_pending.isEmpty()) {
        const QStringList paths = self->_pending.takeFirst();
        co_await self->handleOne(paths);
        if (!self)
            co_return;
        // Counted before the signal is sent, since the waiters in handleDroppedFiles() compare
        // _handled with their ticket when they wake.
        ++self->_handled;
        emit self->dropHandled();
    }
    // One outcome covers the whole run: a single failed request makes the job a failure even if
    // the others succeeded.
    if (self)
        self->_job.finish(self->_failure ? JobOutcome::failure(*self->_failure) : JobOutcome::success());
}

QCoro::Task<> DroppedFilesHandler::handleOne(QStringList paths)
{
    // The lock is asked when the request's turn comes, not when the files were dropped, so a
    // request that waited meets the state of that moment.
    InputsLock *lock = _panel ? _panel->lock() : nullptr;
    if (lock && lock->inputsLocked()) {
        lock->showInputsLocked();
        co_return;
    }
    const DroppedFiles sorted = sortDropped(paths);
    // Judged after folders are opened up: a video dropped with a folder that holds images is
    // mixed, and a folder without images falls through to the unsupported message. These refusals
    // are logged but do not go through fail(), so they leave the job's outcome alone.
    if (!sorted.videos.isEmpty() && !sorted.images.isEmpty()) {
        co_await _questions->showMixedTypes(_context);
        log(QStringLiteral("⚠️ 이미지와 비디오를 함께 드롭할 수 없습니다."));
    } else if (!sorted.videos.isEmpty()) {
        co_await handleVideoFiles(sorted.videos);
    } else if (!sorted.images.isEmpty()) {
        co_await handleImageFiles(sorted.images);
    } else {
        log(QStringLiteral("⚠️ 지원하지 않는 파일 형식입니다. 지원 형식: jpg, jpeg, png, mp4, mov, avi, mkv, m4v, webm"));
    }
}

QCoro::Task<> DroppedFilesHandler::handleImageFiles(QStringList images)
{
    QPointer<DroppedFilesHandler> self(this);
    // Held here: the panel may go while the copies are made.
    const std::shared_ptr<InputSourceProject> project = _panel ? _panel->sharedProject() : nullptr;
    const std::shared_ptr<SourceFrameLists> lists = _panel ? _panel->sharedFrameLists() : nullptr;
    const std::shared_ptr<SourceThumbnail> thumbnail = _panel ? _panel->sharedThumbnail() : nullptr;
    const QString path = project ? project->projectPath() : QString();
    if (path.isEmpty()) {
        fail(QStringLiteral("❌ 이미지 파일 처리 오류: no project is open"));
        co_return;
    }
    const bool is360 = project->is360Panorama();
    const QString folder = project->sourceImageFolder();
    // For a project at "/p" whose source folder is "images" this is "/p/colmap/images".
    const QString root = path + QStringLiteral("/colmap/") + folder;
    // The number comes from the folders on disk (and the masks'); the folder is made exclusively.
    const QFuture<NewSourceCopy> copying =
        QtConcurrent::run(&copyIntoNewSource, path, root, 1, images, /*keepNames=*/!is360, /*moveOriginals=*/false);
    // The copying runs on a pool thread with its own copies of the arguments, so it needs neither
    // the handler nor the panel. The originals stay where they are, and file names are kept only
    // outside 360 projects.
    const NewSourceCopy made = co_await copying;
    if (!made.ok()) {
        // The copies made before the failure stay, as does the folder; no entry is added.
        if (self)
            self->fail(QStringLiteral("❌ 이미지 파일 처리 오류: ") + made.error);
        co_return;
    }
    if (self)
        self->log(QStringLiteral("✅ 이미지 소스 추가 완료: Input source %1 (%2장)").arg(made.number).arg(images.size()));
    // Loaded before the panel gets its entry, and needed below, where the new source's first frame
    // is looked up for the thumbnail.
    if (lists)
        co_await lists->loadImagesForSource(made.id, path);
    if (self && self->_panel)
        self->_panel->addNewSource(made.id, made.number, QStringLiteral("Image"));
    // Reached even if the handler and panel are gone, since the project is held by this coroutine.
    co_await project->loadDirectoryTree();
    const QStringList frames = lists ? lists->imageSources().value(made.id) : QStringList();
    if (!frames.isEmpty() && thumbnail)
        co_await thumbnail->saveImageAsThumbnail(frames.first());
}

QCoro::Task<> DroppedFilesHandler::sourceCreated(QString name, int number, bool is360)
{
    QPointer<DroppedFilesHandler> self(this);
    // For a 360 project the panel rereads its sources, and the name and number go unused;
    // otherwise one entry is added from them.
    if (is360) {
        if (_panel) {
            QPointer<InputSourceWidget> panel = _panel;
            co_await panel->refreshSources();
        }
        if (self)
            self->log(QStringLiteral("✅ 360 Panorama Video source added completed"));
        co_return;
    }
    log(QStringLiteral("✅ 비디오 소스 추가 완료: Input source ") + QString::number(number));
    if (_panel)
        _panel->addNewSource(name, number, QStringLiteral("Video"));
}

VideoExtractionTarget DroppedFilesHandler::extractionTarget() const
{
    VideoExtractionTarget target;
    // Without a panel, only the host is filled in.
    if (_panel) {
        target.project = _panel->sharedProject();
        target.frameLists = _panel->sharedFrameLists();
        target.thumbnail = _panel->sharedThumbnail();
    }
    target.host = _host;
    return target;
}

QCoro::Task<bool> DroppedFilesHandler::extract(VideoExtractionSetup setup)
{
    // Held locally so that the dialogs outlive the handler while the extraction is awaited.
    const std::shared_ptr<VideoSourceDialogs> dialogs = _dialogs;
    co_return co_await dialogs->extractVideo(_context, std::move(setup), extractionTarget(), _videos);
}

QCoro::Task<> DroppedFilesHandler::handleVideoFiles(QStringList videos)
{
    QPointer<DroppedFilesHandler> self(this);
    // Settled once, here, and used for the checks, the dialogs and the callback alike.
    const bool is360 = _panel && _panel->sharedProject() && _panel->sharedProject()->is360Panorama();
    QPointer<VideoController> controller = _videos;
    if (!controller) {
        fail(QStringLiteral("❌ 비디오 파일 처리 오류: no video controller"));
        co_return;
    }
    // The dialogs may call this after the handler is gone; it then does nothing.
    const SourceCreated created = [self, is360](QString name, int number) {
        if (self)
            self->sourceCreated(name, number, is360);
    };
    if (videos.size() == 1) {
        const QString video = videos.first();
        co_await controller->selectVideo(video);
        if (!self || !controller)
            co_return;
        if (is360) {
            const Video360Check check = co_await controller->detect360Video(video);
            if (!self)
                co_return;
            // A video not recognised as 360 is not refused outright: the user sees its ratio and
            // may go on.
            if (!check.is360) {
                const QString ratio = aspectRatioText(check.aspectRatio, t(QStringLiteral("unknown")));
                const std::shared_ptr<DropQuestions> questions = self->_questions;
                const bool goOn = co_await questions->confirmNon360Video(self->_context, ratio);
                if (!goOn || !self)
                    co_return;
            }
        }
        VideoExtractionSetup setup{video, created, /*forSampleProject=*/false, is360};
        co_await self->extract(setup);
        co_return;
    }

    // Several videos get one question for all: "/v/a.mp4" is listed as "• a.mp4". A yes queues
    // every video, the listed ones included, and a no queues none.
    if (is360) {
        const QList<Non360Video> found = co_await controller->findNon360Videos(videos);
        if (!self)
            co_return;
        if (!found.isEmpty()) {
            QStringList lines;
            for (const Non360Video &video : found)
                lines.append(QStringLiteral("• ") + QFileInfo(video.file).fileName());
            const QString list = lines.join(QLatin1Char('\n'));
            const std::shared_ptr<DropQuestions> questions = self->_questions;
            const bool goOn = co_await questions->confirmNon360Videos(self->_context, list);
            if (!goOn || !self)
                co_return;
        }
    }
    const std::shared_ptr<VideoSourceDialogs> dialogs = self->_dialogs;
    co_await dialogs->queueVideos(self->_context, videos, is360, created, self->extractionTarget(), controller);
}

QCoro::Task<> DroppedFilesHandler::addPickedVideos(QString kind)
{
    QPointer<DroppedFilesHandler> self(this);
    // The kind only decides whether the picker opens. Whether the videos are treated as 360
    // follows from the project, in handleVideoFiles().
    if (kind != u"video" && kind != u"360_video")
        co_return;
    // The picker opens over the panel that asked, when it is on screen.
    QQuickItem *context = _panel && _panel->viewContext() ? _panel->viewContext() : _context.data();
    const std::shared_ptr<DropQuestions> questions = _questions;
    const QStringList picked = co_await questions->pickVideos(context);
    if (!self || picked.isEmpty())
        co_return;
    // Only the videos are passed on, so images among the picks are dropped here and cannot raise
    // the mixed-types warning.
    const DroppedFiles sorted = sortDropped(picked);
    if (sorted.videos.isEmpty())
        co_return;
    // Taken in turn with the drops, so a pick and a drop never race for one number.
    co_await self->handleDroppedFiles(sorted.videos);
}

// Stays in force until the destructor clears it or another adder is set on the panel. Without a
// panel it does nothing.
void DroppedFilesHandler::attachToPanel()
{
    if (!_panel)
        return;
    _panel->setVideoAdder(this);
}

} // namespace zorv
