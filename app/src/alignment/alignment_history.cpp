/*
 * Keeps finished COLMAP reconstructions of a project as numbered copies, lists them, puts one back
 * and deletes them. A keep copies the models first, then writes the manifest and last the index,
 * so a folder becomes an entry only after its copies are complete. Reading goes the other way: it
 * collects the folders whose manifest parses and carries the folder's own name, sorts them, and
 * accepts the index's current id only if it is among them. The blocking functions do the file
 * work, and their coroutine partners run them through QtConcurrent and await the result.
 */
#include "alignment/alignment_history.h"

#include "core/json_index.h"
#include "alignment/alignment_inputs.h"
#include "alignment/colmap_preprocessing_service.h"
#include "core/file_util.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

const QString kNothingToKeep = u"no reconstruction to keep"_s;
const QString kInUse = u"the alignment in use cannot be deleted"_s;

std::optional<qint64> wholeNumber(const Json &value)
{
    return jsonTruncatedInt(value);
}

// QFile::copy does not overwrite, so an existing target has to be removed first. The caller gets
// the reason in `error`, which may be null.
bool copyFileReplacing(const QString &from, const QString &to, QString *error)
{
    if (QFileInfo::exists(to) && !QFile::remove(to)) {
        if (error)
            *error = u"cannot replace "_s + to;
        return false;
    }
    if (!QFile::copy(from, to)) {
        if (error)
            *error = u"cannot copy "_s + from + u" to "_s + to;
        return false;
    }
    return true;
}

// The entry folder of an id, checked to lie inside the history folder; empty otherwise.
QString checkedEntryDir(const QString &projectPath, const QString &id)
{
    const QString folder = AlignmentHistory::entryDir(projectPath, id);
    if (folder.isEmpty())
        return {};
    // A folder that does not exist passes this check and its path is returned, so callers test for
    // existence themselves: a restore treats a missing folder as an error, a removal as already
    // done.
    if (QFileInfo::exists(folder) && !isInsideFolder(AlignmentHistory::dir(projectPath), folder))
        return {};
    return folder;
}

} // namespace

std::optional<AlignmentEntry> AlignmentHistory::current() const
{
    return currentId ? byId(*currentId) : std::nullopt;
}

std::optional<AlignmentEntry> AlignmentHistory::byId(const QString &id) const
{
    // The answer is a copy of the entry, so it stays valid after this history object is gone.
    const auto it = std::find_if(entries.begin(), entries.end(), [&id](const AlignmentEntry &e) { return e.id == id; });
    return it == entries.end() ? std::nullopt : std::optional<AlignmentEntry>(*it);
}

std::optional<AlignmentEntry> AlignmentHistory::matchFor(const AlignmentInputs &inputs) const
{
    // Relies on the order set by read(): the first hit is the newest only because the entries are
    // sorted newest first.
    for (const AlignmentEntry &entry : entries) {
        if (inputs.matches(entry))
            return entry;
    }
    return std::nullopt;
}

QString AlignmentHistory::dir(const QString &projectPath)
{
    return projectPath + u'/' + QLatin1String(folderName);
}

bool AlignmentHistory::isEntryId(const QString &id)
{
    // Only the shape is checked, not the calendar: "20240131_154500_120frames_2" passes, and so
    // does "99999999_999999_0frames". What matters is that the form has no room for a slash or a
    // dot, so a joined id cannot climb out of the history folder.
    static const QRegularExpression form(u"^\\d{8}_\\d{6}_\\d+frames(_\\d+)?$"_s);
    return form.match(id).hasMatch();
}

QString AlignmentHistory::entryDir(const QString &projectPath, const QString &id)
{
    if (!isEntryId(id))
        return {};
    return dir(projectPath) + u'/' + id;
}

Result<AlignmentHistory> AlignmentHistory::read(const QString &projectPath)
{
    Result<AlignmentHistory> result;
    AlignmentHistory history;
    const QString folder = dir(projectPath);
    const QFileInfo folderInfo(folder);
    // A project that never kept an alignment has no history folder. That is a success with no
    // entries, not an error.
    if (!folderInfo.exists()) {
        result.value = std::move(history);
        return result;
    }
    // Listing a folder that cannot be read gives an empty list without an error, which would look
    // like a project with no history. Testing the permissions first turns that case into a
    // failure, and removeNow depends on it.
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable()) {
        result.error = u"cannot list "_s + folder;
        return result;
    }
    const QFileInfoList children =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &child : children) {
        // The id names the folder that delete and restore act on: it must be this folder's own
        // name, of the entry form, and the folder must not be a link leading elsewhere.
        if (child.isSymLink() || !isEntryId(child.fileName()))
            continue;
        const QString manifestPath = child.filePath() + u'/' + QLatin1String(manifestName);
        // A folder without a manifest is a keep that has not finished, or one that stopped part
        // way.
        if (!QFileInfo(manifestPath).isFile())
            continue;
        std::optional<Json> json = readJsonFile(manifestPath);
        if (!json)
            continue;
        std::optional<AlignmentEntry> entry = AlignmentEntry::fromJson(std::move(*json));
        if (!entry || entry->id != child.fileName())
            continue;
        history.entries.push_back(std::move(*entry));
    }
    const Json index = readIndex(projectPath);
    std::optional<QString> current;
    if (const auto it = index.find("current"); it != index.end() && it->is_string())
        current = toQt(it->get<std::string>());
    // Newest first; an equal time puts the higher number first, then the later id.
    std::stable_sort(history.entries.begin(), history.entries.end(), [](const AlignmentEntry &a, const AlignmentEntry &b) {
        // Milliseconds since the epoch compare the instants themselves, whatever time zone each
        // QDateTime carries.
        const qint64 ta = a.createdAt.toMSecsSinceEpoch();
        const qint64 tb = b.createdAt.toMSecsSinceEpoch();
        if (ta != tb)
            return ta > tb;
        if (a.number != b.number)
            return a.number > b.number;
        return a.id > b.id;
    });
    // The index may still name an entry whose folder is gone or whose manifest no longer reads.
    // Then no entry is current, which keeps `currentId` pointing into `entries`.
    if (current && history.byId(*current))
        history.currentId = current;
    result.value = std::move(history);
    return result;
}

// The path is taken by value because the coroutine can outlive the caller's string. The other
// coroutines here do the same.
QCoro::Task<Result<AlignmentHistory>> AlignmentHistory::load(QString projectPath)
{
    QFuture<Result<AlignmentHistory>> reading = QtConcurrent::run(&AlignmentHistory::read, projectPath);
    co_return co_await reading;
}

// A missing file, broken JSON and JSON that is not an object all come back as an empty object, so
// callers can look up or set keys without checking the type.
Json AlignmentHistory::readIndex(const QString &projectPath)
{
    const QString path = dir(projectPath) + u'/' + QLatin1String(indexName);
    if (!QFileInfo(path).isFile())
        return Json::object();
    std::optional<Json> json = readJsonFile(path);
    if (!json || !json->is_object())
        return Json::object();
    return std::move(*json);
}

bool AlignmentHistory::writeIndex(const QString &projectPath, const std::optional<QString> &currentId,
                                  std::optional<qint64> lastNumber, QString *error)
{
    // Starting from the stored object is what keeps the numbering alive: with {"current": "A",
    // "lastNumber": 7}, a call with no id and no number writes {"current": null, "lastNumber": 7}.
    Json index = readIndex(projectPath);
    index["current"] = currentId ? Json(toStd(*currentId)) : Json(nullptr);
    if (lastNumber)
        index["lastNumber"] = *lastNumber;
    const QString folder = dir(projectPath);
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = u"cannot create "_s + folder;
        return false;
    }
    return writeFileAtomic(folder + u'/' + QLatin1String(indexName), dumpJson(index, -1), error, FolderSync::AfterRename);
}

bool AlignmentHistory::setCurrent(const QString &projectPath, const std::optional<QString> &id, QString *error)
{
    // Only the form of the id is tested, not that such an entry exists; read() ignores a current
    // id that has no entry.
    if (id && !isEntryId(*id)) {
        if (error)
            *error = u"not an alignment id: "_s + *id;
        return false;
    }
    // Without an index read() already reports no current entry, and writing one would create the
    // history folder just to say so.
    if (!id && !QFileInfo::exists(dir(projectPath) + u'/' + QLatin1String(indexName)))
        return true;
    return writeIndex(projectPath, id, std::nullopt, error);
}

bool AlignmentHistory::copyDir(const QString &source, const QString &target, QString *error)
{
    const QFileInfo sourceInfo(source);
    // A link is refused as the source for the same reason links inside it are skipped: only files
    // that really lie in this folder are copied.
    if (!sourceInfo.isDir() || sourceInfo.isSymLink()) {
        if (error)
            *error = u"no folder to copy: "_s + source;
        return false;
    }
    if (!QDir().mkpath(target)) {
        if (error)
            *error = u"cannot create "_s + target;
        return false;
    }
    const QDir base(source);
    // Without the FollowSymlinks flag the iterator does not descend into linked folders, so the
    // walk stays inside `source` and cannot loop.
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo item = it.fileInfo();
        if (item.isSymLink())
            continue;
        // The path below `source` is repeated below `target`: "<source>/a/b.bin" goes to
        // "<target>/a/b.bin". Files in `target` with no counterpart in `source` are left alone.
        const QString to = target + u'/' + base.relativeFilePath(item.filePath());
        if (item.isDir()) {
            if (!QDir().mkpath(to)) {
                if (error)
                    *error = u"cannot create "_s + to;
                return false;
            }
        } else if (item.isFile()) {
            // The parent folder is made here too, so the copy does not depend on the iterator
            // naming a folder before its files.
            if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !copyFileReplacing(item.filePath(), to, error))
                return false;
        }
    }
    return true;
}

QString AlignmentHistory::freeId(const QString &projectPath, const QDateTime &localTime, int frameCount)
{
    const QString base = localTime.toString(u"yyyyMMdd_HHmmss"_s) + u'_' + QString::number(frameCount) + u"frames"_s;
    const QString folder = dir(projectPath);
    QString id = base;
    // Whatever already has the name counts as taken, including a folder left without a manifest,
    // so a new keep never mixes with old files. A second keep of 120 frames within the same second
    // ends in "_120frames_2", a third in "_120frames_3".
    for (int k = 2; QFileInfo::exists(folder + u'/' + id); ++k)
        id = base + u'_' + QString::number(k);
    return id;
}

Result<AlignmentEntry> AlignmentHistory::snapshotNow(const QString &projectPath, const AlignmentInputs &inputs,
                                                     const std::optional<QString> &jobId,
                                                     const std::optional<QString> &maskSetId,
                                                     std::optional<qint64> registeredImages)
{
    Result<AlignmentEntry> result;
    const QString colmap = projectPath + u"/colmap"_s;
    const QString models = colmap + u"/distorted/sparse"_s;
    const QString model = ColmapPreprocessingService::largestModel(models);
    const QString finalModel = colmap + u"/sparse/0"_s;
    // Both models are checked before anything is created, so this failure leaves no folder behind.
    if (model.isEmpty() || !QFileInfo(finalModel).isDir()) {
        result.error = kNothingToKeep;
        return result;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString id = freeId(projectPath, now, int(inputs.files.size()));
    const QString entryFolder = entryDir(projectPath, id);
    QString error;
    // The chosen model loses its own folder name: if the largest is "2", its files go straight
    // into "distorted", and a restore later places them under "sparse/0".
    if (!copyDir(models + u'/' + model, entryFolder + u"/distorted"_s, &error)
        || !copyDir(finalModel, entryFolder + u"/sparse/0"_s, &error)) {
        result.error = error;
        return result;
    }
    const QString database = colmap + u"/distorted/database.db"_s;
    // The database is optional, but one that exists and cannot be copied fails the keep.
    if (QFileInfo(database).isFile() && !copyFileReplacing(database, entryFolder + u"/database.db"_s, &error)) {
        result.error = error;
        return result;
    }

    // The new folder has no manifest yet, so it is not among the entries read here.
    const Result<AlignmentHistory> history = read(projectPath);
    // The new number is one above both the stored "lastNumber" and the highest number among the
    // entries. With "lastNumber" 7 and entries up to 5 it is 8, so the number of a deleted entry
    // is not used again. With the index lost it is 6. Starting from 0 makes the first number 1.
    qint64 highest = 0;
    const Json index = readIndex(projectPath);
    if (const auto last = index.find("lastNumber"); last != index.end()) {
        if (const auto n = wholeNumber(*last))
            highest = std::max(highest, *n);
    }
    if (history.value) {
        for (const AlignmentEntry &entry : history.value->entries)
            highest = std::max<qint64>(highest, entry.number);
    }

    AlignmentEntry entry;
    entry.id = id;
    // A damaged "lastNumber" may be huge; the next number still fits an int.
    entry.number = int(std::min<qint64>(highest, std::numeric_limits<int>::max() - 1) + 1);
    // The same moment that went into the id, so the folder name and the sort time agree.
    entry.createdAt = now;
    entry.fingerprint = inputs.fingerprint;
    entry.files = inputs.files;
    entry.settings = inputs.settings;
    entry.registeredImages = registeredImages;
    entry.maskSetId = maskSetId;
    entry.jobId = jobId;
    // The manifest must come before the index, since the index may only point at a folder that
    // counts as an entry. If the manifest fails, the `||` skips the index and the previous current
    // entry stays.
    if (!writeFileAtomic(entryFolder + u'/' + QLatin1String(manifestName), entry.manifestText(), &error,
                         FolderSync::AfterRename)
        || !writeIndex(projectPath, id, entry.number, &error)) {
        result.error = error;
        return result;
    }
    result.value = std::move(entry);
    return result;
}

QCoro::Task<Result<AlignmentEntry>> AlignmentHistory::snapshot(QString projectPath, AlignmentInputs inputs,
                                                               std::optional<QString> jobId,
                                                               std::optional<QString> maskSetId,
                                                               std::optional<qint64> registeredImages)
{
    QFuture<Result<AlignmentEntry>> keeping = QtConcurrent::run(
        [projectPath, inputs, jobId, maskSetId, registeredImages] {
            return snapshotNow(projectPath, inputs, jobId, maskSetId, registeredImages);
        });
    co_return co_await keeping;
}

Result<QString> AlignmentHistory::placeForRestoreNow(const QString &projectPath, const AlignmentEntry &entry)
{
    Result<QString> result;
    // The entry may have been read a while ago, so its folder is looked up again before anything
    // is copied.
    const QString entryFolder = checkedEntryDir(projectPath, entry.id);
    if (entryFolder.isEmpty() || !QFileInfo(entryFolder).isDir()) {
        result.error = u"no kept alignment "_s + entry.id;
        return result;
    }
    const QString distorted = projectPath + u"/colmap/distorted"_s;
    QString error;
    // copyDir merges and does not clear, so files of another model still in "sparse/0" would stay
    // beside the restored ones.
    if (!copyDir(entryFolder + u"/distorted"_s, distorted + u"/sparse/0"_s, &error)) {
        result.error = error;
        return result;
    }
    const QString database = entryFolder + u"/database.db"_s;
    if (QFileInfo(database).isFile() && !copyFileReplacing(database, distorted + u"/database.db"_s, &error)) {
        result.error = error;
        return result;
    }
    // The final model is not copied. The answer points into the history folder itself, so the
    // caller must only read from it or the kept alignment changes.
    result.value = entryFolder + u"/sparse/0"_s;
    return result;
}

QCoro::Task<Result<QString>> AlignmentHistory::placeForRestore(QString projectPath, AlignmentEntry entry)
{
    QFuture<Result<QString>> placing = QtConcurrent::run(&AlignmentHistory::placeForRestoreNow, projectPath, entry);
    co_return co_await placing;
}

QString AlignmentHistory::removeNow(const QString &projectPath, const QString &id)
{
    // If the history cannot be read, nobody can tell whether this entry is in use, so nothing is
    // deleted.
    const Result<AlignmentHistory> history = read(projectPath);
    if (!history.ok())
        return history.error;
    if (history.value->currentId == id)
        return kInUse;
    const QString entryFolder = checkedEntryDir(projectPath, id);
    if (entryFolder.isEmpty())
        return u"not a kept alignment: "_s + id;
    const QFileInfo info(entryFolder);
    // An entry that is already gone counts as removed, so repeating a removal succeeds.
    if (!info.exists())
        return {};
    // The link test comes first because a recursive delete through a link would empty the folder
    // it leads to.
    if (info.isSymLink() || !QDir(entryFolder).removeRecursively())
        return u"cannot delete "_s + entryFolder;
    return {};
}

QCoro::Task<QString> AlignmentHistory::remove(QString projectPath, QString id)
{
    QFuture<QString> removing = QtConcurrent::run(&AlignmentHistory::removeNow, projectPath, id);
    co_return co_await removing;
}

// Counts frames of the entry that are gone or changed; frames that only the inputs have do not
// count. With a, b and c in the entry, and a unchanged, b restamped and d new in the inputs, the
// answer is 2, for b and c.
int AlignmentHistory::missingInputs(const AlignmentEntry &entry, const AlignmentInputs &inputs)
{
    int missing = 0;
    const JsonKeyIndex filesNow(inputs.files);
    for (const auto &[path, stamp] : entry.files.items()) {
        const Json *now = filesNow.find(path);
        if (!now || *now != stamp)
            ++missing;
    }
    return missing;
}

} // namespace zorv
