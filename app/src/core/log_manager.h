#pragma once

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

namespace zorv {

enum class LogLevel { Info, Warning, Error };

// The application-wide session log: one plain-text file per start in "<documents>/logs", named
// "yyyyMMdd_HHmmss_log.txt", one line per event:
//   [yyyy-MM-dd HH:mm:ss.SSS] [INFO   ] message
// Error reports go to "yyyyMMdd_HHmmss_error.txt" beside it. Session files older than 7 days are
// deleted at start-up; error reports are kept.
//
// Writes are synchronous on the caller's thread: the session file stays open and each line is
// flushed, so lines land in call order and each reaches the system before the call returns. Failures are swallowed:
// logging never fails its caller. Messages are written as given (line breaks included); text
// from outside the studio (page consoles, server replies) goes through singleLine() first.
class LogManager
{
public:
    struct AppInfo {
        QString name;
        QString packageName;
        QString version;
        QString buildNumber;
    };

    static LogManager &instance();

    // Sets the logs folder (creating it), opens the session file and deletes session files older
    // than 7 days. Called once by application start-up before any other service; calling it
    // again (tests) starts a new session in the current documents folder.
    void initialize();

    void log(LogLevel level, const QString &message);
    void info(const QString &message) { log(LogLevel::Info, message); }
    void warning(const QString &message) { log(LogLevel::Warning, message); }
    void error(const QString &message) { log(LogLevel::Error, message); }

    // A log sink that writes each text as an info line.
    [[nodiscard]] static std::function<void(const QString &)> infoSink();

    // Writes one error report (the session line is not written; callers log that themselves).
    void logError(const QString &message);

    // Folder operations of the log manager page. Files are the session logs and error reports
    // directly in the logs folder, in listing order.
    [[nodiscard]] QList<QFileInfo> getAllLogFiles() const;
    [[nodiscard]] qint64 getTotalLogSize() const;
    [[nodiscard]] static qint64 getLogFileSize(const QString &path);
    [[nodiscard]] static std::optional<QString> readLogFile(const QString &path);
    // Deletes the given files, going on past failures; answers how many were deleted.
    static int deleteLogFiles(const QStringList &paths);
    int deleteAllLogFiles();

    [[nodiscard]] QString logDirectory() const { return _logDirectory; }
    [[nodiscard]] QString currentSessionFile() const { return _sessionFile; }

    // Folds outside text into one line (line breaks shown as "⏎", other control characters as
    // blanks) of at most `maxLength` characters (a cut is marked with "…"), so it can neither
    // forge log lines nor flood the file.
    [[nodiscard]] static QString singleLine(const QString &text, int maxLength = 2000);

    // The line's level tag: the upper-case name padded with blanks to 7 characters.
    [[nodiscard]] static QString paddedLevel(LogLevel level);

    // The clock lines are stamped with; local time. Tests set a fixed one; null restores the
    // system clock.
    void setClock(std::function<QDateTime()> clock);
    // The application lines of the header and error reports; absent leaves them out. Read from
    // the application object by initialize() unless set.
    void setAppInfo(std::optional<AppInfo> info);

    // "windows" or "linux": the platform word of headers and reports.
    [[nodiscard]] static QString platformName();
    // The operating system's version text as the platform reports it.
    [[nodiscard]] static QString osVersion();
    // Name, package, version and build number of the running application; none when the
    // application object carries no name or version. "1.6.1.52" reads as version "1.6.1" and
    // build number "52".
    [[nodiscard]] static std::optional<AppInfo> applicationInfo();

private:
    LogManager() = default;

    [[nodiscard]] QDateTime now() const;
    void openSessionFile();
    void cleanupOldLogFiles();
    static bool appendToFile(const QString &path, const QString &text);
    // Appends to the session file through the handle kept open for it.
    bool appendToSession(const QString &text);
    // Lets the session file go (before it is deleted); the next line opens it again.
    void releaseSessionFile(const QString &path);

    QString _logDirectory;
    QString _sessionFile;
    std::optional<AppInfo> _appInfo;
    bool _appInfoSet = false;
    std::function<QDateTime()> _clock;
    QMutex _sessionLock;  // guards _session: lines may come from worker threads
    QFile _session;
};

} // namespace zorv
