#pragma once

#include "analytics/analytics.h"
#include "projects/log_file_manager.h"
#include "projects/log_lines_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace zorv {

class CommandService;
class ProcessingStepController;

// The log sink of long operations: addLog() writes a line to the open job log, hands it to the
// progress parser and keeps the last 1000 lines for the log area. The shown lines change only as
// often as a reader can follow, a few times a second: lines wait for the next flush, which appends
// them to `lines` in one batch (a tool may print thousands of lines a second; the log area lays out
// only the new rows in view, and each change costs the window a frame). While no view shows the
// log, lines only wait; showing it again hands them over at once.
//
// Two kinds: the workspace's controller (registered in the container, writing through
// LogFileManager::shared(), parsing for the steps controller it was given) and one per
// modeling job (forJob: its own file manager and its job's parser).
class LogController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the workspace and by modeling sessions")
    // The shown text, one "\n" after each line; changes with `lines`, at most once a flush.
    Q_PROPERTY(QString log READ log NOTIFY logChanged FINAL)
    // A view shows the lines (visible, in a window that is not minimized); set by the view. True
    // until a view says otherwise.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged FINAL)
    Q_PROPERTY(zorv::LogLinesModel *lines READ lines CONSTANT FINAL)
    Q_PROPERTY(bool autoScroll READ autoScroll NOTIFY autoScrollChanged FINAL)
    Q_PROPERTY(bool userScrolling READ userScrolling NOTIFY userScrollingChanged FINAL)

public:
    // Reads one log line and moves the processing steps.
    using ProgressParser = std::function<void(const QString &)>;
    // How the workspace's controller parses a line for the registered steps controller; the
    // modeling subsystem installs its progress parser here. Without one, lines are not parsed.
    using WorkspaceParser = std::function<void(ProcessingStepController &, const QString &)>;

    static constexpr int kMaxLines = 1000;
    // Lines wait at most this long before a view shows them: four updates a second.
    static constexpr int kFlushMs = 250;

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

    // The last kMaxLines lines, also those still waiting for the flush.
    [[nodiscard]] QString log() const;
    [[nodiscard]] LogLinesModel *lines() { return &_lines; }
    [[nodiscard]] bool autoScroll() const { return _autoScroll; }
    [[nodiscard]] bool userScrolling() const { return _userScrolling; }
    [[nodiscard]] bool shown() const { return _shown; }
    void setShown(bool shown);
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
    // Copies the lines' selected text (Ctrl+C in the log area); nothing when none is selected.
    Q_INVOKABLE void copySelection();
    // Shows the job-log folder in the file browser.
    Q_INVOKABLE void openLogFolder();
    // The log view scrolled: follow the end again when it is within 100 px of it, stop following
    // when the user scrolled away. `userScrolling` clears 200 ms after the last call.
    Q_INVOKABLE void onScrollChanged(double offset, double maxExtent);

signals:
    void logChanged();
    void autoScrollChanged();
    void userScrollingChanged();
    void shownChanged();

private:
    LogController(CommandService &commands, std::unique_ptr<LogFileManager> files, ProgressParser parser,
                  Analytics analytics);
    static QCoro::Task<void> openFolderTask(CommandService &commands, QString fileFolder, QString logFolder);
    void setUserScrolling(bool value);
    void clearShown();
    void flushLines();

    CommandService *_commands;
    Analytics _analytics;
    QPointer<ProcessingStepController> _steps;
    std::unique_ptr<LogFileManager> _ownFiles;
    LogFileManager *_files;
    ProgressParser _parser;
    LogLinesModel _lines{kMaxLines};
    QStringList _pending;  // added since the last flush, at most kMaxLines
    QTimer _flush;
    bool _autoScroll = true;
    bool _userScrolling = false;
    bool _shown = true;
    QTimer _scrollQuiet;
};

} // namespace zorv
