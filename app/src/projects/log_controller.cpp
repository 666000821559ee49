/*
 * Takes in log text and spreads it to the log file, a step parser and the lines a view shows.
 * addLog() writes and parses at once, but parks the split lines in _pending until flushLines()
 * moves them into the model, on the timer or when a view appears. Both the waiting list and the
 * model are capped, and log() joins the two so that callers see one text. The start methods await
 * the file manager and then empty the display.
 */
#include "projects/log_controller.h"

#include "projects/processing_step_controller.h"
#include "core/translations.h"
#include "system/file_explorer.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace zorv {

namespace {

LogController::WorkspaceParser &workspaceParser()
{
    // One parser for the whole process, empty until setWorkspaceParser() fills it; it is looked up
    // for each text, so a later installation reaches existing controllers too.
    static LogController::WorkspaceParser parser;
    return parser;
}

} // namespace

LogController::LogController(CommandService &commands, Analytics analytics, ProcessingStepController *steps,
                             QObject *parent)
    : QObject(parent)
    , _commands(&commands)
    , _analytics(std::move(analytics))
    , _steps(steps)
    , _files(&LogFileManager::shared())
{
    _scrollQuiet.setSingleShot(true);
    _scrollQuiet.setInterval(200);
    connect(&_scrollQuiet, &QTimer::timeout, this, [this] { setUserScrolling(false); });
    _flush.setSingleShot(true);
    _flush.setInterval(kFlushMs);
    connect(&_flush, &QTimer::timeout, this, &LogController::flushLines);
    // The model is a member, so the QML engine must not take ownership and delete it.
    QQmlEngine::setObjectOwnership(&_lines, QQmlEngine::CppOwnership);
}

LogController::LogController(CommandService &commands, std::unique_ptr<LogFileManager> files, ProgressParser parser,
                             Analytics analytics)
    : LogController(commands, std::move(analytics))
{
    // The delegated constructor has already pointed _files at the shared manager; this switches it
    // to the job's own one, which _ownFiles keeps alive.
    _ownFiles = std::move(files);
    _files = _ownFiles.get();
    _parser = std::move(parser);
}

std::unique_ptr<LogController> LogController::forJob(CommandService &commands, ProgressParser parser,
                                                     LogFileManager::HeaderSource header, Analytics analytics)
{
    return std::unique_ptr<LogController>(new LogController(commands, std::make_unique<LogFileManager>(std::move(header)),
                                                            std::move(parser), std::move(analytics)));
}


void LogController::setWorkspaceParser(WorkspaceParser parser)
{
    workspaceParser() = std::move(parser);
}

QCoro::Task<bool> LogController::start3DGSLog(QString projectFolder)
{
    // The controller may be destroyed during the wait, so members are touched afterwards only
    // through the guard. The display is cleared even when no file could be made.
    QPointer<LogController> guard(this);
    const bool ok = co_await _files->startNewLog(projectFolder, LogType::ThreeDGS);
    if (guard)
        guard->clearShown();
    co_return ok;
}

QCoro::Task<bool> LogController::startPreprocessingLog(QString projectFolder)
{
    QPointer<LogController> guard(this);
    const bool ok = co_await _files->startNewLog(projectFolder, LogType::Preprocessing);
    if (guard)
        guard->clearShown();
    co_return ok;
}

void LogController::closeCurrentLog()
{
    _files->closeCurrentLog();
}

QString LogController::log() const
{
    // With 990 shown and 30 waiting lines, skip is 20: 970 shown ones and the 30 new ones make
    // 1000.
    const QStringList &shown = _lines.lines();
    // Waiting lines push out as many shown ones (there are never more than kMaxLines waiting).
    const qsizetype skip = std::max<qsizetype>(0, shown.size() + _pending.size() - kMaxLines);
    QString text;
    for (qsizetype i = skip; i < shown.size(); ++i)
        text += shown.at(i) + QLatin1Char('\n');
    for (const QString &line : _pending)
        text += line + QLatin1Char('\n');
    return text;
}

void LogController::clearShown()
{
    const bool had = _lines.count() > 0 || !_pending.isEmpty();
    _flush.stop();
    _pending.clear();
    _lines.clear();
    if (had)
        emit logChanged();
}

void LogController::flushLines()
{
    if (_pending.isEmpty())
        return;
    // The exchange empties _pending before the model emits anything, so a line added by a slot
    // joins the next batch instead of being lost or doubled.
    _lines.append(std::exchange(_pending, {}));
    emit logChanged();
}

void LogController::addLog(const QString &text)
{
    _files->appendLog(text);
    processLogForSteps(text);
    // One text may hold several lines; a final "\n" ends the last one and starts none.
    QStringView lines(text);
    if (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    for (const QStringView line : lines.split(QLatin1Char('\n')))
        _pending.append(line.toString());
    if (_pending.size() > kMaxLines)
        _pending.remove(0, _pending.size() - kMaxLines);
    // Only an idle timer is started: restarting it on each line would let a steady stream put the
    // flush off forever.
    if (_shown && !_flush.isActive())
        _flush.start();
}

void LogController::setShown(bool shown)
{
    if (_shown == shown)
        return;
    _shown = shown;
    _flush.stop();
    if (_shown)
        flushLines();  // what came while hidden, at once
    emit shownChanged();
}

std::function<void(const QString &)> LogController::sink()
{
    QPointer<LogController> guard(this);
    return [guard](const QString &text) {
        if (guard)
            guard->addLog(text);
    };
}

void LogController::processLogForSteps(const QString &text)
{
    // A job's own parser takes precedence; _steps is a QPointer, so a destroyed steps controller
    // simply ends the parsing.
    if (_parser) {
        _parser(text);
        return;
    }
    if (_steps && workspaceParser())
        workspaceParser()(*_steps, text);
}

void LogController::reset()
{
    clearShown();
    setUserScrolling(false);
}

void LogController::clearLog()
{
    _analytics.ga(QStringLiteral("log_clear_log"));
    clearShown();
}

void LogController::copyLogToClipboard()
{
    // log() is read before the notice is added, so the notice is not in the copied text, while
    // lines still waiting are.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(log());
    _analytics.ga(QStringLiteral("log_copy_to_clipboard"));
    addLog(QStringLiteral("📋 ") + Translations::text(QStringLiteral("log_copied")));
}

void LogController::copySelection()
{
    const QString text = _lines.selectedText();
    if (text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void LogController::openLogFolder()
{
    _analytics.ga(QStringLiteral("log_open_log_folder"));
    const QString file = _files->currentFilePath();
    // The task is static and takes the folders by value, so it can outlive this controller; the
    // command service must live on until it ends.
    openFolderTask(*_commands, file.isEmpty() ? QString() : QFileInfo(file).absolutePath(), _files->logFolder());
}

QCoro::Task<void> LogController::openFolderTask(CommandService &commands, QString fileFolder, QString logFolder)
{
    // Awaited as plain statements: g++ 12 miscompiles co_await inside && conditions.
    bool opened = false;
    if (!fileFolder.isEmpty())
        opened = co_await FileExplorer::openFolder(commands, fileFolder);
    if (!opened && !logFolder.isEmpty())
        co_await FileExplorer::openFolder(commands, logFolder);
}

void LogController::setUserScrolling(bool value)
{
    if (_userScrolling == value)
        return;
    _userScrolling = value;
    emit userScrollingChanged();
}

void LogController::onScrollChanged(double offset, double maxExtent)
{
    setUserScrolling(true);
    // With a maxExtent of 1000, an offset of 900 counts as the end and 899 does not.
    const bool atEnd = offset >= maxExtent - 100.0;
    if (_autoScroll && !atEnd) {
        _autoScroll = false;
        emit autoScrollChanged();
    } else if (!_autoScroll && atEnd) {
        _autoScroll = true;
        emit autoScrollChanged();
    }
    _scrollQuiet.start();
}

} // namespace zorv
