#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zorv {

enum class LogType { Preprocessing, ThreeDGS };

// One job log at a time: "<project>/log/yyyyMMdd_HHmmss_preprocessing.txt" for an alignment run,
// "…_3dgs.txt" for a training run. UTF-8 with a byte-order mark, "\n" line ends, a header with the
// runtime versions and an end marker. Lines are written and flushed in call order on the caller's
// (UI) thread. After a write error the file is reopened for appending and later lines go on.
class LogFileManager
{
public:
    // The source of the header's version lines.
    using HeaderSource = std::function<QCoro::Task<QStringList>()>;

    // `header` none: the one handed over with useVersionHeader.
    explicit LogFileManager(HeaderSource header = {});

    // The version lines of every manager made without a source of its own (the studio's runtime
    // versions); the shell hands them over once at start-up. Until then such headers hold no
    // version lines.
    static void useVersionHeader(HeaderSource header);
    ~LogFileManager();

    // The manager of the workspace's job log.
    static LogFileManager &shared();

    // Ends the open log (with its end marker), then starts a new file with its header. False when
    // the log folder cannot be made or the file cannot be opened; nothing is open then.
    QCoro::Task<bool> startNewLog(QString projectFolder, LogType type);
    // Writes the text ("\n" added when it lacks one) when a file is open and not closing.
    void appendLog(const QString &text);
    // Writes the end marker and closes the file; nothing when none is open.
    void closeCurrentLog();

    [[nodiscard]] bool isOpen() const { return _file != nullptr; }
    // The last file's path; kept after it is closed.
    [[nodiscard]] QString currentFilePath() const { return _path; }
    [[nodiscard]] QString logFolder() const { return _folder; }

    // "yyyy-MM-dd HH:mm:ss.zzz" (local time).
    [[nodiscard]] static QString stamp(const QDateTime &time);
    [[nodiscard]] static QString fileSuffix(LogType type);

    void setClock(std::function<QDateTime()> clock);

private:
    bool write(const QString &text);
    [[nodiscard]] QDateTime now() const;

    HeaderSource _header;
    std::unique_ptr<QFile> _file;
    QString _path;
    QString _folder;
    bool _closing = false;
    std::function<QDateTime()> _clock;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);  // expires with the manager
};

} // namespace zorv
