#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QLockFile;

namespace zorv {

// Why a write did not land, as far as the advice to the user differs.
enum class WriteFault {
    None,
    NoSpace,       // the drive (or the user's quota) is full
    TooLarge,      // the file system, or a limit on the process, takes no file this large
    NotPermitted,  // the folder or the file refuses this user
    ReadOnly,      // the drive is mounted read-only
    Other,
};

// The step of a write that failed.
enum class WriteStep {
    None,
    Folder,   // the target's folder could not be made
    Create,   // no temporary could be made beside the target
    Write,    // the bytes did not all go to the temporary
    Finish,   // flushing the temporary to disk failed
    Replace,  // the finished temporary could not take the target's place
    SyncFolder,
};

// What a failed write met: the system's error code (errno; GetLastError() on Windows), its kind
// and its words ("No space left on device"), for a message in the user's language.
struct WriteFailure {
    WriteStep step = WriteStep::None;
    int systemError = 0;
    WriteFault fault = WriteFault::None;
    QString reason;
    // The English line writeFileAtomic's `error` gets: the reason, with the step and the path
    // where it says more ("cannot rename the finished temporary over <target>: Is a directory").
    QString message;
};

// Whether a write also flushes the folder entry after the rename. Without it the new name can
// be lost with power (the file then reads as its old version); worth the cost for the files a
// project or a queue cannot do without.
enum class FolderSync { Skip, AfterRename };

// Writes `bytes` through a StagedFile: to a temporary file of its own beside `path` (beside the
// file a link at `path` points to), flushed to disk and renamed over it, so a reader sees one
// writer's whole version, never a half-written or interleaved one, even when two writers race.
// Creates the parent folder and clears the folder's leftovers of killed writes first. Returns
// false (and fills `error` or `failure`) when any step fails; the target is then left as it was.
bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                     FolderSync folderSync = FolderSync::Skip);
bool writeFileAtomic(const QString &path, const QByteArray &bytes, WriteFailure &failure,
                     FolderSync folderSync = FolderSync::Skip);

// Renames the file `from` over `to` in one step (a reader sees the old file or the new one); errno
// (GetLastError on Windows) tells why it failed.
bool renameOver(const QString &from, const QString &to);

// Removes the temporary files a killed write of `path` left behind: the staged files' parts no
// writer holds in its folder (StagedFile::sweepFolder), and those of earlier versions beside
// `path`: "<path>.tmp-<pid>-<n>" of processes that no longer run and the fixed "<path>.tmp".
// Writes in flight, in this or another running process, are left alone. Returns how many were
// removed.
int removeStaleTemporaries(const QString &path);

// Whether a process of that id runs (a pid from a file name or a lock).
[[nodiscard]] bool isProcessRunning(qint64 pid);

// Puts "<target>.old" back as `target` when a swap was killed between its renames; true when
// `target` is there (or nothing was left to restore).
bool restoreInterruptedFolderSwap(const QString &target);

// Puts the folder `side` in the place of `target`: the old one is renamed to "<target>.old" first
// and deleted only once the new one is in place; on failure the old one is put back. A
// "<target>.old" without a `target` was left by a swap killed between its two renames: it is the
// last good folder and is put back before anything is deleted. Empty on success, else why not
// (naming the folder `what`); `side` is left for the caller. `rename` replaces the file system's
// rename (tests).
using FolderRename = std::function<bool(const QString &from, const QString &to)>;
[[nodiscard]] QString swapFolderIntoPlace(const QString &side, const QString &target, const FolderRename &rename = {},
                                          const QString &what = QStringLiteral("folder"));

// Removes whatever sits at `path`: a file or a link as itself (a link to a folder is never
// followed into), a folder with its contents. True when nothing is left there.
bool removePathEntry(const QString &path);

// Copies a damaged file aside as "<path>.<tag>-<yyyyMMdd_HHmmss>" before anything overwrites it.
// Returns the copy's path, or an empty string when the copy failed.
QString copyAside(const QString &path, const QString &tag = QStringLiteral("corrupt"));

// True when `candidate`, after resolving links, lies inside `folder` (or is the folder itself
// when `allowSelf`). Every path joined from outside input goes through this before use.
[[nodiscard]] bool isInsideFolder(const QString &folder, const QString &candidate, bool allowSelf = false);

// Joins `name` onto `folder` when the name is one plain path component (no separators, not "." or
// "..", no control characters); empty otherwise.
[[nodiscard]] QString joinSingleComponent(const QString &folder, const QString &name);

// How old (ms) a lock file around a write must be before it is taken over when its holder cannot
// be told from it (a process killed while making it).
inline constexpr int kWriteLockStaleMs = 10000;

// Takes `lock` (its stale time kWriteLockStaleMs), waiting up to `waitMs` ms, or for as long as it
// takes when negative. QLockFile alone waits out the stale time on a lock file left empty, its
// holder killed between making it and writing its pid (a crash or kill -9 at the wrong moment,
// then the next start's first save stalls for seconds); such a file is taken over as soon as no
// process holds it.
bool takeWriteLock(QLockFile &lock, int waitMs = -1);

// One ordered chain of writes to one file: writes run one after another on a worker thread, in
// the order they were queued, each through writeFileAtomic. Owners keep one chain per file.
// Opening a chain clears the stale temporaries of its file.
class FileWriteChain
{
public:
    // With a lock, each write (its `produce` included) holds "<path>.lock" (a QLockFile), so a
    // reload-change-save cycle in `produce` cannot interleave with one of another process.
    enum class CrossProcess { Unlocked, Locked };
    explicit FileWriteChain(QString path, FolderSync folderSync = FolderSync::Skip,
                            CrossProcess crossProcess = CrossProcess::Unlocked);
    ~FileWriteChain();  // waits for queued writes

    [[nodiscard]] const QString &path() const { return _path; }

    // Queues a write; the future yields true when this write landed.
    QFuture<bool> write(QByteArray bytes);
    // Queues a write whose bytes `produce` makes on the worker thread, in the chain's order: a
    // large file is encoded off the caller's thread. `produce` must own everything it reads.
    QFuture<bool> write(std::function<QByteArray()> produce);

    // Blocks until every queued write has finished.
    void waitForIdle();

    // Why the latest write that did not land failed (the file system's own words); empty once a
    // later write landed.
    [[nodiscard]] QString lastError() const;

private:
    struct Job {
        QByteArray bytes;
        std::function<QByteArray()> produce;  // when set, makes `bytes` on the worker
        QPromise<bool> promise;
    };
    void drain();

    QString _path;
    FolderSync _folderSync;
    CrossProcess _crossProcess;
    mutable std::mutex _mutex;
    QString _lastError;
    std::condition_variable _idle;
    std::deque<Job> _jobs;
    bool _draining = false;  // a worker is writing; it takes queued jobs until none is left
};

} // namespace zorv
