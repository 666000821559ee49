/*
 * Downloads the engine archive, checks its digest, unpacks it beside the installed engine and
 * swaps the two by renames. downloadAndInstall() leads: it awaits an EngineArchiveDownload, then
 * runs hashing, listing and unpacking on worker threads, and moves files through one RenameJournal
 * that can undo them. The order carries the guarantees: the digest is compared before the archive
 * is opened as a zip, and the old engine is moved only after unpacking succeeded. Failed steps
 * throw InstallError and meet in one ending that removes the archive and reports false, while an
 * HTTP error status returns by itself.
 */
#include "engine/installation_manager.h"

#include "core/zip_archive.h"

#include "core/translations.h"
#include "engine/engine_manifest.h"
#include "core/log_manager.h"
#include "core/file_util.h"
#include "core/json.h"
#include "core/platform_paths.h"
#include "core/version_compare.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <limits>

#include <algorithm>
#include <stdexcept>

namespace zorv {

namespace {

// onReadyRead() flushes when either this many bytes or kFlushIntervalMs have gone by since the
// last flush, so a slow connection still reaches the disk regularly.
constexpr qint64 kFlushBytes = 52428800;        // 50 MiB
constexpr qint64 kFlushIntervalMs = 5000;
// Tested only at a flush, through the remainder of the received bytes; it must stay larger than
// kFlushBytes, or each flush would write a log line.
constexpr qint64 kLogStrideBytes = 104857600;   // 100 MiB
constexpr qint64 kLogIntervalMs = 30000;
constexpr qint64 kCheckpointWindowBytes = 10485760;  // 10 MiB
constexpr qint64 kCheckpointGapMs = 5000;
constexpr qint64 kLargeDownloadBytes = 4194304000;   // 4000 MiB
// In MiB. The marks lie further apart than kCheckpointWindowBytes (the closest are 4000 and 4096),
// so a byte count falls into one window at most.
constexpr int kCheckpointMarks[] = {500, 1000, 2000, 3000, 3500, 4000, 4096, 4200, 4500, 5000, 5500};

// An installation step that failed; its text ends up in the general failure lines.
class InstallError : public std::runtime_error
{
public:
    // Both conversions use UTF-8, so paths with non-ASCII letters survive the way through what().
    explicit InstallError(const QString &text) : std::runtime_error(text.toStdString()) {}
    [[nodiscard]] QString text() const { return QString::fromStdString(what()); }
};

void logInfo(const QString &text)
{
    LogManager::instance().info(text);
}

void logError(const QString &text)
{
    LogManager::instance().error(text);
}

// Has the shape of EngineManifest::LogSink, so it can be passed to read() directly.
void logManifestLine(const QString &text, bool error)
{
    error ? logError(text) : logInfo(text);
}

QString gigabytes(qint64 bytes, int decimals)
{
    return QString::number(static_cast<double>(bytes) / 1073741824.0, 'f', decimals);
}

EngineInstallStatus statusLine(const QString &key, const QVariantMap &args = {})
{
    // The byte counts of the result are left at their defaults; onReadyRead() fills them in for
    // download reports.
    return {key, Translations::text(key, args)};
}

EngineInstallStatus failureLine(const QString &text)
{
    // The key stays empty because the text is already complete and belongs to no single
    // translation entry.
    return {QString(), QStringLiteral("❌ ") + text};
}

bool isLoopbackHost(const QString &host)
{
    // The name has to be compared as text, since QHostAddress parses address literals and does no
    // lookup. Any other host name therefore gives a null address and answers false.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// ---- worker-thread steps: nothing here touches UI-thread objects.

QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The device overload reads the file piece by piece, so memory use does not grow with the
    // archive. An empty result stands for a read failure and cannot equal the expected digest,
    // which downloadAndInstall() requires to be non-empty.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// The counts are complete only when `ok` is true; after a fault in the directory they cover just
// the entries walked so far.
struct ArchiveListing {
    bool ok = false;
    QString error;
    int entryCount = 0;      // files and folders
    QStringList fileNames;   // file entries as stored, in archive order
    quint64 declaredBytes = 0;  // the unpacked sizes the entries declare, summed
    int installable = 0;     // file entries whose names the unpacker accepts
};

ArchiveListing listArchive(const QString &path)
{
    ArchiveListing listing;
    ZipReader zip(path);
    if (!zip.isOpen()) {
        listing.error = zip.errorString();
        return listing;
    }
    listing.entryCount = int(zip.entryCount());
    for (bool more = zip.first(); more; more = zip.next()) {
        if (!zip.current().isFolder()) {
            listing.fileNames << zip.current().name;
            // These are claims of the archive, good enough to turn away an oversized one early.
            // extractArchive() counts the real bytes again.
            listing.declaredBytes += zip.current().size;
            if (EngineManifest::safeEntryName(zip.current().name))
                ++listing.installable;
        }
    }
    // next() answers false both at the end and on a fault, so the error text decides which of the
    // two ended the loop.
    if (!zip.errorString().isEmpty()) {
        listing.error = zip.errorString();
        return listing;
    }
    listing.ok = true;
    return listing;
}

struct Extraction {
    bool ok = false;
    QString error;
    int written = 0;
};

QFileDevice::Permissions entryPermissions(const ZipEntryInfo &info)
{
    // Only the executable bits of the entry count; the rest is the usual rw-r--r--.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ReadUser | QFileDevice::WriteUser
                                           | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // The owner's bit decides for everybody: 0755 and 0700 both make the file executable for all,
    // while 0644, or 0 from an archive not made on Unix, leaves it plain.
    if (info.unixMode & 0100)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup
                       | QFileDevice::ExeOther;
    return permissions;
}

// Writes every file entry below `stagingDir`, at the relative place it will take in `toolsDir`;
// refused names, and entries whose place in `toolsDir` lies through a link leading out of it, are
// skipped and not counted. Stops with an error once the written bytes would pass `maxBytes`,
// whatever the entries declared. `onWritten` runs on this worker thread after each written file.
Extraction extractArchive(const QString &path, const QString &toolsDir, const QString &stagingDir, int fileEntries,
                          qint64 maxBytes, const std::function<void(int written, int total)> &onWritten)
{
    // Bytes really written over all entries so far. With a limit of 100 and a first entry of 60
    // bytes, the second may produce at most 40.
    qint64 unpacked = 0;
    Extraction result;
    ZipReader zip(path);
    if (!zip.isOpen()) {
        result.error = QStringLiteral("cannot open the archive: ") + zip.errorString();
        return result;
    }
    for (bool more = zip.first(); more; more = zip.next()) {
        const ZipEntryInfo info = zip.current();
        if (info.isFolder())
            continue;
        // The same rule is used when the manifest is read back, so a name accepted here is also
        // one that a later installation can find and move.
        const auto entry = EngineManifest::safeEntryName(info.name);
        if (!entry)
            continue;
        // Judged before anything is created: a link inside the tools folder may lead out of it.
        if (!isInsideFolder(toolsDir, QFileInfo(toolsDir + QLatin1Char('/') + *entry).absolutePath(),
                            /*allowSelf=*/true))
            continue;
        const QString target = stagingDir + QLatin1Char('/') + *entry;
        const QString parent = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(parent)) {
            result.error = QStringLiteral("cannot create folder ") + parent;
            return result;
        }
        if (!isInsideFolder(stagingDir, parent, /*allowSelf=*/true))
            continue;  // a link appeared meanwhile
        const QFileInfo existing(target);
        if ((existing.exists() || existing.isSymLink()) && !existing.isDir())
            QFile::remove(target);  // never write through a link left at the target

        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            result.error = QStringLiteral("cannot write ") + target + QStringLiteral(": ") + out.errorString();
            return result;
        }
        // The reader stops past the bytes left, whatever the entry declared.
        const bool read = zip.readCurrent(&out, maxBytes - unpacked);
        // Added before the result is looked at, because the failure text below depends on whether
        // the limit was reached.
        unpacked += out.size();
        if (!read) {
            // Closed first, since Windows does not delete a file that is still open.
            out.close();
            QFile::remove(target);
            result.error = unpacked >= maxBytes
                ? QStringLiteral("the archive unpacks to more than %1 bytes").arg(maxBytes)
                : zip.errorString();
            return result;
        }
        out.close();
        out.setPermissions(entryPermissions(info));
        ++result.written;
        // The total includes refused entries, so the reported share can end below 1: with 10 file
        // entries and one refused, the last call is 9 of 10.
        onWritten(result.written, fileEntries);
    }
    result.ok = true;
    return result;
}

QString noInstallableFiles(int fileEntries)
{
    if (fileEntries == 0)
        return QStringLiteral("Failed to extract the engine: the archive holds no files");
    return QStringLiteral("Failed to extract the engine: the archive holds no file that can be installed; all %1 "
                          "file entries were refused (absolute names, names that climb out of the tools folder, or "
                          "paths through a link that leads out of it)")
        .arg(fileEntries);
}

// ---- installing aside

// One installation unpacks into "<tools>/.engine-install-<pid>-<random>", beside the engine on the
// same file system, so that every step of putting the new engine in place is a rename; the
// replaced files wait in its "previous" folder until the new engine is whole.
const QString kAsidePrefix = QStringLiteral(".engine-install-");

// Removes the aside folders that killed installations left: those of this process (it installs one
// engine at a time) and of processes that no longer run. Answers how many went.
int removeLeftoverAsideFolders(const QString &toolsDir)
{
    // For ".engine-install-1234-AbCdEf" the capture is 1234. The pattern must match the name that
    // downloadAndInstall() builds from kAsidePrefix, the process id and a random part.
    static const QRegularExpression form(QStringLiteral("^\\.engine-install-(\\d+)-"));
    int removed = 0;
    // The Hidden filter is essential: the folder names begin with a dot and would not be listed on
    // Unix without it.
    const QFileInfoList entries =
        QDir(toolsDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = form.match(entry.fileName());
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.capturedView(1).toLongLong();
        // Folders with this process's own id count as leftovers, so the function must run before
        // the current installation creates its folder. Another running process keeps its folder,
        // as it may be installing right now.
        if (pid != QCoreApplication::applicationPid() && isProcessRunning(pid))
            continue;
        if (removePathEntry(entry.absoluteFilePath()))
            ++removed;
        else
            logError(QStringLiteral("Cannot remove the leftover of an earlier installation: ") + entry.absoluteFilePath());
    }
    return removed;
}

// The renames that put a new engine in place, undone in reverse when a later one fails.
class RenameJournal
{
public:
    bool rename(const QString &from, const QString &to)
    {
        // The parent of the destination is created first, as an entry like "gsplat/lib/a" needs
        // "previous/gsplat/lib" to exist. A failed rename is not recorded, so undo() touches
        // completed moves only.
        if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !QDir().rename(from, to))
            return false;
        _done.append({from, to});
        return true;
    }

    // True when every rename was undone.
    bool undo()
    {
        bool all = true;
        // Reverse order frees each place before it is needed: if "a" went aside and the new "a"
        // took its place, the new one must leave before the old one can return.
        for (auto it = _done.crbegin(); it != _done.crend(); ++it) {
            if (!QDir().mkpath(QFileInfo(it->first).absolutePath()) || !QDir().rename(it->second, it->first)) {
                logError(QStringLiteral("Cannot move %1 back to %2").arg(it->second, it->first));
                // The loop goes on after a failure, so that as many files as possible get back to
                // where they were.
                all = false;
            }
        }
        _done.clear();
        return all;
    }

private:
    QList<std::pair<QString, QString>> _done;
};

bool isPresent(const QFileInfo &info)
{
    // exists() follows links and is false for a dangling one, which still occupies its name and
    // would be in the way of a rename.
    return info.exists() || info.isSymLink();
}

bool isPlainFolder(const QFileInfo &info)
{
    // A link to a folder is not plain: it is moved as one entry and never walked into.
    return info.isDir() && !info.isSymLink();
}

// Moves the previous engine's files into `previous`: those its manifest names (the other tools of
// the folder stay), or, without a usable manifest, the whole engine folder. Counts the files moved
// and collects the folders they leave. An error text when a move failed.
QString vacatePreviousEngine(const QString &toolsDir, const QString &engineDir, const QString &previous,
                             RenameJournal &journal, int &moved, QSet<QString> &folders)
{
    // A readable manifest settles the matter even if it lists nothing that can be moved; the
    // whole-folder move below is for a missing or unusable one.
    if (const std::optional<QStringList> files = EngineManifest::read(toolsDir, logManifestLine)) {
        for (const QString &name : *files) {
            const auto entry = EngineManifest::safeEntryName(name);
            if (!entry || EngineManifest::isKeptTool(entry->section(QLatin1Char('/'), 0, 0)))
                continue;
            const QString target = toolsDir + QLatin1Char('/') + *entry;
            const QFileInfo info(target);
            const QString parent = info.absolutePath();
            // The folder is judged with links resolved; the entry itself is moved without following.
            if (!isInsideFolder(toolsDir, parent, /*allowSelf=*/true) || !(info.isFile() || info.isSymLink()))
                continue;
            // The relative path is kept below `previous`, so files of the same name from different
            // folders do not collide there.
            if (!journal.rename(target, previous + QLatin1Char('/') + *entry))
                return QStringLiteral("cannot move %1 of the previous engine aside").arg(target);
            ++moved;
            folders.insert(parent);
        }
        return {};
    }
    if (!isPresent(QFileInfo(engineDir)))
        return {};
    logInfo(QStringLiteral("No manifest; moving the whole previous engine folder aside: ") + engineDir);
    // A link in place of the engine folder moves as itself, never what it points to.
    if (!journal.rename(engineDir, previous + QLatin1Char('/') + QFileInfo(engineDir).fileName()))
        return QStringLiteral("cannot move the previous engine folder %1 aside").arg(engineDir);
    return {};
}

// Moves what `staged` holds to `target`: a folder whose place is free in one rename, else entry
// by entry; a file or link in the way of a file (or of a folder) is moved to `displaced` first.
// Places that lie through a link leading out of `toolsDir` are skipped, as when unpacking.
QString placeStaged(const QString &staged, const QString &target, const QString &displaced, const QString &toolsDir,
                    RenameJournal &journal)
{
    const QFileInfo source(staged);
    const QFileInfo place(target);
    // The first call passes the tools folder itself, whose parent lies outside it, so it is exempt
    // from the test. All deeper calls are checked.
    if (target != toolsDir && !isInsideFolder(toolsDir, place.absolutePath(), /*allowSelf=*/true))
        return {};
    // Two real folders are merged rather than swapped, which leaves other tools and files the new
    // engine does not bring untouched. The three paths grow by the same child name, so `displaced`
    // mirrors the layout of the tools folder.
    if (isPlainFolder(source) && isPlainFolder(place)) {
        const QStringList children =
            QDir(staged).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &child : children) {
            const QString error = placeStaged(staged + QLatin1Char('/') + child, target + QLatin1Char('/') + child,
                                              displaced + QLatin1Char('/') + child, toolsDir, journal);
            if (!error.isEmpty())
                return error;
        }
        return {};
    }
    // The staged entry is not a folder here. Putting it over one would mean moving away files this
    // installation does not own, so the error makes the caller undo the swap.
    if (isPlainFolder(place))
        return QStringLiteral("cannot put the file %1 in place of a folder").arg(target);
    // The place in `displaced` is free: a file that vacatePreviousEngine() moved there no longer
    // occupies its target, so nothing is displaced twice under one name.
    if (isPresent(place) && !journal.rename(target, displaced))
        return QStringLiteral("cannot move %1 aside").arg(target);
    // With its place free, a staged folder moves with all its content in this one rename, and
    // undo() needs one step for it.
    if (!journal.rename(staged, target))
        return QStringLiteral("cannot move %1 into place").arg(target);
    return {};
}

QNetworkAccessManager *processNetwork()
{
    // Created on first use and shared by later downloads; the application object owns it, so it
    // must exist before the first call.
    static QNetworkAccessManager *manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

} // namespace

// ---------------------------------------------------------------- installed engine

QString InstallationManager::gsplatDir()
{
    return PlatformPaths::applicationSupport() + QStringLiteral("/bin/gsplat");
}

void InstallationManager::writeEngineVersionMarker(const QString &version)
{
    const QString dir = gsplatDir();
    // Best effort: neither a missing folder nor a failed write is reported to the caller.
    if (!QDir().mkpath(dir))
        return;
    Json marker = Json::object();
    marker["engineVersion"] = toStd(version);
    marker["installedAt"] = toStd(EngineManifest::localTimestamp());
    (void)writeFileAtomic(dir + QLatin1Char('/') + QLatin1String(kVersionMarker), dumpJson(marker, -1));
}

// Gives the version from the marker file in the engine folder. Nullopt means there is no engine
// folder or the marker cannot be understood. Note that this read can write: an engine folder
// without a recorded version gets a marker with kUnmarkedEngineVersion, so the next call finds
// one.
std::optional<QString> InstallationManager::getInstalledEngineVersion()
{
    const QString dir = gsplatDir();
    if (!QFileInfo(dir).isDir())
        return std::nullopt;
    const QString markerPath = dir + QLatin1Char('/') + QLatin1String(kVersionMarker);
    const QString unmarked = QString::fromLatin1(kUnmarkedEngineVersion);
    if (!QFileInfo::exists(markerPath)) {
        writeEngineVersionMarker(unmarked);
        return unmarked;
    }
    const auto marker = readJsonFile(markerPath);
    // A damaged marker is left as it is and no version is claimed for it, unlike a missing one.
    if (!marker || !marker->is_object())
        return std::nullopt;
    const auto version = marker->find("engineVersion");
    // An object without the key, or with null, is treated like a missing marker and overwritten; a
    // value of another type, such as a number, gives nullopt below.
    if (version == marker->end() || version->is_null()) {
        writeEngineVersionMarker(unmarked);
        return unmarked;
    }
    if (!version->is_string())
        return std::nullopt;
    return toQt(version->get<std::string>());
}

bool InstallationManager::isGsplatEngineInstalled()
{
    if (!QFileInfo(gsplatDir()).isDir())
        return false;
    // Asks for at least the required version, whereas the installation screen's isUpdate() tests
    // for any difference. Through the version read this call, too, may write a marker.
    return isVersionAtLeast(getInstalledEngineVersion(), QString::fromLatin1(kRequiredEngineVersion));
}

void InstallationManager::markInstallationComplete()
{
    const QString dir = PlatformPaths::applicationSupport();
    QDir().mkpath(dir);
    Json checker = Json::object();
    checker["completed"] = true;
    // This is the studio's own version, kept in a file apart from the engine's marker; the engine
    // checks in this file do not read it.
    checker["version"] = toStd(QCoreApplication::applicationVersion());
    checker["installedAt"] = toStd(EngineManifest::localTimestamp());
    (void)writeFileAtomic(dir + QStringLiteral("/install_checker.json"), dumpJson(checker, -1));
}

// ---------------------------------------------------------------- configuration

QUrl InstallationManager::engineDownloadUrl(const QString &storeRoot)
{
    QString root = storeRoot.trimmed();
    // Trailing slashes are cut so that the path joined below has a single one: " a/b// " becomes
    // "a/b".
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return QUrl(root + QStringLiteral("/zorv_windows_install/") + QLatin1String(kArchiveName));
}

QByteArray InstallationManager::shippedEngineSha256()
{
    const auto release = readJsonFile(QStringLiteral(":/assets/engine/engine_release.json"));
    if (!release || !release->is_object())
        return {};
    // The digest counts only for exactly this engine version and archive name. Raising
    // kRequiredEngineVersion without renewing the release file therefore yields an empty digest,
    // and downloadAndInstall() refuses to start.
    if (jsonString(*release, "engineVersion") != QLatin1String(kRequiredEngineVersion)
        || jsonString(*release, "archive") != QLatin1String(kArchiveName))
        return {};
    const QByteArray digest = jsonString(*release, "sha256").trimmed().toLower().toLatin1();
    // A SHA-256 digest is 32 bytes, hence 64 hex digits; anything else is handled as no digest at
    // all.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(QString::fromLatin1(digest)).hasMatch() ? digest : QByteArray();
}

EngineInstallConfig InstallationManager::defaultConfig(const QString &storeRoot)
{
    EngineInstallConfig config;
    config.downloadUrl = engineDownloadUrl(storeRoot.isEmpty() ? QString::fromLatin1(kDefaultStoreRoot) : storeRoot);
    config.expectedSha256 = shippedEngineSha256();
    config.supportDir = PlatformPaths::applicationSupport();
    return config;
}

// ---------------------------------------------------------------- download rules

bool InstallationManager::isTrustedDownloadUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // Plain HTTP is accepted for this machine alone, where the traffic does not cross a network.
    // QUrl stores the scheme in lower case, so the comparison needs no folding.
    return url.scheme() == QLatin1String("https")
           || (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()));
}

std::optional<int> InstallationManager::checkpointMark(qint64 received, qint64 msSinceLastLog)
{
    // The caller passes the time since the last log line, which keeps a mark from being logged
    // again for each chunk inside its window.
    if (msSinceLastLog < kCheckpointGapMs)
        return std::nullopt;
    for (const int mark : kCheckpointMarks) {
        // Mark 500 covers 524288000 up to, but not including, 534773760 bytes. A chunk that jumps
        // over a window produces no mark.
        const qint64 start = static_cast<qint64>(mark) * 1048576;
        if (received >= start && received < start + kCheckpointWindowBytes)
            return mark;
    }
    return std::nullopt;
}

QString InstallationManager::downloadErrorKey(const QString &errorText, qint64 received)
{
    // The text is judged before the size, so a full disk at 4100 MiB is still reported as a full
    // disk. The size decides only when no phrase matches; the phrases are case-sensitive.
    if (errorText.contains(QLatin1String("No space left")))
        return QStringLiteral("engine_error_disk_space");
    if (errorText.contains(QLatin1String("Access denied")) || errorText.contains(QLatin1String("Permission denied")))
        return QStringLiteral("engine_error_permission");
    if (errorText.contains(QLatin1String("File system")))
        return QStringLiteral("engine_error_file_system");
    if (received >= kLargeDownloadBytes)
        return QStringLiteral("engine_error_large_file");
    return QStringLiteral("engine_error_file_write_failed");
}

// ---------------------------------------------------------------- the streamed download

EngineArchiveDownload::EngineArchiveDownload(const EngineInstallConfig &config, EngineStatusCallback status,
                                             EngineProgressCallback progress, QObject *parent)
    : QObject(parent), _config(config), _status(std::move(status)), _progress(std::move(progress))
{
    // The head timer limits the wait for the final answer's headers and runs once; the idle timer
    // is restarted by each chunk and limits the silence between chunks.
    _headTimer.setSingleShot(true);
    _idleTimer.setSingleShot(true);
    connect(&_headTimer, &QTimer::timeout, this, &EngineArchiveDownload::onHeadTimeout);
    connect(&_idleTimer, &QTimer::timeout, this, &EngineArchiveDownload::onIdleTimeout);
}

EngineArchiveDownload::~EngineArchiveDownload()
{
    if (_reply) {
        // abort() emits finished() at once, so the reply is disconnected first; otherwise
        // onReplyFinished() would run on an object being destroyed.
        _reply->disconnect(this);
        _reply->abort();
        _reply->deleteLater();
    }
}

void EngineArchiveDownload::start()
{
    QNetworkAccessManager *network = _config.network ? _config.network : processNetwork();
    QNetworkRequest request(_config.downloadUrl);
    // With this policy an HTTPS download is not redirected to plain HTTP, so the check made on the
    // first address is not undone on the way.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    _clock.start();
    _reply = network->get(request);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &EngineArchiveDownload::onMetaData);
    connect(_reply, &QNetworkReply::readyRead, this, &EngineArchiveDownload::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &EngineArchiveDownload::onReplyFinished);
    _headTimer.start(_config.headTimeout);
}

void EngineArchiveDownload::onMetaData()
{
    // Called by the signal and also by onReadyRead() and onReplyFinished() in case the head has
    // not been handled yet; the flag makes the later calls harmless.
    if (_headSeen || _done || !_reply)
        return;
    const QVariant statusAttribute = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return;
    const int status = statusAttribute.toInt();
    if (status >= 300 && status < 400 && _reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;  // the redirect is followed; the final answer's head comes later
    _headSeen = true;
    _headTimer.stop();
    _httpStatus = status;
    // Anything but 200 ends here, before the archive file is opened, so an error page is never
    // stored as an archive.
    if (status != 200) {
        finish(Outcome::HttpStatus);
        return;
    }
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    // 0 stands for an unknown length: no share can be computed then, and the final size comparison
    // is left out.
    _announced = length.isValid() ? length.toLongLong() : 0;
    logInfo(QStringLiteral("HTTP connection successful. Content-Length: %1 bytes (%2 GB)")
                .arg(_announced)
                .arg(gigabytes(_announced, 2)));
    // Both intervals start with the body; time spent waiting for the head would otherwise force a
    // flush and a log line on the first chunk.
    _lastFlushMs = _lastLogMs = _clock.elapsed();
    logInfo(QStringLiteral("Opening file stream: ") + _config.archivePath());
    if (!openArchive())
        return;
    logInfo(QStringLiteral("File stream opened successfully"));
    _idleTimer.start(_config.idleTimeout);
}

bool EngineArchiveDownload::openArchive()
{
    // There is no resuming: an archive left by an earlier run is truncated and the download starts
    // from byte 0.
    _archive.setFileName(_config.archivePath());
    if (_archive.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    failBody(QStringLiteral("FileSystemException"), _archive.errorString());
    return false;
}

void EngineArchiveDownload::onReadyRead()
{
    if (!_headSeen)
        onMetaData();
    // Tested after the head was handled, since onMetaData() may just have ended the download over
    // its status or the archive file.
    if (_done || !_reply || !_headSeen)
        return;
    const QByteArray chunk = _reply->readAll();
    if (chunk.isEmpty())
        return;
    _idleTimer.start(_config.idleTimeout);
    // A short write counts as a failure; going on would leave a gap in the file that only the
    // digest check would notice, after the whole download.
    if (_archive.write(chunk) != chunk.size()) {
        failBody(QStringLiteral("FileSystemException"), _archive.errorString());
        return;
    }
    // Taken before the flush block, which may set _lastLogMs to now. Without this copy a flush
    // line would hide a checkpoint reached by the same chunk.
    const qint64 lastLogAtArrival = _lastLogMs;
    _received += chunk.size();
    _sinceFlush += chunk.size();
    const qint64 now = _clock.elapsed();

    if (_sinceFlush >= kFlushBytes || now - _lastFlushMs >= kFlushIntervalMs) {
        if (!_archive.flush()) {
            failBody(QStringLiteral("FileSystemException"), _archive.errorString());
            return;
        }
        // At 110 MiB the remainder is 10 MiB, below the 50 MiB flush size, so the flush is logged;
        // at 160 MiB it is 60 MiB and only the 30 seconds can cause a line.
        if (_received % kLogStrideBytes < kFlushBytes || now - _lastLogMs >= kLogIntervalMs) {
            logInfo(QStringLiteral("Buffer flushed: %1GB (%2MB) written to disk")
                        .arg(gigabytes(_received, 2), InstallationManager::megabytesText(_received)));
            _lastLogMs = now;
        }
        _lastFlushMs = now;
        _sinceFlush = 0;
    }

    // Half of the announced bytes give 0.1 + 0.4 * 0.5 = 0.3. Without an announced length no
    // fraction is sent, and the bar waits at 0.1 until the end of the download reports 0.5.
    if (_announced > 0) {
        if (_progress)
            // The download's share ends at 0.5 exactly, whatever the rounding of the sizes or a
            // body longer than announced: the unpacking's share must never come in below it.
            _progress(std::min(0.5, 0.1 + 0.4 * (static_cast<double>(_received) / static_cast<double>(_announced))));
        if (_status) {
            const QString key = QStringLiteral("engine_progress_downloading_total");
            EngineInstallStatus line = statusLine(
                key, {{QStringLiteral("downloaded"), InstallationManager::megabytesText(_received)},
                      {QStringLiteral("total"), InstallationManager::megabytesText(_announced)}});
            line.downloadedBytes = _received;
            line.totalBytes = _announced;
            _status(line);
        }
        if (const auto mark = InstallationManager::checkpointMark(_received, now - lastLogAtArrival)) {
            logInfo(QStringLiteral("CHECKPOINT: %1MB passed - Current: %2GB (%3%)")
                        .arg(*mark)
                        .arg(gigabytes(_received, 3))
                        .arg(QString::number(100.0 * static_cast<double>(_received) / static_cast<double>(_announced), 'f', 1)));
            _lastLogMs = now;
        }
    } else if (_status) {
        EngineInstallStatus line = statusLine(QStringLiteral("engine_progress_downloading"),
                                              {{QStringLiteral("downloaded"), InstallationManager::megabytesText(_received)}});
        line.downloadedBytes = _received;
        _status(line);
    }
}

void EngineArchiveDownload::onReplyFinished()
{
    if (_done || !_reply)
        return;
    if (!_headSeen)
        onMetaData();
    if (_done)
        return;
    // No head means no archive file was opened, so there is nothing to close or delete, and
    // downloadAndInstall() turns the text into the failure line.
    if (!_headSeen) {
        _errorType = QStringLiteral("NetworkException");
        _errorText = _reply->error() != QNetworkReply::NoError ? _reply->errorString()
                                                               : QStringLiteral("the server sent no answer");
        finish(Outcome::HeadFailed);
        return;
    }
    // Takes in the bytes that arrived together with the end of the reply; the size comparison
    // below would otherwise come up short.
    onReadyRead();
    if (_done)
        return;
    if (_reply->error() != QNetworkReply::NoError) {
        failBody(QStringLiteral("NetworkException"), _reply->errorString());
        return;
    }
    // Compares what was stored with the announced length, so a body cut off without a network
    // error still fails. 900 of 1000 announced bytes end here, and so would 1100.
    if (_announced > 0 && _received != _announced) {
        failBody(QStringLiteral("NetworkException"),
                 QStringLiteral("Connection closed after %1 of %2 bytes").arg(_received).arg(_announced));
        return;
    }
    // Buffered bytes meet the disk here at the latest, so a full disk is noticed before success is
    // reported.
    if (!_archive.flush()) {
        failBody(QStringLiteral("FileSystemException"), _archive.errorString());
        return;
    }
    logInfo(QStringLiteral("Final buffer flush completed. Total downloaded: %1GB").arg(gigabytes(_received, 2)));
    if (_status)
        _status(statusLine(QStringLiteral("engine_progress_download_complete")));
    if (_progress)
        _progress(0.5);
    logInfo(QStringLiteral("Download completed successfully. Total size: %1GB").arg(gigabytes(_received, 2)));
    // Closed before finish(), because the signal resumes downloadAndInstall(), which reads the
    // file.
    closeArchive();
    finish(Outcome::Completed);
}

void EngineArchiveDownload::onHeadTimeout()
{
    if (_done || _headSeen)
        return;
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(_config.headTimeout).count();
    // The error fields are set before finish(), whose signal lets the waiting coroutine read them.
    // finish() also aborts the pending reply.
    _errorType = QStringLiteral("TimeoutException");
    _errorText = seconds == 7200 ? QStringLiteral("Download timeout after 2 hours")
                                 : QStringLiteral("Download timeout after %1 seconds").arg(seconds);
    logError(_errorText);
    finish(Outcome::HeadFailed);
}

void EngineArchiveDownload::onIdleTimeout()
{
    if (_done)
        return;
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(_config.idleTimeout).count();
    failBody(QStringLiteral("TimeoutException"), QStringLiteral("No data received for %1 seconds").arg(seconds));
}

// The one ending for failures once the body is expected: it logs, reports a line by category,
// deletes the partial file and then finishes. downloadAndInstall() throws on this outcome, so its
// general failure line follows the one sent here.
void EngineArchiveDownload::failBody(const QString &type, const QString &text)
{
    logError(QStringLiteral("Download failed at %1GB (%2 bytes)").arg(gigabytes(_received, 2)).arg(_received));
    logError(QStringLiteral("Error type: ") + type);
    logError(QStringLiteral("Error message: ") + text);
    const QString key = InstallationManager::downloadErrorKey(text, _received);
    const QString message = Translations::text(key, {{QStringLiteral("size"), gigabytes(_received, 2)}});
    logError(QStringLiteral("Categorized error: ") + message);
    if (_status)
        _status(failureLine(message + QStringLiteral(": ") + text));
    // The file must be closed before it is removed, as Windows refuses to delete an open one. If
    // it could not even be opened, closeArchive() returns without a log line.
    closeArchive();
    if (QFileInfo::exists(_config.archivePath()))
        QFile::remove(_config.archivePath());
    _errorType = type;
    _errorText = text;
    finish(Outcome::BodyFailed);
}

void EngineArchiveDownload::closeArchive()
{
    if (!_archive.isOpen())
        return;
    // Flushed explicitly because close() ignores errors of its own flush.
    const bool flushed = _archive.flush();
    _archive.close();
    if (!flushed || _archive.error() != QFileDevice::NoError)
        logError(QStringLiteral("Error closing file stream: ") + _archive.errorString());
    else
        logInfo(QStringLiteral("File stream closed successfully"));
}

void EngineArchiveDownload::finish(Outcome outcome)
{
    if (_done)
        return;
    // Set first, so that nothing triggered by the steps below can end the download a second time
    // with another outcome.
    _done = true;
    _outcome = outcome;
    _headTimer.stop();
    _idleTimer.stop();
    if (_reply) {
        // Disconnected before abort(), which would call back into onReplyFinished(). deleteLater()
        // is needed because this often runs inside one of the reply's own signals.
        _reply->disconnect(this);
        if (_reply->isRunning())
            _reply->abort();
        _reply->deleteLater();
        _reply = nullptr;
    }
    // Emitted last: outcome, status and error text are final when the waiting coroutine resumes.
    emit finished();
}

// ---------------------------------------------------------------- installation

QCoro::Task<bool> InstallationManager::ensureGsplatEngineInstalled(QString storeRoot, EngineStatusCallback status,
                                                                   EngineProgressCallback progress)
{
    // A sufficient engine ends the call without a progress report, so the caller has to go by the
    // returned true.
    if (isGsplatEngineInstalled()) {
        if (status)
            status(statusLine(QStringLiteral("engine_progress_already_installed")));
        co_return true;
    }
    if (status)
        status(statusLine(QStringLiteral("engine_progress_starting_installation")));
    co_return co_await downloadAndInstallGsplatEngine(std::move(storeRoot), std::move(status), std::move(progress));
}

QCoro::Task<bool> InstallationManager::downloadAndInstallGsplatEngine(QString storeRoot, EngineStatusCallback status,
                                                                      EngineProgressCallback progress)
{
    co_return co_await downloadAndInstall(defaultConfig(storeRoot), std::move(status), std::move(progress));
}

QCoro::Task<bool> InstallationManager::downloadAndInstall(EngineInstallConfig config, EngineStatusCallback status,
                                                          EngineProgressCallback progress)
{
    // The references stay valid across suspensions, because by-value parameters live in the
    // coroutine's frame. An unset callback is simply skipped.
    const auto report = [&status](const EngineInstallStatus &line) {
        if (status)
            status(line);
    };
    const auto advance = [&progress](double fraction) {
        if (progress)
            progress(fraction);
    };

    logInfo(QStringLiteral("====== Zorv Studio Engine Download Started ======"));
    logInfo(QStringLiteral("Engine version: ") + QLatin1String(kRequiredEngineVersion));
    logInfo(QStringLiteral("Platform: ") + LogManager::platformName() + QLatin1Char(' ') + QSysInfo::prettyProductName());
    // User info and query are left out, as either may carry credentials that do not belong in a
    // log.
    logInfo(QStringLiteral("Download URL: ") + config.downloadUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));

    // Declared outside the try block so that both handlers can fill it and share the ending below.
    QString failure;
    try {
        const QString toolsDir = config.toolsDir();
        const QString archivePath = config.archivePath();
        logInfo(QStringLiteral("App directory: ") + config.supportDir);
        logInfo(QStringLiteral("Bin directory: ") + toolsDir);
        logInfo(QStringLiteral("Temp directory: ") + config.tempDir());

        // The archive is code that will run: refuse to fetch it unverifiable or over a channel an
        // outsider could rewrite before the digest is even looked at.
        if (config.expectedSha256.isEmpty())
            throw InstallError(QStringLiteral("no expected SHA-256 digest is known for engine %1")
                                   .arg(QLatin1String(kRequiredEngineVersion)));
        const QUrl url = config.downloadUrl;
        if (!isTrustedDownloadUrl(url))
            throw InstallError(QStringLiteral("refusing to download the engine from a non-HTTPS address: ")
                               + url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));

        if (!QDir().mkpath(toolsDir) || !QDir().mkpath(config.tempDir()))
            throw InstallError(QStringLiteral("cannot create ") + toolsDir + QStringLiteral(" or ") + config.tempDir());
        // Must come before this run makes its own folder, since folders bearing the current
        // process id are removed as well.
        if (const int leftovers = removeLeftoverAsideFolders(toolsDir); leftovers > 0)
            logInfo(QStringLiteral("Removed %1 folder(s) left by an unfinished installation").arg(leftovers));

        report(statusLine(QStringLiteral("engine_progress_starting_download")));
        advance(0.1);
        logInfo(QStringLiteral("Starting HTTP download..."));

        auto *download = new EngineArchiveDownload(config, status, progress);
        // Started from the event loop, so that the wait on the next line is connected before
        // finished() can be emitted.
        QTimer::singleShot(0, download, &EngineArchiveDownload::start);
        co_await qCoro(download, &EngineArchiveDownload::finished);
        // The results are copied out before the object is handed over for deletion.
        const auto outcome = download->outcome();
        const int httpStatus = download->httpStatus();
        const QString downloadError = download->errorText();
        download->deleteLater();

        // This case has its own status line and skips the general failure ending. The download
        // opened no file, so the removal concerns an archive left by an earlier run.
        if (outcome == EngineArchiveDownload::Outcome::HttpStatus) {
            logError(QStringLiteral("HTTP request failed: %1").arg(httpStatus));
            report(failureLine(Translations::text(QStringLiteral("engine_progress_download_failed_http"),
                                                  {{QStringLiteral("status"), QString::number(httpStatus)}})));
            QFile::remove(archivePath);
            co_return false;
        }
        if (outcome != EngineArchiveDownload::Outcome::Completed)
            throw InstallError(downloadError);

        const QFileInfo archive(archivePath);
        logInfo(QStringLiteral("Downloaded file check - Exists: %1, Size: %2 bytes (%3GB)")
                    .arg(archive.exists() ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(archive.exists() ? archive.size() : 0)
                    .arg(gigabytes(archive.exists() ? archive.size() : 0, 2)));

        report(statusLine(QStringLiteral("engine_progress_starting_extraction")));
        advance(0.7);
        logInfo(QStringLiteral("Starting ZIP extraction..."));
        // The archive is verified and unpacked from the disk, never held whole in memory.
        logInfo(QStringLiteral("ZIP file ready on disk: %1GB").arg(gigabytes(archive.size(), 2)));

        // Hashing reads the whole file and runs on a worker to keep the event loop free. toHex()
        // gives lower case, hence the folding of the expected digest.
        const QByteArray actual = co_await QtConcurrent::run(sha256OfFile, archivePath);
        if (actual != config.expectedSha256.toLower())
            throw InstallError(QStringLiteral("SHA-256 mismatch for %1: expected %2, got %3")
                                   .arg(QLatin1String(kArchiveName), QString::fromLatin1(config.expectedSha256),
                                        actual.isEmpty() ? QStringLiteral("an unreadable file") : QString::fromLatin1(actual)));

        const ArchiveListing listing = co_await QtConcurrent::run(listArchive, archivePath);
        if (!listing.ok)
            throw InstallError(QStringLiteral("Failed to decode ZIP archive: ") + listing.error);
        logInfo(QStringLiteral("ZIP decoded successfully. Contains %1 entries").arg(listing.entryCount));
        // The smaller of an absolute and a relative limit. With a ratio of 20 and an absolute
        // limit of 10 GiB, a 100 MiB archive may unpack to 2000 MiB and a 1 GiB archive to 10 GiB.
        // A ratio below 1 is read as 1.
        const qint64 maxUnpacked = std::min<qint64>(
            config.maxUnpackedBytes, archive.size() * std::max(config.maxUnpackRatio, 1));
        // A negative limit is raised to 0 first; converted to unsigned as it is, it would become
        // huge and let everything through.
        if (listing.declaredBytes > quint64(std::max<qint64>(maxUnpacked, 0)))
            throw InstallError(QStringLiteral("Failed to extract the engine: the archive declares %1 unpacked bytes, "
                                              "more than the %2 allowed")
                                   .arg(listing.declaredBytes)
                                   .arg(maxUnpacked));

        // Catches archives with no usable name before a folder is created. Entries refused because
        // of links on the disk show up only after unpacking, hence the second check below.
        if (listing.installable == 0)
            throw InstallError(noInstallableFiles(int(listing.fileNames.size())));

        // Unpacked aside: the installed engine is touched only once the new one is whole, so an
        // archive that fails half way leaves the engine that worked.
        QTemporaryDir aside(toolsDir + QLatin1Char('/') + kAsidePrefix
                            + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
        // From here on a throw deletes the folder with all its content, because QTemporaryDir
        // removes itself unless setAutoRemove(false) was called.
        if (!aside.isValid())
            throw InstallError(QStringLiteral("Failed to extract the engine: cannot create a folder in ") + toolsDir
                               + QStringLiteral(": ") + aside.errorString());
        const QString staging = aside.filePath(QStringLiteral("new"));
        const QString previous = aside.filePath(QStringLiteral("previous"));
        if (!QDir().mkpath(staging))
            throw InstallError(QStringLiteral("Failed to extract the engine: cannot create ") + staging);

        // Progress of the worker comes back through the event loop, in order, before the result.
        QObject progressContext;
        // Called on the worker, so the report is queued to the thread of progressContext. Its own
        // copy of `progress` goes along, and the pointer test drops calls that outlive the
        // context. 50 of 100 files give 0.7 + 0.2 * 0.5 = 0.8; a total of 0 is read as 1 to avoid
        // dividing by zero.
        const auto onWritten = [context = QPointer<QObject>(&progressContext), progress](int written, int total) {
            QMetaObject::invokeMethod(context, [context, progress, written, total] {
                if (context && progress)
                    progress(0.7 + 0.2 * static_cast<double>(written) / static_cast<double>(std::max(total, 1)));
            }, Qt::QueuedConnection);
        };
        const int fileEntries = static_cast<int>(listing.fileNames.size());
        const Extraction extraction = co_await QtConcurrent::run(extractArchive, archivePath, toolsDir, staging,
                                                                 fileEntries, maxUnpacked, onWritten);
        // Delivers reports still in the queue now, so that none arrives after the 0.9 below and
        // moves the bar back.
        QCoreApplication::sendPostedEvents(&progressContext);
        if (!extraction.ok)
            throw InstallError(QStringLiteral("Failed to extract the engine: ") + extraction.error);
        // Every entry refused on the disk (a link leading out of the tools folder): nothing is
        // installed, so it must not be marked as installed.
        if (extraction.written == 0)
            throw InstallError(noInstallableFiles(fileEntries));

        // The swap: the previous engine's files move aside, the new ones into their places, each a
        // rename; a failed rename puts everything back as it was.
        RenameJournal journal;
        int vacated = 0;
        QSet<QString> vacatedFolders;
        // The old files must leave first: it frees whole folders for a single rename and keeps
        // files the new engine no longer has from staying behind.
        QString swapError = vacatePreviousEngine(toolsDir, config.engineDir(), previous, journal, vacated, vacatedFolders);
        // The staging folder has the layout of the tools folder, so the two roots are matched and
        // the recursion does the rest. Both steps share one journal, so an error in the second
        // also undoes the first.
        if (swapError.isEmpty())
            swapError = placeStaged(staging, toolsDir, previous, toolsDir, journal);
        if (!swapError.isEmpty()) {
            const bool restored = journal.undo();
            if (!restored)
                aside.setAutoRemove(false);  // what could not be moved back stays where it is
            throw InstallError(QStringLiteral("Failed to put the new engine in place: ") + swapError
                               + (restored ? QStringLiteral("; the previous engine was kept")
                                           : QStringLiteral("; some files of the previous engine are left in ")
                                                 + previous));
        }
        // Done only after the swap held. Folders that received new files are not empty and stay.
        EngineManifest::removeEmptyDirs(vacatedFolders, toolsDir);
        // The manifest written next lists the names as stored in the archive, refused ones
        // included; the same name rule skips those when the list is used.
        logInfo(QStringLiteral("Removed %1 file(s) from previous engine").arg(vacated));
        (void)EngineManifest::write(toolsDir, QString::fromLatin1(kRequiredEngineVersion), listing.fileNames);
        logInfo(QStringLiteral("Engine manifest written"));

        report(statusLine(QStringLiteral("engine_progress_extraction_complete")));
        advance(0.9);
        QFile::remove(archivePath);
        // Written after the swap because getInstalledEngineVersion() answers from it. It is also
        // needed when the old folder was moved aside whole, marker included: without a new one the
        // engine would be recorded as kUnmarkedEngineVersion.
        writeEngineVersionMarker(QString::fromLatin1(kRequiredEngineVersion));
        logInfo(QStringLiteral("Engine version marker written: ") + QLatin1String(kRequiredEngineVersion));
        // The replaced engine can be large: it is deleted on a worker.
        aside.setAutoRemove(false);
        const QString asidePath = aside.path();
        // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
        QFuture<bool> removing = QtConcurrent::run(removePathEntry, asidePath);
        // The result is not looked at, as the new engine is already in place; what could not be
        // deleted is tried again by removeLeftoverAsideFolders() at the next installation.
        co_await removing;
        report(statusLine(QStringLiteral("engine_progress_installation_complete")));
        advance(1.0);
        logInfo(QStringLiteral("Extraction completed. %1 files extracted to: %2").arg(extraction.written).arg(toolsDir));
        logInfo(QStringLiteral("====== Zorv Studio Engine Installation Completed Successfully ======"));
        co_return true;
    } catch (const InstallError &error) {
        // InstallError derives from std::exception, so its handler has to stand first to be
        // reached.
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }

    // A refused or failed archive is of no further use, and an engine archive is large.
    if (QFileInfo::exists(config.archivePath()) && !QFile::remove(config.archivePath()))
        logError(QStringLiteral("Cannot remove the downloaded archive ") + config.archivePath());
    logError(QStringLiteral("====== Zorv Studio Engine Installation Failed ======"));
    logError(QStringLiteral("Exception: ") + failure);
    logError(QStringLiteral("Stack trace: "));
    report(failureLine(Translations::text(QStringLiteral("engine_progress_installation_failed"),
                                          {{QStringLiteral("error"), failure}})));
    // Failures come back as false rather than as an exception, so callers see the reason only
    // through the status line and the log.
    co_return false;
}

QString InstallationManager::megabytesText(qint64 bytes)
{
    // One decimal, in units of 1048576 bytes: 1572864 gives "1.5".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

} // namespace zorv
