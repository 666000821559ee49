/*
 * Turns masks chosen by the user into the black-and-white PNGs that training reads, one per
 * training image. An import matches mask files to images by name and copies them into a working
 * folder as the image's name plus the mask's extension. A build then compares sizes and model data
 * to choose between plain copying, cutting panorama views, or running the masks through the
 * conversion the images had. Each route ends in writeEngineMasks, which thresholds the masks with
 * ffmpeg. State lives in the project's folders: a record stored beside the finished masks lets an
 * unchanged build be reused, and disappears when that folder is deleted.
 */
#include "masks/training_mask_service.h"

#include "alignment/colmap_preprocessing_service.h"
#include "alignment/cubemap_conversion_service.h"
#include "alignment/panorama360_v2_preprocessing_service.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_view_alignment.h"
#include "alignment/training_model_folder.h"
#include "core/file_util.h"
#include "core/translations.h"
#include "inputs/panorama_rig_views.h"
#include "system/command_service.h"
#include "system/ffmpeg_image_files.h"
#include "system/tool_pipeline.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>

namespace zorv {

namespace {

// Only the name is lowered, so the extensions passed in must be lower case and carry their dot:
// "A.PNG" matches ".png" but would not match ".PNG".
bool hasExtension(const QString &name, const QStringList &extensions)
{
    const QString lower = name.toLower();
    for (const QString &extension : extensions) {
        if (lower.endsWith(extension))
            return true;
    }
    return false;
}

// A folder that is not there counts as removed, so false means that something could not be
// deleted. The path must not be empty, because QDir takes an empty path as the current directory.
bool removeFolder(const QString &path)
{
    QDir folder(path);
    return !folder.exists() || folder.removeRecursively();
}

// Reads four bytes with the highest first, the order used in PNG headers: 00 00 07 80 gives 1920.
// The cast through quint8 matters because a plain char may be signed, and 0x80 would then spread
// ones over the upper bits. The caller must make sure that at + 3 is within the array.
quint32 bigEndian32(const QByteArray &bytes, int at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
           | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

// The BMP counterpart, lowest byte first: 80 07 00 00 gives 1920. The result is signed because a
// BMP height may be negative.
qint32 littleEndian32(const QByteArray &bytes, int at)
{
    return qint32(quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8)
                  | (quint32(quint8(bytes[at + 2])) << 16) | (quint32(quint8(bytes[at + 3])) << 24));
}

} // namespace

// The order is a priority: matchMasks tries these extensions from first to last, so a PNG mask
// wins over a JPEG one of the same name. The static list lives until the program ends, which makes
// returning a reference valid.
const QStringList &TrainingMaskService::maskExtensions()
{
    static const QStringList list{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                  QStringLiteral(".bmp"), QStringLiteral(".tif"), QStringLiteral(".tiff")};
    return list;
}

const QStringList &TrainingMaskService::imageExtensions()
{
    static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                  QStringLiteral(".tif"), QStringLiteral(".tiff"), QStringLiteral(".bmp")};
    return list;
}

// The folder whose images masks are matched against first: the input images when there is at least
// one, otherwise the training images.
QString TrainingMaskService::referenceImageDir(const QString &project)
{
    return listRelative(inputDir(project), imageExtensions()).isEmpty() ? imagesDir(project) : inputDir(project);
}

// Paths come back relative to the folder with forward slashes on every platform, since the
// matching code splits on '/'. A missing folder gives an empty list. Hidden files are not listed,
// and the order is whatever the file system yields, so callers that show names sort them.
QStringList TrainingMaskService::listRelative(const QString &folder, const QStringList &extensions)
{
    QStringList found;
    if (!QFileInfo(folder).isDir())
        return found;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (hasExtension(path, extensions))
            found << root.relativeFilePath(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return found;
}

int TrainingMaskService::countImported(const QString &project)
{
    // Runs before the folder is looked at, so that the count is taken after a folder swap that was
    // cut short has been dealt with.
    restoreInterruptedFolderSwap(maskInputDir(project));
    const QString working = maskInputDir(project);
    // An existing working folder decides the count even when it is empty; the engine masks are
    // counted only when there is no working folder. Here every file counts, hidden ones and other
    // extensions included.
    if (QFileInfo(working).isDir()) {
        int count = 0;
        QDirIterator it(working, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }
    return static_cast<int>(listRelative(engineMaskDir(project), maskExtensions()).size());
}

// Stops at the first folder that cannot be removed and leaves the later ones alone, so false can
// mean that part of the masks is already gone. Calling it again is harmless, as missing folders
// count as removed.
bool TrainingMaskService::clear(const QString &project)
{
    return removeFolder(maskInputDir(project)) && removeFolder(engineMaskDir(project)) && removeFolder(workDir(project));
}

bool TrainingMaskService::removeEngineMasks(const QString &project)
{
    // Without working masks the engine masks are the only copy in the project, and buildFresh can
    // take them over as its source. They are therefore kept, and the call still reports success.
    if (listRelative(maskInputDir(project), maskExtensions()).isEmpty())
        return true;
    return removeFolder(engineMaskDir(project));
}

// Reads the size from the file's header without decoding the picture. Only PNG, BMP and JPEG are
// recognised; a TIFF, an unreadable file or one under 26 bytes gives no size, which callers treat
// as unknown rather than as a mismatch.
std::optional<QSize> TrainingMaskService::readImageSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // 26 bytes are the most that the fixed layouts below need: the BMP height takes bytes 22 to
    // 25, the PNG height bytes 20 to 23.
    const QByteArray head = file.read(26);
    if (head.size() < 26)
        return std::nullopt;
    const auto byte = [&head](int at) { return quint8(head[at]); };
    if (byte(0) == 0x89 && head[1] == 'P' && head[2] == 'N')
        return QSize(int(bigEndian32(head, 16)), int(bigEndian32(head, 20)));
    // A BMP stored from top to bottom has a negative height, so -1080 must be read as 1080 to
    // compare equal with other formats.
    if (head[0] == 'B' && head[1] == 'M')
        return QSize(std::abs(littleEndian32(head, 18)), std::abs(littleEndian32(head, 22)));
    if (byte(0) == 0xFF && byte(1) == 0xD8) {
        // A JPEG has no fixed place for its size, so its segments are walked from just after the
        // two-byte start marker until a frame header turns up. Four bytes must remain for a marker
        // and its length. The position grows on every round, even with a length of zero, so the
        // loop ends.
        qint64 position = 2;
        const qint64 size = file.size();
        while (size - position >= 4) {
            if (!file.seek(position))
                return std::nullopt;
            const QByteArray marker = file.read(4);
            if (marker.size() < 4 || quint8(marker[0]) != 0xFF)
                return std::nullopt;
            const quint8 kind = quint8(marker[1]);
            // A marker may be preceded by any number of 0xFF fill bytes. Moving on by one byte
            // keeps the last 0xFF paired with the real marker code.
            if (kind == 0xFF) {
                position += 1;
                continue;
            }
            // Codes C0 to CF are the frame headers of the various JPEG encodings, except C4, C8
            // and CC, which are not frame headers and would yield a meaningless size.
            if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC) {
                const QByteArray frame = file.read(5);
                if (frame.size() < 5)
                    return std::nullopt;
                // Byte 0 of the frame is the sample precision; height comes before width, the
                // reverse of PNG and BMP.
                const int height = (quint8(frame[1]) << 8) | quint8(frame[2]);
                const int width = (quint8(frame[3]) << 8) | quint8(frame[4]);
                return QSize(width, height);
            }
            const int length = (quint8(marker[2]) << 8) | quint8(marker[3]);
            // The length counts its own two bytes but not the marker's two. A segment at position
            // 2 with length 16 is thus followed by one at position 20.
            position += length + 2;
        }
    }
    return std::nullopt;
}

// Returns image -> mask, both spelled as they were passed in; comparison ignores case. An image
// looks for its mask in the same relative folder first, then anywhere by bare file name if that is
// unambiguous. Images without a mask are left out, and one mask may serve several images.
QHash<QString, QString> TrainingMaskService::matchMasks(const QStringList &images, const QStringList &masks)
{
    QHash<QString, QString> byPath;
    QHash<QString, QStringList> byName;
    for (const QString &mask : masks) {
        const QString lower = mask.toLower();
        // Masks whose paths differ only in case share a key, and the later one in the list
        // replaces the earlier.
        byPath.insert(lower, mask);
        byName[lower.section(QLatin1Char('/'), -1)] << mask;
    }
    // Counts how often each file name occurs across the folders, so that the search by bare name
    // can be refused for names that several images share.
    QHash<QString, int> imageNames;
    for (const QString &image : images)
        ++imageNames[image.toLower().section(QLatin1Char('/'), -1)];

    QHash<QString, QString> matches;
    for (const QString &image : images) {
        const QString lower = image.toLower();
        const qsizetype slash = lower.lastIndexOf(QLatin1Char('/'));
        // For "Cam1/A.jpg" this gives folder "cam1", base "a.jpg" and stem "a". Without a slash
        // lastIndexOf returns -1, so the folder is empty and mid(0) takes the whole name.
        const QString folder = slash < 0 ? QString() : lower.left(slash);
        const QString base = lower.mid(slash + 1);
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot < 0 ? base : base.left(dot);
        QStringList candidates;
        // Names that keep the image's extension ("a.jpg.png") come before those that replace it
        // ("a.png"). The longer form tells a.jpg and a.png apart, and is also the form importSync
        // writes.
        for (const QString &extension : maskExtensions())
            candidates << base + extension;
        for (const QString &extension : maskExtensions())
            candidates << stem + extension;

        bool found = false;
        for (const QString &candidate : std::as_const(candidates)) {
            const QString path = folder.isEmpty() ? candidate : folder + QLatin1Char('/') + candidate;
            const auto it = byPath.constFind(path);
            if (it != byPath.constEnd()) {
                matches.insert(image, *it);
                found = true;
                break;
            }
        }
        // With left/a.jpg and right/a.jpg, a lone a.png at the top could belong to either, so
        // neither gets it by bare name.
        if (found || imageNames.value(base) > 1)
            continue;
        // A candidate held by two or more masks is passed over as ambiguous, and the next
        // candidate name is tried. For the only a.jpg among the images, a single other/a.png is
        // accepted.
        for (const QString &candidate : std::as_const(candidates)) {
            const QStringList named = byName.value(candidate);
            if (named.size() == 1) {
                matches.insert(image, named.first());
                break;
            }
        }
    }
    return matches;
}

// Replaces the working masks with those in the folder that match an image. It blocks on file
// access, which is why importFromFolder runs it in a worker thread. If nothing is accepted, the
// masks already in the project stay and the result only carries the counts.
MaskImportResult TrainingMaskService::importSync(const QString &project, const QString &folder)
{
    const QStringList masks = listRelative(folder, maskExtensions());
    QString imageFolder = referenceImageDir(project);
    QStringList images = listRelative(imageFolder, imageExtensions());
    QHash<QString, QString> matches = matchMasks(images, masks);
    // The masks may have been drawn on the training images instead of the input images. Both sets
    // are matched and the one with more matches is used; a tie stays with the input images. With
    // 10 matches there and 60 among the training images, the latter becomes the reference, also
    // for the total and the size check.
    if (imageFolder != imagesDir(project)) {
        const QStringList undistorted = listRelative(imagesDir(project), imageExtensions());
        QHash<QString, QString> other = matchMasks(undistorted, masks);
        if (other.size() > matches.size()) {
            imageFolder = imagesDir(project);
            images = undistorted;
            matches = other;
        }
    }

    MaskImportResult result;
    result.total = static_cast<int>(images.size());
    QList<std::pair<QString, QString>> accepted;
    for (auto it = matches.constBegin(); it != matches.constEnd(); ++it) {
        const auto imageSize = readImageSize(imageFolder + QLatin1Char('/') + it.key());
        const auto maskSize = readImageSize(folder + QLatin1Char('/') + it.value());
        // A pair is refused only when both sizes are known and differ. A TIFF mask, whose size is
        // not read here, is accepted.
        if (imageSize && maskSize && *imageSize != *maskSize) {
            ++result.mismatched;
            continue;
        }
        accepted.append({it.key(), it.value()});
    }
    result.matched = static_cast<int>(accepted.size());
    if (accepted.isEmpty())
        return result;

    // Copied beside the working masks first: a failed copy must not cost the masks already there.
    const QString target = maskInputDir(project);
    const QString fresh = target + QStringLiteral(".new");
    // Clears what an interrupted import may have left: QFile::copy does not overwrite, and stale
    // files would otherwise be swapped in with the new ones.
    removeFolder(fresh);
    for (const auto &[image, mask] : std::as_const(accepted)) {
        // The mask takes the full image name plus its own extension: mask "m/a.png" for image
        // "cam/a.jpg" becomes "cam/a.jpg.png". Dropping the last extension then gives back the
        // image's path, which masksLineUp and buildByCopy depend on.
        const QString suffix = mask.mid(mask.lastIndexOf(QLatin1Char('.')));
        const QString destination = fresh + QLatin1Char('/') + image + suffix;
        QDir().mkpath(QFileInfo(destination).absolutePath());
        if (!QFile::copy(folder + QLatin1Char('/') + mask, destination)) {
            removeFolder(fresh);
            throw std::runtime_error(("cannot copy the mask " + mask).toStdString());
        }
    }
    if (!replaceFolder(fresh, target)) {
        removeFolder(fresh);
        throw std::runtime_error("cannot replace the working masks");
    }
    return result;
}

// Copies a file together with its modification time, creating the parent folders. The destination
// must not exist, because QFile::copy refuses to overwrite. On failure to set the time the copy is
// removed, so a true result means both content and time are in place.
bool TrainingMaskService::copyKeepingTime(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !QFile::copy(from, to))
        return false;
    QFile target(to);
    // QFile::copy on Linux gives the copy the time of copying; the stamp needs the original's.
    if (!target.open(QIODevice::ReadWrite)
        || !target.setFileTime(source.lastModified(), QFileDevice::FileModificationTime)) {
        target.close();
        QFile::remove(to);
        return false;
    }
    return true;
}

// The swap reports its problem as text, so an empty text means success. Callers keep ownership of
// the fresh folder on failure and delete it themselves.
bool TrainingMaskService::replaceFolder(const QString &fresh, const QString &target)
{
    return swapFolderIntoPlace(fresh, target).isEmpty();
}

// ---------------------------------------------------------------------------------------------
// Training masks

namespace {

using MaskLog = std::function<void(const QString &)>;

// The log is optional, and calling an empty std::function would throw.
void sendMaskLine(const MaskLog &log, const QString &line)
{
    if (log)
        log(line);
}

// The dot must come after the last slash, so that a dot in a folder name is not taken for an
// extension: "a.jpg.png" becomes "a.jpg", while "v1.2/mask" stays as it is.
QString withoutLastExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.left(dot) : path;
}

QString sizeText(const QSize &size)
{
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

// The failure carries the translation key and its arguments beside the finished text, so that a
// handler can tell the cases apart without parsing the message.
MaskBuildFailure maskBuildFailure(const QString &key, const QVariantMap &args = {})
{
    return MaskBuildFailure(Translations::text(key, args).toStdString(), key, args);
}

// A mask must be the size of the image it masks; unreadable sizes are left to the steps after.
void requireSizeOfImage(const QString &mask, const QString &image)
{
    const std::optional<QSize> maskSize = TrainingMaskService::readImageSize(mask);
    const std::optional<QSize> imageSize = TrainingMaskService::readImageSize(image);
    if (maskSize && imageSize && *maskSize != *imageSize)
        throw maskBuildFailure(QStringLiteral("training_mask_size_mismatch"),
                               {{QStringLiteral("mask_size"), sizeText(*maskSize)},
                                {QStringLiteral("image_size"), sizeText(*imageSize)}});
}

// "{count}" and "{names}" of a failure that lists names: the first few, so that the reason stays
// a sentence however many there are.
QVariantMap namesArgs(const QStringList &names)
{
    constexpr int kShown = 3;
    // The count is always the full number: five names give count 5 and "a, b, c, …", while three
    // names are shown in full without the ellipsis.
    QString shown = names.mid(0, kShown).join(QStringLiteral(", "));
    if (names.size() > kShown)
        shown += QStringLiteral(", …");
    return {{QStringLiteral("count"), QString::number(names.size())}, {QStringLiteral("names"), shown}};
}

// Every mask is written under the name of a training image in `imagesFolder`: one named after an
// image that is not there is never read, and training would go on without it.
void requireImagesOf(const QStringList &names, const QString &imagesFolder)
{
    // All missing names are gathered before throwing, so that the message can give the total;
    // sorting makes the few that are shown the first ones by name.
    QStringList missing;
    for (const QString &name : names) {
        if (!QFileInfo(imagesFolder + QLatin1Char('/') + name).isFile())
            missing << name;
    }
    if (!missing.isEmpty()) {
        missing.sort();
        throw maskBuildFailure(QStringLiteral("training_mask_images_missing"), namesArgs(missing));
    }
}

// The names of the images of the model in `folder`; none when it does not read.
std::optional<QStringList> modelImageNames(const QString &folder)
{
    try {
        // The reader's exception becomes an empty optional, which lets callers tell an unreadable
        // model from one that lists no images.
        return SparseModel::readImageNames(folder);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// modelImageNames in a worker thread: a model's files are not read on the caller's.
QCoro::Task<std::optional<QStringList>> readModelImageNames(QString folder)
{
    // The folder is a by-value parameter because the coroutine outlives the first suspension; a
    // reference to the caller's string could be dangling by the time it resumes.
    QFuture<std::optional<QStringList>> future = QtConcurrent::run(&modelImageNames, folder);
    co_return co_await future;
}

// The panoramas of `byPanorama` (panorama -> mask) that are not in `aligned`, in name order.
QStringList maskedOutside(const QHash<QString, QString> &byPanorama, const QSet<QString> &aligned)
{
    QStringList outside;
    for (auto it = byPanorama.cbegin(); it != byPanorama.cend(); ++it) {
        if (!aligned.contains(it.key()))
            outside << it.key();
    }
    // A QHash has no stable order, so the names are sorted to give the same log line and the same
    // record for the same masks.
    outside.sort();
    return outside;
}

// The masks of panoramas the alignment left out are not used: said once, naming the panoramas.
void noteLeftOut(const MaskLog &log, const QStringList &panoramas)
{
    if (panoramas.isEmpty())
        return;
    sendMaskLine(log, QStringLiteral("🎭 Skipped the masks of panoramas the alignment left out (")
                          + QString::number(panoramas.size()) + QStringLiteral("): ")
                          + panoramas.join(QStringLiteral(", ")));
}

// Masks that match no input panorama (named for one that is not in the project) mask nothing:
// said once, naming them.
void noteUnmatched(const MaskLog &log, const QStringList &masks)
{
    if (masks.isEmpty())
        return;
    sendMaskLine(log, QStringLiteral("🎭 Not used: masks that match no panorama in colmap/input (")
                          + QString::number(masks.size()) + QStringLiteral("): ") + masks.join(QStringLiteral(", ")));
}

// The masks of `masks` that `byPanorama` (panorama -> mask) does not use, in name order.
QStringList masksOfNoPanorama(const QStringList &masks, const QHash<QString, QString> &byPanorama)
{
    QSet<QString> used;
    for (auto it = byPanorama.cbegin(); it != byPanorama.cend(); ++it)
        used.insert(it.value());
    QStringList unmatched;
    for (const QString &mask : masks) {
        if (!used.contains(mask))
            unmatched << mask;
    }
    unmatched.sort();
    return unmatched;
}

// A list kept in the build record; none when the record has no such list (an older record).
std::optional<QStringList> recordList(const Json &record, const char *key)
{
    const auto found = record.find(key);
    // An empty list and a missing one mean different things: an empty one says that nothing was
    // skipped, a missing one makes buildEngineMasks rebuild. A single item that is not a string
    // discards the whole list.
    if (found == record.end() || !found->is_array())
        return std::nullopt;
    QStringList list;
    for (const Json &item : *found) {
        if (!item.is_string())
            return std::nullopt;
        list << toQt(item.get<std::string>());
    }
    return list;
}

Json jsonList(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &item : list)
        array.push_back(toStd(item));
    return array;
}

// k of a cut view's name "…_view<k>.jpg"; -1 for a name that is no cut view.
int cutViewNumber(const QString &viewName)
{
    const QString base = PanoramaViewAlignment::cutViewBase(viewName);
    if (base.isEmpty())
        return -1;
    bool ok = false;
    // Skips the base and the five characters of "_view", then drops the four of ".jpg". For
    // "a/p_view3.jpg" the base "a/p" has 3 characters, so mid(8) gives "3.jpg" and chopped(4)
    // leaves "3".
    const int number = viewName.mid(base.size() + 5).chopped(4).toInt(&ok);
    return ok ? number : -1;
}

QString maskScratchDir(const QString &project)
{
    return TrainingMaskService::workDir(project);
}

// Deletes the build's scratch folder when the build ends, whichever way.
struct MaskScratchGuard {
    // The guard has to live until writeEngineMasks has finished, since that step still reads the
    // converted masks from this folder.
    QString folder;
    ~MaskScratchGuard() { QDir(folder).removeRecursively(); }
};

} // namespace

// Returns the numbered model folder with the highest number, or none when there is no such folder.
// The comparison is by value, so "10" beats "9", which sorting by name would get wrong.
std::optional<QString> TrainingMaskService::sphericalSparseDir(const QString &project)
{
    const QString root = project + QStringLiteral("/colmap/panorama/sparse");
    std::optional<qulonglong> best;
    QString bestName;
    for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        static const QRegularExpression digits(QStringLiteral("^\\d+$"));
        // toULongLong also accepts forms such as "+5", so the name is first required to consist of
        // digits only. A number too large for the type leaves ok false and is passed over.
        if (!digits.match(name).hasMatch())
            continue;
        bool ok = false;
        const qulonglong number = name.toULongLong(&ok);
        if (ok && (!best || number > *best)) {
            best = number;
            bestName = name;
        }
    }
    if (!best)
        return std::nullopt;
    // The folder's own name: "007" written as "7" would name a folder that is not there.
    return root + QLatin1Char('/') + bestName;
}

// A cheap fingerprint of a folder's masks or images: the number of files and the newest
// modification time in milliseconds, as in "12:1700000000000". Adding or deleting a file changes
// the first part, saving one anew the second. A missing folder and one without such files both
// give "0:0".
QString TrainingMaskService::folderStamp(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("0:0");
    qint64 count = 0;
    qint64 newest = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!hasExtension(path, maskExtensions()))
            continue;
        ++count;
        newest = std::max(newest, it.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    return QString::number(count) + QLatin1Char(':') + QString::number(newest);
}

// Combines what the result depends on: the masks and where they are, the training images, the
// chosen spherical model and the undistorter options. It is compared as text, so changing the
// constant under "v" makes every stored record stale. Missing options and options that are not an
// object count as an empty object.
QString TrainingMaskService::buildSignature(const QString &project, const QString &maskRoot,
                                            const std::optional<Json> &undistorterOptions)
{
    Json signature = Json::object();
    signature["v"] = 1;
    signature["maskInput"] = toStd(folderStamp(maskRoot));
    signature["maskRoot"] = toStd(QDir::cleanPath(maskRoot));
    signature["images"] = toStd(folderStamp(imagesDir(project)));
    signature["spherical"] = toStd(sphericalSparseDir(project).value_or(QString()));
    signature["undistorter"] = undistorterOptions && undistorterOptions->is_object() ? *undistorterOptions : Json::object();
    return QString::fromUtf8(dumpJson(signature, -1));
}

// The record sits inside the engine mask folder on purpose of lifetime: each build route deletes
// that folder first, so no record outlives the masks it describes. Its .json extension keeps it
// out of the mask count.
QString TrainingMaskService::buildRecordPath(const QString &project)
{
    return engineMaskDir(project) + QStringLiteral("/.mask_build.json");
}

// Entry point of a build: answers from the record when nothing has changed, otherwise builds and
// writes a new record. The other arguments are copied into the coroutine, but the command service
// is a reference and must stay alive until the task has finished.
QCoro::Task<MaskBuildResult> TrainingMaskService::buildEngineMasks(QString project, std::function<void(const QString &)> log,
                                                                   QString maskRoot, std::optional<Json> undistorterOptions,
                                                                   CommandService &commands)
{
    // Taken before the build starts, so that a mask added while it runs makes the next signature
    // differ and leads to a rebuild.
    const QString signature = buildSignature(project, maskRoot, undistorterOptions);
    if (const std::optional<Json> record = readJsonFile(buildRecordPath(project)); record && record->is_object()) {
        // The files are counted again and must equal the recorded number, so masks deleted by hand
        // cause a rebuild although the signature, which covers the inputs only, still matches.
        const int present = int(listRelative(engineMaskDir(project), maskExtensions()).size());
        const auto count = record->find("count");
        // A record of an older build does not say what it skipped: built anew, so that the job
        // can name it.
        const std::optional<QStringList> skipped = recordList(*record, "skipped");
        const std::optional<QStringList> unmatched = recordList(*record, "unmatched");
        if (jsonOptString(*record, "signature") == signature && present > 0 && count != record->end()
            && count->is_number_integer() && count->get<qint64>() == present && skipped && unmatched) {
            sendMaskLine(log, QStringLiteral("♻️ Reusing ") + QString::number(present)
                                  + QStringLiteral(" training masks (nothing changed since the last run)"));
            // A reused result repeats the notes about unused masks, as the user would otherwise
            // see them only in the run that built the masks.
            noteUnmatched(log, *unmatched);
            noteLeftOut(log, *skipped);
            co_return MaskBuildResult{present, jsonBool(*record, "undistorted"), jsonBool(*record, "normalized"),
                                      /*reused=*/true, *skipped, *unmatched};
        }
    }
    // Failures leave buildFresh as exceptions and skip the code below, so a record is written only
    // for a build that finished.
    auto building = buildFresh(project, log, maskRoot, undistorterOptions, &commands);
    const MaskBuildResult result = co_await std::move(building);
    Json record = Json::object();
    record["signature"] = toStd(signature);
    record["count"] = result.count;
    record["undistorted"] = result.undistorted;
    record["normalized"] = result.normalized;
    record["skipped"] = jsonList(result.skipped);
    record["unmatched"] = jsonList(result.unmatched);
    // A record that cannot be written only costs a rebuild next time.
    writeFileAtomic(buildRecordPath(project), dumpJson(record, -1));
    co_return result;
}

// Tells whether the masks already have the shape of the training images and need no conversion.
// "a.jpg.png" is compared with the training image "a.jpg".
bool TrainingMaskService::masksLineUp(const QString &project, const QString &maskRoot, const QStringList &masks)
{
    int agreeing = 0;
    for (const QString &mask : masks) {
        const std::optional<QSize> image = readImageSize(imagesDir(project) + QLatin1Char('/') + withoutLastExtension(mask));
        const std::optional<QSize> own = readImageSize(maskRoot + QLatin1Char('/') + mask);
        // A pair with a missing image or an unreadable size says nothing either way. One pair that
        // differs rejects the whole set, five that agree are enough to stop reading, and with
        // fewer readable pairs at least one must agree.
        if (!image || !own)
            continue;
        if (*image != *own)
            return false;
        if (++agreeing == 5)
            return true;
    }
    return agreeing > 0;
}

// Picks the route, cheapest first: take over masks already in the engine folder, copy masks that
// line up, cut panorama masks into the views of the model, or run the conversion. The order
// matters, because converting masks that already fit the training images would distort them a
// second time.
QCoro::Task<MaskBuildResult> TrainingMaskService::buildFresh(QString project, std::function<void(const QString &)> log,
                                                             QString maskRoot, std::optional<Json> undistorterOptions,
                                                             CommandService *commands)
{
    const QStringList masks = listRelative(maskRoot, maskExtensions());
    const bool rootIsWorking = maskRoot == maskInputDir(project);
    if (masks.isEmpty()) {
        // Only the project's own working folder may fall back on existing engine masks; for any
        // other folder, finding no masks is an error.
        if (!rootIsWorking)
            throw maskBuildFailure(QStringLiteral("training_mask_none_found"));
        const QStringList existing = listRelative(engineMaskDir(project), maskExtensions());
        if (existing.isEmpty())
            throw maskBuildFailure(QStringLiteral("training_mask_none_found"));
        sendMaskLine(log, QStringLiteral("🎭 Using ") + QString::number(existing.size())
                              + QStringLiteral(" masks already in colmap/masks"));
        // The masks are first moved to safety in the working folder, because buildByCopy deletes
        // the engine folder before it writes. The old target is removed since copyKeepingTime does
        // not overwrite.
        for (const QString &mask : existing) {
            const QString target = maskInputDir(project) + QLatin1Char('/') + mask;
            QFile::remove(target);
            if (!copyKeepingTime(engineMaskDir(project) + QLatin1Char('/') + mask, target))
                throw MaskBuildFailure(("cannot copy the mask " + mask).toStdString());
        }
        auto copying = buildByCopy(project, maskInputDir(project), existing, log, commands);
        co_return co_await std::move(copying);
    }
    if (masksLineUp(project, maskRoot, masks)) {
        sendMaskLine(log, QStringLiteral("🎭 Masks already line up with the training images"));
        auto copying = buildByCopy(project, maskRoot, masks, log, commands);
        co_return co_await std::move(copying);
    }
    const std::optional<QString> spherical = sphericalSparseDir(project);
    if (spherical) {
        // The views training reads, not those the mapper registered: the alignment drops the
        // views of panoramas it leaves out from the model and from colmap/images.
        auto reading = readCutViewNames(trainingModelFolder(project + QStringLiteral("/colmap")));
        const QStringList views = co_await std::move(reading);
        // No views means that the model did not read, or that it holds at least one image that is
        // not a cut view. The build then goes on to the conversion.
        if (!views.isEmpty()) {
            auto cutting = buildByViewCutting(project, maskRoot, masks, views, log, commands);
            co_return co_await std::move(cutting);
        }
    }
    auto converting = buildByConversion(project, maskRoot, masks, spherical, undistorterOptions, log, commands);
    co_return co_await std::move(converting);
}

QStringList TrainingMaskService::cutViewNames(const QString &sparseFolder)
{
    // An unreadable model gives an empty list here too, and all_of is true for an empty list, so
    // that case also ends as "no cut views".
    const QStringList names = modelImageNames(sparseFolder).value_or(QStringList());
    const bool allViews = std::all_of(names.cbegin(), names.cend(), [](const QString &name) {
        return !PanoramaViewAlignment::cutViewBase(name).isEmpty();
    });
    return allViews ? names : QStringList();
}

QCoro::Task<QStringList> TrainingMaskService::readCutViewNames(QString sparseFolder)
{
    QFuture<QStringList> future = QtConcurrent::run(&TrainingMaskService::cutViewNames, sparseFolder);
    co_return co_await future;
}

// Maps each input panorama to its mask with the same name rules as an import, so masks work
// whether they are named a.png or a.jpg.png.
QHash<QString, QString> TrainingMaskService::panoramaMasks(const QString &project, const QStringList &masks)
{
    return matchMasks(PanoramaViewAlignment::imagesIn(inputDir(project)), masks);
}

// Cuts each panorama's mask with the same step that cut the panorama, then stores the pieces under
// the names the model uses. Everything that can be checked beforehand is checked before the old
// engine masks are deleted.
QCoro::Task<MaskBuildResult> TrainingMaskService::buildByViewCutting(QString project, QString maskRoot, QStringList masks,
                                                                     QStringList views,
                                                                     std::function<void(const QString &)> log,
                                                                     CommandService *commands)
{
    const QHash<QString, QString> byPanorama = panoramaMasks(project, masks);
    if (byPanorama.isEmpty())
        throw maskBuildFailure(QStringLiteral("training_mask_none_found"));
    const QStringList unmatchedMasks = masksOfNoPanorama(masks, byPanorama);
    noteUnmatched(log, unmatchedMasks);
    // Each view of the model takes the mask view cut as its own view was, under the name the
    // model gives it: a kept alignment's views may carry the names of an older rule. A panorama
    // without a mask gives its views none; a view whose panorama cannot be told is an error; a
    // mask whose panorama has no view in the model (left out by the alignment) has nothing to mask.
    const CutViewIndex index(PanoramaViewAlignment::imagesIn(inputDir(project)));
    QHash<QString, QString> cuts;  // view in the model -> its mask view as cut
    QStringList masked;
    QStringList unmatched;
    QSet<QString> panoramaSet;
    for (const QString &view : std::as_const(views)) {
        const QString panorama = index.panoramaOf(view);
        // A number outside the known views counts as unmatched just like an unknown panorama, as
        // there would be no cut mask file for it.
        const int number = cutViewNumber(view);
        if (panorama.isEmpty() || number < 0 || number >= int(PanoramaRigViews::kViews.size())) {
            unmatched << view;
            continue;
        }
        // A panorama without a mask is normal: its views simply train unmasked, and it is not
        // reported as an error.
        if (!byPanorama.contains(panorama))
            continue;
        cuts.insert(view, PanoramaViewAlignment::cutViewName(panorama, number));
        masked << view;
        panoramaSet.insert(panorama);
    }
    if (!unmatched.isEmpty())
        throw maskBuildFailure(QStringLiteral("training_mask_views_unmatched"), namesArgs(unmatched));
    const QStringList leftOut = maskedOutside(byPanorama, panoramaSet);
    // Masks were matched to panoramas, but none of those has a view in the model. That is an error
    // of its own, so that the user learns which panoramas are concerned.
    if (masked.isEmpty())
        throw maskBuildFailure(QStringLiteral("training_mask_only_left_out"), namesArgs(leftOut));
    noteLeftOut(log, leftOut);
    requireImagesOf(masked, imagesDir(project));

    const QString scratch = maskScratchDir(project);
    // From here on the previous masks and their record are gone. The checks above can still fail
    // without costing the user the old result.
    removeFolder(scratch);
    removeFolder(engineMaskDir(project));
    const MaskScratchGuard guard{scratch};
    const QString out = scratch + QStringLiteral("/views");
    QStringList panoramas(panoramaSet.cbegin(), panoramaSet.cend());
    panoramas.sort();
    sendMaskLine(log, QStringLiteral("🎭 Cutting ") + QString::number(panoramas.size())
                          + QStringLiteral(" masks into the views their panoramas were aligned with"));

    // The alignment's own cut, so every mask view is framed as its image view is. The mask is
    // read where it is: panoramas of one name in two folders keep their own masks.
    QList<PipelineStep> steps;
    for (const QString &panorama : std::as_const(panoramas)) {
        steps << Panorama360V2PreprocessingService::viewCuttingStepFrom(
            maskRoot + QLatin1Char('/') + byPanorama.value(panorama), out, panorama);
    }
    ToolPipeline cutting(*commands);
    // The tool's output is dropped; only the failure text of the run reaches the log.
    const LineSink quiet = [](const QString &) {};
    auto running = cutting.runSteps(steps, quiet);
    const StepRun run = co_await std::move(running);
    if (!run.ok) {
        sendMaskLine(log, QStringLiteral("❌ Mask view cutting failed: ") + run.failure);
        throw maskBuildFailure(QStringLiteral("training_mask_view_cutting_failed"));
    }
    for (const QString &view : std::as_const(masked))
        requireSizeOfImage(out + QLatin1Char('/') + cuts.value(view), imagesDir(project) + QLatin1Char('/') + view);
    // The masks are named after the model's views, while cuts points each one to the file the
    // cutting step wrote, whose name may differ.
    auto writing = writeEngineMasks(project, out, masked, cuts, log, *commands);
    const bool normalized = co_await std::move(writing);
    co_return MaskBuildResult{int(masked.size()), /*undistorted=*/true, normalized, /*reused=*/false, leftOut,
                              unmatchedMasks};
}

// For masks that already fit: each is only thresholded and stored again. The source folder must
// not be the engine folder, which is deleted on the next line.
QCoro::Task<MaskBuildResult> TrainingMaskService::buildByCopy(QString project, QString sourceFolder, QStringList masks,
                                                              std::function<void(const QString &)> log,
                                                              CommandService *commands)
{
    removeFolder(engineMaskDir(project));
    QStringList names;
    QHash<QString, QString> sources;
    for (const QString &mask : masks) {
        const QString name = withoutLastExtension(mask);
        names << name;
        // Remembers the mask's real file name, because the image name alone no longer tells
        // whether it was a .png or a .jpg.
        sources.insert(name, mask);
    }
    auto writing = writeEngineMasks(project, sourceFolder, names, sources, log, *commands);
    const bool normalized = co_await std::move(writing);
    co_return MaskBuildResult{int(masks.size()), /*undistorted=*/false, normalized, /*reused=*/false};
}

// Sends the masks through the tool that made the training images: the cubemap converter when there
// is a spherical model, otherwise the undistorter. The masks are staged under the names of the
// images they belong to, because both tools look pictures up by name.
QCoro::Task<MaskBuildResult> TrainingMaskService::buildByConversion(QString project, QString maskRoot, QStringList masks,
                                                                    std::optional<QString> spherical,
                                                                    std::optional<Json> undistorterOptions,
                                                                    std::function<void(const QString &)> log,
                                                                    CommandService *commands)
{
    const QString colmap = project + QStringLiteral("/colmap");
    if (!spherical && ColmapPreprocessingService::largestModel(colmap + QStringLiteral("/distorted/sparse")).isEmpty()) {
        // Any numbered model with cameras counts; the undistorter itself takes the largest.
        bool anyModel = false;
        for (const QString &name : ColmapPreprocessingService::numberedFolders(colmap + QStringLiteral("/distorted/sparse")))
            anyModel = anyModel || QFileInfo::exists(colmap + QStringLiteral("/distorted/sparse/") + name + QStringLiteral("/cameras.bin"));
        if (!anyModel)
            throw maskBuildFailure(QStringLiteral("training_mask_no_distortion_data"));
    }
    // The undistorter finds each frame by its name, so the staged mask carries it; the cubemap
    // converter finds each panorama by its name in the spherical model, which keeps its folder.
    QList<std::pair<QString, QString>> staging;  // mask -> staged name
    QStringList leftOut;
    QStringList unmatchedMasks;
    if (spherical) {
        const QHash<QString, QString> byPanorama = panoramaMasks(project, masks);
        if (byPanorama.isEmpty())
            throw maskBuildFailure(QStringLiteral("training_mask_none_found"));
        unmatchedMasks = masksOfNoPanorama(masks, byPanorama);
        noteUnmatched(log, unmatchedMasks);
        // A panorama the mapper did not register has no views to mask. A model that cannot be
        // read is left to the converter to report.
        auto reading = readModelImageNames(*spherical);
        const std::optional<QStringList> registered = co_await std::move(reading);
        if (registered)
            leftOut = maskedOutside(byPanorama, QSet<QString>(registered->cbegin(), registered->cend()));
        // Each mask is staged under its panorama's full relative name, so mask "a.png" becomes
        // "a.jpg" if that is the panorama. The bytes stay as they are. When the model could not be
        // read, leftOut is empty and every matched mask is staged.
        for (auto it = byPanorama.cbegin(); it != byPanorama.cend(); ++it) {
            if (!leftOut.contains(it.key()))
                staging.append({it.value(), it.key()});
        }
        if (staging.isEmpty())
            throw maskBuildFailure(QStringLiteral("training_mask_only_left_out"), namesArgs(leftOut));
        noteLeftOut(log, leftOut);
    } else {
        // Working masks are named image plus extension, so "a.jpg.png" is staged as "a.jpg", the
        // name of the frame.
        for (const QString &mask : masks)
            staging.append({mask, withoutLastExtension(mask)});
    }
    const QString scratch = maskScratchDir(project);
    removeFolder(scratch);
    removeFolder(engineMaskDir(project));
    const MaskScratchGuard guard{scratch};
    const QString stage = scratch + QStringLiteral("/stage");
    const QString out = scratch + QStringLiteral("/out");
    for (const auto &[mask, staged] : std::as_const(staging)) {
        if (!copyKeepingTime(maskRoot + QLatin1Char('/') + mask, stage + QLatin1Char('/') + staged))
            throw MaskBuildFailure(("cannot stage the mask " + mask).toStdString());
    }
    const LineSink quiet = [](const QString &) {};
    bool ran = false;
    if (spherical) {
        sendMaskLine(log, QStringLiteral("🎭 Rendering ") + QString::number(staging.size())
                              + QStringLiteral(" masks into the 6 cubemap views. This takes about as long as the alignment step did."));
        CubemapConversionService cubemap(*commands);
        auto converting = cubemap.runCubemapConversion(quiet, out, stage, *spherical);
        ran = co_await std::move(converting);
    } else {
        ColmapPreprocessingService colmapRun(*commands);
        auto undistorting = colmapRun.undistortImages(undistorterOptions.value_or(Json::object()), stage, quiet, out, colmap);
        const JobOutcome outcome = co_await std::move(undistorting);
        ran = outcome.ok;
    }
    // Both converters are given the same output folder, and the masks are then read from its
    // "images" subfolder. A run that reports success but leaves no images is treated as failed.
    const QString converted = out + QStringLiteral("/images");
    const QStringList images = listRelative(converted, maskExtensions());
    if (!ran || images.isEmpty())
        throw maskBuildFailure(spherical ? QStringLiteral("training_mask_cubemap_failed")
                                         : QStringLiteral("training_mask_undistort_failed"));
    if (spherical) {
        requireImagesOf(images, imagesDir(project));
        for (const QString &image : images)
            requireSizeOfImage(converted + QLatin1Char('/') + image, imagesDir(project) + QLatin1Char('/') + image);
    }
    // With no source map each file keeps its name: the converted "x.jpg" is both the image name
    // and the source file, and becomes "x.jpg.png".
    auto writing = writeEngineMasks(project, converted, images, {}, log, *commands);
    const bool normalized = co_await std::move(writing);
    co_return MaskBuildResult{int(images.size()), /*undistorted=*/true, normalized, /*reused=*/false, leftOut,
                              unmatchedMasks};
}

// Last step of every route: stores each mask as the image's full name plus ".png" in the engine
// folder. Returns true when the masks were thresholded and false when they were copied unchanged;
// callers keep that answer as "normalized".
QCoro::Task<bool> TrainingMaskService::writeEngineMasks(QString project, QString sourceFolder, QStringList engineNames,
                                                        QHash<QString, QString> sources,
                                                        std::function<void(const QString &)> log,
                                                        CommandService &commands)
{
    QList<std::pair<QString, QString>> pairs;
    pairs.reserve(engineNames.size());
    for (const QString &name : engineNames) {
        // A name missing from the map stands for itself, which lets callers whose files already
        // carry the right names pass an empty map.
        const QString source = sourceFolder + QLatin1Char('/') + sources.value(name, name);
        const QString target = engineMaskDir(project) + QLatin1Char('/') + name + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(target).absolutePath());
        pairs.append({source, target});
    }
    auto normalizing = normalize(pairs, log, &commands);
    const std::optional<QString> failure = co_await std::move(normalizing);
    if (!failure)
        co_return true;
    // Masks with soft edges still beat none: every target becomes its source as it was.
    for (const auto &[source, target] : std::as_const(pairs)) {
        // Normalizing may have replaced some targets before it failed. They are removed first
        // because QFile::copy does not overwrite, and so the whole set ends up in one state,
        // unthresholded, instead of a mixture.
        QFile::remove(target);
        QFile::copy(source, target);
    }
    co_return false;
}

// Runs ffmpeg on one pair after another and stops at the first failure. No value means success;
// any text, even an empty one, means failure, so callers must test for presence and not for
// content.
QCoro::Task<std::optional<QString>> TrainingMaskService::normalize(QList<std::pair<QString, QString>> pairs,
                                                                   std::function<void(const QString &)> log,
                                                                   CommandService *commands)
{
    // Keeps the red channel only and makes it strictly black or white: a value of 200 becomes 255,
    // while 128 and below become 0. This removes the grey edges that resampling or JPEG
    // compression leaves on a mask.
    const QString filter = QStringLiteral("format=rgb24,extractplanes=r,geq=lum='if(gt(p(X,Y),128),255,0)'");
    int done = 0;
    for (const auto &[source, target] : std::as_const(pairs)) {
        // The result is written beside the target and renamed once complete, so a run that fails
        // never leaves a half-written file under the final name.
        const QString temporary = target + QStringLiteral(".tmp.png");
        const QStringList arguments =
            QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")}
            + ffmpegImageInput(source)
            + QStringList{QStringLiteral("-vf"), filter, QStringLiteral("-pix_fmt"), QStringLiteral("gray")}
            + ffmpegImageOutput(temporary);
        const QString program = QStringLiteral("ffmpeg");
        auto running = commands->runCommandWithOutput(program, arguments);
        const CommandResult result = co_await std::move(running);
        // A successful exit is not enough, the output file must exist as well. Leftover
        // temporaries are deleted because their .png ending would make listRelative count them as
        // masks.
        if (!result.success() || !QFileInfo::exists(temporary)) {
            QFile::remove(temporary);
            sendMaskLine(log, QStringLiteral("⚠️ Could not clean up the mask images (ffmpeg): ") + result.stderrText.trimmed());
            co_return result.stderrText.trimmed();
        }
        // QFile::rename does not replace an existing file, so the old target has to go first.
        if ((QFileInfo::exists(target) && !QFile::remove(target)) || !QFile::rename(temporary, target)) {
            QFile::remove(temporary);
            const QString error = QStringLiteral("cannot replace ") + target;
            sendMaskLine(log, QStringLiteral("⚠️ Could not clean up the mask images: ") + error);
            co_return error;
        }
        if (++done % 100 == 0)
            sendMaskLine(log, QStringLiteral("🎭 Prepared ") + QString::number(done) + QLatin1Char('/')
                                  + QString::number(pairs.size()) + QStringLiteral(" masks"));
    }
    co_return std::nullopt;
}

// Returns the message to show when the folder may not be imported from, and no value when it may.
// The project's colmap folder itself is refused along with everything below it.
std::optional<QString> TrainingMaskService::importRefusal(const QString &project, const QString &folder)
{
    if (!isInsideFolder(project + QStringLiteral("/colmap"), folder, /*allowSelf=*/true))
        return std::nullopt;
    return Translations::text(QStringLiteral("training_mask_folder_inside_colmap"));
}

// Checks the folder, then runs importSync in a worker thread so that matching and copying do not
// block the caller. A refused folder raises MaskImportRefused before any work starts, while a
// failed import arrives as a runtime_error, so the two can be handled separately.
QCoro::Task<MaskImportResult> TrainingMaskService::importFromFolder(QString project, QString folder)
{
    if (const std::optional<QString> refusal = importRefusal(project, folder))
        throw MaskImportRefused(refusal->toStdString());
    // The worker hands its failure back as text: an exception would cross the thread wrapped.
    auto work = [project, folder]() -> std::pair<MaskImportResult, QString> {
        try {
            return {importSync(project, folder), QString()};
        } catch (const std::exception &failure) {
            return {MaskImportResult{}, QString::fromUtf8(failure.what())};
        }
    };
    QFuture<std::pair<MaskImportResult, QString>> future = QtConcurrent::run(work);
    const std::pair<MaskImportResult, QString> outcome = co_await future;
    const auto &[result, error] = outcome;
    // Text, not the result, signals failure: the result that comes with an error is a default one
    // and must not be used.
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    co_return result;
}

} // namespace zorv
