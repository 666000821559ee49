#include "core/staged_file.h"

#include "core/file_util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <QStorageInfo>
#include <io.h>
#include <windows.h>
#endif

namespace zorv {

namespace {

constexpr QLatin1StringView kPartEnding(".zorv-part");
// Names longer than this are refused by the file systems the studio writes to.
constexpr qsizetype kLongestName = 255;

// This machine, as a temporary's name carries it: a share seen by two machines holds the
// temporaries of both, and a process id says something only on the machine that gave it.
const QString &machineTag()
{
    static const QString tag = [] {
        QByteArray id = QSysInfo::machineUniqueId();
        if (id.isEmpty())
            id = QSysInfo::machineHostName().toUtf8();
        return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().left(8));
    }();
    return tag;
}

// The temporaries this process is writing, by name: a sweep of this process never takes one of
// them for a leftover of an earlier process that had the same id. The name alone (its counter is
// this process's own) holds even where a folder is reached by two paths, through a link.
std::mutex g_liveMutex;
QSet<QString> &liveTemporaries()
{
    static QSet<QString> live;
    return live;
}

void holdTemporary(const QString &path)
{
    std::lock_guard lock(g_liveMutex);
    liveTemporaries().insert(QFileInfo(path).fileName());
}

void dropTemporary(const QString &path)
{
    std::lock_guard lock(g_liveMutex);
    liveTemporaries().remove(QFileInfo(path).fileName());
}

bool isHeldTemporary(const QString &name)
{
    std::lock_guard lock(g_liveMutex);
    return liveTemporaries().contains(name);
}

// A new temporary's path for `target`: its name cut so that the whole stays a legal name.
QString newTemporaryPath(const QString &target)
{
    static std::atomic<quint64> counter{0};
    const QFileInfo info(target);
    const QString ending = u'.' + machineTag() + u'-' + QString::number(QCoreApplication::applicationPid()) + u'-'
                         + QString::number(++counter) + kPartEnding;
    QString stem = info.fileName();
    while (!stem.isEmpty()
           && (stem.size() + ending.size() > kLongestName || QFile::encodeName(stem + ending).size() > kLongestName))
        stem.chop(stem.size() > 1 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return QDir::cleanPath(info.absoluteDir().filePath(stem + ending));
}

const QRegularExpression &temporaryForm()
{
    static const QRegularExpression form(QStringLiteral("\\.([0-9a-f]{8})-(\\d{1,10})-\\d{1,20}\\.zorv-part$"));
    return form;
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
#endif

// Written from the start, in one go: nothing to read, nothing to append to.
bool acceptsMode(QIODevice::OpenMode mode)
{
    return mode.testFlag(QIODevice::WriteOnly) && !mode.testFlag(QIODevice::ReadOnly)
        && !(mode & ~(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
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
    const QDir dir(folder);
    const qint64 self = QCoreApplication::applicationPid();
    int removed = 0;
    const QStringList names = dir.entryList({QStringLiteral("*") + kPartEnding}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = temporaryForm().match(name);
        // Another machine's temporaries may be in the middle of their write.
        if (!match.hasMatch() || match.capturedView(1) != machineTag())
            continue;
        const qint64 pid = match.capturedView(2).toLongLong();
        const bool stale = pid == self ? !isHeldTemporary(name) : !isProcessRunning(pid);
        if (stale && QFile::remove(dir.absoluteFilePath(name)))
            ++removed;
    }
    return removed;
}

bool StagedFile::prepareFolder(OpenMode mode)
{
    if (isOpen() || !acceptsMode(mode))
        return false;
    _failed = false;
    _fault = WriteFault::None;
    _systemReason.clear();
    const QString folder = QFileInfo(_target).absolutePath();
#ifndef Q_OS_WIN
    errno = 0;
#endif
    if (!QDir().mkpath(folder)) {
        const int error = lastSystemError();
#ifdef Q_OS_WIN
        failWith(error != 0 ? error : int(ERROR_PATH_NOT_FOUND));
#else
        failWith(error != 0 ? error : EIO);
#endif
        return false;
    }
    if (_sweep == Sweep::Folder)
        sweepFolder(folder);
    return true;
}

void StagedFile::failWith(int systemError)
{
    _failed = true;
    _fault = faultOf(systemError);
    _systemReason = systemText(systemError);
    setErrorString(_systemReason);
}

void StagedFile::releaseTemporary(bool remove)
{
    if (_temporary.isEmpty())
        return;
    if (remove)
        QFile::remove(_temporary);
    dropTemporary(_temporary);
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
    const QFileDevice::Permissions permissions = _permissions ? *_permissions
        : QFileInfo::exists(_target) ? QFile::permissions(_target)
                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ReadOther;
    for (int attempt = 0; attempt < 16; ++attempt) {
        _temporary = newTemporaryPath(_target);
        holdTemporary(_temporary);
        _file = std::make_unique<QFile>(_temporary);
        if (_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, permissions))
            break;
        const int error = lastSystemError();
        _file.reset();
        releaseTemporary(/*remove=*/false);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            failWith(error);
            return false;
        }
    }
    if (!_file) {
        failWith(ERROR_FILE_EXISTS);
        return false;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 StagedFile::writeData(const char *data, qint64 size)
{
    if (_failed || !_file)
        return -1;
    const qint64 written = _file->write(data, size);
    if (written == size)
        return written;
    int error = lastSystemError();
    // Qt may have called the system since: a drive without room says so itself.
    if (faultOf(error) == WriteFault::Other
        && QStorageInfo(QFileInfo(_target).absolutePath()).bytesAvailable() < size)
        error = ERROR_DISK_FULL;
    failWith(error);
    return -1;
}

bool StagedFile::commit()
{
    if (!isOpen() || _failed || !_file) {
        cancelWriting();
        return false;
    }
    const bool flushed = _file->flush() && FlushFileBuffers(HANDLE(_get_osfhandle(_file->handle())));
    const int flushError = lastSystemError();
    _file->close();
    _file.reset();
    QIODevice::close();
    if (!flushed) {
        failWith(flushError);
        releaseTemporary(/*remove=*/true);
        return false;
    }
    if (!renameOver(_temporary, _target)) {
        failWith(lastSystemError());
        releaseTemporary(/*remove=*/true);
        return false;
    }
    releaseTemporary(/*remove=*/false);
    return true;
}

void StagedFile::cancelWriting()
{
    if (_file) {
        _file->close();
        _file.reset();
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
    const QString folder = QFileInfo(_target).absolutePath();

    // A file that is there keeps its permissions in its new version.
    mode_t createMode = 0666;
    bool exact = false;
    struct stat existing {};
    if (_permissions) {
        createMode = modeOf(*_permissions);
        exact = true;
    } else if (::stat(QFile::encodeName(_target).constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        createMode = existing.st_mode & 0777;
        exact = true;
    }

#ifdef O_TMPFILE
    if (canNameUnnamedFiles())
        _fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
#endif
    for (int attempt = 0; _fd < 0 && attempt < 16; ++attempt) {
        _temporary = newTemporaryPath(_target);
        holdTemporary(_temporary);
        _fd = ::open(QFile::encodeName(_temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (_fd >= 0)
            break;
        const int error = errno;
        releaseTemporary(/*remove=*/false);
        if (error != EEXIST) {
            failWith(error);
            return false;
        }
    }
    if (_fd < 0) {
        failWith(EEXIST);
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
            failWith(step < 0 ? errno : ENOSPC);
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
    // Network file systems report a full disk as late as the flush or the close.
    if (::fsync(_fd) != 0 && errno != EINVAL) {
        failWith(errno);
        cancelWriting();
        return false;
    }
    if (_temporary.isEmpty()) {
        // The unnamed file gets a name of the form a sweep knows, then takes the target's place.
        const QByteArray descriptor = "/proc/self/fd/" + QByteArray::number(_fd);
        int error = EEXIST;
        for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
            _temporary = newTemporaryPath(_target);
            holdTemporary(_temporary);
            if (::linkat(AT_FDCWD, descriptor.constData(), AT_FDCWD, QFile::encodeName(_temporary).constData(),
                         AT_SYMLINK_FOLLOW)
                == 0) {
                error = 0;
            } else {
                error = errno;
                releaseTemporary(/*remove=*/false);
            }
        }
        if (error != 0) {
            failWith(error);
            cancelWriting();
            return false;
        }
    }
    const int fd = std::exchange(_fd, -1);
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    QIODevice::close();
    if (!closed) {
        failWith(closeError);
        releaseTemporary(/*remove=*/true);
        return false;
    }
    if (!renameOver(_temporary, _target)) {
        failWith(errno);
        releaseTemporary(/*remove=*/true);
        return false;
    }
    releaseTemporary(/*remove=*/false);
    return true;
}

void StagedFile::cancelWriting()
{
    if (_fd >= 0)
        ::close(std::exchange(_fd, -1));
    releaseTemporary(/*remove=*/true);
    if (isOpen())
        QIODevice::close();
}

#endif

} // namespace zorv
