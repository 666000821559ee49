/*
 * Backs the log page: it lists the log files, tracks which are selected, and shows, exports or
 * deletes them. reload fills the list model from LogManager, and sort puts it in time order. The
 * selection is held twice, as a mark on each row for display and as a list of paths for export and
 * deletion, and the two must change together. Export and deletion are coroutines that may wait for
 * the user's answer, so they check that the controller still exists before going on. Outcomes
 * reach the page through one message bar.
 */
#include "settings/log_manager_controller.h"

#include "core/platform_paths.h"
#include "core/zip_archive.h"

#include "ui/dialog_util.h"
#include "core/translations.h"
#include "core/navigator.h"
#include "core/log_manager.h"
#include "ui/app_colors.h"
#include "core/file_util.h"
#include "core/logging.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>


#include <algorithm>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

const QString kRowTimeFormat = u"yyyy-MM-dd HH:mm:ss"_s;

// The default question before a deletion, used when the constructor is given no other. The texts
// come by value because the coroutine outlives the caller's expression while the dialog is open.
QCoro::Task<bool> confirmWithDialog(QString title, QString message)
{
    const QString cancel = u"cancel"_s;
    const QString remove = u"delete"_s;
    const bool yes = co_await DialogUtil::showConfirmDialog(nullptr, title, message, cancel, remove, AppColors::error());
    co_return yes;
}

} // namespace

int LogFileListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LogFileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _entries.size())
        return {};
    const LogFileEntry &entry = _entries.at(index.row());
    switch (role) {
    case PathRole:
        return entry.path;
    case NameRole:
        return entry.name;
    case IsErrorRole:
        return entry.isError;
    case TimeTextRole:
        return entry.time.toString(kRowTimeFormat);
    case SizeTextRole:
        return LogManagerController::formatFileSize(entry.size);
    case SelectedRole:
        return entry.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> LogFileListModel::roleNames() const
{
    return {{PathRole, "path"},         {NameRole, "name"},         {IsErrorRole, "isError"},
            {TimeTextRole, "timeText"}, {SizeTextRole, "sizeText"}, {SelectedRole, "selected"}};
}

// Views drop what they hold about the old rows between the begin and end calls, so the entries may
// be swapped just there.
void LogFileListModel::reset(QList<LogFileEntry> entries)
{
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
}

// Ignores rows out of range and marks that already stand, so views hear of real changes alone.
// Naming the single role spares them from reading the rest of the row again.
void LogFileListModel::setSelected(int row, bool selected)
{
    if (row < 0 || row >= _entries.size() || _entries[row].selected == selected)
        return;
    _entries[row].selected = selected;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {SelectedRole});
}

// The job is begun here and finished by reload, so it stays in progress from construction until
// the list has first been read.
LogManagerController::LogManagerController(Confirm confirm, Navigator *navigator, QObject *parent)
    : QObject(parent)
    , _navigator(navigator)
    , _confirm(confirm ? std::move(confirm) : Confirm(confirmWithDialog))
    , _job(new JobState(this))
{
    _job->begin();
}

// Reads the folder anew and replaces all rows. The selected paths go with the old rows, because
// files may have vanished since. The signals come last, when rows, total size and selection agree
// again.
void LogManagerController::reload()
{
    _job->begin();
    QList<LogFileEntry> entries;
    const LogManager &logs = LogManager::instance();
    for (const QFileInfo &info : logs.getAllLogFiles()) {
        LogFileEntry entry;
        entry.path = info.absoluteFilePath();
        entry.name = info.fileName();
        // "app_error.log" counts as an error log, while "app_errors.log" does not, because the dot
        // must follow directly.
        entry.isError = entry.name.contains(QLatin1String("_error."));
        entry.time = timeFromFileName(entry.name, info.lastModified());
        entry.size = LogManager::getLogFileSize(entry.path);
        entries << entry;
    }
    _totalSize = logs.getTotalLogSize();
    _files.reset(std::move(entries));
    _selection.clear();
    sort();
    _job->finish(JobOutcome::success());
    emit listChanged();
    emit selectionChanged();
}

// Sorts a copy and hands it back through a model reset. The marks travel inside the entries and
// the selection is kept by path, not by row, so both survive a change of order. The stable sort
// leaves files of equal time in their previous order.
void LogManagerController::sort()
{
    QList<LogFileEntry> entries = _files.entries();
    std::stable_sort(entries.begin(), entries.end(), [this](const LogFileEntry &a, const LogFileEntry &b) {
        return _newestFirst ? a.time > b.time : a.time < b.time;
    });
    _files.reset(std::move(entries));
}

void LogManagerController::toggleSortOrder()
{
    _newestFirst = !_newestFirst;
    sort();
    emit sortOrderChanged();
}

// Changes the path list and the row mark together. Paths are appended in the order they are
// picked, which is also the order zipFiles packs them in.
void LogManagerController::toggleSelected(int row)
{
    if (row < 0 || row >= fileCount())
        return;
    const LogFileEntry &entry = _files.entries().at(row);
    const bool select = !entry.selected;
    if (select)
        _selection << entry.path;
    else
        _selection.removeAll(entry.path);
    _files.setSelected(row, select);
    emit selectionChanged();
}

void LogManagerController::toggleSelectAll()
{
    // Asked before the list is cleared, since the answer depends on the present selection. With
    // everything selected this clears it; otherwise it selects every row.
    const bool select = !allSelected();
    _selection.clear();
    for (int row = 0; row < fileCount(); ++row) {
        if (select)
            _selection << _files.entries().at(row).path;
        _files.setSelected(row, select);
    }
    emit selectionChanged();
}

void LogManagerController::closeBar()
{
    showBar({}, {});
}

// Gives the page one file's text and size, or an empty map for a row out of range. "ok" tells a
// file that could not be read from one that is empty, as both have an empty "text". The size is
// asked for again because a log may have grown since the list was read.
QVariantMap LogManagerController::readFile(int row) const
{
    if (row < 0 || row >= fileCount())
        return {};
    const LogFileEntry &entry = _files.entries().at(row);
    const std::optional<QString> text = LogManager::readLogFile(entry.path);
    return {{u"ok"_s, text.has_value()},
            {u"name"_s, entry.name},
            {u"text"_s, text.value_or(QString())},
            {u"sizeText"_s, formatFileSize(LogManager::getLogFileSize(entry.path))}};
}

void LogManagerController::copyContent(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    showBar(u"success"_s, Translations::text(u"log_manager_content_copied"_s));
}

QString LogManagerController::proposedExportName() const
{
    // A clock, when set, replaces the system time, which makes the name predictable.
    const QDateTime now = _clock ? _clock() : QDateTime::currentDateTime();
    return u"logs_%1.zip"_s.arg(now.toString(u"yyyyMMdd_HHmmss"_s));
}

QUrl LogManagerController::exportFolder() const
{
    const QString folder = PlatformPaths::documents();
    // Created if missing, so that the save dialog has a folder to open in.
    QDir().mkpath(folder);
    return QUrl::fromLocalFile(folder);
}

bool LogManagerController::canExport()
{
    if (!_selection.isEmpty())
        return true;
    showBar(u"error"_s, Translations::text(u"log_manager_none_selected_export"_s));
    return false;
}

// Starts the export without waiting for it; the outcome shows in the message bar.
void LogManagerController::exportSelection(const QUrl &target, const QUrl &folder)
{
    exportArchive(target, folder);
}

// Settles the target path, packs the archive in memory, checks the target, asks about replacing
// and then writes. Each step that fails puts its reason in the bar and ends the export before the
// target is written. The URLs come by value because the coroutine may wait for an answer.
QCoro::Task<> LogManagerController::exportArchive(QUrl target, QUrl folder)
{
    if (!canExport())
        co_return;
    QString path = SaveTarget::localPath(target);
    // A dialog answer without a file name (its folder, or nothing) takes the proposed name in that
    // folder rather than writing nothing.
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        // A path that is itself a folder wins over the dialog's folder, which serves when the path
        // is empty.
        const QString base = !path.isEmpty() ? path : SaveTarget::localPath(folder);
        if (base.isEmpty()) {
            showBar(u"error"_s, Translations::text(u"save_nowhere"_s));
            co_return;
        }
        path = QDir(base).filePath(proposedExportName());
    }
    // The archive is made first: its size tells whether the drive has room for it, which is said
    // before the user is asked to replace a file that could not be replaced anyway.
    QString unreadable;
    const QByteArray zip = zipFiles(_selection, &unreadable);
    if (zip.isEmpty()) {
        qCWarning(lcShell) << "log export to" << path << "failed:" << unreadable;
        showBar(u"error"_s, unreadable);
        co_return;
    }
    if (const SaveProblem problem = SaveTarget::check(path, zip.size()); !problem.isEmpty()) {
        qCWarning(lcShell) << "log export to" << path << "refused:" << problem.reason;
        showBar(u"error"_s, SaveTarget::failureText(u"log_manager_export_failed"_s, path, problem));
        co_return;
    }
    // The page may be closed while the question is open. No wait follows this check, so the
    // members may be used directly afterwards.
    QPointer<LogManagerController> self(this);
    const bool replace = co_await SaveTarget::mayReplace(path, _askReplace);
    if (!self || !replace)
        co_return;
    if (const SaveProblem failure = SaveTarget::write(path, zip); !failure.isEmpty()) {
        qCWarning(lcShell) << "log export to" << path << "failed:" << failure.reason;
        showBar(u"error"_s, SaveTarget::failureText(u"log_manager_export_failed"_s, path, failure));
        co_return;
    }
    qCInfo(lcShell) << "exported" << selectedCount() << "log files to" << path;
    showBar(u"success"_s, Translations::text(u"log_manager_exported"_s, {{u"count"_s, selectedCount()},
                                                                         {u"path"_s, QDir::toNativeSeparators(path)}}));
}

// Packs the files flat, under their bare names, and returns the archive's bytes. One failure gives
// up the whole archive: the result is then empty and the reason is in error, which must not be
// null. Callers tell failure by the empty result.
QByteArray LogManagerController::zipFiles(const QStringList &paths, QString *error)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ZipWriter zip(&buffer);
    // The packing itself works in memory: its failures say nothing a user can act on beyond trying
    // again, and its own words stay in the log.
    const auto packingFailed = [&zip, error] {
        qCWarning(lcShell) << "log archive could not be packed:" << zip.errorString();
        *error = Translations::text(u"log_manager_export_not_packed"_s);
        return QByteArray();
    };
    if (!zip.isOpen())
        return packingFailed();
    for (const QString &path : paths) {
        QFile source(path);
        const QFileInfo info(path);
        // Unlike a packing failure, this names the file and the system's reason, since the user
        // can act on those.
        if (!source.open(QIODevice::ReadOnly)) {
            *error = Translations::text(u"log_manager_export_unreadable"_s,
                                        {{u"name"_s, info.fileName()}, {u"system"_s, source.errorString()}});
            return {};
        }
        if (!zip.addFile(info.fileName(), source.readAll(), info.lastModified()))
            return packingFailed();
    }
    // A zip file ends with its directory of entries, so the buffer is complete only after closing.
    if (!zip.close())
        return packingFailed();
    return buffer.data();
}

void LogManagerController::deleteSelected()
{
    deleteSelectedFiles();
}

void LogManagerController::deleteAll()
{
    deleteAllFiles();
}

// Asks, deletes, reports and reloads, in that order. The paths are copied first because reload
// empties the selection, and the report needs them to see what is still on disk. Reloading leaves
// the message bar alone, so the report stays visible.
QCoro::Task<> LogManagerController::deleteSelectedFiles()
{
    if (_selection.isEmpty()) {
        showBar(u"error"_s, Translations::text(u"log_manager_none_selected_delete"_s));
        co_return;
    }
    QPointer<LogManagerController> self(this);
    const QString title = Translations::text(u"log_manager_delete_selected_title"_s);
    const QString message = Translations::text(u"log_manager_delete_selected_confirm"_s, {{u"count"_s, selectedCount()}});
    const bool yes = co_await _confirm(title, message);
    if (!self || !yes)
        co_return;
    const QStringList paths = self->_selection;
    const int deleted = LogManager::deleteLogFiles(paths);
    self->reportDeletion(paths, deleted,
                         Translations::text(u"log_manager_deleted"_s, {{u"count"_s, deleted}}));
    self->reload();
}

// Works like deleteSelectedFiles, but leaves the choice of files to LogManager. The listed paths
// are gathered before the deletion, so that the report can check each of them afterwards.
QCoro::Task<> LogManagerController::deleteAllFiles()
{
    if (fileCount() == 0) {
        showBar(u"error"_s, Translations::text(u"log_manager_nothing_to_delete"_s));
        co_return;
    }
    QPointer<LogManagerController> self(this);
    const QString title = Translations::text(u"log_manager_delete_all_title"_s);
    const QString message = Translations::text(u"log_manager_delete_all_confirm"_s, {{u"count"_s, fileCount()}});
    const bool yes = co_await _confirm(title, message);
    if (!self || !yes)
        co_return;
    QStringList paths;
    for (const LogFileEntry &entry : self->_files.entries())
        paths << entry.path;
    const int deleted = LogManager::instance().deleteAllLogFiles();
    self->reportDeletion(paths, deleted, Translations::text(u"log_manager_deleted_all"_s));
    self->reload();
}

// Judges by what is still on disk, not by the count of deletions: a file that something else
// removed meanwhile is no failure. With five paths of which two remain, the bar shows an error
// with failed 2 and both names.
void LogManagerController::reportDeletion(const QStringList &paths, int deleted, const QString &successText)
{
    QStringList kept;
    for (const QString &path : paths) {
        if (QFileInfo::exists(path))
            kept << QFileInfo(path).fileName();
    }
    if (kept.isEmpty()) {
        showBar(u"success"_s, successText);
        return;
    }
    showBar(u"error"_s, Translations::text(u"log_manager_delete_partly_failed"_s,
                                           {{u"deleted"_s, deleted}, {u"failed"_s, kept.size()}, {u"files"_s, kept.join(u", "_s)}}));
}

void LogManagerController::pageShown()
{
    if (_navigator)
        _navigator->recordScreenView(u"LogManagerWidget"_s);
}

// Steps by 1024 and stops at megabytes: 1023 gives "1023 B", 1536 gives "1.5 KB" and 5 GiB gives
// "5120.0 MB". The unit is chosen before rounding, so one byte under a mebibyte reads "1024.0 KB".
QString LogManagerController::formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return u"%1 B"_s.arg(bytes);
    if (bytes < 1024 * 1024)
        return u"%1 KB"_s.arg(QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1));
    return u"%1 MB"_s.arg(QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1));
}

// Prefers the stamp in the name, since the modification time moves with each write. The first two
// pieces between underscores must have 8 and 6 characters and form a real date and time.
// "app_error.log" has pieces of 3 and 9, so it takes the modification time, or the present time if
// that is invalid.
QDateTime LogManagerController::timeFromFileName(const QString &name, const QDateTime &modified)
{
    const QStringList pieces = name.split(QLatin1Char('_'));
    if (pieces.size() >= 2 && pieces.at(0).size() == 8 && pieces.at(1).size() == 6) {
        const QDateTime stamped = QDateTime::fromString(pieces.at(0) + QLatin1Char('_') + pieces.at(1), u"yyyyMMdd_HHmmss"_s);
        if (stamped.isValid())
            return stamped;
    }
    if (modified.isValid())
        return modified;
    return QDateTime::currentDateTime();
}

// Setting what already stands emits nothing, so the same message twice in a row signals once. Two
// empty strings clear the bar, as closeBar does.
void LogManagerController::showBar(const QString &severity, const QString &text)
{
    if (_barSeverity == severity && _barText == text)
        return;
    _barSeverity = severity;
    _barText = text;
    emit barChanged();
}

} // namespace zorv
