/*
 * Lists the image files below an input folder and sorts them into batches by camera model and
 * pixel size. Relative paths from listImages feed groupImagesByCameraModel, whose groups
 * extractionGroups splits further by the dimensions a size reader reports. Sizes come from file
 * headers, so no pixels are decoded, and an unreadable size is an empty optional rather than an
 * error. The class keeps no state here; the methods are linked by forward-slash relative paths,
 * which serve as lookup keys throughout. Two separate helpers measure how far GPS positions spread
 * and delete a folder on a worker thread.
 */
#include "inputs/image_listing.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorv {

namespace {

// Entries must be lower case without a dot, because isImageFile lowercases the suffix before
// looking it up.
const QStringList kImageSuffixes{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                 QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"),
                                 QStringLiteral("webp")};

// The text form doubles as grouping key and as the size label in an ExtractionGroup; 1920 by 1080
// gives "1920x1080".
QString sizeKey(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The casts come before the shifts because a uchar promotes to signed int, where a top byte of
// 0x80 or more would not fit after shifting by 24. Bytes 00 00 0F A0 give 4000.
quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}
quint32 le32(const uchar *p)
{
    return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

std::optional<QSize> jpegSize(QFile &file)
{
    // Walks the segment headers up to the first start-of-frame marker; never reads pixel data.
    if (!file.seek(2))
        return std::nullopt;
    for (;;) {
        uchar marker[2];
        if (file.read(reinterpret_cast<char *>(marker), 2) != 2 || marker[0] != 0xFF)
            return std::nullopt;
        const uchar code = marker[1];
        if (code == 0xFF) {  // fill byte
            // Steps back one byte so that the second 0xFF can be the lead byte of the next pair;
            // otherwise the marker code after the padding would be read as a lead byte.
            file.seek(file.pos() - 1);
            continue;
        }
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;  // markers without a length
        uchar lenBytes[2];
        if (file.read(reinterpret_cast<char *>(lenBytes), 2) != 2)
            return std::nullopt;
        const int length = (lenBytes[0] << 8) | lenBytes[1];
        if (length < 2)
            return std::nullopt;
        // C4, C8 and CC lie within the start-of-frame range but mark other segments, so reading
        // dimensions from them would yield garbage.
        const bool startOfFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (startOfFrame) {
            // The payload starts with one precision byte, then height before width, both
            // big-endian. For 08 0B B8 0F A0 the result is width 4000, height 3000.
            uchar sof[5];
            if (file.read(reinterpret_cast<char *>(sof), 5) != 5)
                return std::nullopt;
            const int height = (sof[1] << 8) | sof[2];
            const int width = (sof[3] << 8) | sof[4];
            if (width <= 0 || height <= 0)
                return std::nullopt;
            return QSize(width, height);
        }
        // The stored length counts its own two bytes, which are already consumed: a length of 16
        // leaves 14 to skip. This is also why a length below 2 is rejected above.
        if (!file.seek(file.pos() + length - 2))
            return std::nullopt;
    }
}

} // namespace

bool ImageListing::isImageFile(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return kImageSuffixes.contains(fileName.mid(dot + 1).toLower());
}

// Returns paths relative to the folder, sorted so that later grouping does not depend on directory
// order. A folder that does not exist gives an empty list.
QStringList ImageListing::listImages(const QString &folder)
{
    const QFileInfo rootInfo(folder);
    if (!rootInfo.isDir())
        return {};
    const QDir root(folder);
    const QString canonicalRoot = rootInfo.canonicalFilePath();
    QStringList result;
    // Without FollowSymlinks the iterator does not descend into linked folders, so a link can
    // neither lead the walk out of the project nor into a loop.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!isImageFile(info.fileName()))
            continue;
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            // Both sides are canonical, so links in the root path itself do not matter. The added
            // slash stops a sibling such as /data/in2 from matching the root /data/in. A dangling
            // link has an empty canonical path and is dropped.
            if (target.isEmpty() || !target.startsWith(canonicalRoot + QLatin1Char('/')))
                continue;
        }
        result.append(QDir::fromNativeSeparators(root.relativeFilePath(info.filePath())));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The source is the first path component and the frame folder is the whole parent path:
// "a/b/c.jpg" gives "a" here and "a/b" in frameFolderOf.
QString ImageListing::sourceOf(const QString &relativePath)
{
    const int slash = relativePath.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

QString ImageListing::frameFolderOf(const QString &relativePath)
{
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : relativePath.left(slash);
}

// An absent restrictTo admits all images, while a present but empty list admits none. Its entries
// must be spelled exactly as listImages returns them.
CameraModelGroups ImageListing::groupImagesByCameraModel(const QString &defaultModel,
                                                         const std::optional<QStringList> &restrictTo,
                                                         const QString &inputDir,
                                                         const QMap<QString, QString> &cameraModelsBySource)
{
    // Seeding the default model keeps its group first; other models follow in the order met. If it
    // stays empty, the erase at the end removes it.
    CameraModelGroups groups{{defaultModel, {}}};
    const auto listFor = [&groups](const QString &model) -> QStringList & {
        for (auto &[name, images] : groups) {
            if (name == model)
                return images;
        }
        // Growing the vector can invalidate references handed out earlier, so a caller must use
        // the returned list at once.
        groups.emplace_back(model, QStringList());
        return groups.back().second;
    };
    const QSet<QString> allowed = restrictTo ? QSet<QString>(restrictTo->begin(), restrictTo->end())
                                             : QSet<QString>();
    for (const QString &image : listImages(inputDir)) {
        if (restrictTo && !allowed.contains(image))
            continue;
        listFor(cameraModelsBySource.value(sourceOf(image), defaultModel)).append(image);
    }
    std::erase_if(groups, [](const auto &group) { return group.second.isEmpty(); });
    return groups;
}

// Within each model, images of their folder's most frequent size, or of unknown size, form one
// group without a size label; the rest are grouped by size. With three 4000x3000 images and one
// 1920x1080 in a folder, the last gets its own group labelled "1920x1080". Odd sizes from
// different folders of one model share a group.
std::vector<ExtractionGroup> ImageListing::extractionGroups(const QString &defaultModel,
                                                            const std::optional<QStringList> &restrictTo,
                                                            const QString &inputDir,
                                                            const QMap<QString, QString> &cameraModelsBySource,
                                                            const ImageSizeReader &readSize)
{
    const CameraModelGroups byModel = groupImagesByCameraModel(defaultModel, restrictTo, inputDir,
                                                               cameraModelsBySource);
    const ImageSizeReader reader = readSize ? readSize : ImageSizeReader(&ImageListing::readImageSize);
    const QDir dir(inputDir);

    QHash<QString, std::optional<QSize>> sizes;
    // Per frame folder: size keys in the order first met, with their counts.
    QHash<QString, std::vector<std::pair<QString, int>>> counts;
    for (const auto &[model, images] : byModel) {
        for (const QString &image : images) {
            const std::optional<QSize> size = reader(dir.filePath(image));
            sizes.insert(image, size);
            if (!size)
                continue;
            auto &folderCounts = counts[frameFolderOf(image)];
            const QString key = sizeKey(*size);
            const auto it = std::find_if(folderCounts.begin(), folderCounts.end(),
                                         [&key](const auto &entry) { return entry.first == key; });
            if (it == folderCounts.end())
                folderCounts.emplace_back(key, 1);
            else
                ++it->second;
        }
    }
    QHash<QString, QString> usualSize;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const auto &entries = it.value();
        // max_element keeps the first of equal counts, so a tie goes to the size met first.
        const auto best = std::max_element(entries.begin(), entries.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        // A folder enters counts only together with its first size, so entries is never empty and
        // best can be dereferenced.
        usualSize.insert(it.key(), best->first);
    }

    std::vector<ExtractionGroup> result;
    for (const auto &[model, images] : byModel) {
        QStringList mainGroup;
        QMap<QString, QStringList> bySize;  // QMap keeps its keys in code-unit order
        for (const QString &image : images) {
            const std::optional<QSize> size = sizes.value(image);
            const QString key = size ? sizeKey(*size) : QString();
            if (!size || key == usualSize.value(frameFolderOf(image)))
                mainGroup.append(image);
            else
                bySize[key].append(image);
        }
        if (!mainGroup.isEmpty())
            result.push_back(ExtractionGroup{mainGroup, model, std::nullopt});
        for (auto it = bySize.cbegin(); it != bySize.cend(); ++it)
            result.push_back(ExtractionGroup{it.value(), model, it.key()});
    }
    return result;
}

std::optional<QSize> ImageListing::readImageSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // 26 bytes reach the end of the BMP height field, and PNG needs only 24. Other formats,
    // including TIFF and WebP, fall through to an empty result, which extractionGroups accepts.
    const QByteArray head = file.read(26);
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    if (head.size() >= 24 && head.startsWith("\x89PNG\r\n\x1a\n")) {
        const quint32 width = be32(p + 16);
        const quint32 height = be32(p + 20);
        if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
            return std::nullopt;
        return QSize(int(width), int(height));
    }
    if (head.size() >= 26 && head.startsWith("BM")) {
        const qint32 width = qint32(le32(p + 18));
        const qint32 height = qint32(le32(p + 22));
        if (width == 0 || height == 0)
            return std::nullopt;
        return QSize(std::abs(width), std::abs(height));  // a negative height means top-down rows
    }
    if (head.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8)
        return jpegSize(file);
    return std::nullopt;
}

// Takes latitude and longitude in degrees and returns the longer side of their bounding box in
// metres. Longitude is scaled by the cosine of the middle latitude, since meridians converge
// towards the poles. From (50.00, 10.00) to (50.01, 10.02) the sides are about 1113 and 1431, so
// the result is about 1431.
double ImageListing::gpsSpread(const std::vector<std::pair<double, double>> &positions)
{
    if (positions.empty())
        return 0.0;
    double minLat = positions.front().first, maxLat = minLat;
    double minLon = positions.front().second, maxLon = minLon;
    for (const auto &[lat, lon] : positions) {
        minLat = std::min(minLat, lat);
        maxLat = std::max(maxLat, lat);
        minLon = std::min(minLon, lon);
        maxLon = std::max(maxLon, lon);
    }
    constexpr double metresPerDegree = 111320.0;
    const double latExtent = (maxLat - minLat) * metresPerDegree;
    const double meanLat = (minLat + maxLat) / 2.0 * std::numbers::pi / 180.0;
    const double lonExtent = (maxLon - minLon) * metresPerDegree * std::cos(meanLat);
    return std::max(latExtent, lonExtent);
}

// The folder is taken by value so the string lives in the coroutine across the suspension, and the
// closure holds its own copy for the worker thread. A folder that is already gone counts as
// success.
QCoro::Task<bool> ImageListing::deleteDir(QString folder)
{
    // The future is a named local: g++ 12 mishandles temporaries with destructors inside a
    // co_await expression (a closure there is destroyed twice).
    QFuture<bool> removing = QtConcurrent::run([folder] {
        QDir dir(folder);
        return !dir.exists() || dir.removeRecursively();
    });
    co_return co_await removing;
}

} // namespace zorv
