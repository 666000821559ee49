#pragma once

#include "core/job_state.h"
#include "ui/save_target.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QStringList>

#include <functional>

namespace zorv {

class Navigator;

// One session log or error report of the logs folder.
struct LogFileEntry {
    QString path;
    QString name;
    bool isError = false;
    QDateTime time;
    qint64 size = 0;
    bool selected = false;
};

// The log manager page's cards, in display order.
class LogFileListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by LogManagerController")

public:
    enum Role { PathRole = Qt::UserRole + 1, NameRole, IsErrorRole, TimeTextRole, SizeTextRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void reset(QList<LogFileEntry> entries);
    void setSelected(int row, bool selected);
    [[nodiscard]] const QList<LogFileEntry> &entries() const { return _entries; }

private:
    QList<LogFileEntry> _entries;
};

// The log manager page: lists the logs folder's session logs and error reports, sorts, selects,
// shows one file, exports the selection as a zip and deletes. All file access goes through
// LogManager. Outcomes show in the message bar (`barSeverity` "error" or "success", `barText`
// already translated); the screen shows it and clears it with closeBar(). Registered in the
// container while the page is open.
class LogManagerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the log manager route")
    Q_PROPERTY(zorv::LogFileListModel *files READ files CONSTANT FINAL)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY listChanged FINAL)
    Q_PROPERTY(qint64 totalSize READ totalSize NOTIFY listChanged FINAL)
    Q_PROPERTY(QString totalSizeText READ totalSizeText NOTIFY listChanged FINAL)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged FINAL)
    // True also for an empty list: none of none counts as all.
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool newestFirst READ newestFirst NOTIFY sortOrderChanged FINAL)
    // Reading the list; running from creation until the first reload.
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    Q_PROPERTY(QString barSeverity READ barSeverity NOTIFY barChanged FINAL)
    Q_PROPERTY(QString barText READ barText NOTIFY barChanged FINAL)

public:
    // Asks whether to go on; answers true for the delete button. The default shows the studio's
    // confirmation dialog with a red "delete" button.
    using Confirm = std::function<QCoro::Task<bool>(QString title, QString message)>;

    // The page's view goes to `navigator` (not owned; null: none).
    explicit LogManagerController(Confirm confirm = {}, Navigator *navigator = nullptr, QObject *parent = nullptr);

    [[nodiscard]] LogFileListModel *files() { return &_files; }
    [[nodiscard]] int fileCount() const { return _files.rowCount(); }
    [[nodiscard]] qint64 totalSize() const { return _totalSize; }
    [[nodiscard]] QString totalSizeText() const { return formatFileSize(_totalSize); }
    [[nodiscard]] int selectedCount() const { return static_cast<int>(_selection.size()); }
    [[nodiscard]] bool allSelected() const { return selectedCount() == fileCount(); }
    [[nodiscard]] bool newestFirst() const { return _newestFirst; }
    [[nodiscard]] JobState *job() const { return _job; }
    [[nodiscard]] QString barSeverity() const { return _barSeverity; }
    [[nodiscard]] QString barText() const { return _barText; }
    // Selected paths in the order they were selected.
    [[nodiscard]] QStringList selection() const { return _selection; }

    // Reads the list again; clears the selection.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void toggleSortOrder();
    Q_INVOKABLE void toggleSelected(int row);
    // Clears the selection when every file is selected, else selects every file.
    Q_INVOKABLE void toggleSelectAll();
    Q_INVOKABLE void closeBar();

    // The file of `row` for the viewer: { ok, name, text, sizeText }. `ok` false: unreadable
    // (`text` is then "").
    [[nodiscard]] Q_INVOKABLE QVariantMap readFile(int row) const;
    // Puts `text` on the clipboard and reports it in the message bar.
    Q_INVOKABLE void copyContent(const QString &text);

    // "logs_yyyyMMdd_HHmmss.zip" at the current local time.
    [[nodiscard]] Q_INVOKABLE QString proposedExportName() const;
    // Where the export dialog opens: the user's documents folder (made when missing), never the
    // folder the program happened to be started from.
    [[nodiscard]] Q_INVOKABLE QUrl exportFolder() const;
    // Writes the selection as a zip to `target` (a local-file URL or a path; a folder, or nothing,
    // takes the proposed name in it or in `folder`). A target that cannot be written, or a drive
    // without room for the archive, says why in the bar before any question; one that is there is
    // replaced only when the user confirms. The success names the file written.
    Q_INVOKABLE void exportSelection(const QUrl &target, const QUrl &folder = {});
    QCoro::Task<> exportArchive(QUrl target, QUrl folder);
    // Asks whether an archive that is there may be replaced; the studio's question by default.
    void setAskReplace(SaveTarget::AskReplace ask) { _askReplace = std::move(ask); }
    // An export with nothing selected reports it instead of asking for a target.
    Q_INVOKABLE bool canExport();

    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void deleteAll();
    QCoro::Task<> deleteSelectedFiles();
    QCoro::Task<> deleteAllFiles();

    // Records the screen view; called when the page is first shown.
    Q_INVOKABLE void pageShown();

    // The zip of `paths` in that order, entries named by the bare file name; on failure sets
    // `error` to the notice that says why and answers empty.
    [[nodiscard]] static QByteArray zipFiles(const QStringList &paths, QString *error);
    // "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
    [[nodiscard]] static QString formatFileSize(qint64 bytes);
    // The stamp of "yyyyMMdd_HHmmss_…" names as local time, else `modified`, else now.
    [[nodiscard]] static QDateTime timeFromFileName(const QString &name, const QDateTime &modified);

    // The clock of the proposed export name; tests set a fixed one.
    void setClock(std::function<QDateTime()> clock) { _clock = std::move(clock); }

signals:
    void listChanged();
    void selectionChanged();
    void sortOrderChanged();
    void barChanged();

private:
    QPointer<Navigator> _navigator;

    void showBar(const QString &severity, const QString &text);
    void sort();
    // Reports a deletion: success when every file went, an error naming the ones that stayed.
    void reportDeletion(const QStringList &paths, int deleted, const QString &successText);

    Confirm _confirm;
    LogFileListModel _files;
    QStringList _selection;
    qint64 _totalSize = 0;
    bool _newestFirst = true;
    JobState *_job;  // child
    QString _barSeverity;
    QString _barText;
    std::function<QDateTime()> _clock;
    SaveTarget::AskReplace _askReplace;  // empty: the studio's question
};

} // namespace zorv
