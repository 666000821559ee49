/*
 * Rewrites photos stored with EXIF orientation 2 to 8 so that their pixels are upright, and
 * carries their masks and saved prompts along. normalizeProject runs the steps in order: find the
 * photos, bake upright copies into a work folder, copy the metadata, prepare turned masks as
 * temporaries, move the files into place and remap the prompts. The photos and masks in the
 * project stay untouched until commitTurned, and a photo that fails before its own swap stays as
 * stored. The file work runs on worker threads while the coroutine waits and logs.
 */
#include "inputs/image_orientation_normalizer.h"

#include "core/file_util.h"
#include "inputs/image_listing.h"
#include "system/command_service.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QThread>
#include <QTransform>
#include <QtConcurrent>

#include <filesystem>
#include <memory>
#include <vector>

namespace zorv {

namespace {

const QString kOrientWarning = QStringLiteral("⚠️ ");

// Control characters include line breaks, which matter because file names are later written one
// per line into an exiftool argument file.
bool orientNameHasControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The same turn and mirror that a viewer applies for the orientation tag.
QImage orientedImage(const QImage &image, int orientation)
{
    // QTransform rotates clockwise in image coordinates, so 90 sends raw (x, y) to (H - y, x), the
    // same as orientation 6 in ImageOrientation::toDisplay. Cases 5 and 7 add a mirror after that
    // turn; the order matters, since mirroring the other way round would swap the two.
    const auto rotated = [&image](int degrees) { return image.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2: return image.mirrored(/*horizontal=*/true, /*vertical=*/false);
    case 3: return rotated(180);
    case 4: return image.mirrored(false, true);
    case 5: return rotated(90).mirrored(true, false);
    case 6: return rotated(90);
    case 7: return rotated(90).mirrored(false, true);
    case 8: return rotated(270);
    default: return image;
    }
}

std::optional<QSize> orientStoredSize(const QString &path)
{
    // The header reader comes first; QImageReader covers the kinds it does not handle, such as
    // TIFF. Both are used for the size as stored, since callers compare it with raw photo sizes.
    if (const std::optional<QSize> size = ImageListing::readImageSize(path))
        return size;
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

// The writer format and quality for a mask's extension; none when masks of that kind are skipped.
std::optional<std::pair<QByteArray, int>> maskFormat(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // JPEG masks are written at quality 100 to keep the loss of encoding them again small. The -1
    // used for the other formats tells prepareMask to leave the writer's default quality.
    if (suffix == u"jpg" || suffix == u"jpeg")
        return std::pair<QByteArray, int>("jpeg", 100);
    static const QMap<QString, QByteArray> plain{{QStringLiteral("png"), "png"},  {QStringLiteral("tga"), "tga"},
                                                 {QStringLiteral("gif"), "gif"},  {QStringLiteral("tif"), "tiff"},
                                                 {QStringLiteral("tiff"), "tiff"}, {QStringLiteral("bmp"), "bmp"},
                                                 {QStringLiteral("ico"), "ico"},  {QStringLiteral("cur"), "cur"},
                                                 {QStringLiteral("pvr"), "pvr"}};
    if (!plain.contains(suffix))
        return std::nullopt;
    return std::pair<QByteArray, int>(plain.value(suffix), -1);
}

// The sequence is the whole parent path: "a/b/c.jpg" gives "a/b" and a top-level photo gives "".
// This differs from ImageListing::frameFolderOf, which gives "." for the top level.
QString orientSequenceOf(const QString &rel)
{
    const int slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : rel.left(slash);
}

// Top-level photos have an empty sequence name, so their cache has the folder name "_root";
// without it the path would name the parent of all the caches.
QString promptCacheDir(const QString &projectPath, const QString &sequence)
{
    return projectPath + QStringLiteral("/colmap/sam_cache/") + (sequence.isEmpty() ? QStringLiteral("_root") : sequence);
}

// std::filesystem::rename replaces an existing target, which QFile::rename refuses to do. It does
// not copy across file systems, so both paths have to be on the same one. `error` may be null and
// is written only on failure.
bool replaceTurnedFile(const QString &from, const QString &to, QString *error)
{
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            code);
    if (code && error)
        *error = QString::fromStdString(code.message());
    return !code;
}

// Maps a point from stored to upright pixels using the photo's raw size. A value that is not an
// array starting with two numbers is returned unchanged.
Json mappedPoint(const TurnedPhoto &photo, const Json &point)
{
    if (!point.is_array() || point.size() < 2 || !point[0].is_number() || !point[1].is_number())
        return point;
    const QPointF p = ImageOrientation(photo.orientation).toDisplay(QPointF(point[0].get<double>(), point[1].get<double>()), QSizeF(photo.width, photo.height));
    return Json::array({p.x(), p.y()});
}

Json mappedPoints(const TurnedPhoto &photo, const Json &points)
{
    if (!points.is_array())
        return points;
    Json out = Json::array();
    for (const Json &point : points)
        out.push_back(mappedPoint(photo, point));
    return out;
}

// Maps two opposite corners and sorts them again, because a turn can swap which one is the
// minimum. For orientation 6 and a 4000 by 3000 photo, [100, 200, 300, 400] maps to the corners
// (2800, 100) and (2600, 300), giving [2600, 100, 2800, 300].
Json mappedBox(const TurnedPhoto &photo, const Json &box)
{
    if (!box.is_array() || box.size() < 4)
        return box;
    for (int i = 0; i < 4; ++i) {
        if (!box[i].is_number())
            return box;
    }
    const QPointF a = ImageOrientation(photo.orientation).toDisplay(QPointF(box[0].get<double>(), box[1].get<double>()), QSizeF(photo.width, photo.height));
    const QPointF b = ImageOrientation(photo.orientation).toDisplay(QPointF(box[2].get<double>(), box[3].get<double>()), QSizeF(photo.width, photo.height));
    return Json::array({std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())});
}

// Missing and null values give an empty text, and a value that is not a string is given in its
// JSON form, so a frame stored as the number 12 reads "12".
QString promptText(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return toQt(it->get<std::string>());
    return toQt(it->dump());
}

// Shared by the baking workers; touched only on the event loop between waits.
struct BakeState {
    QString inputDir;
    QString workDir;
    // Relative path and orientation of each photo to turn.
    std::vector<std::pair<QString, int>> entries;
    // Index of the next entry no worker has claimed yet.
    std::size_t cursor = 0;
    // Filled as the files finish, so the order need not follow `entries`.
    QList<TurnedPhoto> baked;
    // Last tenth of the progress that was logged, shared so that the workers together log each
    // step at most once.
    int lastTenth = 0;
    ImageOrientationNormalizer::Log log;
    ImageOrientationNormalizer::Cancelled isCancelled;
};

void orientLog(const ImageOrientationNormalizer::Log &log, const QString &line)
{
    if (log)
        log(line);
}

// Claims entries one at a time until none is left. Several of these coroutines share one state
// without a lock, because they switch only at co_await and the heavy work in between touches its
// own arguments alone.
QCoro::Task<> bakeWorker(std::shared_ptr<BakeState> state)
{
    while (state->cursor < state->entries.size()) {
        // Cancelling only stops new files from being claimed; a file already being baked is
        // finished and kept.
        if (state->isCancelled && state->isCancelled())
            break;
        // The entry is copied and the cursor advanced before the first wait, so two workers cannot
        // take the same photo.
        const auto [rel, orientation] = state->entries[state->cursor++];
        const QString source = state->inputDir + QLatin1Char('/') + rel;
        const QString target = state->workDir + QLatin1Char('/') + rel;
        const int turn = orientation;
        QFuture<std::optional<QSize>> baking = QtConcurrent::run(&ImageOrientationNormalizer::bakeFile, source, target, turn);
        const std::optional<QSize> size = co_await baking;
        if (!size) {
            orientLog(state->log, kOrientWarning + QStringLiteral("Could not turn %1 upright — it is used as stored").arg(rel));
            continue;
        }
        state->baked.append(TurnedPhoto{rel, orientation, size->width(), size->height()});
        const int total = int(state->entries.size());
        const int done = int(state->baked.size());
        // Counts successful files only. With 40 photos the fourth gives 4 * 10 / 40 = 1 and logs
        // "4/40"; the last one is left out because the caller logs a closing line.
        const int tenth = done * 10 / total;
        if (tenth > state->lastTenth && done < total) {
            state->lastTenth = tenth;
            orientLog(state->log, QStringLiteral("   %1/%2").arg(done).arg(total));
        }
    }
}

QCoro::Task<QList<TurnedPhoto>> bakeAll(QString inputDir, QString workDir, QMap<QString, int> rotated,
                                        ImageOrientationNormalizer::Log log, ImageOrientationNormalizer::Cancelled isCancelled)
{
    auto state = std::make_shared<BakeState>();
    state->inputDir = inputDir;
    state->workDir = workDir;
    // Copied into a vector so that the workers can share a plain index as their cursor.
    for (auto it = rotated.cbegin(); it != rotated.cend(); ++it)
        state->entries.emplace_back(it.key(), it.value());
    state->log = std::move(log);
    state->isCancelled = std::move(isCancelled);
    const int count = ImageOrientationNormalizer::workerCount(QThread::idealThreadCount());
    std::vector<QCoro::Task<>> workers;
    // A QCoro task starts running when it is called, so all workers are under way before the first
    // one is awaited below.
    for (int i = 0; i < count; ++i)
        workers.push_back(bakeWorker(state));
    for (QCoro::Task<> &worker : workers)
        co_await std::move(worker);
    co_return state->baked;
}

// Prepared masks of one photo, or the reason it must stay as stored.
struct PreparedMasks {
    QStringList masks;  // mask paths whose "<mask>.orient-tmp" is ready
    QStringList notes;  // log lines for masks left alone
    QString error;      // non-empty: a mask could not be turned
};

// Looks for each possible mask name of a photo and writes a turned temporary beside every mask
// that has the stored size. One failing mask fails the whole photo, since a turned photo with an
// unturned mask would no longer line up.
PreparedMasks prepareMasksOf(const QString &maskDir, const TurnedPhoto &photo)
{
    PreparedMasks out;
    for (const QString &candidate : ImageOrientationNormalizer::maskCandidates(photo.rel)) {
        const QString path = maskDir + QLatin1Char('/') + candidate;
        if (!QFileInfo(path).isFile())
            continue;
        const std::optional<QSize> size = orientStoredSize(path);
        // The stored size is tested first. Where stored and upright sizes are equal, as for a half
        // turn, a mirror or a square photo, the size cannot tell the two apart and the mask is
        // treated as stored.
        if (size && *size == QSize(photo.width, photo.height)) {
            QString error;
            if (!ImageOrientationNormalizer::prepareMask(path, photo, &error)) {
                out.error = QStringLiteral("%1: %2").arg(candidate, error);
                break;
            }
            out.masks.append(path);
        } else if (size && *size == photo.displaySize()) {
            out.notes.append(QStringLiteral("Mask %1 is already upright; left as it is").arg(candidate));
        } else {
            out.error = QStringLiteral("%1: its size does not match the photo").arg(candidate);
            break;
        }
    }
    // Temporaries written before the failure are removed, and the list is emptied so that a caller
    // going through `masks` finds nothing to move.
    if (!out.error.isEmpty()) {
        for (const QString &mask : std::as_const(out.masks))
            QFile::remove(mask + QStringLiteral(".orient-tmp"));
        out.masks.clear();
    }
    return out;
}

// Gives exactly one result per photo in the same order; commitTurned pairs the two lists by index.
QList<PreparedMasks> prepareAllMasks(const QString &maskDir, const QList<TurnedPhoto> &photos)
{
    QList<PreparedMasks> out;
    for (const TurnedPhoto &photo : photos)
        out.append(prepareMasksOf(maskDir, photo));
    return out;
}

bool writeArgumentFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure, so exiftool is not started on a truncated argument list.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What replacing the photos did: the photos now upright, the masks turned, and the lines to log.
struct TurnCommit {
    // Only these photos have new pixels on disk, so only their prompts may be remapped.
    QList<TurnedPhoto> replaced;
    // Counts masks actually moved into place, not those merely prepared.
    int turnedMasks = 0;
    QStringList lines;
};

// Moves each upright copy over its photo and, right after, each of its prepared masks over the
// mask. A photo whose masks could not be prepared stays as stored. Worker thread.
TurnCommit commitTurned(const QString &inputDir, const QString &work, const QList<TurnedPhoto> &baked,
                    const QList<PreparedMasks> &prepared)
{
    TurnCommit out;
    for (qsizetype i = 0; i < baked.size(); ++i) {
        const TurnedPhoto &photo = baked[i];
        // Both lists come from the same baked photos, so index i means the same photo in each.
        const PreparedMasks &masks = prepared[i];
        out.lines << masks.notes;
        if (!masks.error.isEmpty()) {
            out.lines << kOrientWarning + QStringLiteral("Could not turn the mask %1 — %2 is used as stored").arg(masks.error, photo.rel);
            continue;
        }
        QString error;
        // The photo goes first: if it cannot be replaced, its prepared masks are thrown away and
        // the old masks still fit the old photo.
        if (!replaceTurnedFile(work + QLatin1Char('/') + photo.rel, inputDir + QLatin1Char('/') + photo.rel, &error)) {
            out.lines << kOrientWarning + QStringLiteral("Could not replace %1: %2").arg(photo.rel, error);
            for (const QString &mask : masks.masks)
                QFile::remove(mask + QStringLiteral(".orient-tmp"));
            continue;
        }
        out.replaced.append(photo);
        for (const QString &mask : masks.masks) {
            if (replaceTurnedFile(mask + QStringLiteral(".orient-tmp"), mask, &error))
                ++out.turnedMasks;
            else
                out.lines << kOrientWarning + QStringLiteral("Could not replace the mask %1: %2").arg(mask, error);
        }
    }
    return out;
}

} // namespace

QString ImageOrientationNormalizer::workDir(const QString &projectPath)
{
    return projectPath + QStringLiteral("/colmap/orientation_work");
}

// Leaves one processor free and caps the number at four, with at least one: 1 processor gives 1, 4
// give 3 and 16 give 4.
int ImageOrientationNormalizer::workerCount(int processors)
{
    return std::max(1, std::min(4, processors - 1));
}

// Walks the whole input folder and opens each JPEG, so it is run on a worker. Photos with
// orientation 1 are left out, as are other file types, for which ImageOrientation::read gives 1.
QMap<QString, int> ImageOrientationNormalizer::findRotated(const QString &inputDir)
{
    QMap<QString, int> rotated;
    for (const QString &rel : ImageListing::listImages(inputDir)) {
        const int orientation = ImageOrientation::read(inputDir + QLatin1Char('/') + rel).orientation();
        if (orientation >= 2 && orientation <= 8)
            rotated.insert(rel, orientation);
    }
    return rotated;
}

// Writes an upright JPEG copy and leaves the source alone. It returns the stored size, not the
// upright one, because the later mapping of masks, points and boxes starts from raw width and
// height. None means the photo is to stay as it is.
std::optional<QSize> ImageOrientationNormalizer::bakeFile(const QString &source, const QString &target, int orientation)
{
    const std::optional<QSize> stored = orientStoredSize(source);
    if (!stored)
        return std::nullopt;
    QImageReader reader(source, "jpeg");
    // Lets Qt apply the orientation tag while reading, so the pixels that come back are already
    // upright.
    reader.setAutoTransform(true);
    // The writer would save a single picture, so a file holding several is refused rather than
    // reduced to one.
    if (reader.imageCount() > 1)
        return std::nullopt;
    const QImage upright = reader.read();
    if (upright.isNull())
        return std::nullopt;
    const TurnedPhoto shape{QString(), orientation, stored->width(), stored->height()};
    // Compares the picture with the shape expected for this orientation. For a photo that is not
    // square, this catches a quarter turn that was not applied.
    if (upright.size() != shape.displaySize())
        return std::nullopt;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return std::nullopt;
    QImageWriter writer(target, "jpeg");
    writer.setQuality(95);
    if (!writer.write(upright))
        return std::nullopt;
    return stored;
}

// Lists the names a mask may have, with the extension added to the full name or replacing the
// photo's own. "cam/a.jpg" gives "cam/a.jpg.png", "cam/a.png", "cam/a.jpg.jpg", "cam/a.jpg" and so
// on.
QStringList ImageOrientationNormalizer::maskCandidates(const QString &rel)
{
    const QString folder = orientSequenceOf(rel);
    const QString name = rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString bare = folder.isEmpty() ? stem : folder + QLatin1Char('/') + stem;
    QStringList out;
    for (const char *ext : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"}) {
        for (const QString &candidate : {rel + QLatin1String(ext), bare + QLatin1String(ext)}) {
            // A photo name without a dot makes both forms equal; listing it once keeps the same
            // mask from being prepared and moved twice.
            if (!out.contains(candidate))
                out.append(candidate);
        }
    }
    return out;
}

bool ImageOrientationNormalizer::prepareMask(const QString &maskPath, const TurnedPhoto &photo, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const std::optional<std::pair<QByteArray, int>> format = maskFormat(maskPath);
    if (!format)
        return fail(QStringLiteral("masks of this kind cannot be written"));
    QImageReader reader(maskPath);
    // An orientation tag in the mask is ignored, so the pixels are turned exactly once, by the
    // photo's orientation.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull())
        return fail(reader.errorString());
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono
        || image.format() == QImage::Format_MonoLSB) {
        // Palette and one-bit images are expanded to direct pixels before turning. Alpha is tested
        // first, because a gray palette with transparency would lose it as Grayscale8.
        const QImage::Format expanded = image.hasAlphaChannel() ? QImage::Format_ARGB32
                                        : image.isGrayscale()   ? QImage::Format_Grayscale8
                                                                : QImage::Format_RGB888;
        image = image.convertToFormat(expanded);
    }
    const QImage turned = orientedImage(image, photo.orientation);
    const QString temporary = maskPath + QStringLiteral(".orient-tmp");
    // The format is given explicitly because the temporary's ".orient-tmp" ending does not name
    // one.
    QImageWriter writer(temporary, format->first);
    if (format->second >= 0)
        writer.setQuality(format->second);
    if (!writer.write(turned)) {
        // Clears away a partly written file, so that a failed mask leaves no temporary behind.
        QFile::remove(temporary);
        return fail(writer.errorString());
    }
    return true;
}

// Prepares and moves the masks of one photo after another and returns how many were replaced.
// Masks that fail are simply not counted; no reason is reported.
int ImageOrientationNormalizer::rotateMasks(const QString &maskDir, const QList<TurnedPhoto> &photos)
{
    int count = 0;
    for (const TurnedPhoto &photo : photos) {
        const PreparedMasks prepared = prepareMasksOf(maskDir, photo);
        for (const QString &mask : prepared.masks) {
            if (replaceTurnedFile(mask + QStringLiteral(".orient-tmp"), mask, nullptr))
                ++count;
        }
    }
    return count;
}

// Builds one exiftool command per photo, separated by "-execute", so a single process handles the
// whole list. The result is all or nothing: one path with a control character gives none for every
// photo.
std::optional<QStringList> ImageOrientationNormalizer::metadataArguments(const QString &inputDir, const QString &work,
                                                                        const QList<TurnedPhoto> &photos)
{
    QStringList lines;
    for (const TurnedPhoto &photo : photos) {
        const QString stored = QDir::cleanPath(inputDir + QLatin1Char('/') + photo.rel);
        const QString copy = QDir::cleanPath(work + QLatin1Char('/') + photo.rel);
        // One argument per line: a line break in a name would smuggle in an option.
        if (orientNameHasControl(stored) || orientNameHasControl(copy))
            return std::nullopt;
        if (!lines.isEmpty())
            lines.append(QStringLiteral("-execute"));
        const QSize display = photo.displaySize();
        // The order matters: the copy's tags are cleared, those of the stored photo are copied in,
        // and the assignments after that override them. Orientation becomes 1 so that viewers do
        // not turn the upright pixels again, and the EXIF size follows the new shape. IFD1 is
        // excluded because it holds the thumbnail, which would still show the old turn.
        lines << QStringLiteral("-overwrite_original") << QStringLiteral("-all=") << QStringLiteral("-TagsFromFile")
              << stored << QStringLiteral("-all:all") << QStringLiteral("-ICC_Profile") << QStringLiteral("--IFD1:all")
              << QStringLiteral("-Orientation#=1")
              << QStringLiteral("-ExifIFD:ExifImageWidth=%1").arg(display.width())
              << QStringLiteral("-ExifIFD:ExifImageHeight=%1").arg(display.height()) << copy;
    }
    return lines;
}

// Rewrites prompt coordinates in place from stored to upright pixels. Prompts tied to one frame
// are mapped by that photo's own turn; fixed regions belong to a whole sequence and are mapped
// only if its images share one turn. Calling it twice for the same photos would turn the
// coordinates twice.
void ImageOrientationNormalizer::mapPrompts(Json &prompts, const QList<TurnedPhoto> &photos,
                                            const QMap<QString, QStringList> &imagesBySequence, QStringList *warnings)
{
    if (!prompts.is_object())
        return;
    QHash<QString, TurnedPhoto> byRel;
    QSet<QString> sequences;
    for (const TurnedPhoto &photo : photos) {
        byRel.insert(photo.rel, photo);
        sequences.insert(orientSequenceOf(photo.rel));
    }

    if (auto objects = prompts.find("objects"); objects != prompts.end() && objects->is_array()) {
        for (Json &object : *objects) {
            if (!object.is_object())
                continue;
            auto list = object.find("prompts");
            if (list == object.end() || !list->is_array())
                continue;
            for (Json &prompt : *list) {
                if (!prompt.is_object())
                    continue;
                const QString seq = prompt.contains("seq") && prompt["seq"].is_string() ? promptText(prompt, "seq") : QString();
                const QString frame = promptText(prompt, "frame");
                // Must match TurnedPhoto::rel exactly: seq "cam/a" and frame "1.jpg" give
                // "cam/a/1.jpg", and an empty seq leaves the bare frame name. Prompts on photos
                // that were not turned find no entry and stay as they are.
                const QString key = seq.isEmpty() ? frame : seq + QLatin1Char('/') + frame;
                const auto found = byRel.constFind(key);
                if (found == byRel.constEnd())
                    continue;
                if (prompt.contains("points"))
                    prompt["points"] = mappedPoints(*found, prompt["points"]);
                if (prompt.contains("box"))
                    prompt["box"] = mappedBox(*found, prompt["box"]);
                if (prompt.contains("polygon"))
                    prompt["polygon"] = mappedPoints(*found, prompt["polygon"]);
            }
        }
    }

    for (const char *kind : {"rects", "polygons"}) {
        auto regions = prompts.find(kind);
        if (regions == prompts.end() || !regions->is_object())
            continue;
        // "rects" hold boxes and "polygons" hold lists of points, so the two need different
        // mapping.
        const bool boxes = std::string_view(kind) == "rects";
        for (auto entry = regions->begin(); entry != regions->end(); ++entry) {
            const QString sequence = toQt(entry.key());
            // A sequence without a turned photo keeps its regions and gives no warning.
            if (!sequences.contains(sequence))
                continue;
            // Every image of the sequence must share one turn, or no single mapping fits them all.
            QSet<QString> turns;  // "o:w:h" per turned image, "" for an image left as it is
            std::optional<TurnedPhoto> shared;
            for (const QString &rel : imagesBySequence.value(sequence)) {
                const auto found = byRel.constFind(rel);
                if (found == byRel.constEnd()) {
                    turns.insert(QString());
                    continue;
                }
                // Width and height belong to the key because they enter the mapping. Two images of
                // "6:4000:3000" make one entry, while adding one of "6:3000:2000" makes two and
                // counts as mixed.
                turns.insert(QStringLiteral("%1:%2:%3").arg(found->orientation).arg(found->width).arg(found->height));
                if (!shared)
                    shared = *found;
            }
            // An empty set, from a sequence with no images listed, also counts as mixed because
            // its size is 0.
            const bool mixed = turns.size() != 1 || turns.contains(QString());
            if (mixed || !shared) {
                if (warnings) {
                    const QString shown = sequence.isEmpty() ? QStringLiteral("/") : sequence;
                    warnings->append(QStringLiteral("Fixed mask regions in \"%1\" were left as drawn. Check them in the mask editor.")
                                         .arg(shown));
                }
                continue;
            }
            if (!entry->is_array())
                continue;
            for (Json &region : *entry)
                region = boxes ? mappedBox(*shared, region) : mappedPoints(*shared, region);
        }
    }
}

// Drops the caches of the affected sequences and then maps the saved prompts. Pass only photos
// whose files were really replaced, since the coordinates of the others still refer to stored
// pixels. The returned lines are warnings for the log.
QStringList ImageOrientationNormalizer::rotatePrompts(const QString &projectPath, const QList<TurnedPhoto> &photos)
{
    if (photos.isEmpty())
        return {};
    QSet<QString> sequences;
    for (const TurnedPhoto &photo : photos)
        sequences.insert(orientSequenceOf(photo.rel));
    // The caches go before the prompt file is looked at, so they are cleared even in a project
    // without saved prompts.
    for (const QString &sequence : std::as_const(sequences)) {
        const QString cache = promptCacheDir(projectPath, sequence);
        // The deletion is recursive, so the path must be an existing folder and pass
        // isInsideFolder for the project first.
        if (QFileInfo(cache).isDir() && isInsideFolder(projectPath, cache))
            QDir(cache).removeRecursively();
    }
    const QString file = projectPath + QStringLiteral("/colmap/sam_prompts.json");
    if (!QFileInfo::exists(file))
        return {};
    std::optional<Json> prompts = readJsonFile(file);
    if (!prompts || !prompts->is_object())
        return {};
    QMap<QString, QStringList> imagesBySequence;
    // Lists every image of each sequence, not just the turned ones, because mapPrompts has to
    // notice images that kept their old pixels.
    for (const QString &rel : ImageListing::listImages(projectPath + QStringLiteral("/colmap/input")))
        imagesBySequence[orientSequenceOf(rel)].append(rel);
    QStringList warnings;
    mapPrompts(*prompts, photos, imagesBySequence, &warnings);
    QString error;
    if (!writeFileAtomic(file, dumpJson(*prompts, 1), &error))
        warnings.append(QStringLiteral("Could not save the turned prompts: ") + error);
    return warnings;
}

// Runs the whole job for a project and returns the photos that were replaced. The strings and
// callbacks are taken by value so that they outlive the waits, but `commands` is a reference and
// must stay alive until the task ends.
QCoro::Task<QList<TurnedPhoto>> ImageOrientationNormalizer::normalizeProject(CommandService &commands, QString projectPath, Log log,
                                                                             Cancelled isCancelled)
{
    const QString inputDir = projectPath + QStringLiteral("/colmap/input");
    const QString work = workDir(projectPath);
    const QString maskDir = projectPath + QStringLiteral("/colmap/mask_input");

    QFuture<QMap<QString, int>> finding = QtConcurrent::run(&ImageOrientationNormalizer::findRotated, inputDir);
    QMap<QString, int> rotated = co_await finding;
    // Without turned photos the work folder, the masks and the prompts are not touched and nothing
    // is logged.
    if (rotated.isEmpty())
        co_return {};
    orientLog(log, QStringLiteral("🔄 %1 photos are stored sideways or upside down (EXIF orientation). Turning them upright...")
                     .arg(rotated.size()));
    // Such names are dropped here because a single one would make metadataArguments give up for
    // all photos. erase returns the next entry, so the iterator advances only in the other branch.
    for (auto it = rotated.begin(); it != rotated.end();) {
        if (orientNameHasControl(it.key())) {
            orientLog(log, kOrientWarning + QStringLiteral("Could not turn a photo upright: its name holds a control character"));
            it = rotated.erase(it);
        } else {
            ++it;
        }
    }

    // Starts without leftovers from an earlier run that did not reach its cleanup.
    co_await ImageListing::deleteDir(work);
    QList<TurnedPhoto> baked = co_await bakeAll(inputDir, work, rotated, log, isCancelled);
    // Reached when no photo could be baked, or when the job was cancelled before the first one
    // finished.
    if (baked.isEmpty()) {
        co_await ImageListing::deleteDir(work);
        co_return {};
    }

    bool metadataCopied = false;
    // Has to happen before commitTurned, because exiftool reads the tags from the stored photos
    // that the commit replaces. A failure here is logged but does not stop the job.
    if (const std::optional<QStringList> lines = metadataArguments(inputDir, work, baked)) {
        const QString argFile = work + QStringLiteral("/exiftool_args.txt");
        // The work folder exists by now, since at least one photo was baked into it. The text is
        // written as UTF-8 to match the "filename=utf8" option below.
        QFuture<bool> writing = QtConcurrent::run(&writeArgumentFile, argFile, (lines->join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        const bool written = co_await writing;
        if (written) {
            // The options after "-common_args" apply to every "-execute" block in the argument
            // file, so they need not be repeated per photo.
            const QStringList arguments{QStringLiteral("-@"),     argFile,          QStringLiteral("-common_args"),
                                        QStringLiteral("-q"),     QStringLiteral("-q"), QStringLiteral("-charset"),
                                        QStringLiteral("filename=utf8")};
            const QString program = QStringLiteral("exiftool");
            auto running = commands.runCommandWithOutput(program, arguments);
            const CommandResult result = co_await std::move(running);
            metadataCopied = result.success();
        }
    }
    if (!metadataCopied)
        orientLog(log, kOrientWarning + QStringLiteral("Could not copy all photo metadata with exiftool. GPS and focal length are kept, other tags may be missing."));

    // The masks are turned into temporaries before any photo is replaced, so each photo and its
    // masks change together or not at all.
    QFuture<QList<PreparedMasks>> preparing = QtConcurrent::run(&prepareAllMasks, maskDir, baked);
    // Finishes for all photos before the commit starts, which relies on one entry per baked photo.
    const QList<PreparedMasks> prepared = co_await preparing;

    QFuture<TurnCommit> committing = QtConcurrent::run(&commitTurned, inputDir, work, baked, prepared);
    const TurnCommit commit = co_await committing;
    for (const QString &line : commit.lines)
        orientLog(log, line);
    const QList<TurnedPhoto> &replaced = commit.replaced;
    const int turnedMasks = commit.turnedMasks;
    if (turnedMasks > 0)
        orientLog(log, QStringLiteral("🎭 Turned %1 masks with their photos").arg(turnedMasks));

    // Gets the replaced photos, not the baked ones: a photo that stayed as stored keeps prompts in
    // stored pixels.
    QFuture<QStringList> prompting = QtConcurrent::run(&ImageOrientationNormalizer::rotatePrompts, projectPath, replaced);
    const QStringList warnings = co_await prompting;
    for (const QString &warning : warnings)
        orientLog(log, kOrientWarning + warning);
    orientLog(log, QStringLiteral("✅ Turned %1 photos upright").arg(replaced.size()));
    // Also removes the argument file and the upright copies of photos that were not replaced.
    co_await ImageListing::deleteDir(work);
    co_return replaced;
}

} // namespace zorv
