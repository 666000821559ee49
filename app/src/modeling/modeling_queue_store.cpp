/*
 * Keeps the modeling queue in one JSON file, with encode and decode turning a snapshot into text
 * and back. load reads the file and sets a damaged one aside; save hands the write chain a closure
 * that encodes the snapshot later, on the chain's worker. The two share _savesHeld, which load
 * sets when a damaged file could not be set aside and save checks before it queues anything. A
 * load therefore has to come before the first save, because only load notices damage.
 */
#include "modeling/modeling_queue_store.h"

#include "core/file_util.h"
#include "core/logging.h"
#include "core/platform_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace zorv {

// _path is declared before _chain, so it is already filled when the chain is built from it.
// Swapping the two members in the class would hand the chain a path that is not yet constructed.
ModelingQueueStore::ModelingQueueStore(QString path)
    : _path(std::move(path))
    , _chain(std::make_unique<FileWriteChain>(_path, FolderSync::AfterRename, FileWriteChain::CrossProcess::Locked))
{
}

ModelingQueueStore::~ModelingQueueStore()
{
    if (_chain)
        _chain->waitForIdle();
}

std::unique_ptr<ModelingQueueStore> ModelingQueueStore::open()
{
    return std::make_unique<ModelingQueueStore>(defaultPath());
}

QString ModelingQueueStore::defaultPath()
{
    return PlatformPaths::applicationSupport() + u"/modeling_queue.json"_s;
}

QByteArray ModelingQueueStore::encode(const ModelingQueueSnapshot &snapshot)
{
    Json top = Json::object();
    // decode does not look at this number, so raising it alone does not make any reader here
    // refuse a file.
    top["version"] = 1;
    top["autoStartNext"] = snapshot.autoStartNext;
    Json jobs = Json::array();
    for (const ModelingJob &job : snapshot.jobs)
        jobs.push_back(job.toJson());
    top["jobs"] = std::move(jobs);
    return dumpJson(top, 2);
}

std::optional<ModelingQueueSnapshot> ModelingQueueStore::decode(const QByteArray &text, int *skipped)
{
    const std::optional<Json> parsed = parseJson(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &top = *parsed;
    // Null means the key is absent, which decode tells apart from a key of the wrong kind. The
    // pointers lead into parsed and are good only while it lives.
    const auto member = [&top](const char *key) -> const Json * {
        const auto it = top.find(key);
        return it == top.end() ? nullptr : &*it;
    };
    const Json *jobs = member("jobs");
    const Json *paused = member("paused");
    const Json *autoStart = member("autoStartNext");
    // An absent key falls back to its default, but a present one of the wrong kind, JSON null
    // included, rejects the whole text.
    if ((jobs && !jobs->is_array()) || (paused && !paused->is_boolean()) || (autoStart && !autoStart->is_boolean()))
        return std::nullopt;

    ModelingQueueSnapshot snapshot;
    // "autoStartNext" wins when both keys are there; "paused" is read as its opposite, so a file
    // with only "paused": true gives false. With neither key the switch is on.
    snapshot.autoStartNext = autoStart ? autoStart->get<bool>() : paused ? !paused->get<bool>() : true;
    int bad = 0;
    if (jobs) {
        const QDateTime now = QDateTime::currentDateTime();
        for (const Json &element : *jobs) {
            try {
                snapshot.jobs.append(ModelingJob::fromJson(element, now));
            } catch (const std::exception &) {
                ++bad;  // one bad record costs only itself
            }
        }
    }
    if (skipped)
        *skipped = bad;
    return snapshot;
}

ModelingQueueSnapshot ModelingQueueStore::load(ModelingQueueLoadReport *report)
{
    ModelingQueueLoadReport local;
    ModelingQueueLoadReport &r = report ? *report : local;
    // Clears what an earlier load left in a reused report.
    r = {};
    QFile file(_path);
    if (!file.exists()) {
        _savesHeld = false;
        return {};
    }
    std::optional<ModelingQueueSnapshot> snapshot;
    // A file that exists but cannot be opened leaves snapshot empty and so takes the same path as
    // a damaged one.
    if (file.open(QIODevice::ReadOnly))
        snapshot = decode(file.readAll(), &r.skippedJobs);
    // Closed before the copy or rename below, since Windows can refuse to rename an open file.
    file.close();
    if (snapshot) {
        _savesHeld = false;
        if (r.skippedJobs > 0)
            qCWarning(lcModeling) << "queue file: skipped" << r.skippedJobs << "unreadable job records";
        return *snapshot;
    }

    // The file is not a queue. Set it aside before any save can replace it: a copy first (the file
    // stays for inspection), a rename when the copy fails (a full disk), and no saves at all when
    // neither works.
    r.damaged = true;
    // QFile's copy and rename both refuse an existing target, so the time in the name keeps a
    // second damaged file from colliding with the first.
    const QString aside = _path + u".broken-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (QFile::copy(_path, aside) || QFile::rename(_path, aside)) {
        r.asidePath = aside;
        _savesHeld = false;
    } else {
        _savesHeld = true;
    }
    qCWarning(lcModeling) << "queue file is damaged; set aside as" << (r.asidePath.isEmpty() ? u"(failed)"_s : r.asidePath);
    return {};
}

QFuture<bool> ModelingQueueStore::save(const ModelingQueueSnapshot &snapshot, QSet<QString> known, Adopted adopted)
{
    // The hold ends by itself once the file is gone, as there is nothing left to protect.
    if (_savesHeld && QFileInfo::exists(_path))
        return QtFuture::makeReadyFuture(false);
    _savesHeld = false;
    // Hundreds of jobs take several milliseconds to encode: the chain's worker does it, in order,
    // holding the file's lock from the reload to the rename.
    const QString path = _path;
    // The closure owns copies of all it needs and does not capture this. It is mutable because
    // adopted jobs are appended to its own snapshot.
    return _chain->write([snapshot = ModelingQueueSnapshot(snapshot), known = std::move(known), adopted, path]() mutable {
        if (adopted) {
            // The list is refilled while the write runs, so the caller should read it only after
            // the future has finished.
            adopted->clear();
            QFile file(path);
            std::optional<ModelingQueueSnapshot> onDisk;
            if (file.open(QIODevice::ReadOnly))
                onDisk = decode(file.readAll());
            if (onDisk) {
                // Known ids count as held even when the snapshot lacks them, so a job removed here
                // does not come back from the file. With known {a, b}, a snapshot of {b} and a
                // file of {a, b, c}, a stays removed, b comes from the snapshot, and only c is
                // adopted, after b.
                QSet<QString> held = known;
                for (const ModelingJob &job : std::as_const(snapshot.jobs))
                    held.insert(job.id);
                for (const ModelingJob &job : std::as_const(onDisk->jobs)) {
                    if (held.contains(job.id))
                        continue;
                    // An id that occurs twice in the file is adopted once.
                    held.insert(job.id);
                    snapshot.jobs.append(job);
                    adopted->append(job);
                }
            }
        }
        return encode(snapshot);
    });
}

QString ModelingQueueStore::lastError() const
{
    return _chain->lastError();
}

void ModelingQueueStore::waitForIdle()
{
    _chain->waitForIdle();
}

} // namespace zorv
