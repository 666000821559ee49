/*
 * Cuts, stores and finds the project's thumbnail picture, and tells the screens when to load it
 * again. Writing goes from decoding through scaling and cropping to a new file with a time in its
 * name, after which the older files are deleted. Reading picks the name with the highest number in
 * the folder. The controller remembers the last name it found: a different name changes path and
 * version, while a forced refresh forgets the name first so that the same file counts as new.
 */
#include "inputs/thumbnail_controller.h"

#include "core/staged_file.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zorv {

namespace {

const QString kThumbnailPrefix = QStringLiteral(".thumbnail");
const QString kNumberedPrefix = QStringLiteral(".thumbnail_");
const QString kLegacyName = QStringLiteral(".thumbnail.jpg");
const QString kJpg = QStringLiteral(".jpg");

// The names start with a dot, so the listing must ask for hidden files or it would miss them on
// Unix. Legacy and numbered names both match here; find tells them apart.
QStringList thumbnailFiles(const QString &projectPath)
{
    QDir dir(projectPath);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QStringList found;
    for (const QString &name : names) {
        if (name.startsWith(kThumbnailPrefix) && name.endsWith(kJpg))
            found << name;
    }
    return found;
}

} // namespace

// --- ProjectThumbnail ----------------------------------------------------------------------------

ProjectThumbnail::Cut ProjectThumbnail::cutFor(QSize size)
{
    Cut cut;
    if (size.width() <= 0 || size.height() <= 0)
        return cut;
    const double aspect = double(size.width()) / double(size.height());
    int width = 0;
    int height = 0;
    // The side with less to spare is pinned to the box: 1920 x 1080 (1.778) becomes 542 x 305 and
    // loses 15 columns on each side, while 1000 x 1000 becomes 512 x 512 and is cropped from row
    // 103.
    if (aspect > kRatio) {
        height = kHeight;
        width = int(kHeight * aspect);
    } else {
        width = kWidth;
        height = int(kWidth / aspect);
    }
    // Ratios between 1.675 and 512/305 would leave the picture narrower than the box; scale so
    // that it covers the box instead.
    if (width < kWidth) {
        // For 1677 x 1000 the height rule gives int(305 x 1.677) = 511, one column short; this
        // makes it 512 x 306.
        width = kWidth;
        height = std::max(kHeight, int(std::ceil(kWidth / aspect)));
    }
    height = std::max(height, kHeight);
    cut.scaled = QSize(width, height);
    // std::clamp needs an upper limit not below the lower one, which holds because both sides are
    // at least as large as the box by now.
    const int left = std::clamp((width - kWidth) / 2, 0, width - kWidth);
    const int top = std::clamp(int((height - kWidth / kRatio) / 2.0), 0, height - kHeight);
    cut.crop = QRect(left, top, kWidth, kHeight);
    return cut;
}

QImage ProjectThumbnail::render(const QImage &source)
{
    if (source.isNull())
        return {};
    const Cut cut = cutFor(source.size());
    const QImage scaled = source.scaled(cut.scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.copy(cut.crop).convertToFormat(QImage::Format_RGB888);
}

bool ProjectThumbnail::write(const QString &projectPath, const QString &imageFile, qint64 nowMs)
{
    if (projectPath.isEmpty() || !QFileInfo(imageFile).isFile())
        return false;
    QImageReader reader(imageFile);
    // The bytes decide the format, so a picture with the wrong file extension still decodes.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    const QImage thumbnail = render(image);
    if (thumbnail.isNull())
        return false;

    const QString name = kNumberedPrefix + QString::number(nowMs) + kJpg;
    const QString target = QDir(projectPath).filePath(name);
    StagedFile file(target);
    // Open, encode and commit run in this order, and the first to fail ends the write before any
    // older thumbnail is deleted.
    if (!file.open(QIODevice::WriteOnly) || !thumbnail.save(&file, "JPG", 90) || !file.commit())
        return false;
    if (!QFileInfo(target).isFile())
        return false;
    // The older thumbnails go only once the new one is in place, so a failed remake never leaves
    // the project without one.
    for (const QString &old : thumbnailFiles(projectPath)) {
        if (old != name)
            QFile::remove(QDir(projectPath).filePath(old));
    }
    return true;
}

std::optional<QString> ProjectThumbnail::find(const QString &projectPath)
{
    if (projectPath.isEmpty())
        return std::nullopt;
    std::optional<QString> best;
    qint64 bestNumber = 0;
    bool legacy = false;
    for (const QString &name : thumbnailFiles(projectPath)) {
        if (name == kLegacyName) {
            legacy = true;
            continue;
        }
        if (!name.startsWith(kNumberedPrefix))
            continue;
        // Cuts out what stands between prefix and extension: ".thumbnail_1700.jpg" gives "1700". A
        // text that is not a number is skipped below.
        const QString middle = name.mid(kNumberedPrefix.size(), name.size() - kNumberedPrefix.size() - kJpg.size());
        bool ok = false;
        const qint64 number = middle.toLongLong(&ok);
        if (!ok || number <= 0)
            continue;
        // The listing is unsorted, so the numbers are compared as values and the order of the
        // names plays no part.
        if (!best || number > bestNumber) {
            best = name;
            bestNumber = number;
        }
    }
    if (best)
        return best;
    if (legacy)
        return kLegacyName;
    return std::nullopt;
}

// --- ThumbnailController -------------------------------------------------------------------------

ThumbnailController::ThumbnailController(std::shared_ptr<FrameProject> project, QObject *parent)
    : QObject(parent), _project(std::move(project))
{
}

QString ThumbnailController::thumbnailUrl() const
{
    return _thumbnailPath.isEmpty() ? QString() : QUrl::fromLocalFile(_thumbnailPath).toString();
}

qint64 ThumbnailController::now() const
{
    return _clock ? _clock() : QDateTime::currentMSecsSinceEpoch();
}

void ThumbnailController::setThumbnailPath(const QString &path)
{
    if (_thumbnailPath == path)
        return;
    _thumbnailPath = path;
    emit thumbnailPathChanged();
}

void ThumbnailController::setVersion(qint64 version)
{
    if (_version == version)
        return;
    _version = version;
    emit versionChanged();
}

QCoro::Task<> ThumbnailController::updateThumbnail()
{
    const QString projectPath = _project ? _project->projectPath() : QString();
    if (projectPath.isEmpty())
        co_return;
    // A project folder holds a handful of entries: listing it here costs less than a thread hop.
    const std::optional<QString> found = ProjectThumbnail::find(projectPath);
    if (found) {
        // An unchanged name leaves path and version alone, so repeated calls do not make the
        // screens reload the picture.
        if (found != _currentFileName) {
            _currentFileName = found;
            setThumbnailPath(QDir(projectPath).filePath(*found));
            setVersion(now());
        }
    } else {
        _currentFileName.reset();
        setThumbnailPath(QString());
    }
    co_return;
}

QCoro::Task<> ThumbnailController::forceRefresh()
{
    // Without the remembered name, updateThumbnail treats whatever it finds as new.
    _currentFileName.reset();
    QPointer<ThumbnailController> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (!self)
        co_return;
    updateThumbnail();
    // updateThumbnail leaves the version alone when it finds no file; setting it here makes the
    // screens reload in that case too.
    setVersion(now());
}

void ThumbnailController::resetThumbnail()
{
    _currentFileName.reset();
    setThumbnailPath(QString());
    setVersion(0);
}

} // namespace zorv
