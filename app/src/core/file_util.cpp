/*
 * Replaces files and folders so that an interrupted change can be finished or undone, and checks
 * paths before use. Single writes go through StagedFile; folder swaps use two renames under one
 * mutex shared with the restore. FileWriteChain puts jobs in a queue that a single pool worker
 * empties, optionally holding a lock file against other processes, and reports each result through
 * a future. Its mutex guards the queue, the draining flag and the last error, but is not held
 * while a file is written.
 */
#include "core/file_util.h"

#include "core/staged_file.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QLockFile>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace zorv {

namespace {

constexpr QLatin1StringView kTempMarker(".tmp");

bool processRuns(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Being denied access still proves that a process with this id exists.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // kill treats zero and negative ids as process groups, and an id beyond pid_t would be changed
    // by the cast, so neither may reach it.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means the process exists but
    // belongs to someone this user may not signal.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// A folder's entry list is durable only once the folder itself is flushed (POSIX); Windows has
// no such flush (the file's bytes were flushed before its rename).
bool syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#else
    Q_UNUSED(folder);
    return true;
#endif
}

} // namespace

bool renameOver(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    // Without the replace flag the move fails when the target exists; write-through makes the call
    // return only once the move has reached the disk.
    return MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

bool writeFileAtomic(const QString &path, const QByteArray &bytes, WriteFailure &failure, FolderSync folderSync)
{
    failure = {};
    StagedFile file(path);
    // The chain stops at the first step that fails, and a short write counts as a failure, so
    // commit runs only with all the bytes written.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        // The renamed entry lives in the destination's folder, which is not the folder of `path`
        // when `path` is a link to a file elsewhere.
        const QString folder = QFileInfo(file.destination()).absolutePath();
        if (folderSync == FolderSync::Skip || syncFolder(folder))
            return true;
        failure.step = WriteStep::SyncFolder;
        failure.systemError = errno;
        failure.fault = WriteFault::Other;
        failure.reason = QString::fromLocal8Bit(std::strerror(failure.systemError));
        failure.message = QStringLiteral("cannot flush folder %1: %2").arg(folder, failure.reason);
        return false;
    }
    failure = file.failure();
    // Only these two steps need a path to make sense of the system's words; the others pass the
    // bare reason on.
    switch (failure.step) {
    case WriteStep::Folder:
        failure.message = QStringLiteral("cannot create folder %1: %2").arg(QFileInfo(path).absolutePath(), failure.reason);
        break;
    case WriteStep::Replace:
        failure.message = QStringLiteral("cannot rename the finished temporary over %1: %2")
                              .arg(QDir::toNativeSeparators(file.destination()), failure.reason);
        break;
    default:
        failure.message = failure.reason;
    }
    return false;
}

bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error, FolderSync folderSync)
{
    WriteFailure failure;
    if (writeFileAtomic(path, bytes, failure, folderSync))
        return true;
    if (error)
        *error = failure.message;
    return false;
}

int removeStaleTemporaries(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    const QString fixed = info.fileName() + kTempMarker;
    static const QRegularExpression ownForm(QStringLiteral("^-(\\d+)-\\d+$"));
    const qint64 self = QCoreApplication::applicationPid();
    int removed = 0;
    const QStringList names = folder.entryList({fixed + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // The fixed name carries no pid, so nothing can tell who wrote it and it counts as stale
        // at once.
        bool stale = name == fixed;
        if (!stale) {
            // For "a.json", the entry "a.json.tmp-4711-2" leaves "-4711-2" and so pid 4711. A name
            // such as "a.json.tmp-old" does not match and is left alone.
            const QRegularExpressionMatch match = ownForm.match(name.mid(fixed.size()));
            if (!match.hasMatch())
                continue;
            const qint64 pid = match.capturedView(1).toLongLong();
            // This process's own id is never stale, since one of its other writes may be using the
            // file.
            stale = pid != self && !processRuns(pid);
        }
        if (stale && QFile::remove(folder.filePath(name)))
            ++removed;
    }
    // Today's writes leave their parts beside the file, or beside the one a link points to.
    const QString resolved = info.canonicalFilePath();
    return removed + StagedFile::sweepFolder(resolved.isEmpty() ? folder.absolutePath() : QFileInfo(resolved).absolutePath());
}

bool isProcessRunning(qint64 pid)
{
    return processRuns(pid);
}

bool removePathEntry(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone looks absent; the second test finds
    // it so that it is still removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // The link test comes before the folder test because isDir() also follows links, and a
    // recursive removal must not start from a linked folder.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

namespace {

// A reader's restore must not mistake this process's own swap, between its two renames, for an
// interrupted one.
std::mutex &folderSwapGuard()
{
    static std::mutex guard;
    return guard;
}

} // namespace

bool restoreInterruptedFolderSwap(const QString &target)
{
    std::lock_guard guard(folderSwapGuard());
    const QFileInfo info(target);
    const QString old = target + QStringLiteral(".old");
    // An existing target, even a dangling link, is never replaced here; "<target>.old" is moved
    // only into an empty place.
    if (info.exists() || info.isSymLink() || !QFileInfo::exists(old))
        return true;
    return QDir().rename(old, target);
}

QString swapFolderIntoPlace(const QString &side, const QString &target, const FolderRename &rename, const QString &what)
{
    const auto move = [&rename](const QString &from, const QString &to) {
        return rename ? rename(from, to) : QDir().rename(from, to);
    };
    // The mutex is held through all the renames and is not recursive, so a `rename` callback must
    // not call this function or restoreInterruptedFolderSwap.
    std::lock_guard guard(folderSwapGuard());
    const QString old = target + QStringLiteral(".old");
    const auto present = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    // This must come before the removal below: without a target, "<target>.old" is the only good
    // copy, and deleting it would lose the folder.
    if (!present(target) && QFileInfo::exists(old) && !move(old, target))
        return QStringLiteral("cannot restore the earlier %1 from %2").arg(what, old);
    // The name must be free, or the old folder could not be moved aside to it.
    if (!removePathEntry(old))
        return QStringLiteral("cannot remove the earlier %1 left at %2").arg(what, old);
    const bool hadOld = present(target);
    if (hadOld && !move(target, old))
        return QStringLiteral("cannot move the old %1 aside").arg(what);
    // If this move fails, the old folder goes back to its name. Only when that fails too does the
    // message say where the old folder remains.
    if (!move(side, target)) {
        if (hadOld && !move(old, target))
            return QStringLiteral("cannot move the new %1 into place, and the old one stays at %2").arg(what, old);
        return QStringLiteral("cannot move the new %1 into place").arg(what);
    }
    if (hadOld)
        removePathEntry(old);  // a leftover is removed by the next swap
    return {};
}

QString copyAside(const QString &path, const QString &tag)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString target = QStringLiteral("%1.%2-%3").arg(path, tag, stamp);
    // Two copies within one second get the same stamp, so the second gets "-2" at its end and the
    // third "-3". An earlier copy is never overwritten, as QFile::copy refuses an existing target.
    for (int n = 2; QFile::exists(target); ++n)
        target = QStringLiteral("%1.%2-%3-%4").arg(path, tag, stamp).arg(n);
    return QFile::copy(path, target) ? target : QString();
}

bool isInsideFolder(const QString &folder, const QString &candidate, bool allowSelf)
{
    // A folder that does not exist has no canonical path, and then nothing counts as inside it.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // A path that does not exist yet is judged by its nearest existing ancestor plus the rest.
    QFileInfo info(candidate);
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        const QString clean = QDir::cleanPath(info.absoluteFilePath());
        QString existing = clean;
        QString rest;
        // Walks up until something exists, collecting the tail. With only "/p/a" present,
        // "/p/a/b/c" gives first "/c" and then "/b/c" as the rest, which is put back behind the
        // resolved "/p/a".
        while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
            const int slash = existing.lastIndexOf(QLatin1Char('/'));
            // With only the root left, or no slash at all, there is no ancestor to judge by and
            // the answer is no.
            if (slash <= 0)
                return false;
            rest = existing.mid(slash) + rest;
            existing = existing.left(slash);
        }
        const QString base = QFileInfo(existing).canonicalFilePath();
        if (base.isEmpty())
            return false;
        resolved = QDir::cleanPath(base + rest);
    }
    if (resolved == root)
        return allowSelf;
    // The closing slash stops "/p/ab" from counting as inside "/p/a". A file system root already
    // ends with one and must not get a second.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return resolved.startsWith(prefix);
}

QString joinSingleComponent(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    // Both kinds of slash are refused on every platform, so a name is accepted or refused alike
    // wherever it came from.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    }
#ifdef Q_OS_WIN
    // On Windows a colon can name a drive or a file's alternate stream, so such a name is not one
    // plain component.
    if (name.contains(QLatin1Char(':')))
        return {};
#endif
    return QDir(folder).filePath(name);
}

FileWriteChain::FileWriteChain(QString path, FolderSync folderSync, CrossProcess crossProcess)
    : _path(std::move(path))
    , _folderSync(folderSync)
    , _crossProcess(crossProcess)
{
    removeStaleTemporaries(_path);
}

FileWriteChain::~FileWriteChain()
{
    // The worker uses this object's members through `this`, so they must stay alive until it has
    // emptied the queue.
    waitForIdle();
}

QFuture<bool> FileWriteChain::write(QByteArray bytes)
{
    std::lock_guard lock(_mutex);
    _jobs.push_back(Job{std::move(bytes), {}, QPromise<bool>()});
    // The future is taken and the promise started under the mutex, before the worker can take the
    // job out of the queue.
    QFuture<bool> future = _jobs.back().promise.future();
    _jobs.back().promise.start();
    // At most one worker runs per chain, which is what keeps the writes in order: three quick
    // calls start one worker, and it takes all three jobs.
    if (!_draining) {
        _draining = true;
        QThreadPool::globalInstance()->start([this] { drain(); });
    }
    return future;
}

QFuture<bool> FileWriteChain::write(std::function<QByteArray()> produce)
{
    std::lock_guard lock(_mutex);
    _jobs.push_back(Job{{}, std::move(produce), QPromise<bool>()});
    QFuture<bool> future = _jobs.back().promise.future();
    _jobs.back().promise.start();
    if (!_draining) {
        _draining = true;
        QThreadPool::globalInstance()->start([this] { drain(); });
    }
    return future;
}

namespace {

// A live holder writes its pid the moment it has made the file: only an empty lock file older than
// this can be one whose maker died.
constexpr qint64 kAbandonedLockAgeMs = 100;
constexpr int kLockPollMs = 50;

// Removes `path` when it is a lock file its maker left empty when it died: empty, not just made,
// and held by no process. True when it went.
bool removeAbandonedEmptyLock(const QString &path)
{
    const QFileInfo info(path);
    // A file just made may still be waiting for its holder to write the pid, so youth protects it
    // even though it is empty.
    if (!info.exists() || info.size() != 0
        || info.lastModified().msecsTo(QDateTime::currentDateTime()) < kAbandonedLockAgeMs)
        return false;
#ifdef Q_OS_UNIX
    // QLockFile's holder keeps an flock on the file from the moment it made it; the kernel drops
    // it with the process.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    // Getting the flock shows that no holder is left. The size is read again because a pid may
    // have been written since the first look, and device and inode must match so that a new lock
    // file made under the same name is not the one unlinked.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_size == 0
        && ::stat(native.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
#else
    // QLockFile's holder keeps the file open without delete sharing: only an abandoned one goes.
    return QFile::remove(path);
#endif
}

} // namespace

bool takeWriteLock(QLockFile &lock, int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Waits in slices of at most 50 ms so that an abandoned file is looked for between tries.
        // A limit of 120 ms gives slices of about 50, 50 and 20. The clamp to zero matters, as
        // tryLock waits without end on a negative time.
        const qint64 left = waitMs < 0 ? kLockPollMs : waitMs - waited.elapsed();
        if (lock.tryLock(int(std::clamp<qint64>(left, 0, kLockPollMs))))
            return true;
        // Any error other than a lock held elsewhere, such as a missing permission, will not pass
        // by waiting.
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        // Once the file is gone the lock is tried again at once, even if the time is already up.
        if (removeAbandonedEmptyLock(lock.fileName()))
            continue;
        if (waitMs >= 0 && waited.elapsed() >= waitMs)
            return false;
    }
}

// Runs on a pool thread and takes one job at a time. The mutex is held only to take a job and to
// store its error, so callers can queue more while a write is going on.
void FileWriteChain::drain()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(_mutex);
            if (_jobs.empty()) {
                // The flag falls in the same locked section that found the queue empty. Otherwise
                // a job queued in between would see a worker still draining, start none, and stay
                // unwritten.
                _draining = false;
                _idle.notify_all();
                return;
            }
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        QString error;
        bool landed = false;
        {
            std::optional<QLockFile> lock;
            if (_crossProcess == CrossProcess::Locked) {
                // The lock file sits beside the target and cannot be made before the folder
                // exists; writeFileAtomic would create that folder only later.
                QDir().mkpath(QFileInfo(_path).absolutePath());
                lock.emplace(_path + QStringLiteral(".lock"));
                // A holder that died is known by its pid. One killed while writing the lock left
                // it empty, with no pid to check: its age decides then. A live holder holds for
                // one write, far less than that.
                lock->setStaleLockTime(kWriteLockStaleMs);
                // Where no lock can be made (a read-only folder) the write goes on and fails
                // with the folder's own reason.
                if (!takeWriteLock(*lock))
                    lock.reset();
            }
            // Producing the bytes after the lock is taken lets `produce` reload the file and
            // change it without another process writing in between.
            if (job.produce)
                job.bytes = job.produce();
            landed = writeFileAtomic(_path, job.bytes, &error, _folderSync);
        }
        {
            std::lock_guard lock(_mutex);
            // Stored before the promise finishes, so a caller woken by its future does not read
            // the error of an earlier write.
            _lastError = landed ? QString() : error;
        }
        job.promise.addResult(landed);
        job.promise.finish();
    }
}

QString FileWriteChain::lastError() const
{
    std::lock_guard lock(_mutex);
    return _lastError;
}

void FileWriteChain::waitForIdle()
{
    std::unique_lock lock(_mutex);
    // Waits for the worker to run dry, including jobs queued meanwhile. Calling this from a
    // `produce` would block forever, because the flag stays set while that job runs.
    _idle.wait(lock, [this] { return !_draining; });
}

} // namespace zorv
