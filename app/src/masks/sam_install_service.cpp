/*
 * Downloads a versioned zip package, the mask runtime or its detector model, checks it and puts it
 * into the application support folder. Both packages take the same path through installPackage:
 * resumable download, SHA-256 check, unpacking into a side folder, check for required files,
 * marker file and swap. The order matters: nothing is unpacked before the digest matches, and the
 * old installation stays until the new one is complete. Hashing and unpacking run on worker
 * threads. Failure and cancellation leave as exceptions, and the install state is read back from
 * the marker and the files on disk.
 */
#include "masks/sam_install_service.h"

#include "core/file_util.h"
#include "core/json.h"
#include "core/log_manager.h"
#include "core/platform_paths.h"
#include "core/zip_archive.h"
#include "engine/engine_manifest.h"
#include "engine/installation_manager.h"
#include "masks/sam_protocol.h"
#include "masks/sam_runtime_service.h"
#include "settings/settings_service.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Files are hashed in pieces of 4,194,304 bytes, so a package of some GB is not held in memory
// whole.
constexpr qint64 kHashChunk = 4 * 1024 * 1024;
// Least time between two progress reports while chunks arrive; without it each chunk would cause
// one.
constexpr qint64 kProgressGapMs = 200;
// What one package may unpack to; the runtime with its weights is a few GB.
constexpr qint64 kMaxUnpackedBytes = qint64(32) << 30;

// The two packages differ only in these facts.
struct PackageKind {
    // Picks the wording of logs and errors, the marker's name and whether the marker gets a
    // "model" entry.
    bool detector = false;
    QString label;          // "runtime" or "detector", for the log
    QString version;
    QString packageName;    // "SamRuntime_1.4.0.zip"
    QString installedDir;   // the folder the package becomes
    // Relative to the package's root; checked in the side folder before the swap.
    QStringList required;   // files that must be in the unpacked package
};

// The values are given by position and must keep the order of PackageKind's fields; most
// neighbours are QStrings, so a mix-up would still compile.
PackageKind runtimeKind()
{
    return {false, u"runtime"_s, QString::fromLatin1(SamInstallService::kRuntimeVersion),
            SamInstallService::runtimePackageName(), SamInstallService::runtimeDir(),
            {SamInstallService::exeName(), QString::fromLatin1(SamInstallService::kCheckpoint)}};
}

PackageKind detectorKind()
{
    return {true, u"detector"_s, QString::fromLatin1(SamInstallService::kDetectorVersion),
            SamInstallService::detectorPackageName(), SamInstallService::detectorDir(),
            {QString::fromLatin1(SamInstallService::kDetectorModel) + u"/model.safetensors"_s}};
}

// Packages and their .part files wait here between attempts, apart from the installed folders,
// which a swap replaces.
QString packageFolder()
{
    return PlatformPaths::applicationSupport() + u"/temp"_s;
}

// Serves the installs whose config brings no manager and is made on first use. That must come
// after the application object exists, which becomes its parent.
QNetworkAccessManager *samNetwork()
{
    static QNetworkAccessManager *manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

// A failure of the download step, before it becomes the installer's message.
struct DownloadFailure {
    QString text;
    // True makes describeError answer with its network text, unless the error speaks of a full
    // disk.
    bool network = false;
};

enum class DownloadEnd { Done, Cancelled, Failed };

// With Failed, either message is set and shown as it is, or failure goes through describeError
// first.
struct DownloadOutcome {
    DownloadEnd end = DownloadEnd::Failed;
    std::optional<QString> message;  // already the user's message (HTTP status, interrupted)
    DownloadFailure failure;         // otherwise
};

// The streamed, resumable download of one package into "<package>.part", renamed to the package
// when complete. Settles `promise` exactly once.
struct DownloadState {
    QString packagePath;
    QString partPath;
    // Bytes already in the .part file when the request is made; above 0 only the rest is asked
    // for.
    qint64 offset = 0;
    // Counts the kept bytes too, so progress goes on where the last attempt ended.
    qint64 received = 0;
    // Size of the whole package, or 0 when the answer to a full request names no length.
    qint64 total = 0;
    QFile file;
    // Set once the status has been acted on, so the signal handlers open the file only once.
    bool headSeen = false;
    bool settled = false;
    qint64 lastReportMs = -1'000'000;  // the first chunk is always reported
    QElapsedTimer clock;
    std::shared_ptr<SamInstallCancel> cancel;
    SamInstallProgressCallback progress;
    QPromise<DownloadOutcome> promise;

    // Closes the file before the promise is finished, so the waiting side finds it closed. Later
    // calls do nothing, which lets a handler settle first and abort afterwards.
    void settle(DownloadOutcome outcome)
    {
        if (settled)
            return;
        settled = true;
        if (file.isOpen())
            file.close();
        promise.addResult(std::move(outcome));
        promise.finish();
    }
};

void reportProgress(const SamInstallProgressCallback &progress, SamInstallPhase phase, qint64 received, qint64 total)
{
    if (progress)
        progress({phase, received, total});
}

// Starts the request, lets three reply signals drive a shared state and waits for its promise. The
// .part file stays after a failure or a cancel, so the next attempt can continue it. Failures come
// back in the outcome, not as exceptions.
QCoro::Task<DownloadOutcome> downloadPackage(QUrl url, QString packagePath, QNetworkAccessManager *network,
                                             std::shared_ptr<SamInstallCancel> cancel,
                                             SamInstallProgressCallback progress)
{
    if (QFileInfo::exists(packagePath)) {
        DownloadOutcome reused;
        reused.end = DownloadEnd::Done;
        co_return reused;  // a complete package from an earlier attempt (its digest is checked next)
    }
    auto state = std::make_shared<DownloadState>();
    state->packagePath = packagePath;
    state->partPath = packagePath + u".part"_s;
    // QFileInfo gives 0 for a file that does not exist, so a first attempt asks for the whole
    // package.
    state->offset = QFileInfo(state->partPath).size();
    state->cancel = cancel;
    state->progress = progress;
    state->clock.start();
    state->promise.start();

    QNetworkRequest request(url);
    // With 300 bytes kept the header reads "bytes=300-": from offset 300, counted from 0, to the
    // end.
    if (state->offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(state->offset) + "-");
    // Redirects are followed, but not from HTTPS to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    // From here on cancel() can abort the reply. A cancel that came earlier is noticed by the
    // handlers through isCancelled().
    cancel->setReply(reply);

    // Judges the status once, whichever signal comes first, and opens the file to match it. The
    // three handlers all call it, so none depends on another having run.
    const auto onHead = [state, reply] {
        if (state->headSeen || state->settled)
            return;
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status yet, or none at all when the connection failed; the finished handler then
        // reports the network error.
        if (!statusValue.isValid())
            return;
        state->headSeen = true;
        if (state->cancel->isCancelled()) {
            // Settled before abort(), which emits finished at once: that handler then finds the
            // outcome fixed. The error paths below keep the same order.
            state->settle({DownloadEnd::Cancelled, {}, {}});
            reply->abort();
            return;
        }
        const int status = statusValue.toInt();
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // The server continues where the file ends. Content-Length covers only the rest, so 300
        // kept bytes and a length of 700 give a total of 1000, with received starting at 300.
        if (status == 206 && state->offset > 0) {
            state->file.setFileName(state->partPath);
            if (!state->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                state->settle({DownloadEnd::Failed, {}, {state->file.errorString(), false}});
                reply->abort();
                return;
            }
            state->received = state->offset;
            state->total = state->offset + length;
        } else if (status == 200) {
            // The whole package comes from its first byte, even if a range was asked for. Kept
            // bytes are cut off, since appending would repeat the start of the package.
            state->file.setFileName(state->partPath);
            if (!state->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                state->settle({DownloadEnd::Failed, {}, {state->file.errorString(), false}});
                reply->abort();
                return;
            }
            state->received = 0;
            state->total = length;
        } else if (status == 416 && state->offset > 0) {
            // The partial file is already whole: the store has nothing past its end.
            QFile::remove(state->packagePath);
            if (!QFile::rename(state->partPath, state->packagePath)) {
                state->settle({DownloadEnd::Failed, {}, {u"cannot move the package into place"_s, false}});
            } else {
                state->settle({DownloadEnd::Done, {}, {}});
            }
            return;  // the short error body runs out by itself

        } else {
            // Other statuses open no file, so the body of an error page does not reach the .part
            // file.
            state->settle({DownloadEnd::Failed,
                           samText(u"sam_error_download_failed"_s, u"Download failed (HTTP {code})."_s,
                                   {{u"code"_s, QString::number(status)}}),
                           {}});
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, onHead);
    QObject::connect(reply, &QIODevice::readyRead, reply, [state, reply, onHead] {
        onHead();
        // Leaves data alone once the outcome is fixed, such as the body of an error answer.
        if (state->settled || !state->file.isOpen())
            return;
        if (state->cancel->isCancelled()) {
            state->settle({DownloadEnd::Cancelled, {}, {}});
            reply->abort();
            return;
        }
        const QByteArray chunk = reply->readAll();
        // A short write is a disk error, so the network flag stays false and the user reads the
        // file's own error or the disk space text.
        if (state->file.write(chunk) != chunk.size()) {
            state->settle({DownloadEnd::Failed, {}, {state->file.errorString(), false}});
            reply->abort();
            return;
        }
        state->received += chunk.size();
        const qint64 now = state->clock.elapsed();
        // After a report at 1000 ms, a chunk at 1150 is only counted, and the next one past 1200
        // reports again.
        if (now - state->lastReportMs > kProgressGapMs) {
            state->lastReportMs = now;
            reportProgress(state->progress, SamInstallPhase::Downloading, state->received, state->total);
        }
    });
    // Takes in what readyRead left, checks the size and moves the file into place. It also runs
    // after abort(), where it finds the state settled or turns a cancel into the Cancelled
    // outcome.
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, onHead] {
        onHead();
        // Not deleted directly, because the reply is still emitting the signal handled here.
        reply->deleteLater();
        if (state->settled)
            return;
        // Asked before the error, since an aborted reply carries one too and a cancel would read
        // as a network failure.
        if (state->cancel->isCancelled()) {
            state->settle({DownloadEnd::Cancelled, {}, {}});
            return;
        }
        if (reply->error() != QNetworkReply::NoError || !state->file.isOpen()) {
            state->settle({DownloadEnd::Failed, {}, {reply->errorString(), true}});
            return;
        }
        // Data may still sit in the reply when finished comes; without this read the file could
        // lack its end.
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty()) {
            if (state->file.write(rest) != rest.size()) {
                state->settle({DownloadEnd::Failed, {}, {state->file.errorString(), false}});
                return;
            }
            state->received += rest.size();
        }
        // Written data may still be in QFile's buffer; the flush brings a full disk to light
        // before the rename.
        if (!state->file.flush()) {
            state->settle({DownloadEnd::Failed, {}, {state->file.errorString(), false}});
            return;
        }
        state->file.close();
        // Checked only when the size is known. A short file stays as .part, so the next attempt
        // asks for the rest.
        if (state->total > 0 && state->received != state->total) {
            state->settle({DownloadEnd::Failed,
                           samText(u"sam_error_download_interrupted"_s,
                                   u"Download was interrupted ({received} of {total} bytes). Try again to resume."_s,
                                   {{u"received"_s, QString::number(state->received)},
                                    {u"total"_s, QString::number(state->total)}}),
                           {}});
            return;
        }
        // Not held back by the 200 ms gap, so the last report carries the final figures.
        reportProgress(state->progress, SamInstallPhase::Downloading, state->received, state->total);
        // QFile::rename does not overwrite, so a file of that name has to go first.
        QFile::remove(state->packagePath);
        if (!QFile::rename(state->partPath, state->packagePath)) {
            state->settle({DownloadEnd::Failed, {}, {u"cannot move the package into place"_s, false}});
            return;
        }
        state->settle({DownloadEnd::Done, {}, {}});
    });
    QFuture<DownloadOutcome> future = state->promise.future();
    DownloadOutcome outcome = co_await future;
    // The reply has finished and is due for deletion, so cancel() must no longer reach it.
    cancel->setReply(nullptr);
    co_return outcome;
}

// ---- worker-thread steps: paths in, plain values out.

struct Unpacked {
    bool ok = false;
    // Decides whether the caller keeps the package for the next attempt or deletes it.
    bool ioError = false;  // the disk, not the package, failed
    QString error;
    // Files written, without folders and skipped entries; the marker records it.
    int files = 0;
};

// Unpacks entry by entry and stops at the first error, leaving behind what it has written; the
// caller removes targetDir. Entries whose path would leave targetDir are passed over without an
// error.
Unpacked unpackPackage(const QString &packagePath, const QString &targetDir)
{
    Unpacked result;
    if (!QDir().mkpath(targetDir)) {
        result.ioError = true;
        result.error = u"cannot create folder "_s + targetDir;
        return result;
    }
    ZipReader zip(packagePath);
    if (!zip.isOpen()) {
        result.error = zip.errorString();
        return result;
    }
    // Sum over all entries, so kMaxUnpackedBytes limits the package as a whole and not each file.
    qint64 unpacked = 0;
    for (bool more = zip.first(); more; more = zip.next()) {
        const ZipEntryInfo info = zip.current();
        // Absolute names, drive letters and ".." segments are skipped, never followed.
        const std::optional<QString> entry = EngineManifest::safeEntryName(info.name);
        if (!entry || entry->isEmpty())
            continue;
        const QString target = QDir::cleanPath(targetDir + u'/' + *entry);
        if (info.isFolder()) {
            if (!isInsideFolder(targetDir, target))
                continue;
            if (!QDir().mkpath(target)) {
                result.ioError = true;
                result.error = u"cannot create folder "_s + target;
                return result;
            }
            continue;
        }
        const QString parent = QFileInfo(target).absolutePath();
        // The parent may be targetDir itself, for a file at the package's top level; the target
        // may not.
        if (!isInsideFolder(targetDir, parent, /*allowSelf=*/true) || !isInsideFolder(targetDir, target))
            continue;
        if (!QDir().mkpath(parent)) {
            result.ioError = true;
            result.error = u"cannot create folder "_s + parent;
            return result;
        }
        if (!isInsideFolder(targetDir, parent, /*allowSelf=*/true))
            continue;  // a link appeared meanwhile
        const QFileInfo existing(target);
        // Removes a link or an earlier file of this name, so that opening the target makes a new
        // file instead of writing through the link. If a file name occurs twice, the later entry
        // wins.
        if (existing.isSymLink() || (existing.exists() && !existing.isDir()))
            QFile::remove(target);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            result.ioError = true;
            result.error = u"cannot write "_s + target + u": "_s + out.errorString();
            return result;
        }
        // Passes on what is left of the budget: after 30 GiB written, an entry may take 2 GiB
        // more.
        const bool read = zip.readCurrent(&out, kMaxUnpackedBytes - unpacked);
        const qint64 written = out.size();
        unpacked += written;
        // Buffered data can still fail here although the read went well; the result separates a
        // disk error from a bad package.
        const bool flushed = out.flush();
        out.close();
        if (!read && flushed && zip.checksumFailed()) {
            result.error = u"CRC mismatch: "_s + info.name;
            return result;
        }
        if (!read || !flushed) {
            const QString why = !flushed ? out.errorString() : zip.errorString();
            // A write failure inside readCurrent is recognised by the start of its text. If that
            // wording changed, a disk error would count as a damaged package and the package would
            // be deleted.
            result.ioError = !flushed || why.startsWith(u"cannot write"_s);
            result.error = why;
            return result;
        }
        // Catches an entry that was read without an error but is shorter or longer than the zip
        // states.
        if (quint64(written) != info.size) {
            result.error = u"extracted size mismatch: "_s + info.name;
            return result;
        }
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // Octal 0100 is the owner's execute bit: mode 0755 has it, 0644 does not. Without the
        // permissions added here, isInstalled() would not accept the program on systems that keep
        // such a bit.
        if (info.unixMode & 0100)
            permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        out.setPermissions(permissions);
        ++result.files;
    }
    // The loop also ends when first() or next() fails; an empty error text marks the real end of
    // the archive.
    if (!zip.errorString().isEmpty()) {
        result.error = zip.errorString();
        return result;
    }
    result.ok = true;
    return result;
}

// Gives lower-case hex, or an empty text when the file cannot be opened or read. That cannot pass
// in installPackage, which refuses an empty expected digest beforehand.
QString hexSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kHashChunk);
        // Without this test a read error could leave the loop running, as the end of the file is
        // not reached.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return {};
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Looks up the digest in the built-in release file. The archive name there must equal packageName,
// so a version raised without a new record gives an empty digest, and installPackage refuses to
// install.
QByteArray releaseDigest(const char *kind, const QString &packageName)
{
    const auto release = readJsonFile(u":/assets/masks/sam_release.json"_s);
    if (!release || !release->is_object())
        return {};
    const auto entry = release->find(kind);
    if (entry == release->end() || !entry->is_object() || jsonString(*entry, "archive") != packageName)
        return {};
    const QByteArray digest = jsonString(*entry, "sha256").trimmed().toLower().toLatin1();
    static const QRegularExpression hex(u"^[0-9a-f]{64}$"_s);
    // 64 hex digits are the 32 bytes of a SHA-256; other text counts as no digest.
    return hex.match(QString::fromLatin1(digest)).hasMatch() ? digest : QByteArray();
}

} // namespace

// An empty text means success; otherwise it is the error.
QString SamInstallService::swapIntoPlace(const QString &side, const QString &installed, const FolderRename &rename)
{
    return swapFolderIntoPlace(side, installed, rename, QStringLiteral("installation"));
}

namespace {

// Runs one install from start to end. The package file is kept after a cancel or a disk error, for
// the next attempt, and deleted after a wrong digest, an unpacking error in its content, or
// success.
QCoro::Task<void> installPackage(PackageKind kind, SamInstallService::Config config,
                                 std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress)
{
    // Outside the error wrapper: a package folder that cannot be made fails as the file system's own.
    const QString folder = packageFolder();
    if (!QDir().mkpath(folder))
        throw SamInstallException(u"cannot create folder "_s + folder);
    const QString packagePath = folder + u'/' + kind.packageName;
    // Trailing slashes are cut, so a root given with or without them leads to the same URL.
    QString root = config.storeRoot.trimmed();
    while (root.endsWith(u'/'))
        root.chop(1);
    const QUrl url(root + u"/zorv_windows_install/"_s + kind.packageName);
    LogManager &log = LogManager::instance();
    log.info(u"SAM %1 install %2 from %3"_s.arg(kind.label, kind.version, url.toString()));
    const QString failedLine = kind.detector ? u"SAM detector install failed: "_s : u"SAM runtime install failed: "_s;

    try {
        // The root can come from a setting, so the finished URL is checked before a request is
        // made.
        if (!InstallationManager::isTrustedDownloadUrl(url))
            throw SamInstallException(u"refusing to download from a non-HTTPS address: "_s + url.toString());
        // Asked before the download: without a digest the package could not be accepted, and the
        // transfer would be for nothing.
        if (config.expectedSha256.isEmpty())
            throw SamInstallException(u"no known digest for "_s + kind.packageName + u"; refusing to install it"_s);

        QCoro::Task<DownloadOutcome> downloading =
            downloadPackage(url, packagePath, config.network ? config.network : samNetwork(), cancel, progress);
        const DownloadOutcome outcome = co_await downloading;
        // The flag is read besides the outcome, since a cancel can come after the outcome is
        // fixed, or while a reused package skips the download.
        if (outcome.end == DownloadEnd::Cancelled || cancel->isCancelled())
            throw SamInstallCancelled();
        if (outcome.end == DownloadEnd::Failed) {
            if (outcome.message)
                throw SamInstallException(*outcome.message);
            throw SamInstallException(SamInstallService::describeError(outcome.failure.text, outcome.failure.network));
        }
        // Hashing and unpacking give no byte counts, so both figures are 0.
        reportProgress(progress, SamInstallPhase::Extracting, 0, 0);

        // Nothing of a package runs or is unpacked before its digest matches the one shipped with
        // the studio; a reused package and one completed by a 416 answer are checked the same way.
        QFuture<QString> hashing = QtConcurrent::run(hexSha256, packagePath);
        const QString digest = co_await hashing;
        // digest is in lower case already, so only the expected value is lowered. An unreadable
        // file gives an empty digest and ends here as well.
        if (digest.toLatin1() != config.expectedSha256.toLower()) {
            QFile::remove(packagePath);
            log.warning(u"SAM %1 package digest %2 does not match the expected %3"_s.arg(
                kind.label, digest.isEmpty() ? u"(unreadable)"_s : digest, QString::fromLatin1(config.expectedSha256)));
            if (kind.detector)
                throw SamInstallException(samText(u"sam_error_model_damaged"_s,
                                                  u"The downloaded model is damaged. Try again to download it again."_s));
            throw SamInstallException(samText(
                u"sam_error_package_damaged"_s, u"The downloaded package is damaged. Try again to download it again. ({error})"_s,
                {{u"error"_s, u"SHA-256 mismatch"_s}}));
        }

        // Lies beside the installed folder, in the same parent, so the swap can work by renaming.
        const QString side = kind.installedDir + u".new"_s;
        // A cancel after unpacking leaves its side folder behind; it must go, or old files would
        // mix with the new ones.
        if (QFileInfo::exists(side))
            QDir(side).removeRecursively();
        QFuture<Unpacked> unpacking = QtConcurrent::run(unpackPackage, packagePath, side);
        const Unpacked unpacked = co_await unpacking;
        if (!unpacked.ok) {
            QDir(side).removeRecursively();
            if (unpacked.ioError)  // the disk failed, not the package: keep it for the next attempt
                throw SamInstallException(SamInstallService::describeError(unpacked.error, false));
            // The content is at fault, so the package goes; the next attempt would otherwise find
            // it and reuse it.
            QFile::remove(packagePath);
            throw SamInstallException(samText(
                u"sam_error_package_damaged"_s, u"The downloaded package is damaged. Try again to download it again. ({error})"_s,
                {{u"error"_s, unpacked.error}}));
        }
        // Last look at the flag: a cancel during unpacking takes effect only here, and a later one
        // no longer stops the install.
        if (cancel->isCancelled())
            throw SamInstallCancelled();
        for (const QString &required : kind.required) {
            if (!QFileInfo(side + u'/' + required).isFile()) {
                QDir(side).removeRecursively();
                if (kind.detector)
                    throw SamInstallException(samText(u"sam_error_package_missing_model"_s,
                                                      u"The downloaded package is missing the model."_s));
                throw SamInstallException(samText(u"sam_error_package_missing_files"_s,
                                                  u"The downloaded package is missing {exe} or the model weights."_s,
                                                  {{u"exe"_s, SamInstallService::exeName()}}));
            }
        }
        // The marker goes into the side folder before the swap: the swap is then the last step,
        // and anything that fails before it leaves the old installation as it was.
        Json marker = Json::object();
        // installedVersion() and isDetectorInstalled() read this entry back; the install counts
        // only while it equals the version constant in the program.
        marker["version"] = toStd(kind.version);
        if (kind.detector)
            marker["model"] = SamInstallService::kDetectorModel;
        marker["installedAt"] = toStd(EngineManifest::localTimestamp());
        marker["files"] = unpacked.files;
        const QString markerName = QString::fromLatin1(kind.detector ? SamInstallService::kDetectorMarker
                                                                     : SamInstallService::kRuntimeMarker);
        QString writeError;
        if (!writeFileAtomic(side + u'/' + markerName, dumpJson(marker, -1), &writeError)) {
            removePathEntry(side);
            throw SamInstallException(SamInstallService::describeError(writeError, false));
        }
        const QString swapError = SamInstallService::swapIntoPlace(side, kind.installedDir);
        if (!swapError.isEmpty()) {
            removePathEntry(side);
            throw SamInstallException(SamInstallService::describeError(swapError, false));
        }
        // Removed only after the swap, so a failed swap can be tried again without a new download.
        QFile::remove(packagePath);
        if (kind.detector)
            log.info(u"SAM detector %1 installed at %2"_s.arg(kind.version, kind.installedDir));
        else
            log.info(u"SAM runtime %1 installed (%2 files) at %3"_s.arg(kind.version).arg(unpacked.files).arg(kind.installedDir));
        reportProgress(progress, SamInstallPhase::Done, 0, 0);
    } catch (const SamInstallCancelled &) {
        // Logged as information, not as an error, and passed on so the caller can tell a cancel
        // from a failure.
        log.info(kind.detector ? u"SAM detector install cancelled"_s : u"SAM runtime install cancelled"_s);
        throw;
    } catch (const SamInstallException &error) {
        log.error(failedLine + error.message());
        throw;
    }
}

} // namespace

// ---------------------------------------------------------------- errors and cancel

SamInstallException::SamInstallException(QString message)
    : _message(std::move(message))
    , _utf8(_message.toStdString())
{
}

// Must be called on the reply's thread, because it may abort the reply directly.
void SamInstallCancel::cancel()
{
    // Set before abort(), which emits finished at once; the handler there asks isCancelled().
    _cancelled = true;
    if (_reply)
        _reply->abort();
}

void SamInstallCancel::setReply(QNetworkReply *reply)
{
    _reply = reply;
}

// ---------------------------------------------------------------- install state

QString SamInstallService::runtimeDir()
{
    return PlatformPaths::applicationSupport() + u"/bin/sam"_s;
}

QString SamInstallService::exeName()
{
#ifdef Q_OS_WIN
    return u"sam_server.exe"_s;
#else
    return u"sam_server"_s;
#endif
}

QString SamInstallService::exePath()
{
    return runtimeDir() + u'/' + exeName();
}

QString SamInstallService::checkpointPath()
{
    return runtimeDir() + u'/' + QLatin1String(kCheckpoint);
}

// Reads only the marker and gives no value when it is absent, unreadable or without a version
// text. Whether the files are still there is for isInstalled() to find out.
std::optional<QString> SamInstallService::installedVersion()
{
    const QString marker = runtimeDir() + u'/' + QLatin1String(kRuntimeMarker);
    if (!QFileInfo::exists(marker))
        return std::nullopt;
    const auto json = readJsonFile(marker);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto version = json->find("version");
    if (version == json->end() || !version->is_string())
        return std::nullopt;
    return toQt(version->get<std::string>());
}

bool SamInstallService::isInstalled()
{
    // An empty optional compares unequal too, so no marker and another version, older or newer,
    // both mean not installed.
    if (installedVersion() != QString::fromLatin1(kRuntimeVersion))
        return false;
    // The marker alone is not enough: files may have been removed since the install.
    const QFileInfo exe(exePath());
    if (!exe.isFile() || !exe.isExecutable())
        return false;
    return QFileInfo(checkpointPath()).isFile();
}

QString SamInstallService::detectorDir()
{
    return PlatformPaths::applicationSupport() + u"/sam_detector"_s;
}

QString SamInstallService::detectorModelDir()
{
    return detectorDir() + u'/' + QLatin1String(kDetectorModel);
}

// Compares the version exactly, as isInstalled() does, and asks for both the configuration and the
// weights of the model.
bool SamInstallService::isDetectorInstalled()
{
    const auto marker = readJsonFile(detectorDir() + u'/' + QLatin1String(kDetectorMarker));
    if (!marker || !marker->is_object())
        return false;
    const auto version = marker->find("version");
    if (version == marker->end() || !version->is_string() || version->get<std::string>() != kDetectorVersion)
        return false;
    const QDir model(detectorModelDir());
    return QFileInfo(model.filePath(u"config.json"_s)).isFile()
           && QFileInfo(model.filePath(u"model.safetensors"_s)).isFile();
}

// The name is part of the URL, the file name on disk and the text compared with "archive" in the
// release file, so the three change together with the version.
QString SamInstallService::runtimePackageName()
{
    return u"SamRuntime_%1.zip"_s.arg(QLatin1String(kRuntimeVersion));
}

QString SamInstallService::detectorPackageName()
{
    return u"SamDetector_%1.zip"_s.arg(QLatin1String(kDetectorVersion));
}

QByteArray SamInstallService::shippedRuntimeSha256()
{
    return releaseDigest("runtime", runtimePackageName());
}

QByteArray SamInstallService::shippedDetectorSha256()
{
    return releaseDigest("detector", detectorPackageName());
}

// Without settings, or when the setting has no value, the built-in root is used. The digest comes
// from the release file in either case, so another store must offer the very same packages.
SamInstallService::Config SamInstallService::defaultConfig(bool detector, const SettingsService *settings)
{
    Config config;
    config.storeRoot = QString::fromLatin1(InstallationManager::kDefaultStoreRoot);
    if (settings)
        config.storeRoot =
            settings->getString(QString::fromLatin1(InstallationManager::kStoreRootSetting)).value_or(config.storeRoot);
    config.expectedSha256 = detector ? shippedDetectorSha256() : shippedRuntimeSha256();
    return config;
}

QString SamInstallService::fileSha256(const QString &path)
{
    return hexSha256(path);
}

QString SamInstallService::describeError(const QString &errorText, bool networkError)
{
    // Tested first, so a full disk is named even when the network flag is set. The text is matched
    // in English and Korean: "No space left on device" gives the disk message, while unmatched
    // text goes on to the cases below.
    if (errorText.contains(u"No space left"_s) || errorText.contains(u"디스크 공간"_s))
        return samText(u"sam_error_disk_space"_s, u"Not enough disk space. About {size} GB free space is needed."_s,
                       {{u"size"_s, u"8"_s}});
    if (networkError)
        return samText(u"sam_error_network"_s, u"Network error while downloading. Try again to resume."_s);
    return errorText;
}

QCoro::Task<void> SamInstallService::install(const SettingsService *settings, std::shared_ptr<SamInstallCancel> cancel,
                                             SamInstallProgressCallback progress)
{
    // defaultConfig() runs before the first suspension, so the settings pointer is not used once
    // the coroutine waits.
    QCoro::Task<void> installing =
        installRuntimeWith(defaultConfig(false, settings), std::move(cancel), std::move(progress));
    co_await installing;
}

QCoro::Task<void> SamInstallService::installDetector(const SettingsService *settings,
                                                     std::shared_ptr<SamInstallCancel> cancel,
                                                     SamInstallProgressCallback progress)
{
    QCoro::Task<void> installing =
        installDetectorWith(defaultConfig(true, settings), std::move(cancel), std::move(progress));
    co_await installing;
}

// Takes the store root, digest and network manager from config instead of the settings; the rest
// of the path is that of install().
QCoro::Task<void> SamInstallService::installRuntimeWith(Config config, std::shared_ptr<SamInstallCancel> cancel,
                                                        SamInstallProgressCallback progress)
{
    QCoro::Task<void> installing = installPackage(runtimeKind(), std::move(config), std::move(cancel), std::move(progress));
    co_await installing;
}

QCoro::Task<void> SamInstallService::installDetectorWith(Config config, std::shared_ptr<SamInstallCancel> cancel,
                                                         SamInstallProgressCallback progress)
{
    QCoro::Task<void> installing = installPackage(detectorKind(), std::move(config), std::move(cancel), std::move(progress));
    co_await installing;
}

} // namespace zorv
