/*
 * Keeps what is known about the results of an output folder in one JSON file there, and finds a
 * result's record again by file name plus content fingerprint, so a renamed file does not lose it.
 * A change runs as a cycle: lock the folder, read the file afresh, edit the list, write the whole
 * list back. The `_records` of an object is thus just the list it last read or tried to write. An
 * element that does not read is dropped and marks the file as damaged, and the next write first
 * puts a copy of that file aside. A successful save is announced after the locks are gone. The
 * functions at the end fingerprint a project's alignment and list the mask sets its results name.
 */
#include "results/result_registry.h"

#include "core/file_util.h"
#include "core/iso_time.h"
#include "core/log_manager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>

#include <algorithm>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zorv {

namespace {

// Part of the stored hash's meaning: with another value, files larger than the sample would hash
// differently and no longer match the records already saved for them.
constexpr qint64 kSampleBytes = 65536;

// A bad element of the registry file; caught per element, so it costs only that record.
struct BadElement {};

// A key set to null counts as absent, so the optional fields accept both forms. The pointer leads
// into `object` and is valid only while that object lives unchanged.
const Json *present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Throws BadElement for a missing or null key, so it may be called only inside a try block that
// turns this into "no record". The result is a reference into `object`, not a copy.
const Json &required(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        throw BadElement{};
    return *value;
}

QString stringOf(const Json &value)
{
    if (!value.is_string())
        throw BadElement{};
    return toQt(value.get<std::string>());
}

qint64 integerOf(const Json &value)
{
    // A number written with a fraction is refused, even a whole one: 7000 passes, 7000.0 is a bad
    // element.
    if (!value.is_number_integer())
        throw BadElement{};
    return value.get<qint64>();
}

double numberOf(const Json &value)
{
    // Integers pass here too, so a metric stored as 30 reads as 30.0.
    if (!value.is_number())
        throw BadElement{};
    return value.get<double>();
}

QDateTime dateOf(const Json &value)
{
    const std::optional<QDateTime> parsed = parseIsoTime(stringOf(value));
    if (!parsed)
        throw BadElement{};
    return *parsed;
}

// Absent or null gives none, but a present value of the wrong type still throws. A wrong type
// therefore costs the whole record instead of quietly emptying one field.
std::optional<QString> optString(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    return value ? std::optional<QString>(stringOf(*value)) : std::nullopt;
}

std::optional<qint64> optInteger(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    return value ? std::optional<qint64>(integerOf(*value)) : std::nullopt;
}

// Leaves the key out when there is no value, which present() reads back as none. `convert` turns
// the value into something Json can hold: text() for strings, same() for integers that need no
// change.
template <typename T, typename F>
void putOpt(Json &object, const char *key, const std::optional<T> &value, F convert)
{
    if (value)
        object[key] = convert(*value);
}

std::string text(const QString &value) { return value.toStdString(); }
qint64 same(qint64 value) { return value; }

// One lock per output folder, for the life of the process: the reload-change-save cycles of every
// registry object of that folder run one after another.
std::mutex &folderLock(const QString &folder)
{
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    // Uses the absolute path instead of the canonical one because the latter is empty for a folder
    // that does not exist yet. The key, and with it the lock, stays the same before and after the
    // folder is made.
    const QString key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    std::lock_guard lock(guard);
    // `guard` protects just the map, for the moment of the lookup. The returned reference outlives
    // it because entries are not erased and the mutex sits behind a pointer.
    auto &entry = locks[key];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

// A reload-change-save cycle: the folder's lock in this process, and "<registry>.lock" against
// other processes (a second studio, a stand-alone tool, a restarted one while the old one ends).
// The file lock is best effort: where it cannot be made (a read-only folder) the cycle goes on
// and its save reports the folder's own failure.
class RegistryCycleLock
{
public:
    // Waits for the folder's mutex first and then for the lock file. The mutex is not recursive,
    // so a method holding this lock must not call another one that takes it, such as find() or
    // put(): the thread would wait for itself.
    explicit RegistryCycleLock(const QString &folder)
        : _inProcess(folderLock(folder))
        , _file(QDir(folder).filePath(QString::fromLatin1(ResultRegistry::kFileName) + QStringLiteral(".lock")))
    {
        // A killed holder is known by its pid, or by the lock's age when it died making it.
        _file.setStaleLockTime(kWriteLockStaleMs);
        // Without the folder there is no place for a lock file, so that case skips it without a
        // warning and runs under the mutex alone.
        if (QFileInfo(folder).isDir() && !takeWriteLock(_file, kWait))
            LogManager::instance().warning(QStringLiteral("[ResultRegistry] cannot lock %1 (error %2); saving without it")
                                               .arg(_file.fileName())
                                               .arg(int(_file.error())));
    }

private:
    static constexpr int kWait = 30000;  // ms; a cycle holds it for a few milliseconds
    // Declared before `_file`, so it is taken first and released last: threads of this process
    // queue on the mutex and do not compete for the lock file.
    std::lock_guard<std::mutex> _inProcess;
    QLockFile _file;
};

} // namespace

// Announces a cycle's save once the cycle is over. Declared before the cycle's lock, so it ends
// after the lock is released: a listener that reads the registry at once (on this thread, through
// a direct connection) does not wait on the folder's lock, let alone deadlock against it.
class ResultRegistry::Announcement
{
public:
    // Clears the flag left by an earlier cycle. A cycle that ends without writing, such as a plain
    // lookup, then announces nothing.
    explicit Announcement(ResultRegistry &registry) : _registry(registry) { _registry._saved = false; }
    ~Announcement()
    {
        // `_saved` is true only when writeDisk() got as far as a successful write; its early
        // failures leave it false.
        if (_registry._saved)
            events().announce(folderKey(_registry._folder));
    }
    Announcement(const Announcement &) = delete;
    Announcement &operator=(const Announcement &) = delete;

private:
    ResultRegistry &_registry;
};

ResultRegistryEvents &ResultRegistry::events()
{
    // Never deleted: registry objects may still save from worker threads while the process ends.
    static ResultRegistryEvents *const events = [] {
        auto *made = new ResultRegistryEvents;
        // The first caller may be a worker thread, whose event loop may end before the
        // application's. Moving the object ties it to the application's thread whoever asks first;
        // the move is allowed here because the object was made on the current thread. Without an
        // application it stays on that thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *events;
}

// The name under which a folder's saves are announced. Links and ".." are resolved, so two
// spellings of an existing folder give one key. The canonical path of a missing folder is empty,
// and the cleaned absolute path then stands in for it.
QString ResultRegistry::folderKey(const QString &folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

namespace {

QDateTime modificationTime(const QString &path)
{
    return QFileInfo(path).lastModified();
}

} // namespace

// Converts to local time and writes no zone offset, for example 2024-03-05T14:07:09.120.
QString resultDateText(const QDateTime &moment)
{
    // QDateTime holds milliseconds only, so the microsecond digits are always zero and left out.
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// ---------------------------------------------------------------------------------------------
// ResultFingerprint

std::optional<ResultFingerprint> ResultFingerprint::of(const QString &filePath, QString *error)
{
    // Hashes just the start and the end of the file, so the cost does not grow with its size. A
    // change confined to the middle of a large file that keeps the size shows in the modification
    // time alone.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    const QFileInfo info(filePath);
    ResultFingerprint fingerprint;
    fingerprint.size = file.size();
    fingerprint.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    const QByteArray head = file.read(qMin(fingerprint.size, kSampleBytes));
    // A file of 200000 bytes gives a head of bytes 0 to 65535 and a tail starting at 134464. For a
    // file shorter than the sample the offset would be negative; it is held at 0, so such a file
    // is hashed twice over. That is harmless, but it is part of the stored hash and must stay.
    if (head.size() != qMin(fingerprint.size, kSampleBytes) || !file.seek(qMax<qint64>(0, fingerprint.size - kSampleBytes))) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray tail = file.read(kSampleBytes);
    sha1.addData(head);
    sha1.addData(tail);
    fingerprint.hash = QString::fromLatin1(sha1.result().toHex());
    return fingerprint;
}

bool ResultFingerprint::matches(const ResultFingerprint &other) const
{
    // The times may differ by up to 999 ms, so a file whose time was cut to whole seconds, say
    // from 5999 to 5000, still matches. Size and hash must be equal.
    return size == other.size && hash == other.hash && qAbs(modifiedMs - other.modifiedMs) < 1000;
}

Json ResultFingerprint::toJson() const
{
    Json object = Json::object();
    object["size"] = size;
    object["modifiedMs"] = modifiedMs;
    object["hash"] = text(hash);
    return object;
}

// The three keys are all needed; with one missing or of the wrong type the result is none, and no
// BadElement leaves this function.
std::optional<ResultFingerprint> ResultFingerprint::fromJson(const Json &object)
{
    try {
        if (!object.is_object())
            return std::nullopt;
        ResultFingerprint fingerprint;
        fingerprint.size = integerOf(required(object, "size"));
        fingerprint.modifiedMs = integerOf(required(object, "modifiedMs"));
        fingerprint.hash = stringOf(required(object, "hash"));
        return fingerprint;
    } catch (const BadElement &) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// ResultMetrics

Json ResultMetrics::toJson() const
{
    Json object = Json::object();
    object["psnr"] = psnr;
    object["ssim"] = ssim;
    // Left out when it was not measured, so that a missing value is not mistaken for a measured 0.
    if (lpips)
        object["lpips"] = *lpips;
    object["gaussians"] = gaussians;
    object["evaluatedAt"] = text(resultDateText(evaluatedAt));
    if (evaluatedImages)
        object["evaluatedImages"] = *evaluatedImages;
    return object;
}

std::optional<ResultMetrics> ResultMetrics::fromJson(const Json &object)
{
    try {
        if (!object.is_object())
            return std::nullopt;
        ResultMetrics metrics;
        metrics.psnr = numberOf(required(object, "psnr"));
        metrics.ssim = numberOf(required(object, "ssim"));
        // The one score that may be missing: absent or null leaves it empty, while a value that is
        // not a number makes the metrics as a whole unreadable.
        if (const Json *lpips = present(object, "lpips"))
            metrics.lpips = numberOf(*lpips);
        metrics.gaussians = integerOf(required(object, "gaussians"));
        metrics.evaluatedAt = dateOf(required(object, "evaluatedAt"));
        if (const std::optional<qint64> images = optInteger(object, "evaluatedImages"))
            metrics.evaluatedImages = int(*images);
        return metrics;
    } catch (const BadElement &) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// ResultRecord

ResultRecord ResultRecord::bare(const QString &fileName, const ResultFingerprint &fingerprint,
                                const QDateTime &createdAt)
{
    // For a file whose training is unknown: name, fingerprint and time are set, the other fields
    // keep their defaults. putMetrics() and recordEdited() start from it when they find no record.
    ResultRecord record;
    record.fileName = fileName;
    record.fingerprint = fingerprint;
    record.createdAt = createdAt;
    return record;
}

// An unset field in `changes` means "keep", so it cannot express "remove". That is why dropping
// the metrics needs the separate `clearMetrics`.
ResultRecord ResultRecord::copyWith(const Changes &changes) const
{
    ResultRecord copy = *this;
    if (changes.fileName)
        copy.fileName = *changes.fileName;
    if (changes.fingerprint)
        copy.fingerprint = *changes.fingerprint;
    if (changes.createdAt)
        copy.createdAt = *changes.createdAt;
    if (changes.editedFrom)
        copy.editedFrom = changes.editedFrom;
    if (changes.editedAt)
        copy.editedAt = changes.editedAt;
    if (changes.metrics)
        copy.metrics = changes.metrics;
    // Comes after the metrics are copied, so clearing wins when both are given.
    if (changes.clearMetrics)
        copy.metrics.reset();
    return copy;
}

Json ResultRecord::toJson() const
{
    Json object = Json::object();
    object["fileName"] = text(fileName);
    object["fingerprint"] = fingerprint.toJson();
    object["createdAt"] = text(resultDateText(createdAt));
    putOpt(object, "jobId", jobId, text);
    putOpt(object, "preset", preset, text);
    putOpt(object, "model", model, text);
    putOpt(object, "steps", steps, same);
    putOpt(object, "plannedSteps", plannedSteps, same);
    putOpt(object, "elapsed", elapsed, text);
    // An object without entries is left out like an absent value; on reading, the field then keeps
    // its default.
    if (align.is_object() && !align.empty())
        object["align"] = align;
    if (changedModeling.is_object() && !changedModeling.empty())
        object["changedModeling"] = changedModeling;
    object["alignMasks"] = alignMasks;
    putOpt(object, "maskPurpose", maskPurpose, text);
    object["maskCount"] = maskCount;
    putOpt(object, "inputImages", inputImages, same);
    putOpt(object, "registeredImages", registeredImages, same);
    putOpt(object, "platform", platform, text);
    putOpt(object, "appVersion", appVersion, text);
    putOpt(object, "editedFrom", editedFrom, text);
    putOpt(object, "editedAt", editedAt, [](const QDateTime &at) { return text(resultDateText(at)); });
    putOpt(object, "alignmentId", alignmentId, text);
    if (metrics)
        object["metrics"] = metrics->toJson();
    putOpt(object, "evalSplitEvery", evalSplitEvery, same);
    putOpt(object, "alignment", alignment, text);
    putOpt(object, "alignMode", alignMode, text);
    putOpt(object, "alignmentSeconds", alignmentSeconds, same);
    putOpt(object, "modelingSeconds", modelingSeconds, same);
    putOpt(object, "maskSetId", maskSetId, text);
    return object;
}

std::optional<ResultRecord> ResultRecord::fromJson(const Json &object)
{
    // All or nothing: a single field of the wrong type rejects the record. parse() then reports
    // damage, which keeps the original text in a copy, where a half-read record would be written
    // back with the bad field silently gone.
    try {
        if (!object.is_object())
            return std::nullopt;
        ResultRecord record;
        record.fileName = stringOf(required(object, "fileName"));
        const std::optional<ResultFingerprint> fingerprint = ResultFingerprint::fromJson(required(object, "fingerprint"));
        if (!fingerprint)
            return std::nullopt;
        record.fingerprint = *fingerprint;
        record.createdAt = dateOf(required(object, "createdAt"));
        record.jobId = optString(object, "jobId");
        record.preset = optString(object, "preset");
        record.model = optString(object, "model");
        record.steps = optInteger(object, "steps");
        record.plannedSteps = optInteger(object, "plannedSteps");
        record.elapsed = optString(object, "elapsed");
        if (const Json *align = present(object, "align")) {
            if (!align->is_object())
                return std::nullopt;
            record.align = *align;
        }
        if (const Json *changed = present(object, "changedModeling")) {
            if (!changed->is_object())
                return std::nullopt;
            // The values must be strings, whereas `align` above is accepted with values of any
            // type.
            for (const auto &[key, value] : changed->items())
                if (!value.is_string())
                    return std::nullopt;
            record.changedModeling = *changed;
        }
        if (const Json *masks = present(object, "alignMasks")) {
            if (!masks->is_boolean())
                return std::nullopt;
            record.alignMasks = masks->get<bool>();
        }
        record.maskPurpose = optString(object, "maskPurpose");
        // A missing count reads as 0, so this field cannot tell "no masks" from "not recorded".
        record.maskCount = optInteger(object, "maskCount").value_or(0);
        record.inputImages = optInteger(object, "inputImages");
        record.registeredImages = optInteger(object, "registeredImages");
        record.platform = optString(object, "platform");
        record.appVersion = optString(object, "appVersion");
        record.editedFrom = optString(object, "editedFrom");
        if (const Json *at = present(object, "editedAt"))
            record.editedAt = dateOf(*at);
        record.alignmentId = optString(object, "alignmentId");
        if (const Json *metrics = present(object, "metrics")) {
            // Metrics that are present but unreadable reject the whole record; taking them as "not
            // measured" would lose them at the next write.
            record.metrics = ResultMetrics::fromJson(*metrics);
            if (!record.metrics)
                return std::nullopt;
        }
        record.evalSplitEvery = optInteger(object, "evalSplitEvery");
        record.alignment = optString(object, "alignment");
        record.alignMode = optString(object, "alignMode");
        record.alignmentSeconds = optInteger(object, "alignmentSeconds");
        record.modelingSeconds = optInteger(object, "modelingSeconds");
        record.maskSetId = optString(object, "maskSetId");
        return record;
    } catch (const BadElement &) {
        return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// ResultRegistry

QString ResultRegistry::filePath() const
{
    return _folder + u'/' + QLatin1String(kFileName);
}

// Returns the records that could be read, in file order, and sets `damaged` if anything was
// skipped. Of three elements with the second lacking its fingerprint, the list holds the first and
// third and `damaged` is true.
QList<ResultRecord> ResultRegistry::parse(const QByteArray &bytes, bool *damaged)
{
    bool bad = false;
    QList<ResultRecord> records;
    const std::optional<Json> document = parseJson(bytes);
    // Text that is not JSON, or not an object at the top, counts as damage with no records. An
    // object whose "results" is missing or null is a sound, empty registry.
    if (!document || !document->is_object()) {
        bad = true;
    } else if (const auto it = document->find("results"); it != document->end() && !it->is_null()) {
        if (!it->is_array()) {
            bad = true;
        } else {
            for (const Json &element : *it) {
                if (std::optional<ResultRecord> record = ResultRecord::fromJson(element))
                    records.append(std::move(*record));
                else
                    bad = true;
            }
        }
    }
    if (damaged)
        *damaged = bad;
    return records;
}

// Writes the version and the records and nothing else, so keys that the reading side does not know
// are not carried over to the new file.
QByteArray ResultRegistry::encode(const QList<ResultRecord> &records)
{
    Json document = Json::object();
    document["version"] = 1;
    Json results = Json::array();
    for (const ResultRecord &record : records)
        results.push_back(record.toJson());
    document["results"] = std::move(results);
    return dumpJson(document, 2);
}

// Call it with the folder's lock held, so that the list and its damage flag still describe the
// file when writeDisk() replaces it.
ResultRegistry::Disk ResultRegistry::readDisk() const
{
    Disk disk;
    QFile file(filePath());
    // No file yet is the normal start of a folder, not damage.
    if (!file.exists())
        return disk;
    if (!file.open(QIODevice::ReadOnly)) {
        disk.damaged = true;  // unreadable now; kept aside before anything replaces it
        return disk;
    }
    disk.records = parse(file.readAll(), &disk.damaged);
    return disk;
}

// Takes the in-process lock but no lock file, since it writes nothing; against other processes it
// relies on the registry being replaced in one step. The damage flag can be dropped here because a
// later write reads the file again and finds out for itself.
ResultRegistry ResultRegistry::load(const QString &outputFolder)
{
    ResultRegistry registry(outputFolder);
    std::lock_guard lock(folderLock(outputFolder));
    registry._records = registry.readDisk().records;
    return registry;
}

// The caller holds the cycle's lock and passes the `damaged` flag that readDisk() gave in the same
// cycle.
bool ResultRegistry::writeDisk(const QList<ResultRecord> &records, bool damaged, QString *error)
{
    // Set before anything can fail: after a failed write the object holds the intended list
    // although the disk does not.
    _records = records;
    if (!QDir().mkpath(_folder)) {
        if (error)
            *error = QStringLiteral("cannot create the output folder");
        return false;
    }
    const QString path = filePath();
    if (damaged && QFileInfo::exists(path)) {
        // What did not read would be lost by this save: keep the whole file as it was.
        const QString aside = copyAside(path, QStringLiteral("damaged"));
        LogManager::instance().warning(
            QStringLiteral("[ResultRegistry] damaged registry kept as %1").arg(QFileInfo(aside).fileName()));
        // Without a copy the write is given up, since replacing the file would destroy the
        // elements that did not read.
        if (aside.isEmpty()) {
            if (error)
                *error = QStringLiteral("cannot keep a copy of the damaged registry");
            return false;
        }
    }
    removeStaleTemporaries(path);
    // Announcement reads this flag when the cycle ends, so the outcome has to be stored and not
    // just returned.
    _saved = writeFileAtomic(path, encode(records), error);
    return _saved;
}

// Unlike the other writing methods it does not merge: the object's own list replaces the one on
// disk, including records saved by others since this object last read. The disk is read just for
// its damage flag.
bool ResultRegistry::save(QString *error)
{
    const Announcement announcement(*this);
    const RegistryCycleLock lock(_folder);
    return writeDisk(_records, readDisk().damaged, error);
}

bool ResultRegistry::put(const ResultRecord &record, QString *error)
{
    QDir().mkpath(_folder);  // the first record makes the folder: lock it from the start
    const Announcement announcement(*this);
    const RegistryCycleLock lock(_folder);
    Disk disk = readDisk();
    // Drops any record of the same name first, so the name occurs once and the newest record
    // stands last.
    disk.records.removeIf([&](const ResultRecord &r) { return r.fileName == record.fileName; });
    disk.records.append(record);
    return writeDisk(disk.records, disk.damaged, error);
}

std::optional<ResultRecord> ResultRegistry::findIn(QList<ResultRecord> &records, const QString &folder,
                                                   const QString &name, const ResultFingerprint &fingerprint,
                                                   bool *changed)
{
    *changed = false;
    // First choice is the record under the file's own name, provided the content still matches. If
    // the name fits but the content does not, the file was replaced, and the search goes on by
    // content.
    for (const ResultRecord &record : records) {
        if (record.fileName == name) {
            if (record.fingerprint.matches(fingerprint))
                return record;
            break;
        }
    }
    // Second choice is a record with the same content under another name. If "a.ply" was renamed
    // to "b.ply", its record is adopted: it gets the new name, and an older record of "b.ply" is
    // dropped. With `changed` set, the caller has to write the list.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ResultRecord &record = records[i];
        if (!record.fingerprint.matches(fingerprint))
            continue;
        // The first test covers a list holding the name twice, where the first entry did not match
        // but this one does.
        const bool adopt = record.fileName == name || !QFileInfo::exists(folder + u'/' + record.fileName);
        if (!adopt)
            continue;  // its own file is still there: this file is a copy
        // The copy must be made before removeAt(), because `record` refers to an element of the
        // list and is no longer valid afterwards.
        ResultRecord adopted = record.copyWith({.fileName = name});
        records.removeAt(i);
        records.removeIf([&](const ResultRecord &r) { return r.fileName == name; });
        records.append(adopted);
        *changed = true;
        return adopted;
    }
    return std::nullopt;
}

// A lookup that may write: when findIn() adopts a record, the new name is saved at once. None with
// `error` untouched means there is no record; a file that cannot be read or a failed save also
// gives none.
std::optional<ResultRecord> ResultRegistry::find(const QString &resultFile, QString *error)
{
    // Taken before the locks, so that reading a result file does not hold up other cycles.
    const std::optional<ResultFingerprint> fingerprint = ResultFingerprint::of(resultFile, error);
    if (!fingerprint)
        return std::nullopt;
    const Announcement announcement(*this);
    const RegistryCycleLock lock(_folder);
    Disk disk = readDisk();
    bool changed = false;
    std::optional<ResultRecord> found = findIn(disk.records, _folder, QFileInfo(resultFile).fileName(), *fingerprint, &changed);
    if (changed) {
        // If the adoption cannot be saved, the record is withheld, although it was found.
        if (!writeDisk(disk.records, disk.damaged, error))
            return std::nullopt;
    } else {
        _records = disk.records;
    }
    return found;
}

// Looks up and stores in a single cycle, so no other change of the registry slips in between and
// one write covers both an adoption and the metrics.
std::optional<ResultRecord> ResultRegistry::putMetrics(const QString &resultFile, const ResultMetrics &metrics,
                                                       QString *error)
{
    const std::optional<ResultFingerprint> fingerprint = ResultFingerprint::of(resultFile, error);
    if (!fingerprint)
        return std::nullopt;
    const QString name = QFileInfo(resultFile).fileName();
    const Announcement announcement(*this);
    const RegistryCycleLock lock(_folder);
    Disk disk = readDisk();
    bool changed = false;
    std::optional<ResultRecord> record = findIn(disk.records, _folder, name, *fingerprint, &changed);
    // A result unknown to the registry still gets its metrics; the file's modification time stands
    // in for the creation time.
    if (!record)
        record = ResultRecord::bare(name, *fingerprint, modificationTime(resultFile));
    const ResultRecord stored = record->copyWith({.metrics = metrics});
    // Also removes a record that has this name but describes earlier content, which findIn()
    // passed over.
    disk.records.removeIf([&](const ResultRecord &r) { return r.fileName == name; });
    disk.records.append(stored);
    if (!writeDisk(disk.records, disk.damaged, error))
        return std::nullopt;
    return stored;
}

// Changes the record alone and does not touch the result file. A result without a record is a
// success with nothing to write.
bool ResultRegistry::rename(const QString &oldName, const QString &newName, QString *error)
{
    const Announcement announcement(*this);
    const RegistryCycleLock lock(_folder);
    Disk disk = readDisk();
    const auto first = std::find_if(disk.records.cbegin(), disk.records.cend(),
                                    [&](const ResultRecord &r) { return r.fileName == oldName; });
    if (first == disk.records.cend()) {
        _records = disk.records;
        return true;
    }
    // Copied before the removal below, which would invalidate `first`.
    const ResultRecord renamed = first->copyWith({.fileName = newName});
    // A record already under the new name is replaced as well; otherwise two records would share
    // it. With equal names the record is taken out and put back.
    disk.records.removeIf([&](const ResultRecord &r) { return r.fileName == oldName || r.fileName == newName; });
    disk.records.append(renamed);
    return writeDisk(disk.records, disk.damaged, error);
}

bool ResultRegistry::remove(const QString &fileName, QString *error)
{
    const Announcement announcement(*this);
    const RegistryCycleLock lock(_folder);
    Disk disk = readDisk();
    // removeIf() returns how many it removed; with 0 the file is not rewritten and the call still
    // succeeds.
    if (disk.records.removeIf([&](const ResultRecord &r) { return r.fileName == fileName; }) == 0) {
        _records = disk.records;
        return true;
    }
    return writeDisk(disk.records, disk.damaged, error);
}

// The edited file must be completely written before this call, since its fingerprint is taken here
// and a later change would no longer match it.
std::optional<ResultRecord> ResultRegistry::recordEdited(const QString &sourceFile, const QString &editedFile,
                                                         QString *error)
{
    // Its error is not passed on: an unknown source is no failure, the edited result then starts
    // from a bare record. This is a cycle of its own and ends before put() begins another.
    const std::optional<ResultRecord> source = find(sourceFile);
    const std::optional<ResultFingerprint> fingerprint = ResultFingerprint::of(editedFile, error);
    if (!fingerprint)
        return std::nullopt;
    const QDateTime now = QDateTime::currentDateTime();
    const QString editedName = QFileInfo(editedFile).fileName();
    const ResultRecord start = source ? *source : ResultRecord::bare(editedName, *fingerprint, now);
    // Keeps the first result of a chain of edits: if "b.ply" was edited from "a.ply" and "c.ply"
    // from "b.ply", the record of "c.ply" names "a.ply".
    const QString firstResult = source && source->editedFrom ? *source->editedFrom : QFileInfo(sourceFile).fileName();
    // The details of the training carry over from the source, but its metrics measured other
    // content and are cleared.
    const ResultRecord edited = start.copyWith({.fileName = editedName,
                                                .fingerprint = *fingerprint,
                                                .createdAt = now,
                                                .editedFrom = firstResult,
                                                .editedAt = now,
                                                .clearMetrics = true});
    if (!put(edited, error))
        return std::nullopt;
    return edited;
}

// ---------------------------------------------------------------------------------------------

std::optional<QString> AlignmentFingerprint::of(const QString &projectPath, QString *error)
{
    // The first folder that holds both files decides; "colmap/sparse" counts only when
    // "colmap/sparse/0" lacks one of them.
    for (const char *candidate : {"colmap/sparse/0", "colmap/sparse"}) {
        const QString folder = projectPath + u'/' + QLatin1String(candidate);
        const QString cameras = folder + QStringLiteral("/cameras.bin");
        const QString images = folder + QStringLiteral("/images.bin");
        if (!QFileInfo(cameras).isFile() || !QFileInfo(images).isFile())
            continue;
        QCryptographicHash sha1(QCryptographicHash::Sha1);
        // Both files go whole into one hash, cameras first. Another order would give another
        // fingerprint for the same alignment.
        for (const QString &path : {cameras, images}) {
            QFile file(path);
            // A file that exists but cannot be read ends the search with an error instead of
            // falling back to the other folder, which could hold a different alignment.
            if (!file.open(QIODevice::ReadOnly) || !sha1.addData(&file)) {
                if (error)
                    *error = file.errorString();
                return std::nullopt;
            }
        }
        return QString::fromLatin1(sha1.result().toHex());
    }
    // None with `error` untouched: no alignment was found, as opposed to one that could not be
    // read.
    return std::nullopt;
}

// Returns the ids in order of first appearance, each once. It throws when the registry exists but
// cannot be read in full, so callers must be ready to catch; a missing registry gives an empty
// list.
QStringList maskSetsNamedByResults(const QString &projectPath)
{
    QStringList named;
    const QString path = projectPath + QStringLiteral("/output/") + QLatin1String(ResultRegistry::kFileName);
    QFile file(path);
    if (!file.exists())
        return named;
    bool damaged = false;
    const QList<ResultRecord> records =
        file.open(QIODevice::ReadOnly) ? ResultRegistry::parse(file.readAll(), &damaged) : QList<ResultRecord>{};
    // A record that did not read may name a set in use: the caller must not take this list as whole.
    if (damaged || !file.isOpen())
        throw std::runtime_error("the result registry is damaged");
    // Results without a mask set are skipped, and several results made with the same set add it
    // once.
    for (const ResultRecord &record : records)
        if (record.maskSetId && !named.contains(*record.maskSetId))
            named.append(*record.maskSetId);
    return named;
}

} // namespace zorv
