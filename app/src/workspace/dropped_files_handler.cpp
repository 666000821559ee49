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

QCoro::Task<> defaultMixedTypes(QQuickItem *context)
{
    MessageDialog dialog;
    dialog.title = QStringLiteral("warning");
    dialog.body = QStringLiteral("project_drop_mixed_types");
    dialog.icon = QStringLiteral("alert");
    dialog.buttons = {DialogButton{QStringLiteral("ok"), QStringLiteral("ok"), true, {}}};
    co_await DialogUtil::showMessageDialog(context, dialog);
}

QCoro::Task<bool> defaultConfirmNon360(QQuickItem *context, QString body, QString hint)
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

DroppedFilesHandler::DroppedFilesHandler(InputSourceWidget *panel, VideoController *videos, DroppedFilesHooks hooks,
                                         QObject *parent)
    : QObject(parent), _panel(panel), _videos(videos), _hooks(std::move(hooks))
{
}

void DroppedFilesHandler::setViewContext(QQuickItem *context)
{
    if (_context == context)
        return;
    _context = context;
    emit viewContextChanged();
}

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

InputSourceHooks DroppedFilesHandler::project() const
{
    InputSourceHooks hooks = _hooks.project;
    if (!_panel)
        return hooks;
    const InputSourceHooks &panel = _panel->hooks();
    if (!hooks.projectPath) hooks.projectPath = panel.projectPath;
    if (!hooks.sourceImageFolder) hooks.sourceImageFolder = panel.sourceImageFolder;
    if (!hooks.is360Panorama) hooks.is360Panorama = panel.is360Panorama;
    if (!hooks.is360V2Pipeline) hooks.is360V2Pipeline = panel.is360V2Pipeline;
    if (!hooks.inputsLocked) hooks.inputsLocked = panel.inputsLocked;
    if (!hooks.showInputsLocked) hooks.showInputsLocked = panel.showInputsLocked;
    if (!hooks.loadDirectoryTree) hooks.loadDirectoryTree = panel.loadDirectoryTree;
    if (!hooks.imageSources) hooks.imageSources = panel.imageSources;
    if (!hooks.loadImagesForSource) hooks.loadImagesForSource = panel.loadImagesForSource;
    if (!hooks.saveImageAsThumbnail) hooks.saveImageAsThumbnail = panel.saveImageAsThumbnail;
    return hooks;
}

void DroppedFilesHandler::log(const QString &line) const
{
    if (_hooks.log)
        _hooks.log(line);
}

void DroppedFilesHandler::handleDrop(const QVariantList &urls)
{
    handleDroppedFiles(pathsOf(urls));
}

QCoro::Task<> DroppedFilesHandler::handleDroppedFiles(QStringList paths)
{
    QPointer<DroppedFilesHandler> self(this);
    const quint64 ticket = ++_issued;
    _pending.append(paths);
    if (!_busy) {
        co_await runQueue();
        co_return;
    }
    while (self && self->_handled < ticket)
        co_await qCoro(self.data(), &DroppedFilesHandler::dropHandled);
}

QCoro::Task<> DroppedFilesHandler::runQueue()
{
    QPointer<DroppedFilesHandler> self(this);
    _busy = true;
    emit busyChanged();
    while (self && !self->_pending.isEmpty()) {
        const QStringList paths = self->_pending.takeFirst();
        co_await self->handleOne(paths);
        if (!self)
            co_return;
        ++self->_handled;
        emit self->dropHandled();
    }
    if (self) {
        self->_busy = false;
        emit self->busyChanged();
    }
}

QCoro::Task<> DroppedFilesHandler::handleOne(QStringList paths)
{
    const InputSourceHooks hooks = project();
    if (hooks.inputsLocked && hooks.inputsLocked()) {
        if (hooks.showInputsLocked)
            hooks.showInputsLocked();
        co_return;
    }
    const DroppedFiles sorted = sortDropped(paths);
    if (!sorted.videos.isEmpty() && !sorted.images.isEmpty()) {
        if (_hooks.showMixedTypes)
            co_await _hooks.showMixedTypes(_context);
        else
            co_await defaultMixedTypes(_context);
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
    const InputSourceHooks hooks = project();
    const QString path = hooks.projectPath ? hooks.projectPath() : QString();
    if (path.isEmpty()) {
        log(QStringLiteral("❌ 이미지 파일 처리 오류: no project is open"));
        co_return;
    }
    const bool is360 = hooks.is360Panorama && hooks.is360Panorama();
    const QString folder = hooks.sourceImageFolder ? hooks.sourceImageFolder() : QStringLiteral("input");
    const QString root = path + QStringLiteral("/colmap/") + folder;
    // The number comes from the folders on disk (and the masks'); the folder is made exclusively.
    const QFuture<NewSourceCopy> copying =
        QtConcurrent::run(&copyIntoNewSource, path, root, 1, images, /*keepNames=*/!is360, /*moveOriginals=*/false);
    const NewSourceCopy made = co_await copying;
    if (!made.ok()) {
        // The copies made before the failure stay, as does the folder; no entry is added.
        log(QStringLiteral("❌ 이미지 파일 처리 오류: ") + made.error);
        co_return;
    }
    log(QStringLiteral("✅ 이미지 소스 추가 완료: Input source %1 (%2장)").arg(made.number).arg(images.size()));
    if (hooks.loadImagesForSource)
        co_await hooks.loadImagesForSource(made.id, path);
    if (self && self->_panel)
        self->_panel->addNewSource(made.id, made.number, QStringLiteral("Image"));
    if (hooks.loadDirectoryTree)
        co_await hooks.loadDirectoryTree();
    const QStringList frames = hooks.imageSources ? hooks.imageSources().value(made.id) : QStringList();
    if (!frames.isEmpty() && hooks.saveImageAsThumbnail)
        co_await hooks.saveImageAsThumbnail(frames.first());
}

QCoro::Task<> DroppedFilesHandler::sourceCreated(QString name, int number, bool is360)
{
    QPointer<DroppedFilesHandler> self(this);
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

VideoExtractionHooks DroppedFilesHandler::extractionHooks() const
{
    VideoExtractionHooks hooks;
    hooks.project = project();
    hooks.log = _hooks.log;
    hooks.loadExistingImages = _hooks.loadExistingImages;
    return hooks;
}

QCoro::Task<bool> DroppedFilesHandler::extract(VideoExtractionSetup setup)
{
    if (_hooks.extractVideo)
        co_return co_await _hooks.extractVideo(_context, std::move(setup));
    co_return co_await VideoExtractionController::show(_context, std::move(setup), extractionHooks(), _videos);
}

QCoro::Task<> DroppedFilesHandler::handleVideoFiles(QStringList videos)
{
    QPointer<DroppedFilesHandler> self(this);
    const InputSourceHooks hooks = project();
    const bool is360 = hooks.is360Panorama && hooks.is360Panorama();
    QPointer<VideoController> controller = _videos;
    if (!controller) {
        log(QStringLiteral("❌ 비디오 파일 처리 오류: no video controller"));
        co_return;
    }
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
            if (!check.is360) {
                const QString ratio = aspectRatioText(check.aspectRatio, t(QStringLiteral("unknown")));
                bool goOn = false;
                if (self->_hooks.confirmNon360Video) {
                    goOn = co_await self->_hooks.confirmNon360Video(self->_context, ratio);
                } else {
                    const QVariantMap args{{QStringLiteral("aspectRatio"), ratio}};
                    const QString body = t(QStringLiteral("360_video_not_detected_message"), args);
                    const QString noHint;
                    goOn = co_await defaultConfirmNon360(self->_context, body, noHint);
                }
                if (!goOn || !self)
                    co_return;
            }
        }
        VideoExtractionSetup setup{video, created, /*forSampleProject=*/false, is360};
        co_await self->extract(setup);
        co_return;
    }

    if (is360) {
        const QList<Non360Video> found = co_await controller->findNon360Videos(videos);
        if (!self)
            co_return;
        if (!found.isEmpty()) {
            QStringList lines;
            for (const Non360Video &video : found)
                lines.append(QStringLiteral("• ") + QFileInfo(video.file).fileName());
            const QString list = lines.join(QLatin1Char('\n'));
            bool goOn = false;
            if (self->_hooks.confirmNon360Videos)
                goOn = co_await self->_hooks.confirmNon360Videos(self->_context, list);
            else {
                const QString body = t(QStringLiteral("360_video_not_detected_files")) + QLatin1Char('\n') + list;
                const QString hint = QStringLiteral("project_360_video_ratio_hint");
                goOn = co_await defaultConfirmNon360(self->_context, body, hint);
            }
            if (!goOn || !self)
                co_return;
        }
    }
    if (self->_hooks.queueVideos) {
        co_await self->_hooks.queueVideos(self->_context, videos, is360, created);
        co_return;
    }
    co_await VideoQueueController::show(self->_context, videos, is360, created, self->extractionHooks(), controller);
}

QCoro::Task<> DroppedFilesHandler::addVideos(QString kind)
{
    QPointer<DroppedFilesHandler> self(this);
    if (kind != u"video" && kind != u"360_video")
        co_return;
    QStringList picked;
    if (_hooks.pickVideos) {
        picked = co_await _hooks.pickVideos(_context);
    } else {
        QQuickItem *context = _panel && _panel->viewContext() ? _panel->viewContext() : _context.data();
        const QUrl url = qmlScreenUrl(QStringLiteral("workspace/VideoPickerDialog.qml"));
        const QVariantMap none;
        const QString answer = co_await DialogUtil::runDialog(context, url, none);
        QVariantList urls;
        for (const QString &line : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            urls.append(line);
        picked = pathsOf(urls);
    }
    if (!self || picked.isEmpty())
        co_return;
    const DroppedFiles sorted = sortDropped(picked);
    if (sorted.videos.isEmpty())
        co_return;
    // Taken in turn with the drops, so a pick and a drop never race for one number.
    co_await self->handleDroppedFiles(sorted.videos);
}

void DroppedFilesHandler::attachToPanel()
{
    if (!_panel)
        return;
    QPointer<DroppedFilesHandler> self(this);
    _panel->hooks().addVideos = [self](QString kind) {
        if (self)
            self->addVideos(kind);
    };
}

} // namespace zorv
