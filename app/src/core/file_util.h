#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zorv {

// Whether a write also flushes the folder entry after the rename. Without it the new name can
// be lost with power (the file then reads as its old version); worth the cost for the files a
// project or a queue cannot do without.
enum class FolderSync { Skip, AfterRename };

// Writes `bytes` to a temporary file of its own beside `path` ("<path>.tmp-<pid>-<n>"), flushes
// it to disk and renames it over `path`, so a reader sees one writer's whole version, never a
// half-written or interleaved one, even when two writers race. Creates the parent folder.
// Returns false (and fills `error`) when any step fails; the target is then left as it was.
bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                     FolderSync folderSync = FolderSync::Skip);

// Removes the temporary files of `path` that a killed write left behind: those of processes that
// no longer run, and the fixed "<path>.tmp" of earlier versions. Writes in flight, in this or
// another running process, are left alone. Returns how many were removed.
int removeStaleTemporaries(const QString &path);

// Copies a damaged file aside as "<path>.<tag>-<yyyyMMdd_HHmmss>" before anything overwrites it.
// Returns the copy's path, or an empty string when the copy failed.
QString copyAside(const QString &path, const QString &tag = QStringLiteral("corrupt"));

// True when `candidate`, after resolving links, lies inside `folder` (or is the folder itself
// when `allowSelf`). Every path joined from outside input goes through this before use.
[[nodiscard]] bool isInsideFolder(const QString &folder, const QString &candidate, bool allowSelf = false);

// Joins `name` onto `folder` when the name is one plain path component (no separators, not "." or
// "..", no control characters); empty otherwise.
[[nodiscard]] QString joinSingleComponent(const QString &folder, const QString &name);

// One ordered chain of writes to one file: writes run one after another on a worker thread, in
// the order they were queued, each through writeFileAtomic. Owners keep one chain per file.
// Opening a chain clears the stale temporaries of its file.
class FileWriteChain
{
public:
    explicit FileWriteChain(QString path, FolderSync folderSync = FolderSync::Skip);
    ~FileWriteChain();  // waits for queued writes

    [[nodiscard]] const QString &path() const { return _path; }

    // Queues a write; the future yields true when this write landed.
    QFuture<bool> write(QByteArray bytes);
    // Queues a write whose bytes `produce` makes on the worker thread, in the chain's order: a
    // large file is encoded off the caller's thread. `produce` must own everything it reads.
    QFuture<bool> write(std::function<QByteArray()> produce);

    // Blocks until every queued write has finished.
    void waitForIdle();

private:
    struct Job {
        QByteArray bytes;
        std::function<QByteArray()> produce;  // when set, makes `bytes` on the worker
        QPromise<bool> promise;
    };
    void drain();

    QString _path;
    FolderSync _folderSync;
    std::mutex _mutex;
    std::condition_variable _idle;
    std::deque<Job> _jobs;
    bool _draining = false;  // a worker is writing; it takes queued jobs until none is left
};

} // namespace zorv
