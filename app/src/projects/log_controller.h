#pragma once

#include "analytics/analytics.h"
#include "projects/log_file_manager.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace zorv {

class CommandService;
class ProcessingStepController;

// The log sink of long operations: addLog() writes a line to the open job log, hands it to the
// progress parser and keeps the last 1000 lines as the log area's text.
//
// Two kinds: the workspace's controller (registered in the container, writing through
// LogFileManager::shared(), parsing for the steps controller it was given) and one per
// modeling job (forJob: its own file manager and its job's parser).
class LogController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the workspace and by modeling sessions")
    Q_PROPERTY(QString log READ log NOTIFY logChanged FINAL)
    Q_PROPERTY(bool autoScroll READ autoScroll NOTIFY autoScrollChanged FINAL)
    Q_PROPERTY(bool userScrolling READ userScrolling NOTIFY userScrollingChanged FINAL)

public:
    // Reads one log line and moves the processing steps.
    using ProgressParser = std::function<void(const QString &)>;
    // How the workspace's controller parses a line for the registered steps controller; the
    // modeling subsystem installs its progress parser here. Without one, lines are not parsed.
    using WorkspaceParser = std::function<void(ProcessingStepController &, const QString &)>;

    static constexpr int kMaxLines = 1000;

    // The workspace's controller over the shared file manager; its buttons' events go to
    // `analytics` (GA4) and its lines are parsed for `steps` (not owned; none: not parsed). The
    // file browser that shows the log folder starts through `commands`.
    explicit LogController(CommandService &commands, Analytics analytics = {},
                           ProcessingStepController *steps = nullptr, QObject *parent = nullptr);
    // A job's controller: its own file manager and parser.
    [[nodiscard]] static std::unique_ptr<LogController> forJob(CommandService &commands, ProgressParser parser,
                                                               LogFileManager::HeaderSource header = {},
                                                               Analytics analytics = {});

    static void setWorkspaceParser(WorkspaceParser parser);

    [[nodiscard]] QString log() const { return _log; }
    [[nodiscard]] bool autoScroll() const { return _autoScroll; }
    [[nodiscard]] bool userScrolling() const { return _userScrolling; }
    [[nodiscard]] LogFileManager &fileManager() { return *_files; }

    // Start a job-log file of that kind in the project folder, then clear the text. False when
    // the file cannot be made.
    QCoro::Task<bool> start3DGSLog(QString projectFolder);
    QCoro::Task<bool> startPreprocessingLog(QString projectFolder);
    void closeCurrentLog();

    Q_INVOKABLE void addLog(const QString &text);
    // addLog as a log sink for runners.
    [[nodiscard]] std::function<void(const QString &)> sink();
    void processLogForSteps(const QString &text);

    Q_INVOKABLE void reset();
    Q_INVOKABLE void clearLog();
    // Copies the text and adds "📋 <log_copied>" as a line.
    Q_INVOKABLE void copyLogToClipboard();
    // Shows the job-log folder in the file browser.
    Q_INVOKABLE void openLogFolder();
    // The log view scrolled: follow the end again when it is within 100 px of it, stop following
    // when the user scrolled away. `userScrolling` clears 200 ms after the last call.
    Q_INVOKABLE void onScrollChanged(double offset, double maxExtent);

signals:
    void logChanged();
    void autoScrollChanged();
    void userScrollingChanged();

private:
    LogController(CommandService &commands, std::unique_ptr<LogFileManager> files, ProgressParser parser,
                  Analytics analytics);
    static QCoro::Task<void> openFolderTask(CommandService &commands, QString fileFolder, QString logFolder);
    void setUserScrolling(bool value);
    void setLog(QString text);

    CommandService *_commands;
    Analytics _analytics;
    QPointer<ProcessingStepController> _steps;
    std::unique_ptr<LogFileManager> _ownFiles;
    LogFileManager *_files;
    ProgressParser _parser;
    QString _log;
    bool _autoScroll = true;
    bool _userScrolling = false;
    QTimer _scrollQuiet;
};

} // namespace zorv
