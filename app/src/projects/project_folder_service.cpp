/*
 * Turns names into folder names and copies, installs, marks and deletes project folders on disk.
 * Names are cleaned first and then joined to their parent, and paths are resolved before they are
 * compared, so that different spellings of one folder count as the same. An install builds on the
 * plain copy and on the recursive removal, which clears up after a failure. The functions keep no
 * state between calls, apart from constant patterns, and they block until the disk work is done.
 */
#include "projects/project_folder_service.h"
#include "projects/project_metadata.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include "core/file_util.h"
#include "core/json.h"
#include "core/platform_paths.h"

namespace zorv {

namespace {

bool isReservedDeviceName(const QString &name)
{
    // An extension does not free a reserved name: "con" and "NUL.txt" both match, while "COM10"
    // and "CONSOLE" do not.
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

QString canonical(const QString &path)
{
    // Empty when the path does not exist, so callers test for that before they compare.
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

QString ProjectFolderService::sanitizeFolderName(const QString &name)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue;
        // "a: b/c" becomes "a_bc": the colon and the slash are dropped, the space is replaced.
        clean.append(c == QLatin1Char(' ') ? QLatin1Char('_') : c);
    }
    // Tested on the cleaned text, since removing characters can leave a name that was not there
    // before: "..?" turns into "..".
    const bool onlyDots = !clean.isEmpty() && clean.count(QLatin1Char('.')) == clean.size();
    if (clean.isEmpty() || onlyDots || isReservedDeviceName(clean))
        return {};
    return clean;
}

QString ProjectFolderService::childFolder(const QString &folder, const QString &name)
{
    const QString joined = joinSingleComponent(folder, name);
    if (joined.isEmpty())
        return {};
    // The parent must resolve to the folder itself: a link named like the child must not lead out.
    if (!QFileInfo::exists(folder))
        return joined;
    // The link test looks at the child itself, the inside test at where the joined path leads. A
    // parent that does not exist yet was answered above, as it holds nothing to resolve.
    if (QFileInfo(joined).isSymLink() || !isInsideFolder(folder, joined))
        return {};
    return joined;
}

bool ProjectFolderService::removeTree(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so the link test has to come first; otherwise a link to a folder
    // would be emptied at its target. QFile::remove takes away the link alone. A missing path ends
    // here too and answers false.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    bool ok = true;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo child(entry);
        // The removal stands before "&& ok" so that it still runs after an earlier failure; the
        // other way round, the first failure would skip the remaining entries.
        if (child.isDir() && !child.isSymLink())
            ok = removeTree(entry) && ok;
        else
            ok = QFile::remove(entry) && ok;
    }
    // rmdir takes only an empty folder, so an entry that stayed behind makes this fail as well.
    return QDir().rmdir(path) && ok;
}

QString ProjectFolderService::deleteProjectFolder(const QString &path, const QString &productFolder)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("no project folder given");
    const QFileInfo info(path);
    // Comes before exists(), which follows links: a link with a missing target would otherwise
    // pass as "nothing to delete".
    if (info.isSymLink())
        return QStringLiteral("%1 is a link, not a project folder").arg(path);
    if (!info.exists())
        return {};
    if (!info.isDir())
        return QStringLiteral("%1 is not a folder").arg(path);
    // The checks below compare resolved paths, so a folder reached through ".." or a linked parent
    // is still recognised as the root, home or product folder.
    const QString resolved = canonical(path);
    if (resolved.isEmpty() || QDir(resolved).isRoot())
        return QStringLiteral("refusing to delete the root folder %1").arg(path);
    const QString home = canonical(PlatformPaths::userProfile());
    if (!home.isEmpty() && resolved == home)
        return QStringLiteral("refusing to delete the home folder %1").arg(path);
    const QString product = canonical(productFolder);
    if (!product.isEmpty() && resolved == product)
        return QStringLiteral("refusing to delete the product folder %1").arg(path);
    // The metadata file is the proof that this is a project. A link of that name does not count.
    const QFileInfo metadata(QDir(resolved).filePath(QString::fromLatin1(ProjectMetadata::fileName)));
    if (!metadata.isFile() || metadata.isSymLink())
        return QStringLiteral("%1 holds no %2; it is not deleted").arg(path, QString::fromLatin1(ProjectMetadata::fileName));
    if (!removeTree(resolved))
        return QStringLiteral("could not delete everything in %1").arg(path);
    return {};
}

QString ProjectFolderService::copyDirectory(const QString &source, const QString &destination)
{
    if (!QDir().mkpath(destination))
        return QStringLiteral("cannot create the folder %1").arg(destination);
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString target = QDir(destination).filePath(entry.fileName());
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            const QString error = copyDirectory(entry.filePath(), target);
            if (!error.isEmpty())
                return error;
        } else if (entry.isFile()) {
            // QFile::copy does not overwrite, so an existing file has to go first.
            if (QFileInfo::exists(target) && !QFile::remove(target))
                return QStringLiteral("cannot replace %1").arg(target);
            if (!QFile::copy(entry.filePath(), target))
                return QStringLiteral("cannot copy %1 to %2").arg(entry.filePath(), target);
        }
    }
    return {};
}

QString ProjectFolderService::installFolderCopy(const QString &source, const QString &target)
{
    const QFileInfo targetInfo(target);
    // exists() is false for a link whose target is missing, hence the second test.
    if (targetInfo.exists() || targetInfo.isSymLink())
        return QStringLiteral("%1 already exists").arg(target);
    const QString parent = targetInfo.absolutePath();
    if (!QDir().mkpath(parent))
        return QStringLiteral("cannot create the folder %1").arg(parent);
    // The staging folder shares the target's parent so that the final step is a rename within one
    // place, not a second copy. For "scan" it is named ".scan.partial-" plus 12 hex digits, which
    // keeps parallel installs apart.
    const QString staging = QDir(parent).filePath(
        QStringLiteral(".%1.partial-%2").arg(targetInfo.fileName(), QUuid::createUuid().toString(QUuid::Id128).left(12)));
    QString error = copyDirectory(source, staging);
    if (error.isEmpty() && !QDir().rename(staging, target))
        error = QStringLiteral("cannot move %1 into place as %2").arg(staging, target);
    if (!error.isEmpty())
        removeTree(staging);
    return error;
}

QString ProjectFolderService::createInitialProjectMetadata(const QString &folder)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(ProjectMetadata::fileName));
    if (QFileInfo::exists(path))
        return {};
    Json metadata = Json::object();
    metadata["projectPath"] = toStd(folder);
    metadata["videoFiles"] = Json::array();
    QString error;
    if (!writeFileAtomic(path, dumpJson(metadata, -1), &error, FolderSync::AfterRename))
        return error;
    return {};
}

QString ProjectFolderService::normalizedPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    // Only an existing path can have its links resolved; a missing "/a/b/../c" is just cleaned to
    // "/a/c".
    QString result = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
#ifdef Q_OS_WIN
    result = result.toLower();
#endif
    return result;
}

} // namespace zorv
