#pragma once

#include "analytics/analytics.h"
#include "core/job_state.h"
#include "ui/save_target.h"
#include "viewer_file_transfer.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>

namespace zorv {

class CommandService;

// An exported PLY written into the viewed result's folder, for the result registry.
struct ViewerEditedExport {
    QString folder;        // the viewed result's folder
    QString viewedName;    // the viewed result's file name
    QString exportedName;  // the exported file's name, in `folder`
    // The export overwrote the viewed result: its record's quality figures describe a model that
    // is gone and must be cleared (with a new fingerprint and edit time).
    bool replacedViewed = false;
};

// The file dialogs of the page on screen; the page's controller answers them.
class ViewerFileDialogs
{
public:
    virtual ~ViewerFileDialogs() = default;
    // A file to write, chosen by the user (title, suggested name, starting folder); empty when
    // cancelled. What the user accepted is handed over as it is (a folder when no name was given).
    virtual QCoro::Task<QString> chooseSaveFile(QString title, QString suggestedName, QString folder) = 0;
    // Whether the file at `path`, which is there, may be replaced: the user's answer.
    virtual QCoro::Task<bool> confirmReplace(QString path) = 0;
    // A file to open with the given extension (without the dot), starting in `folder`; empty when
    // cancelled.
    virtual QCoro::Task<QString> chooseOpenFile(QString folder, QString extension) = 0;
};

// What a viewer page needs from the studio around it: the browser, the language, the result
// registry and the project tree of the open project, and the analytics sink.
class ViewerStudio
{
public:
    virtual ~ViewerStudio() = default;
    // Opens an http or https address in the user's browser.
    virtual void openExternal(const QUrl &url) = 0;
    [[nodiscard]] virtual QString locale() const = 0;
    // Records an export into the viewed folder in the result registry.
    virtual void recordEditedExport(const ViewerEditedExport &edit) = 0;
    // Reloads the project's file tree after an export.
    virtual void reloadFileTree() = 0;
    [[nodiscard]] virtual Analytics analytics() const = 0;
};

// The viewer page's script bridge: the one object the page reaches over the web channel (as
// "viewerHost"). The page calls `call(id, name, args)` and gets `answered(id, ok, value)`; calls
// that arrive while the view shows anything but the viewer page itself are not answered. Save and
// export targets are chosen and held here; the page never names a path.
class ViewerBridge : public QObject
{
    Q_OBJECT

public:
    // `folder` holds the viewed result `fileName`; its parent is the project folder. `dialogs`
    // must outlive the bridge (nullptr: no file is ever chosen); `studio` may be null where no
    // studio is around (the page then reports "en-US" and records nothing). `commands` (outliving
    // the bridge) runs ffmpeg for the page's thumbnails.
    ViewerBridge(QString folder, QString fileName, CommandService &commands, ViewerFileDialogs *dialogs,
                 std::shared_ptr<ViewerStudio> studio, QObject *parent = nullptr);

    // Whether the view currently shows the viewer page (set by the page's controller).
    void setPageTrusted(bool trusted) { _pageTrusted = trusted; }
    [[nodiscard]] bool isPageTrusted() const { return _pageTrusted; }

    Q_INVOKABLE void call(int id, const QString &name, const QVariantList &args);

    // `name` inside `folder` (sub-folders allowed), or empty when it is absolute, climbs out
    // with "..", or leads outside through a link.
    [[nodiscard]] static QString containedPath(const QString &folder, const QString &name);
    // Only http and https addresses with a host leave the studio.
    [[nodiscard]] static bool isOpenableAddress(const QUrl &url);

    [[nodiscard]] QString projectFolder() const;
    // Where the save and export dialogs start: the result's folder when the user may write there,
    // else the documents folder, else the home folder.
    [[nodiscard]] QString proposedFolder() const;
    // The name the dialogs propose: the page's suggestion when it names a file of its own, else the
    // viewed result's name as a plain PLY (a scrambled result is written out plain); an export
    // gets "_edited" before the extension, and a save whose name is taken in the proposed folder
    // the first free one of "_copy", "_copy_2", ..., so neither overwrites the result by default.
    [[nodiscard]] QString proposedName(const QString &pageSuggestion, bool isExport) const;
    [[nodiscard]] const ViewerFileTransfer &transfer() const { return _transfer; }
    // The save or export into a chosen file, as one job: it runs from the chosen target's opening
    // to its last chunk (progress: bytes received of those declared) and ends once per chosen
    // target, written or not (a target that cannot be written, as a folder or a folder that takes
    // no files, ends it at once with the reason); a cancelled dialog, or a replace the user
    // declined, starts none. A failure's user message is the notice the page shows, its detail
    // the reason. A transfer the page starts while one runs ends
    // the earlier one as failed.
    [[nodiscard]] JobState *transferJob() const { return _transferJob; }
    // Whether the running or last transfer is an export, and its target (absolute path).
    [[nodiscard]] bool transferIsExport() const { return _transferIsExport; }
    [[nodiscard]] QString transferTarget() const { return _transferTarget; }
    // The notice of a transfer that ended: where it went, or why it did not (`reason`, in the
    // studio's language) and what the user can do about it.
    [[nodiscard]] static QString transferNotice(bool isExport, bool ok, const QString &target, const QString &reason = {},
                                                SaveAdvice advice = SaveAdvice::Retry);

signals:
    // emitted once per call that was answered
    void answered(int id, bool ok, const QVariant &value);
    // A script to run in the page (not awaited).
    void scriptRequested(const QString &script);
    // Events the page reports: "modelShown", "loadFailed" and "pageError" (with a detail).
    void pageEvent(const QString &kind, const QString &detail);

public:
    struct Answer {
        bool ok = true;
        QVariant value;
    };
    // One handler by name; also what `call` runs.
    QCoro::Task<Answer> handle(QString name, QVariantList args);

private:
    QCoro::Task<Answer> promptFileSelection(QString fileType);
    QCoro::Task<Answer> prepareThumbnails();
    Answer readFileAsBase64(const QString &name, const QStringList &folders) const;
    QCoro::Task<Answer> beginTransfer(bool isExport, QVariantList args);
    Answer transferChunk(const QVariantList &args);
    Answer exportChunk(const QVariantList &args);
    Answer finalizeExport();
    void recordExport(const QString &exportedPath);
    void startTransferJob(bool isExport, const QString &target);
    void transferProgressed();
    void endTransferJob(bool ok, const QString &reason = {}, SaveAdvice advice = SaveAdvice::Retry);
    void endTransferJob(const TransferFailure &failure);
    void failTransfer(const QString &reason);

    QString _folder;
    QString _fileName;
    ViewerFileDialogs *_dialogs = nullptr;
    CommandService &_commands;
    std::shared_ptr<ViewerStudio> _studio;
    bool _pageTrusted = false;
    ViewerFileTransfer _transfer;
    JobState *_transferJob = nullptr;
    bool _transferIsExport = false;
    QString _transferTarget;
};

} // namespace zorv
