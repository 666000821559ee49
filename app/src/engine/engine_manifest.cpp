/*
 * Records which files an engine installation put into a shared tools folder and later deletes
 * those files again. write() stores the list and read() returns it, treating a damaged file like a
 * missing one. removePreviousEngine() goes through removeFilesFromManifest(), which filters each
 * name with safeEntryName() and isKeptTool() and hands the touched folders to removeEmptyDirs();
 * without a usable list it deletes the engine folder whole. The log sink is called without a test,
 * so callers must pass a set one.
 */
#include "engine/engine_manifest.h"

#include "core/file_util.h"
#include "core/json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zorv {

namespace {

QString manifestPath(const QString &toolsDir)
{
    return toolsDir + QLatin1Char('/') + QLatin1String(EngineManifest::kFileName);
}

QString slashed(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

std::optional<QString> EngineManifest::safeEntryName(const QString &name)
{
    const QString entry = slashed(name);
    if (entry.isEmpty() || entry.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Both "C:/x" and the drive-relative "C:x" are refused here, since neither would stay below
    // the folder it is appended to.
    if (entry.size() >= 2 && entry.at(1) == QLatin1Char(':') && entry.at(0).isLetter())
        return std::nullopt;
    const QStringList segments = entry.split(QLatin1Char('/'));
    // Whole segments are compared: "a/../b" is refused, while "a..b/c" passes.
    if (segments.contains(QStringLiteral("..")))
        return std::nullopt;
    return entry;
}

bool EngineManifest::isKeptTool(const QString &firstSegment)
{
    // The Windows names, and their Linux forms without ".exe".
    static const QStringList kept{QStringLiteral("colmap"), QStringLiteral("exiftool"),
                                  QStringLiteral("ffmpeg.exe"), QStringLiteral("pano_cubemap.exe"),
                                  QStringLiteral("ffmpeg"), QStringLiteral("pano_cubemap")};
    // The match is exact and case-sensitive: "colmap/bin/x" is kept through its first segment
    // "colmap", but "Colmap" would not be.
    return kept.contains(firstSegment);
}

QString EngineManifest::localTimestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

bool EngineManifest::write(const QString &toolsDir, const QString &engineVersion, const QStringList &files)
{
    Json manifest = Json::object();
    manifest["engineVersion"] = toStd(engineVersion);
    manifest["writtenAt"] = toStd(localTimestamp());
    Json list = Json::array();
    for (const QString &file : files)
        list.push_back(toStd(file));
    manifest["files"] = std::move(list);
    // The names go in as the caller gave them, unfiltered; the rules for entry names are applied
    // when the list is used.
    return writeFileAtomic(manifestPath(toolsDir), dumpJson(manifest, -1));
}

std::optional<QStringList> EngineManifest::read(const QString &toolsDir, const LogSink &log)
{
    const QString path = manifestPath(toolsDir);
    // No log line here, because a missing manifest is the normal state before a first
    // installation.
    if (!QFileInfo::exists(path))
        return std::nullopt;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("Failed to read engine manifest: ") + file.errorString(), /*error=*/true);
        return std::nullopt;
    }
    const std::optional<Json> parsed = parseJson(file.readAll());
    if (!parsed) {
        log(QStringLiteral("Failed to read engine manifest: not valid JSON"), /*error=*/true);
        return std::nullopt;
    }
    const Json &manifest = *parsed;
    if (!manifest.is_object()) {
        log(QStringLiteral("Failed to read engine manifest: not a JSON object"), /*error=*/true);
        return std::nullopt;
    }
    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array())
        return std::nullopt;
    QStringList names;
    for (const Json &item : *files) {
        // A list such as ["a", 5, "b"] yields "a" and "b"; one bad item does not make the manifest
        // unusable.
        if (item.is_string())
            names << toQt(item.get<std::string>());
    }
    return names;
}

std::optional<int> EngineManifest::removeFilesFromManifest(const QString &toolsDir, const LogSink &log)
{
    const std::optional<QStringList> files = read(toolsDir, log);
    if (!files)
        return std::nullopt;
    QSet<QString> folders;
    int removed = 0;
    for (const QString &name : *files) {
        const auto entry = safeEntryName(name);
        if (!entry || isKeptTool(entry->section(QLatin1Char('/'), 0, 0)))
            continue;
        const QString target = toolsDir + QLatin1Char('/') + *entry;
        const QFileInfo info(target);
        const QString parent = info.absolutePath();
        // The folder is judged with links resolved; the entry itself is removed without following.
        if (!isInsideFolder(toolsDir, parent, /*allowSelf=*/true))
            continue;
        // isFile() follows links, so isSymLink() is needed to catch links that dangle or point to
        // a folder. An entry that is a real folder is never removed here.
        if (info.isFile() || info.isSymLink()) {
            // A file that cannot be deleted is not counted, and its folder is not noted on its
            // account, as it is not empty anyway.
            if (!QFile::remove(target))
                continue;
            ++removed;
        }
        // Reached for entries that are already gone as well, so folders emptied by an earlier,
        // partial removal are still cleaned up.
        folders.insert(parent);
    }
    removeEmptyDirs(folders, toolsDir);
    return removed;
}

void EngineManifest::removeEmptyDirs(const QSet<QString> &folders, const QString &toolsDir)
{
    const QString root = QDir::cleanPath(slashed(toolsDir));
    QStringList ordered(folders.begin(), folders.end());
    // A folder's path is longer than its parent's, so sorting by length handles children first.
    std::sort(ordered.begin(), ordered.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &start : ordered) {
        QString folder = QDir::cleanPath(slashed(start));
        // The added slash keeps siblings out: with root "/t/bin", "/t/bin2/x" does not match. The
        // climb ends at the root itself, which is never removed.
        while (folder.size() > root.size() && folder.startsWith(root + QLatin1Char('/'))) {
            QDir dir(folder);
            const QFileInfo info(folder);
            if (!info.isDir() || info.isSymLink())
                break;
            // Hidden and system entries count as content, so a folder that merely looks empty
            // stays.
            if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                break;
            if (!QDir().rmdir(folder))
                break;
            folder = QFileInfo(folder).path();
        }
    }
}

void EngineManifest::removePreviousEngine(const QString &toolsDir, const QString &engineDir, const LogSink &log)
{
    const auto removed = removeFilesFromManifest(toolsDir, log);
    // A count of 0 is still an answer: a readable manifest, even with an empty list, rules out the
    // fallback that deletes the whole folder.
    if (removed) {
        log(QStringLiteral("Removed %1 file(s) from previous engine").arg(*removed), /*error=*/false);
        return;
    }
    const QFileInfo engine(engineDir);
    if (!engine.exists())
        return;
    log(QStringLiteral("No manifest; falling back to removing ") + engineDir, /*error=*/false);
    if (engine.isSymLink() || !isInsideFolder(toolsDir, engineDir)) {
        // A link in place of the engine folder is removed itself, never what it points to.
        if (!QFile::remove(engineDir))
            log(QStringLiteral("Failed to remove previous engine: cannot remove ") + engineDir, /*error=*/true);
        return;
    }
    if (!QDir(engineDir).removeRecursively())
        log(QStringLiteral("Failed to remove previous engine: could not delete every file in ") + engineDir,
            /*error=*/true);
}

} // namespace zorv
