#include "inputs/video_controller.h"

#include "core/service_container.h"
#include "inputs/image_controller.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <chrono>

namespace zorv {

namespace {

QVariant ratioVariant(const std::optional<double> &ratio)
{
    return ratio ? QVariant(*ratio) : QVariant();
}

// The first of `keys` read as a whole number (a numeric text counts); 0 when none or not one.
int firstWholeNumber(const Json &tags, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = tags.find(key);
        if (it == tags.end() || it->is_null())
            continue;
        if (it->is_number())
            return jsonToInt(*it).value_or(0);
        if (it->is_string()) {
            bool ok = false;
            const int value = toQt(it->get<std::string>()).trimmed().toInt(&ok);
            return ok ? value : 0;
        }
        return 0;
    }
    return 0;
}

} // namespace

QVariantMap Video360Check::toVariantMap() const
{
    return {{QStringLiteral("is360"), is360},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("aspectRatio"), ratioVariant(aspectRatio)}};
}

QVariantMap Non360Video::toVariantMap() const
{
    return {{QStringLiteral("file"), file},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("aspectRatio"), ratioVariant(aspectRatio)}};
}

VideoController::VideoController(VideoControllerHooks hooks, Analytics analytics, QObject *parent)
    : QObject(parent), _hooks(std::move(hooks)), _analytics(std::move(analytics))
{
}

VideoController *VideoController::to()
{
    return ServiceContainer::instance().find<VideoController>();
}

void VideoController::setSelectedVideo(std::optional<QString> file)
{
    if (_selectedVideo == file)
        return;
    _selectedVideo = std::move(file);
    emit selectedVideoChanged();
}

void VideoController::setVideoSize(int width, int height)
{
    if (_videoWidth == width && _videoHeight == height)
        return;
    _videoWidth = width;
    _videoHeight = height;
    emit videoSizeChanged();
}

void VideoController::initializeVideoFiles(const QStringList &files)
{
    if (_videoFiles == files)
        return;
    _videoFiles = files;
    emit videoFilesChanged();
}

void VideoController::clearSelectedVideo()
{
    setSelectedVideo(std::nullopt);
}

void VideoController::reset()
{
    ++_selectGeneration;
    initializeVideoFiles({});
    setSelectedVideo(std::nullopt);
    setVideoSize(kDefaultWidth, kDefaultHeight);
}

QCoro::Task<bool> VideoController::selectVideo(QString file)
{
    _analytics.ga(QStringLiteral("select_video"));
    _analytics.amplitude(QStringLiteral("select_video"));
    const quint64 generation = ++_selectGeneration;
    QPointer<VideoController> self(this);

    std::optional<VideoResolution> size;
    if (_hooks.readResolution)
        size = co_await _hooks.readResolution(file);
    else
        size = co_await ExiftoolService::updateVideoResolution(file);
    if (!self || generation != _selectGeneration)
        co_return true;

    // None first, then the file after one turn of the event loop, so that the screens see a change
    // also when the same video is selected again.
    setSelectedVideo(std::nullopt);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || generation != _selectGeneration)
        co_return true;
    setSelectedVideo(file);
    if (size && size->videoWidth > 0 && size->videoHeight > 0)
        setVideoSize(size->videoWidth, size->videoHeight);
    else
        setVideoSize(kDefaultWidth, kDefaultHeight);
    if (_hooks.clearResultSelection)
        _hooks.clearResultSelection();
    co_return true;
}

QCoro::QmlTask VideoController::selectVideoQml(const QString &file)
{
    return selectVideo(file);
}

QCoro::Task<> VideoController::updateVideoResolution(QString file)
{
    QPointer<VideoController> self(this);
    std::optional<VideoResolution> size;
    if (_hooks.readResolution)
        size = co_await _hooks.readResolution(file);
    else
        size = co_await ExiftoolService::updateVideoResolution(file);
    if (!self)
        co_return;
    if (size && size->videoWidth > 0 && size->videoHeight > 0)
        setVideoSize(size->videoWidth, size->videoHeight);
    else
        setVideoSize(kDefaultWidth, kDefaultHeight);
}

int VideoController::getRotation(const Json &tags)
{
    if (!tags.is_object())
        return 0;
    const auto it = tags.find("Composite:Rotation");
    if (it == tags.end())
        return 0;
    if (it->is_number())
        return jsonToInt(*it).value_or(0);
    if (it->is_string()) {
        bool ok = false;
        const int value = toQt(it->get<std::string>()).trimmed().toInt(&ok);
        return ok ? value : 0;
    }
    return 0;
}

Video360Check VideoController::judge360Video(const Json &tags)
{
    Video360Check check;
    if (!tags.is_object() || tags.empty()) {
        check.reason = QStringLiteral("no_metadata");
        return check;
    }
    const std::optional<QString> spherical = ImageController::findTagBySuffix(tags, QStringLiteral("Spherical"));
    if (spherical && (*spherical == u"true" || *spherical == u"1")) {
        check.is360 = true;
        check.reason = QStringLiteral("spherical_metadata");
        return check;
    }
    const std::optional<QString> projection = ImageController::findTagBySuffix(tags, QStringLiteral("ProjectionType"));
    if (projection && (*projection == u"equirectangular" || *projection == u"cylindrical")) {
        check.is360 = true;
        check.reason = QStringLiteral("projection_type");
        return check;
    }
    int width = firstWholeNumber(tags, {"QuickTime:Track1:ImageWidth", "QuickTime:Track2:ImageWidth", "File:ImageWidth"});
    int height =
        firstWholeNumber(tags, {"QuickTime:Track1:ImageHeight", "QuickTime:Track2:ImageHeight", "File:ImageHeight"});
    const int rotation = getRotation(tags);
    if (rotation == 90 || rotation == 270)
        std::swap(width, height);
    if (width < 1 || height < 1) {
        check.reason = QStringLiteral("unknown");
        return check;
    }
    const double ratio = double(width) / double(height);
    check.aspectRatio = ratio;
    if (ratio >= 1.9 && ratio <= 2.1) {
        check.is360 = true;
        check.reason = QStringLiteral("aspect_ratio_2_1");
    } else {
        check.reason = QStringLiteral("not_2_1_ratio");
    }
    return check;
}

QCoro::Task<Video360Check> VideoController::detect360Video(QString file)
{
    try {
        Json tags;
        if (_hooks.readMetadata)
            tags = co_await _hooks.readMetadata(file);
        else
            tags = co_await ExiftoolService::getMetadata(file);
        co_return judge360Video(tags);
    } catch (...) {
        Video360Check failed;
        failed.reason = QStringLiteral("error");
        co_return failed;
    }
}

QCoro::QmlTask VideoController::detect360VideoQml(const QString &file)
{
    return [](QPointer<VideoController> self, QString path) -> QCoro::Task<QVariant> {
        if (!self)
            co_return QVariant();
        const Video360Check check = co_await self->detect360Video(path);
        co_return QVariant(check.toVariantMap());
    }(this, file);
}

QCoro::Task<QList<Non360Video>> VideoController::findNon360Videos(QStringList files)
{
    QList<Non360Video> found;
    QPointer<VideoController> self(this);
    for (const QString &file : std::as_const(files)) {
        if (!self)
            break;
        const Video360Check check = co_await detect360Video(file);
        if (!check.is360)
            found.append(Non360Video{file, check.reason, check.aspectRatio});
    }
    co_return found;
}

QCoro::QmlTask VideoController::findNon360VideosQml(const QStringList &files)
{
    return [](QPointer<VideoController> self, QStringList paths) -> QCoro::Task<QVariant> {
        if (!self)
            co_return QVariant();
        const QList<Non360Video> found = co_await self->findNon360Videos(paths);
        QVariantList list;
        for (const Non360Video &video : found)
            list.append(video.toVariantMap());
        co_return QVariant(list);
    }(this, files);
}

} // namespace zorv
