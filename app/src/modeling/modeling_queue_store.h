#pragma once

#include "modeling/modeling_job.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace zorv {

class FileWriteChain;

// What the queue file holds: every job in queue order and the automatic-start switch.
struct ModelingQueueSnapshot {
    QList<ModelingJob> jobs;
    bool autoStartNext = true;
};

// How a load went, for the log and the screen; a load itself never fails.
struct ModelingQueueLoadReport {
    bool damaged = false;   // the file could not be read as a queue; the queue starts empty
    QString asidePath;      // where the damaged file was put; empty when it could not be set aside
    int skippedJobs = 0;    // job records that could not be read (the others loaded)
};

// The queue file "modeling_queue.json" in the per-user application-support folder. One store per
// process, owned by the queue service. Saves go through one write chain: each is written whole to a
// temporary file, flushed, and renamed over the queue file (the folder entry flushed too), in the
// order they were called, so the file is always one complete version.
//
// A file that fails to load is copied aside ("<file>.broken-<epoch ms>") before anything can
// overwrite it; when neither a copy nor a rename can set it aside, saves are held (they report
// failure and leave the file alone) so the only copy of the user's queue is never replaced.
class ModelingQueueStore
{
public:
    explicit ModelingQueueStore(QString path);
    ~ModelingQueueStore();  // waits for pending saves
    ModelingQueueStore(const ModelingQueueStore &) = delete;
    ModelingQueueStore &operator=(const ModelingQueueStore &) = delete;

    // The store of the application-support folder's queue file. Does not touch the file.
    [[nodiscard]] static std::unique_ptr<ModelingQueueStore> open();
    [[nodiscard]] static QString defaultPath();

    [[nodiscard]] const QString &path() const { return _path; }

    // A missing file: no jobs, automatic start on. Unreadable records are skipped one by one.
    // Synchronous: the file holds at most the history limit plus the waiting jobs.
    [[nodiscard]] ModelingQueueSnapshot load(ModelingQueueLoadReport *report = nullptr);

    // Jobs another process wrote into the file that a save took over (see save).
    using Adopted = std::shared_ptr<QList<ModelingJob>>;

    // Encodes the snapshot at the moment of the call and queues its write after earlier saves.
    // The future yields false when this write did not land (the previous version stays).
    //
    // With `adopted`, the save is a reload-change-save cycle under the file's lock: jobs in the
    // file whose ids are not in `known` (every id this process has held) were written by another
    // process (a stand-alone tool, a studio still ending), are kept in the file and handed back
    // in `adopted`; without it the snapshot replaces the file as it is.
    QFuture<bool> save(const ModelingQueueSnapshot &snapshot, QSet<QString> known = {}, Adopted adopted = {});
    // Why the latest save did not land, in the file system's words; empty after one landed.
    [[nodiscard]] QString lastError() const;
    // True after a damaged file could not be set aside: saves are refused until a later load
    // succeeds (or the damaged file is gone).
    [[nodiscard]] bool savesHeld() const { return _savesHeld; }

    // Blocks until every queued save has finished (shutdown, tests).
    void waitForIdle();

    // The file text: "version" 1, "autoStartNext", "jobs"; two-space indent, no trailing newline.
    [[nodiscard]] static QByteArray encode(const ModelingQueueSnapshot &snapshot);
    // Parses the file text. nullopt when the text is not a queue (invalid JSON, a top level or a
    // key of the wrong kind); bad job records are skipped and counted in `skipped`.
    [[nodiscard]] static std::optional<ModelingQueueSnapshot> decode(const QByteArray &text, int *skipped = nullptr);

private:
    QString _path;
    std::unique_ptr<FileWriteChain> _chain;
    bool _savesHeld = false;
};

} // namespace zorv
