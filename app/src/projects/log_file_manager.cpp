/*
 * Writes one job log at a time to a text file, flushing as it goes. startNewLog() ends the
 * previous log, opens the new file, awaits the version lines and then sends the header through
 * appendLog(). Later text passes through write(), which also tries to recover from a failed write.
 * _closing bars ordinary lines while the end marker goes out.
 */
#include "projects/log_file_manager.h"

#include "core/logging.h"

#include <QDir>

namespace zorv {

namespace {

QString rule()
{
    return QString(50, QLatin1Char('='));
}

LogFileManager::HeaderSource &versionHeader()
{
    static LogFileManager::HeaderSource header;
    return header;
}

} // namespace

LogFileManager::LogFileManager(HeaderSource header)
    : _header(std::move(header))
{
}

void LogFileManager::useVersionHeader(HeaderSource header)
{
    versionHeader() = std::move(header);
}

LogFileManager::~LogFileManager() = default;

LogFileManager &LogFileManager::shared()
{
    static LogFileManager *manager = new LogFileManager;  // lives until the process ends
    return *manager;
}

void LogFileManager::setClock(std::function<QDateTime()> clock)
{
    _clock = std::move(clock);
}

QDateTime LogFileManager::now() const
{
    return _clock ? _clock() : QDateTime::currentDateTime();
}

QString LogFileManager::stamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString LogFileManager::fileSuffix(LogType type)
{
    return type == LogType::Preprocessing ? QStringLiteral("_preprocessing.txt") : QStringLiteral("_3dgs.txt");
}

QCoro::Task<bool> LogFileManager::startNewLog(QString projectFolder, LogType type)
{
    // Must come before _path changes, because write() reopens whatever _path names after an error.
    closeCurrentLog();
    _closing = false;
    _folder = QDir(projectFolder).filePath(QStringLiteral("log"));
    if (!QDir().mkpath(_folder)) {
        qCWarning(lcCore) << "job log folder cannot be made:" << _folder;
        co_return false;
    }
    _path = QDir(_folder).filePath(now().toString(QStringLiteral("yyyyMMdd_HHmmss")) + fileSuffix(type));
    auto file = std::make_unique<QFile>(_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcCore) << "job log cannot be opened:" << _path << file->errorString();
        co_return false;
    }
    file->write("\xEF\xBB\xBF");
    file->flush();
    // _file is set only after a successful open, so a failed start leaves isOpen() false.
    _file = std::move(file);

    const QString started = stamp(now());
    // The manager may be destroyed during the await; this local weak pointer lets the coroutine
    // notice before it touches a member again.
    const std::weak_ptr<bool> alive = _alive;
    QStringList versions;
    // A local copy keeps the callable alive even if the member or the shared source is replaced
    // meanwhile.
    const HeaderSource source = _header ? _header : versionHeader();
    try {
        if (source)
            versions = co_await source();
    } catch (...) {
        // A failing version source costs only the version lines; the log still starts.
        versions.clear();
    }
    if (alive.expired())
        co_return false;  // the manager went away while the versions were probed
    QString header = rule() + QStringLiteral("\nLog Started at ") + started + QLatin1Char('\n');
    if (!versions.isEmpty())
        header += versions.join(QLatin1Char('\n')) + QLatin1Char('\n');
    header += rule() + QStringLiteral("\n\n");
    appendLog(header);
    co_return true;
}

void LogFileManager::appendLog(const QString &text)
{
    if (!_file || _closing)
        return;
    write(text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
}

bool LogFileManager::write(const QString &text)
{
    if (!_file)
        return false;
    const QByteArray bytes = text.toUtf8();
    // The count is in UTF-8 bytes, not characters: "é" is one character but two bytes.
    if (_file->write(bytes) == bytes.size() && _file->flush())
        return true;
    // A failed write drops this text; reopen for appending so later lines go on.
    qCWarning(lcCore) << "job log write failed:" << _file->errorString();
    _file->close();
    auto reopened = std::make_unique<QFile>(_path);
    if (reopened->open(QIODevice::WriteOnly | QIODevice::Append))
        _file = std::move(reopened);
    else
        _file.reset();
    return false;
}

void LogFileManager::closeCurrentLog()
{
    if (!_file || _closing)
        return;
    _closing = true;
    // Calls write() directly, since appendLog() refuses text while _closing is set.
    write(QStringLiteral("\n") + rule() + QStringLiteral("\nLog Ended at ") + stamp(now()) + QLatin1Char('\n') + rule()
          + QLatin1Char('\n'));
    // write() resets _file when reopening fails, so it can be null by now.
    if (_file)
        _file->close();
    _file.reset();
    _closing = false;
}

} // namespace zorv
