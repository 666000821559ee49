/*
 * Finds, numbers, fills and deletes a project's image source folders on disk. The digits after
 * "input" in a folder name are the source's number, which serves both for sorting and for choosing
 * a number that is still free. copyIntoNewSource ties the parts together: it checks the root,
 * scans it and the mask folder, creates a folder, works out the target names and copies file by
 * file. Failures of copying and deleting come back as text for the caller to show or log.
 */
#include "workspace/input_sources.h"

#include "core/file_util.h"
#include "inputs/import_names.h"
#include "masks/training_mask_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace zorv {

namespace {

// The pattern is not anchored, so the first match anywhere in the name counts, and its first group
// must be the digits. "input007" gives 7; "input99999999999" does not fit an int, so toInt fails
// and there is no number.
std::optional<int> sourceFolderNumberAfter(const QString &name, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

const QRegularExpression &inputFolderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("input(\\d+)"));
    return pattern;
}

const QRegularExpression &cameraFolderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("pano_camera(\\d+)"));
    return pattern;
}

// Creates `root` with missing parents, but only when the part that exists already lies inside
// the project after resolving links: a linked "colmap" or source root pointing elsewhere is
// refused before anything is made.
bool makeSourceRootInside(const QString &projectPath, const QString &root)
{
    // Climbs to the nearest folder that exists. For project "/p" and root "/p/colmap/input" with
    // no "colmap" yet, it ends at "/p", which is why the project folder itself is allowed in the
    // check below.
    QString existing = QDir::cleanPath(root);
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        // The top of a path is its own parent; without this test the loop would not end there.
        if (parent == existing)
            return false;
        existing = parent;
    }
    if (!isInsideFolder(projectPath, existing, /*allowSelf=*/true))
        return false;
    // Checked again now that the whole path exists.
    return QDir().mkpath(root) && isInsideFolder(projectPath, root);
}

} // namespace

std::optional<int> inputSourceNumber(const QString &name)
{
    return sourceFolderNumberAfter(name, inputFolderPattern());
}

std::optional<int> panoCameraNumber(const QString &name)
{
    return sourceFolderNumberAfter(name, cameraFolderPattern());
}

QStringList sortSourceFolders(QStringList names)
{
    // Numbers are compared as numbers, so "input2" comes before "input10", which plain text order
    // would reverse. "input2" and "myinput2" compare as equal, and the stable sort keeps them in
    // the order they came in.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const std::optional<int> inputA = inputSourceNumber(a);
        const std::optional<int> inputB = inputSourceNumber(b);
        if (inputA && inputB)
            return *inputA < *inputB;
        const std::optional<int> cameraA = panoCameraNumber(a);
        const std::optional<int> cameraB = panoCameraNumber(b);
        if (cameraA && cameraB)
            return *cameraA < *cameraB;
        return a < b;
    });
    return names;
}

bool isSourceImageFile(const QString &fileName)
{
    const QString lower = fileName.toLower();
    return lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))
           || lower.endsWith(QLatin1String(".png"));
}

SourceRootScan scanSourceRoot(const QString &root)
{
    SourceRootScan scan;
    const QDir dir(root);
    if (!dir.exists())
        return scan;
    scan.exists = true;
    // Hidden entries are listed too, so that a hidden folder with a number in its name still
    // counts as taking that number.
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList folders;
    for (const QFileInfo &entry : entries) {
        if (entry.isDir())
            folders.append(entry.fileName());
        else if (entry.isFile() && isSourceImageFile(entry.fileName()))
            scan.looseImages.append(entry.absoluteFilePath());
    }
    std::sort(scan.looseImages.begin(), scan.looseImages.end());
    scan.folders = sortSourceFolders(folders);
    for (const QString &folder : std::as_const(scan.folders)) {
        // Camera folders do not count: "input2", "input10" and "pano_camera30" give 10.
        if (const std::optional<int> number = inputSourceNumber(folder))
            scan.highestNumber = std::max(scan.highestNumber, *number);
    }
    return scan;
}

namespace {

// Goes by the first eight bytes, not the name. A file that cannot be opened counts as not PNG.
bool holdsPng(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(8) == QByteArrayLiteral("\x89PNG\r\n\x1a\n");
}

} // namespace

QStringList safeImportNames(const QStringList &sources, bool keepNames, int number)
{
    // The names stay in step with `sources` by index; copyIntoNewSource pairs them that way.
    QStringList names = importImageNames(sources, keepNames, number);
    for (int i = 0; i < names.size(); ++i) {
        if (joinSingleComponent(QStringLiteral("/"), names[i]).isEmpty())
            names[i] = import_names_detail::numberedStem(number, i + 1) + QStringLiteral(".jpg");
        // A name we made up says ".jpg"; PNG content keeps a PNG name, so that readers that go by
        // the extension decode it right.
        const bool ownName = QFileInfo(sources[i]).fileName() == names[i];
        // A file that keeps its own name is left as it is, whatever its content. Otherwise the
        // four characters of ".jpg" are cut and ".png" is put in their place.
        if (!ownName && names[i].endsWith(QLatin1String(".jpg")) && holdsPng(sources[i]))
            names[i] = names[i].chopped(4) + QStringLiteral(".png");
    }
    return names;
}

NewSourceCopy copyIntoNewSource(const QString &projectPath, const QString &root, int number, const QStringList &files,
                                bool keepNames, bool moveOriginals)
{
    NewSourceCopy result;
    if (projectPath.isEmpty() || !makeSourceRootInside(projectPath, root)) {
        result.error = QStringLiteral("the source folder %1 is not inside the project").arg(root);
        return result;
    }
    // Numbers already taken on disk, also by folders another flow made since the last discovery,
    // and by the working masks of removed sources: masks are named after the frames' paths, so a
    // reused number would let old masks match the new, different frames.
    const SourceRootScan scan = scanSourceRoot(root);
    const SourceRootScan masks = scanSourceRoot(TrainingMaskService::maskInputDir(projectPath));
    // With 3 asked for, 4 the highest in the root and 6 the highest among the masks, this is
    // max(3, 5, 7, 0) = 7.
    int candidate = std::max({number, scan.highestNumber + 1, masks.highestNumber + 1, 0});
    QDir rootDir(root);
    // The scan can be out of date by now, so a taken name moves on to the next number, for at most
    // 1000 tries. exists() follows links and misses a dangling one, hence the separate link test.
    for (int attempt = 0; attempt < 1000 && !result.folderCreated; ++attempt, ++candidate) {
        const QString id = QStringLiteral("input") + QString::number(candidate);
        // mkdir fails on anything already there, a planted link included.
        if (QFileInfo(rootDir.filePath(id)).exists() || QFileInfo(rootDir.filePath(id)).isSymLink())
            continue;
        if (rootDir.mkdir(id)) {
            result.folderCreated = true;
            // Stored here because the loop's step raises `candidate` once more after a success.
            result.number = candidate;
            result.id = id;
            result.folder = rootDir.filePath(id);
        }
    }
    if (!result.folderCreated) {
        result.error = QStringLiteral("could not create a new source folder in %1").arg(root);
        return result;
    }
    // From here on a failure leaves the new folder in place: folderCreated stays true and only
    // `error` makes ok() false.
    if (!isInsideFolder(projectPath, result.folder)) {
        result.error = QStringLiteral("the new source folder is not inside the project");
        return result;
    }

    // Uses the number the folder got, which can be higher than the one passed in.
    const QStringList names = safeImportNames(files, keepNames, result.number);
    const QDir target(result.folder);
    for (int i = 0; i < files.size(); ++i) {
        const QString destination = joinSingleComponent(result.folder, names[i]);
        if (destination.isEmpty() || !isInsideFolder(result.folder, target.filePath(names[i]))) {
            result.error = QStringLiteral("refused the target name %1").arg(names[i]);
            return result;
        }
        // A device or pipe behind a picture's name would never end the copy.
        if (!QFileInfo(files[i]).isFile()) {
            result.error = QStringLiteral("%1 is not a regular file").arg(files[i]);
            return result;
        }
        // QFile::copy does not overwrite, so a target name that occurs twice ends in an error and
        // not in a lost image. Copying through an object keeps the reason for errorString.
        QFile source(files[i]);
        if (!source.copy(destination)) {
            result.error = QStringLiteral("%1: %2").arg(files[i], source.errorString());
            return result;
        }
        // Recorded before the original is removed, so a failed removal still reports the copy that
        // exists.
        result.copies.append(destination);
        if (moveOriginals && !QFile::remove(files[i])) {
            result.error = QStringLiteral("could not remove %1 after copying it").arg(files[i]);
            return result;
        }
    }
    return result;
}

QString deleteSourceFolder(const QString &root, const QString &id)
{
    const QString folder = joinSingleComponent(root, id);
    if (folder.isEmpty())
        return QStringLiteral("not a source folder name: %1").arg(id);
    const QFileInfo info(folder);
    // Tested before exists() and isDir(), which follow links: a dangling link would look missing,
    // and a link to a folder would look like the folder itself.
    if (info.isSymLink()) {
        if (!QFile::remove(folder))
            return QStringLiteral("could not remove the link %1").arg(folder);
        return {};
    }
    if (!info.exists())
        return {};
    if (!info.isDir())
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (!isInsideFolder(root, folder))
        return QStringLiteral("%1 is not inside %2").arg(folder, root);
    // removeRecursively removes links inside as entries, without following them.
    if (!QDir(folder).removeRecursively())
        return QStringLiteral("could not delete %1").arg(folder);
    return {};
}

QString aspectRatioText(std::optional<double> ratio, const QString &unknown)
{
    if (!ratio)
        return unknown;
    // Two decimals, rounded: 16/9 becomes "1.78:1".
    return QString::number(*ratio, 'f', 2) + QStringLiteral(":1");
}

} // namespace zorv
