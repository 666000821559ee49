#include "core/file_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace zorv {

namespace {

bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace

bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create folder %1").arg(info.absolutePath()));

    const QString tmp = path + QStringLiteral(".tmp");
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        QFile::remove(tmp);
        return fail(why);
    }
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
    file.close();
    if (!replaceFile(tmp, path)) {
        QFile::remove(tmp);
        return fail(QStringLiteral("cannot rename %1 over %2").arg(tmp, path));
    }
    return true;
}

QString copyAside(const QString &path, const QString &tag)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString target = QStringLiteral("%1.%2-%3").arg(path, tag, stamp);
    for (int n = 2; QFile::exists(target); ++n)
        target = QStringLiteral("%1.%2-%3-%4").arg(path, tag, stamp).arg(n);
    return QFile::copy(path, target) ? target : QString();
}

bool isInsideFolder(const QString &folder, const QString &candidate, bool allowSelf)
{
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
        while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
            const int slash = existing.lastIndexOf(QLatin1Char('/'));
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
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return resolved.startsWith(prefix);
}

QString joinSingleComponent(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    }
#ifdef Q_OS_WIN
    if (name.contains(QLatin1Char(':')))
        return {};
#endif
    return QDir(folder).filePath(name);
}

FileWriteChain::FileWriteChain(QString path)
    : _path(std::move(path))
{
}

FileWriteChain::~FileWriteChain()
{
    waitForIdle();
}

QFuture<bool> FileWriteChain::write(QByteArray bytes)
{
    std::lock_guard lock(_mutex);
    _jobs.push_back(Job{std::move(bytes), QPromise<bool>()});
    QFuture<bool> future = _jobs.back().promise.future();
    _jobs.back().promise.start();
    if (!_draining) {
        _draining = true;
        QThreadPool::globalInstance()->start([this] { drain(); });
    }
    return future;
}

void FileWriteChain::drain()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(_mutex);
            if (_jobs.empty()) {
                _draining = false;
                _idle.notify_all();
                return;
            }
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job.promise.addResult(writeFileAtomic(_path, job.bytes));
        job.promise.finish();
    }
}

void FileWriteChain::waitForIdle()
{
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return !_draining; });
}

} // namespace zorv
