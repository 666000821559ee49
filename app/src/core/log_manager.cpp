/*
 * Writes one text log per session into a logs folder under the documents directory, and separate
 * report files for errors. initialize() must run first: it sets the folder, opens the session file
 * and removes old session logs. Before that, log() drops its message with a Qt warning and
 * logError() does nothing. Session lines go through appendToSession(), which keeps one file handle
 * open between lines and uses it under a mutex. The other methods list, measure, read and delete
 * the files.
 */
#include "core/log_manager.h"

#include "core/logging.h"
#include "core/platform_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>

namespace zorv {

namespace {

const QString kFileStamp = QStringLiteral("yyyyMMdd_HHmmss");
const QString kLineStamp = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const QString kSessionSuffix = QStringLiteral("_log.txt");
const QString kErrorSuffix = QStringLiteral("_error.txt");
// Seven days, 604800 seconds; used for session logs only.
constexpr qint64 kRetentionSeconds = 7 * 24 * 3600;

QString rule()
{
    return QString(60, QLatin1Char('='));
}

} // namespace

QString LogManager::osVersion()
{
    return QStringLiteral("%1 (%2 %3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

std::optional<LogManager::AppInfo> LogManager::applicationInfo()
{
    const QString name = QCoreApplication::applicationName();
    const QString fullVersion = QCoreApplication::applicationVersion();
    if (name.isEmpty() || fullVersion.isEmpty())
        return std::nullopt;
    // "1.6.1.52": the first three numbers are the version, the fourth the build number.
    QStringList parts = fullVersion.split(QLatin1Char('.'));
    QString build;
    // "1.6.1" has no fourth part, so the version stays whole and the build number is empty.
    if (parts.size() >= 4)
        build = parts.takeLast();
    // The domain is preferred, then the organization name; with neither, the package name is the
    // bare application name.
    QString package = QCoreApplication::organizationDomain();
    if (package.isEmpty())
        package = QCoreApplication::organizationName();
    package = package.isEmpty() ? name : package + QLatin1Char('.') + name;
    return LogManager::AppInfo{name, package, parts.join(QLatin1Char('.')), build};
}

LogManager &LogManager::instance()
{
    static LogManager manager;
    return manager;
}

QString LogManager::platformName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

// Each name fills seven characters, so the messages line up in the file.
QString LogManager::paddedLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return QStringLiteral("INFO   ");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR  ");
    }
    return QStringLiteral("INFO   ");
}

void LogManager::setClock(std::function<QDateTime()> clock)
{
    _clock = std::move(clock);
}

// The flag is kept apart from the value so that a deliberate nullopt also counts as set:
// initialize() then does not ask the application, and the header leaves out the app lines.
void LogManager::setAppInfo(std::optional<AppInfo> info)
{
    _appInfo = std::move(info);
    _appInfoSet = true;
}

QDateTime LogManager::now() const
{
    // An empty clock function means system time. File names, line stamps and the clean-up cutoff
    // all come from here, so a clock meant to affect the session's name must be set before
    // initialize().
    return _clock ? _clock() : QDateTime::currentDateTime();
}

bool LogManager::appendToFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray bytes = text.toUtf8();
    // QFile buffers writes, so a full disk may show only at the flush; both must succeed.
    const bool ok = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return ok;
}

bool LogManager::appendToSession(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QMutexLocker lock(&_sessionLock);
    // A session file deleted meanwhile (by the log page, or by hand) is made anew, as opening it
    // per line did; a look at the folder costs far less than an open and a close.
    if (!_session.isOpen() || _session.fileName() != _sessionFile || !QFileInfo::exists(_sessionFile)) {
        _session.close();
        _session.setFileName(_sessionFile);
        // After a failure the handle stays closed, so the next line tries to open the file again.
        if (!_session.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
    }
    // Flushed on every call, so a line has reached the system even if the process ends abruptly
    // right after.
    return _session.write(bytes) == bytes.size() && _session.flush();
}

void LogManager::releaseSessionFile(const QString &path)
{
    QMutexLocker lock(&_sessionLock);
    // Compared as QFileInfo, so two spellings of one path still match. Other paths leave the
    // session open.
    if (_session.isOpen() && QFileInfo(_session.fileName()) == QFileInfo(path))
        _session.close();
}

void LogManager::initialize()
{
    if (!_appInfoSet)
        _appInfo = applicationInfo();
    _logDirectory = QDir(PlatformPaths::documents()).filePath(QStringLiteral("logs"));
    QDir().mkpath(_logDirectory);
    _sessionFile.clear();
    openSessionFile();
    cleanupOldLogFiles();
}

void LogManager::openSessionFile()
{
    if (_logDirectory.isEmpty())
        return;
    const QDateTime opened = now();
    // Set before anything is written, because appendToSession() opens whatever path is held here.
    // A session opened on 2 January 2026 at 03:04:05 gets 20260102_030405_log.txt.
    _sessionFile = QDir(_logDirectory).filePath(opened.toString(kFileStamp) + kSessionSuffix);
    if (QFileInfo::exists(_sessionFile))
        return;  // a second start within the same second continues the file, without a header

    const QString stamp = opened.toString(kLineStamp);
    QStringList header{rule(), QStringLiteral("Log file created: ") + stamp};
    if (_appInfo) {
        header << QStringLiteral("App Name: ") + _appInfo->name
               << QStringLiteral("Package Name: ") + _appInfo->packageName
               << QStringLiteral("Version: ") + _appInfo->version
               << QStringLiteral("Build Number: ") + _appInfo->buildNumber;
    }
    // The empty last entry leaves a blank line between the header and the first message.
    header << QStringLiteral("Platform: ") + platformName() << QStringLiteral("Platform Version: ") + osVersion()
           << rule() << QString();
    appendToSession(header.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    appendToSession(QStringLiteral("[%1] [INFO] Log session started.\n").arg(stamp));
}

void LogManager::log(LogLevel level, const QString &message)
{
    // The path is empty until the first open; without a log folder openSessionFile() leaves it so,
    // and the message is dropped below.
    if (_sessionFile.isEmpty())
        openSessionFile();
    if (_sessionFile.isEmpty()) {
        qCWarning(lcCore) << "session log not initialised; dropped:" << message;
        return;
    }
    // All three values go into one arg() call, which fills the places in a single pass, so a "%1"
    // inside the message stays as written.
    const QString line =
        QStringLiteral("[%1] [%2] %3\n").arg(now().toString(kLineStamp), paddedLevel(level), message);
    appendToSession(line);
}

std::function<void(const QString &)> LogManager::infoSink()
{
    // Captures nothing and looks the manager up at each call, so the function can be kept and
    // copied freely.
    return [](const QString &text) { LogManager::instance().info(text); };
}

void LogManager::logError(const QString &message)
{
    if (_logDirectory.isEmpty())
        return;
    const QDateTime time = now();
    // The name is exact to the second and the file is appended to, so two errors within one second
    // share a file, one report after the other.
    const QString path = QDir(_logDirectory).filePath(time.toString(kFileStamp) + kErrorSuffix);
    QStringList report{rule(), QStringLiteral("ERROR LOG"), QStringLiteral("Time: ") + time.toString(kLineStamp)};
    if (_appInfo) {
        report << QStringLiteral("App: %1 v%2 (%3)")
                      .arg(_appInfo->name, _appInfo->version, _appInfo->buildNumber);
    }
    report << QStringLiteral("Platform: ") + platformName() + QLatin1Char(' ') + osVersion()
           << QStringLiteral("Message: ") + message << rule() << QString();
    appendToFile(path, report.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void LogManager::cleanupOldLogFiles()
{
    const QDateTime cutoff = now().addSecs(-kRetentionSeconds);
    const QFileInfoList entries = QDir(_logDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // Error reports end differently and are left in place, as is any foreign file.
        if (!name.endsWith(kSessionSuffix))
            continue;
        // The age comes from the name, not from the file's own times: the part before the first
        // underscore must be eight characters that form a real date.
        const QString day = name.section(QLatin1Char('_'), 0, 0);
        if (day.size() != 8)
            continue;
        const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
        if (!date.isValid())
            continue;
        // A file counts from midnight of its day. At noon on the 10th the cutoff is noon on the
        // 3rd, so logs named for the 3rd go and those of the 4th stay.
        if (QDateTime(date, QTime(0, 0)) < cutoff)
            QFile::remove(entry.absoluteFilePath());
    }
}

QList<QFileInfo> LogManager::getAllLogFiles() const
{
    QList<QFileInfo> files;
    if (_logDirectory.isEmpty())
        return files;
    // Unsorted: a caller that shows the list must order it itself.
    const QFileInfoList entries = QDir(_logDirectory).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (path.endsWith(kSessionSuffix) || path.endsWith(kErrorSuffix))
            files << entry;
    }
    return files;
}

qint64 LogManager::getTotalLogSize() const
{
    qint64 total = 0;
    for (const QFileInfo &file : getAllLogFiles())
        total += getLogFileSize(file.absoluteFilePath());
    return total;
}

qint64 LogManager::getLogFileSize(const QString &path)
{
    const QFileInfo info(path);
    // A file that has vanished since it was listed counts as 0, so the total still adds up.
    return info.isFile() ? info.size() : 0;
}

std::optional<QString> LogManager::readLogFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Stateless makes a character cut off at the end of the file an error rather than something
    // kept for a next call. Any invalid UTF-8 gives nullopt, while an empty file gives empty text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int LogManager::deleteLogFiles(const QStringList &paths)
{
    int deleted = 0;
    for (const QString &path : paths) {
        // An open file cannot be removed on Windows, and on Linux the session's next lines would
        // go to the removed file: the session file is let go first and opened anew.
        instance().releaseSessionFile(path);
        // Files already gone or refused by the system are not counted, so the result can be lower
        // than the number of paths.
        if (QFileInfo::exists(path) && QFile::remove(path))
            ++deleted;
    }
    return deleted;
}

int LogManager::deleteAllLogFiles()
{
    QStringList paths;
    for (const QFileInfo &file : getAllLogFiles())
        paths << file.absoluteFilePath();
    return deleteLogFiles(paths);
}

QString LogManager::singleLine(const QString &text, int maxLength)
{
    // "\r\n" stands first so that the pair becomes one mark, not two.
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
    QString line = text;
    line.replace(breaks, QStringLiteral(" \u23CE "));
    // Runs after the breaks are replaced, otherwise they would be blanked like tabs and other
    // control characters.
    for (QChar &c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    // The ellipsis takes one place of the limit: with maxLength 10, longer text keeps 9 characters
    // plus the ellipsis. A limit of 0 still gives the ellipsis for text that is not empty.
    if (line.size() > maxLength)
        line = line.left(qMax(0, maxLength - 1)) + QChar(0x2026);
    return line;
}

} // namespace zorv
