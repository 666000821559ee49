#pragma once

#include "core/staged_file.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QQuickItem;

namespace zorv {

// What the user can do about a file that could not be saved, by why it could not.
enum class SaveAdvice {
    WritableFolder,  // the folder refuses files: another folder
    FreeSpace,       // the drive is full: room there, or another drive
    OtherDrive,      // the drive takes no file this large
    ReadOnlyDrive,   // the drive takes nothing
    FileName,        // no name was given
    Retry,           // nothing in particular: again, else elsewhere
};

// Why nothing can be written at a path, ready to show (empty: it can be), and the advice that fits.
struct SaveProblem {
    QString reason;
    SaveAdvice advice = SaveAdvice::Retry;
    [[nodiscard]] bool isEmpty() const { return reason.isEmpty(); }
};

// The file a save dialog's answer names, and whether it can be written there.
//
// Qt Quick's own save dialog (the one used where the platform has none) hands back what its list
// highlights: after a change of folder that is the folder's first entry, often a folder, or
// nothing, while the name the user typed sits in its name field. The studio's save dialogs
// (StudioFileDialog) therefore compose their answer themselves: the typed name in the folder the
// dialog shows. The screens that write check the answer here before anything is written, say why
// it cannot be written, and ask before a file that is there is replaced.
class SaveTarget : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Whether to replace the file at `path`, asked of the user; true to replace.
    using AskReplace = std::function<QCoro::Task<bool>(QString path)>;

    using QObject::QObject;

    // The file named by a save dialog's answer: `typedName` (its name field, trimmed) inside
    // `folder` (the folder it shows); an absolute typed path stands for itself, and one that
    // starts with "~/" is in the user's profile folder. Without a typed
    // name, `selectedFile` when it names something other than a folder, else `folder` itself,
    // which problem() reads as a missing name. `suffix` (without its dot) is appended to a name
    // that does not end in it, in any case. Empty only when the dialog shows no local folder.
    Q_INVOKABLE static QUrl compose(const QUrl &selectedFile, const QUrl &folder, const QString &typedName,
                                    const QString &suffix = {});
    // The local path a dialog's answer names: a file URL, or a bare absolute path (Qt's dialog
    // hands back a name confirmed with Return so); empty for anything else.
    [[nodiscard]] static QString localPath(const QUrl &answer);
    // The one extension that every pattern of `nameFilters` asks for ("Zip (*.zip)" gives "zip");
    // empty when they allow several or any.
    Q_INVOKABLE static QString filterSuffix(const QStringList &nameFilters);
    // The name of the file `selectedFile` when it is one that is there, in `folder`; else empty
    // (a folder, nothing, a name not yet saved).
    Q_INVOKABLE static QString pickedName(const QUrl &selectedFile, const QUrl &folder);
    // The text field in which Qt's own file dialog shown for `dialog` (a StudioFileDialog) takes a
    // file name; null for a native dialog or while none is shown.
    Q_INVOKABLE static QObject *nameFieldOf(QObject *dialog);
    // A watcher of the list of Qt's own dialog shown for `dialog` (a SavePickWatcher, owned by the
    // list); null for a native dialog.
    Q_INVOKABLE static QObject *watchPicks(QObject *dialog);
    // Makes `name` the file Qt's own dialog shown for `dialog` would save: its selection (which
    // enables its accept button, greyed by Qt until Return is pressed), the file compose() makes
    // of it with the dialog's `requiredSuffix`, and, with `showText`, its name field. An empty
    // name clears the selection.
    Q_INVOKABLE static void showName(QObject *dialog, const QString &name, bool showText);
    // Presses the accept button of Qt's own dialog shown for `dialog` as a click does (Return in
    // its name field): it enters the folder its selection names, else accepts. Nothing while the
    // button is disabled or no such dialog is shown.
    Q_INVOKABLE static void pressAccept(QObject *dialog);

    // Why nothing can be written at `path` (a missing name, a folder that cannot be made, one that
    // takes no files), ready to show; empty when it can be written. Missing folders count as
    // writable where the nearest folder that is there takes files: the writers make them.
    [[nodiscard]] static QString problem(const QString &path);
    // problem(), with its advice; given the number of `bytes` to write, also a drive with less
    // room than that (the new file is whole beside the old one before it takes its place).
    [[nodiscard]] static SaveProblem check(const QString &path, qint64 bytes = -1);
    // The advice for a write that failed with `fault`.
    [[nodiscard]] static SaveAdvice adviceFor(WriteFault fault);
    // Why the staged write `file` failed at `step`: the studio's sentence around the system's own
    // words, and the advice its fault calls for.
    [[nodiscard]] static SaveProblem writeProblem(const StagedFile &file, WriteStep step);
    // Writes `bytes` to `path` whole (a staged file put in its place); empty once it is there,
    // else why not, the file at `path` as it was.
    [[nodiscard]] static SaveProblem write(const QString &path, const QByteArray &bytes);
    // The notice of a save to `path` that failed: the translation `key` with its {path}, {reason}
    // and {advice} filled.
    [[nodiscard]] static QString failureText(const QString &key, const QString &path, const SaveProblem &problem);
    // The advice's sentence.
    [[nodiscard]] static QString adviceText(SaveAdvice advice);
    // Whether `path` may be written: true when nothing is there, else the user's answer to the
    // studio's replace question (false when it cannot be shown).
    static QCoro::Task<bool> mayReplace(QString path, AskReplace ask = {});
    // The replace question's text for the file at `path`.
    [[nodiscard]] static QString replaceMessage(const QString &path);
    // The studio's replace question, in the window's overlay.
    static QCoro::Task<bool> askReplace(QString path);
};

// Qt's own file and folder dialogs built for `dialog` (and any other already shown), hidden ones
// too: Qt's FileDialog and FolderDialog show one of these in the window's overlay.
[[nodiscard]] QList<QObject *> qtDialogsOf(QObject *dialog);

// Tells which file of a save dialog's list the user clicked. Qt's dialog selects entries of its
// own too (the first one of every folder it enters), which name nothing the user chose; a click
// on a file does, and it is reported before the list takes it. The second click of a double
// click (which enters a folder, the rows moving under the pointer) is no pick.
class SavePickWatcher : public QObject
{
    Q_OBJECT

public:
    // Watches the clicks on `list` in its window; owned by `list`.
    explicit SavePickWatcher(QQuickItem *list);

signals:
    // `name`: a file of the folder shown, that is there.
    void picked(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QQuickItem *_list;
    bool _doubleClick = false;
};

} // namespace zorv
