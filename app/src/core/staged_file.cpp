#include "core/staged_file.h"

#include "core/file_util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <QStorageInfo>
#include <windows.h>

#include <string>
#include <vector>
#endif

namespace zorv {

namespace {

constexpr QLatin1StringView kPartEnding(".zorv-part");
// Names longer than this are refused by the file systems the studio writes to.
constexpr qsizetype kLongestName = 255;
// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int kMostLinks = 40;

// A new temporary's path for `target`: its name cut so that the whole stays a legal name. The
// random part keeps writers apart that share nothing else: two processes with one id in two
// process namespaces, two machines cloned from one image writing to one share.
QString newTemporaryPath(const QString &target)
{
    const QFileInfo info(target);
    const QString ending = u'.'
        + QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')) + kPartEnding;
    QString stem = info.fileName();
    while (!stem.isEmpty()
           && (stem.size() + ending.size() > kLongestName || QFile::encodeName(stem + ending).size() > kLongestName))
        stem.chop(stem.size() > 1 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return QDir::cleanPath(info.absoluteDir().filePath(stem + ending));
}

const QRegularExpression &temporaryForm()
{
    static const QRegularExpression form(QStringLiteral("\\.[0-9a-f]{16}\\.zorv-part$"));
    return form;
}

// The temporaries of the version before, named "<name>.<machine>-<pid>-<n>.zorv-part". Their
// writers held no lock: one goes only when it is also this machine's and its process is gone.
const QRegularExpression &earlierTemporaryForm()
{
    static const QRegularExpression form(QStringLiteral("\\.([0-9a-f]{8})-(\\d{1,10})-\\d{1,20}\\.zorv-part$"));
    return form;
}

const QString &earlierMachineTag()
{
    static const QString tag = [] {
        QByteArray id = QSysInfo::machineUniqueId();
        if (id.isEmpty())
            id = QSysInfo::machineHostName().toUtf8();
        return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().left(8));
    }();
    return tag;
}

bool earlierWriterGone(const QRegularExpressionMatch &match)
{
    if (match.capturedView(1) != earlierMachineTag())
        return false;
    const qint64 pid = match.capturedView(2).toLongLong();
    return pid == QCoreApplication::applicationPid() || !isProcessRunning(pid);
}

// The system's error codes that call for their own advice.
struct FaultCode {
    int error;
    WriteFault fault;
};
#ifdef Q_OS_WIN
constexpr FaultCode kFaultCodes[] = {
    {ERROR_DISK_FULL, WriteFault::NoSpace},        {ERROR_HANDLE_DISK_FULL, WriteFault::NoSpace},
    {ERROR_FILE_TOO_LARGE, WriteFault::TooLarge},  {ERROR_ACCESS_DENIED, WriteFault::NotPermitted},
    {ERROR_WRITE_PROTECT, WriteFault::ReadOnly},
};
#else
constexpr FaultCode kFaultCodes[] = {
    {ENOSPC, WriteFault::NoSpace},      {EDQUOT, WriteFault::NoSpace}, {EFBIG, WriteFault::TooLarge},
    {EACCES, WriteFault::NotPermitted}, {EPERM, WriteFault::NotPermitted}, {EROFS, WriteFault::ReadOnly},
};
#endif

WriteFault faultOf(int systemError)
{
    for (const FaultCode &code : kFaultCodes) {
        if (code.error == systemError)
            return code.fault;
    }
    return WriteFault::Other;
}

QString systemText(int systemError)
{
#ifdef Q_OS_WIN
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(systemError), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed() : QString();
    LocalFree(buffer);
    return text;
#else
    return QString::fromLocal8Bit(std::strerror(systemError));
#endif
}

int lastSystemError()
{
#ifdef Q_OS_WIN
    return int(GetLastError());
#else
    return errno;
#endif
}

#ifdef Q_OS_UNIX
mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH},
    };
    for (const auto &[permission, bit] : bits) {
        if (permissions.testFlag(permission))
            mode |= bit;
    }
    return mode;
}

// An unnamed file is given its name through its descriptor's entry under /proc.
bool canNameUnnamedFiles()
{
    static const bool can = QFileInfo(QStringLiteral("/proc/self/fd")).isDir();
    return can;
}

// Locks the whole of the open file `fd`: exclusive for its writer, shared for a sweep that only
// asks whether anyone writes it. Open-file-description locks belong to the open file, not to the
// process: a sweep in the writer's own process conflicts with it too, and closing another
// descriptor of the file lets nothing go. A kernel without them (before 3.15) takes flock, which
// behaves alike; every process on one machine picks the same. False with errno when the lock is
// held elsewhere (EAGAIN, EWOULDBLOCK, EACCES) or cannot be had on this file system at all.
bool lockPart(int fd, bool exclusive, bool wait)
{
#ifdef F_OFD_SETLK
    static bool openFileLocks = true;
    if (openFileLocks) {
        struct flock lock {};
        lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;  // the whole file, as it grows too
        int result;
        do {
            result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
        } while (result != 0 && errno == EINTR);
        if (result == 0)
            return true;
        if (errno != EINVAL)
            return false;
        openFileLocks = false;
    }
#endif
    int result;
    do {
        result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file `fd` is still the one `path` names (a sweep may have removed the name).
bool stillNamed(int fd, const QByteArray &path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(opened, named);
}

// Removes the part at `path` when no writer holds it: the lock is tried, not waited for, and the
// name must still be the file that was locked when it goes.
bool removeUnheldPart(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    if (lockPart(fd, /*exclusive=*/false, /*wait=*/false) && ::fstat(fd, &opened) == 0
        && S_ISREG(opened.st_mode) && stillNamed(fd, native))
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}

// `path` with its folder part resolved as the system resolves it (links followed, then ".."), so
// that a link's relative target is read from where the link is, not from a cleaned string. A
// folder that is not there yet is cleaned instead.
QByteArray resolvedFolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder.constData(), resolved))
        return QByteArray(resolved) + (QByteArray(resolved) == "/" ? "" : "/") + name;
    return QFile::encodeName(QDir::cleanPath(QFile::decodeName(path)));
}
#endif

// Written from the start, in one go: nothing to read, nothing to append to.
bool acceptsMode(QIODevice::OpenMode mode)
{
    return mode.testFlag(QIODevice::WriteOnly) && !mode.testFlag(QIODevice::ReadOnly)
        && !(mode & ~(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
}

// The file a write to `path` must replace: `path` itself, or where the link (the chain of links)
// at `path` ends, whether that file is there or not. Empty, with the system's error, for a chain
// that does not end.
QString followLinks(const QString &path, int *error)
{
#ifdef Q_OS_UNIX
    QByteArray current = QFile::encodeName(path);
    for (int depth = 0; depth <= kMostLinks; ++depth) {
        struct stat entry {};
        if (::lstat(current.constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
            return QFile::decodeName(current);
        QByteArray next(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(current.constData(), next.data(), size_t(next.size()));
        if (length < 0 || length >= next.size()) {
            *error = length < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        next.truncate(length);
        if (!next.startsWith('/'))
            next = current.left(current.lastIndexOf('/') + 1) + next;
        current = resolvedFolderOf(next);
    }
    *error = ELOOP;
    return {};
#else
    QFileInfo current(path);
    for (int depth = 0; depth <= kMostLinks; ++depth) {
        if (!current.isSymLink())
            return QDir::cleanPath(current.absoluteFilePath());
        current.setFile(current.symLinkTarget());
    }
    *error = ERROR_CANT_RESOLVE_FILENAME;
    return {};
#endif
}

} // namespace

StagedFile::StagedFile(QString target, std::optional<QFileDevice::Permissions> permissions, Sweep sweep)
    : _target(QDir::cleanPath(QFileInfo(target).absoluteFilePath()))
    , _permissions(permissions)
    , _sweep(sweep)
{
}

StagedFile::~StagedFile()
{
    cancelWriting();
}

int StagedFile::sweepFolder(const QString &folder)
{
    int removed = 0;
    QDirIterator entries(folder, {QStringLiteral("*") + kPartEnding}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString name = entries.fileName();
        if (!temporaryForm().match(name).hasMatch()) {
            const QRegularExpressionMatch earlier = earlierTemporaryForm().match(name);
            if (!earlier.hasMatch() || !earlierWriterGone(earlier))
                continue;
        }
#ifdef Q_OS_WIN
        // A writer's handle shares no deletion: the file of a live write cannot be deleted.
        if (DeleteFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16())))
            ++removed;
#else
        if (removeUnheldPart(path))
            ++removed;
#endif
    }
    return removed;
}

bool StagedFile::prepareFolder(OpenMode mode)
{
    if (isOpen() || !acceptsMode(mode))
        return false;
    _failed = false;
    _failure = {};
    const auto makeFolder = [this](const QString &folder) {
#ifndef Q_OS_WIN
        errno = 0;
#endif
        if (QDir().mkpath(folder))
            return true;
        const int error = lastSystemError();
#ifdef Q_OS_WIN
        failWith(WriteStep::Folder, error != 0 ? error : int(ERROR_PATH_NOT_FOUND));
#else
        failWith(WriteStep::Folder, error != 0 ? error : EIO);
#endif
        return false;
    };
    if (!makeFolder(QFileInfo(_target).absolutePath()))
        return false;
    int linkError = 0;
    _destination = followLinks(_target, &linkError);
    if (_destination.isEmpty()) {
        failWith(WriteStep::Create, linkError);
        return false;
    }
    const QFileInfo destination(_destination);
    // A folder in the way: the finished file could not take its place (as the rename would say).
    if (destination.isDir()) {
#ifdef Q_OS_WIN
        failWith(WriteStep::Replace, ERROR_DIRECTORY);
#else
        failWith(WriteStep::Replace, EISDIR);
#endif
        return false;
    }
    // A link that points into a folder not made yet.
    if (_destination != _target && !makeFolder(destination.absolutePath()))
        return false;
    if (_sweep == Sweep::Folder)
        sweepFolder(destination.absolutePath());
    return true;
}

void StagedFile::failWith(WriteStep step, int systemError)
{
    _failed = true;
    _failure.step = step;
    _failure.systemError = systemError;
    _failure.fault = faultOf(systemError);
    _failure.reason = systemText(systemError);
    setErrorString(_failure.reason);
}

void StagedFile::releaseTemporary(bool remove)
{
    if (_temporary.isEmpty())
        return;
    if (remove)
        QFile::remove(_temporary);
    _temporary.clear();
}

void StagedFile::close()
{
    cancelWriting();
}

qint64 StagedFile::readData(char *, qint64)
{
    return -1;
}

#ifdef Q_OS_WIN

bool StagedFile::open(OpenMode mode)
{
    if (!prepareFolder(mode))
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = newTemporaryPath(_destination);
        // No FILE_SHARE_DELETE: while this handle is open no sweep can delete the file (nor
        // rename it); DELETE access lets this handle itself rename it into place.
        const HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                          GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            _handle = handle;
            _temporary = path;
            break;
        }
        const int error = lastSystemError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            failWith(WriteStep::Create, error);
            return false;
        }
    }
    if (!_handle) {
        failWith(WriteStep::Create, ERROR_FILE_EXISTS);
        return false;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 StagedFile::writeData(const char *data, qint64 size)
{
    if (_failed || !_handle)
        return -1;
    qint64 done = 0;
    while (done < size) {
        DWORD step = 0;
        const DWORD asked = DWORD(std::min<qint64>(size - done, qint64(1) << 30));
        if (!WriteFile(HANDLE(_handle), data + done, asked, &step, nullptr) || step == 0) {
            int error = lastSystemError();
            if (faultOf(error) == WriteFault::Other
                && QStorageInfo(QFileInfo(_destination).absolutePath()).bytesAvailable() < size - done)
                error = ERROR_DISK_FULL;
            failWith(WriteStep::Write, error);
            return -1;
        }
        done += step;
    }
    return done;
}

bool StagedFile::commit()
{
    if (!isOpen() || _failed || !_handle) {
        cancelWriting();
        return false;
    }
    if (!FlushFileBuffers(HANDLE(_handle))) {
        failWith(WriteStep::Finish, lastSystemError());
        cancelWriting();
        return false;
    }
    // Renamed through its own handle, still held: between the flush and the rename no sweep can
    // take it.
    const std::wstring destination = QDir::toNativeSeparators(_destination).toStdWString();
    const size_t bytes = sizeof(FILE_RENAME_INFO) + destination.size() * sizeof(wchar_t);
    std::vector<char> buffer(bytes, 0);
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(destination.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, destination.data(), destination.size() * sizeof(wchar_t));
    if (!SetFileInformationByHandle(HANDLE(_handle), FileRenameInfo, rename, DWORD(bytes))) {
        failWith(WriteStep::Replace, lastSystemError());
        cancelWriting();
        return false;
    }
    CloseHandle(HANDLE(_handle));
    _handle = nullptr;
    _temporary.clear();
    QIODevice::close();
    return true;
}

void StagedFile::cancelWriting()
{
    if (_handle) {
        CloseHandle(HANDLE(_handle));
        _handle = nullptr;
    }
    releaseTemporary(/*remove=*/true);
    if (isOpen())
        QIODevice::close();
}

#else

bool StagedFile::open(OpenMode mode)
{
    if (!prepareFolder(mode))
        return false;
    const QString folder = QFileInfo(_destination).absolutePath();

    // A file that is there keeps its permissions in its new version.
    mode_t createMode = 0666;
    bool exact = false;
    struct stat existing {};
    if (_permissions) {
        createMode = modeOf(*_permissions);
        exact = true;
    } else if (::stat(QFile::encodeName(_destination).constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        createMode = existing.st_mode & 0777;
        exact = true;
    }

#ifdef O_TMPFILE
    if (canNameUnnamedFiles()) {
        _fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        // Held from the start: it keeps the lock when it gets its name at the end.
        if (_fd >= 0)
            lockPart(_fd, /*exclusive=*/true, /*wait=*/false);
    }
#endif
    for (int attempt = 0; _fd < 0 && attempt < 16; ++attempt) {
        const QString path = newTemporaryPath(_destination);
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            failWith(WriteStep::Create, errno);
            return false;
        }
        // A sweep may reach the new name before the lock: it then holds the lock for the moment
        // it takes to remove the name, and this writer starts over with another. A file system
        // without locks leaves the file unheld, and no sweep can judge it either.
        lockPart(fd, /*exclusive=*/true, /*wait=*/true);
        if (stillNamed(fd, native)) {
            _fd = fd;
            _temporary = path;
            break;
        }
        ::close(fd);
    }
    if (_fd < 0) {
        failWith(WriteStep::Create, EEXIST);
        return false;
    }
    if (exact)
        ::fchmod(_fd, createMode);
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 StagedFile::writeData(const char *data, qint64 size)
{
    if (_failed || _fd < 0)
        return -1;
    qint64 done = 0;
    while (done < size) {
        // A full disk takes what fits and answers a short count; the next write names the reason.
        const ssize_t step = ::write(_fd, data + done, size_t(std::min<qint64>(size - done, qint64(1) << 30)));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            failWith(WriteStep::Write, step < 0 ? errno : ENOSPC);
            return -1;
        }
        done += step;
    }
    return done;
}

bool StagedFile::commit()
{
    if (!isOpen() || _failed || _fd < 0) {
        cancelWriting();
        return false;
    }
    // Network file systems report a full disk as late as the flush.
    if (::fsync(_fd) != 0 && errno != EINVAL) {
        failWith(WriteStep::Finish, errno);
        cancelWriting();
        return false;
    }
    if (_temporary.isEmpty()) {
        // The unnamed file gets a name of the form a sweep knows (still held), then takes the
        // target's place.
        const QByteArray descriptor = "/proc/self/fd/" + QByteArray::number(_fd);
        int error = EEXIST;
        for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
            const QString path = newTemporaryPath(_destination);
            if (::linkat(AT_FDCWD, descriptor.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                         AT_SYMLINK_FOLLOW)
                == 0) {
                error = 0;
                _temporary = path;
            } else {
                error = errno;
            }
        }
        if (error != 0) {
            failWith(WriteStep::Finish, error);
            cancelWriting();
            return false;
        }
    }
    // Renamed while still held: closing first would leave a moment in which a sweep takes the
    // finished file for a killed write's.
    if (!renameOver(_temporary, _destination)) {
        failWith(WriteStep::Replace, errno);
        cancelWriting();
        return false;
    }
    _temporary.clear();
    // The bytes are on disk (fsync above); what close could still report is not about them.
    ::close(std::exchange(_fd, -1));
    QIODevice::close();
    return true;
}

void StagedFile::cancelWriting()
{
    // The name goes before the lock does: no sweep meets it unheld.
    releaseTemporary(/*remove=*/true);
    if (_fd >= 0)
        ::close(std::exchange(_fd, -1));
    if (isOpen())
        QIODevice::close();
}

#endif

} // namespace zorv
