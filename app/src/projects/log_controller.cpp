#include "projects/log_controller.h"

#include "projects/processing_step_controller.h"
#include "core/translations.h"
#include "system/file_explorer.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

namespace zorv {

namespace {

LogController::WorkspaceParser &workspaceParser()
{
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
}

LogController::LogController(CommandService &commands, std::unique_ptr<LogFileManager> files, ProgressParser parser,
                             Analytics analytics)
    : LogController(commands, std::move(analytics))
{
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
    QPointer<LogController> guard(this);
    const bool ok = co_await _files->startNewLog(projectFolder, LogType::ThreeDGS);
    if (guard)
        guard->setLog(QString());
    co_return ok;
}

QCoro::Task<bool> LogController::startPreprocessingLog(QString projectFolder)
{
    QPointer<LogController> guard(this);
    const bool ok = co_await _files->startNewLog(projectFolder, LogType::Preprocessing);
    if (guard)
        guard->setLog(QString());
    co_return ok;
}

void LogController::closeCurrentLog()
{
    _files->closeCurrentLog();
}

void LogController::setLog(QString text)
{
    if (_log == text)
        return;
    _log = std::move(text);
    emit logChanged();
}

void LogController::addLog(const QString &text)
{
    _files->appendLog(text);
    processLogForSteps(text);
    QString next = _log + text;
    if (!text.endsWith(QLatin1Char('\n')))
        next += QLatin1Char('\n');
    // Keep the last 1000 lines: 1001 pieces, the last being the empty one after the final "\n".
    qsizetype breaks = next.count(QLatin1Char('\n'));
    if (breaks > kMaxLines) {
        qsizetype cut = -1;
        for (qsizetype drop = breaks - kMaxLines; drop > 0; --drop)
            cut = next.indexOf(QLatin1Char('\n'), cut + 1);
        next.remove(0, cut + 1);
    }
    setLog(std::move(next));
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
    if (_parser) {
        _parser(text);
        return;
    }
    if (_steps && workspaceParser())
        workspaceParser()(*_steps, text);
}

void LogController::reset()
{
    setLog(QString());
    setUserScrolling(false);
}

void LogController::clearLog()
{
    _analytics.ga(QStringLiteral("log_clear_log"));
    setLog(QString());
}

void LogController::copyLogToClipboard()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(_log);
    _analytics.ga(QStringLiteral("log_copy_to_clipboard"));
    addLog(QStringLiteral("📋 ") + Translations::text(QStringLiteral("log_copied")));
}

void LogController::openLogFolder()
{
    _analytics.ga(QStringLiteral("log_open_log_folder"));
    const QString file = _files->currentFilePath();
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
