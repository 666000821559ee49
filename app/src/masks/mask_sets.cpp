#include "masks/mask_sets.h"

#include "core/file_util.h"
#include "core/json.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtConcurrent>

#include <algorithm>
#include <stdexcept>

namespace zorv {

namespace {

const QString kMaskSetManifest = QStringLiteral("manifest.json");
const QString kMaskSetIndex = QStringLiteral("index.json");
const QString kMaskSetPrompts = QStringLiteral("sam_prompts.json");
// A set is built in ".building-<id>-<pid>" beside the sets and renamed to its id once whole, so a
// freeze killed half way leaves no set-looking folder; the pid tells a dead build from a live one.
const QString kBuildingPrefix = QStringLiteral(".building-");

const QRegularExpression &buildingForm()
{
    static const QRegularExpression form(QStringLiteral("^\\.building-\\d{8}_\\d{6}(?:_\\d+)?-(\\d+)$"));
    return form;
}

// Removes what killed freezes left in mask_sets: build folders and index temporaries of processes
// that no longer run. A set-named folder without a manifest is left alone: it cannot be told from
// a set whose manifest was lost.
void removeFreezeLeftovers(const QDir &root)
{
    removeStaleTemporaries(root.filePath(kMaskSetIndex));
    const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
        const QString name = entry.fileName();
        bool leftover = false;
        if (const QRegularExpressionMatch match = buildingForm().match(name); match.hasMatch()) {
            const qint64 pid = match.capturedView(1).toLongLong();
            leftover = pid != QCoreApplication::applicationPid() && !isProcessRunning(pid);
        }
        if (leftover && QDir(entry.absoluteFilePath()).removeRecursively())
            qInfo("mask sets: removed the leftover of an unfinished freeze %s", qPrintable(entry.absoluteFilePath()));
    }
}

QString workingPromptsPath(const QString &project)
{
    return project + QStringLiteral("/colmap/sam_prompts.json");
}

// The stamp (see MaskSets::stampOf) of the mask files of any folder.
QString stampOfFolder(const QString &folder);

// Sorted relative paths of the mask files of `folder`.
QStringList sortedMaskFiles(const QString &folder)
{
    QStringList files = TrainingMaskService::listRelative(folder, TrainingMaskService::maskExtensions());
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<MaskSet> readMaskSetManifest(const QString &folder, const QString &id)
{
    const std::optional<Json> manifest = readJsonFile(folder + QLatin1Char('/') + kMaskSetManifest);
    if (!manifest || !manifest->is_object())
        return std::nullopt;
    const auto idIt = manifest->find("id");
    if (idIt == manifest->end() || !idIt->is_string())
        return std::nullopt;
    MaskSet set;
    // The folder's own name, not the file's: only that one is known to be a child of mask_sets.
    set.id = id;
    const auto number = [&manifest](const char *key) {
        const auto it = manifest->find(key);
        return it != manifest->end() && it->is_number() ? int(jsonTruncatedInt(*it).value_or(0)) : 0;
    };
    set.number = number("number");
    set.count = number("count");
    set.createdAt = QDateTime::fromMSecsSinceEpoch(0);
    if (const std::optional<QString> created = jsonOptString(*manifest, "createdAt")) {
        const QDateTime parsed = QDateTime::fromString(*created, Qt::ISODateWithMs);
        if (parsed.isValid())
            set.createdAt = parsed.toLocalTime();
    }
    set.stamp = jsonOptString(*manifest, "stamp").value_or(QString());
    set.purpose = jsonOptString(*manifest, "purpose").value_or(QStringLiteral("remove"));
    set.madeFor = jsonOptString(*manifest, "madeFor");
    return set;
}

// The set folders of the project: plain folders (not links) directly inside mask_sets whose name
// has the form of an id, with their manifests; unreadable ones are left out.
QList<MaskSet> listMaskSets(const QString &project)
{
    QList<MaskSet> sets;
    const QDir root(MaskSets::dir(project));
    if (!root.exists())
        return sets;
    removeFreezeLeftovers(root);
    const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !MaskSets::isSetId(entry.fileName()))
            continue;
        if (std::optional<MaskSet> set = readMaskSetManifest(entry.absoluteFilePath(), entry.fileName()))
            sets.append(std::move(*set));
    }
    std::stable_sort(sets.begin(), sets.end(),
                     [](const MaskSet &a, const MaskSet &b) { return a.createdAt > b.createdAt; });
    return sets;
}

// Copies the mask files of `from` to the same relative paths below `to`, keeping their
// modification times so the copy has the stamp of the original.
void copyMaskTree(const QString &from, const QString &to, const QStringList &files)
{
    for (const QString &relative : files) {
        const QString target = to + QLatin1Char('/') + relative;
        if (!TrainingMaskService::copyKeepingTime(from + QLatin1Char('/') + relative, target))
            throw std::runtime_error(("cannot copy the mask " + relative).toStdString());
    }
}

} // namespace

QString MaskSets::dir(const QString &project)
{
    return project + QStringLiteral("/mask_sets");
}

QString MaskSets::setDir(const QString &project, const QString &id)
{
    return dir(project) + QLatin1Char('/') + id;
}

QString MaskSets::masksDir(const QString &project, const QString &id)
{
    return setDir(project, id) + QStringLiteral("/masks");
}

bool MaskSets::isSetId(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("^\\d{8}_\\d{6}(_\\d+)?$"));
    return form.match(id).hasMatch();
}

QString MaskSets::idFor(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString MaskSets::stampOf(const QString &project)
{
    const QString folder = TrainingMaskService::maskInputDir(project);
    restoreInterruptedFolderSwap(folder);
    return stampOfFolder(folder);
}

namespace {

QString stampOfFolder(const QString &folder)
{
    const QStringList files = sortedMaskFiles(folder);
    if (files.isEmpty())
        return QString();
    QStringList lines;
    lines.reserve(files.size());
    for (const QString &relative : files) {
        const QFileInfo info(folder + QLatin1Char('/') + relative);
        lines << relative + QLatin1Char(':') + QString::number(info.size()) + QLatin1Char(':')
                     + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex());
}

// What a load writes after the masks: the set's prompts file (or none) and its purpose.
void applySetCompanions(const QString &project, const MaskSet &set)
{
    const QString setPrompts = MaskSets::setDir(project, set.id) + QLatin1Char('/') + kMaskSetPrompts;
    const QString prompts = workingPromptsPath(project);
    if (QFileInfo::exists(setPrompts)) {
        // Written beside and renamed over, so the editor never reads half a file. The file is
        // the editor's: carried over unread.
        QFile file(setPrompts);
        QString error;
        if (!file.open(QIODevice::ReadOnly) || !writeFileAtomic(prompts, file.readAll(), &error))
            throw std::runtime_error(("cannot restore the prompts file " + error).toStdString());
    } else if (QFileInfo::exists(prompts) && !QFile::remove(prompts)) {
        throw std::runtime_error("cannot remove the prompts file");
    }

    const MaskSettings current = MaskSettings::load(project);
    const std::optional<MaskPurpose> madeFor = set.madeFor ? maskPurposeFromName(*set.madeFor) : std::nullopt;
    const MaskSettings restored = current.copyWith(
        set.purpose == QLatin1String("keep") ? MaskPurpose::Keep : MaskPurpose::Remove, std::nullopt, std::nullopt,
        madeFor, /*clearMadeFor=*/!madeFor);
    QString error;
    if (!restored.save(project, &error))
        throw std::runtime_error(("cannot write the mask settings: " + error).toStdString());
}

bool isPresent(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isPlainFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// The newest set whose stamp is `stamp`; none for an empty stamp.
std::optional<MaskSet> setWithStamp(const QString &project, const QString &stamp)
{
    if (stamp.isEmpty())
        return std::nullopt;
    for (const MaskSet &set : listMaskSets(project)) {
        if (set.stamp == stamp)
            return set;
    }
    return std::nullopt;
}

void removeOrThrow(const QString &path)
{
    if (!removePathEntry(path))
        throw std::runtime_error(("cannot remove " + path).toStdString());
}

} // namespace

std::optional<MaskSet> MaskSets::freezeNow(const QString &project, const QDateTime &now)
{
    const QString working = TrainingMaskService::maskInputDir(project);
    restoreInterruptedFolderSwap(working);
    const QStringList files = sortedMaskFiles(working);
    if (files.isEmpty())
        return std::nullopt;
    const QString stamp = stampOf(project);
    const QList<MaskSet> existing = listMaskSets(project);
    for (const MaskSet &set : existing) {
        if (set.stamp == stamp)
            return set;
    }

    const QDateTime time = now.toLocalTime();
    QString id = idFor(time);
    for (int suffix = 2; QFileInfo::exists(setDir(project, id)); ++suffix)
        id = idFor(time) + QLatin1Char('_') + QString::number(suffix);
    const QString finalFolder = setDir(project, id);
    const QString folder = dir(project) + QLatin1Char('/') + kBuildingPrefix + id + QLatin1Char('-')
                           + QString::number(QCoreApplication::applicationPid());
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("cannot create the mask set folder " + folder).toStdString());

    try {
        copyMaskTree(working, folder + QStringLiteral("/masks"), files);
        if (QFileInfo::exists(workingPromptsPath(project))
            && !TrainingMaskService::copyKeepingTime(workingPromptsPath(project), folder + QLatin1Char('/') + kMaskSetPrompts))
            throw std::runtime_error("cannot copy the prompts file into the mask set");

        const MaskSettings settings = MaskSettings::load(project);
        const QString indexPath = dir(project) + QLatin1Char('/') + kMaskSetIndex;
        Json index = readJsonFile(indexPath).value_or(Json::object());
        if (!index.is_object())
            index = Json::object();
        int number = 0;
        if (const auto last = index.find("lastNumber"); last != index.end() && last->is_number())
            number = std::max(number, int(jsonTruncatedInt(*last).value_or(0)));
        for (const MaskSet &set : existing)
            number = std::max(number, set.number);
        ++number;

        MaskSet set;
        set.id = id;
        set.number = number;
        set.createdAt = time;
        set.stamp = stamp;
        set.count = int(files.size());
        set.purpose = maskPurposeName(settings.purpose);
        if (settings.madeFor)
            set.madeFor = maskPurposeName(*settings.madeFor);

        Json manifest = Json::object();
        manifest["id"] = toStd(id);
        manifest["number"] = number;
        manifest["createdAt"] = toStd(time.toUTC().toString(Qt::ISODateWithMs));
        manifest["stamp"] = toStd(stamp);
        manifest["count"] = set.count;
        manifest["purpose"] = toStd(set.purpose);
        if (set.madeFor)
            manifest["madeFor"] = toStd(*set.madeFor);
        QString error;
        if (!writeFileAtomic(folder + QLatin1Char('/') + kMaskSetManifest, dumpJson(manifest, 2), &error))
            throw std::runtime_error(("cannot write the mask set manifest: " + error).toStdString());
        // The number is taken before the set appears: a kill in between skips a number, never
        // hands one out twice.
        index["lastNumber"] = number;
        if (!writeFileAtomic(indexPath, dumpJson(index, -1), &error))
            throw std::runtime_error(("cannot write the mask set index: " + error).toStdString());
        if (!QDir().rename(folder, finalFolder))
            throw std::runtime_error(("cannot move the mask set into place at " + finalFolder).toStdString());
        return set;
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
}

QCoro::Task<std::optional<MaskSet>> MaskSets::freeze(QString project)
{
    using Outcome = std::pair<std::optional<MaskSet>, QString>;
    auto work = [project]() -> Outcome {
        try {
            return {freezeNow(project), QString()};
        } catch (const std::exception &failure) {
            return {std::nullopt, QString::fromUtf8(failure.what())};
        }
    };
    QFuture<Outcome> future = QtConcurrent::run(work);
    const Outcome outcome = co_await future;
    if (!outcome.second.isEmpty())
        throw std::runtime_error(outcome.second.toStdString());
    co_return outcome.first;
}

QList<MaskSet> MaskSets::loadNow(const QString &project)
{
    return listMaskSets(project);
}

QCoro::Task<QList<MaskSet>> MaskSets::load(QString project)
{
    QFuture<QList<MaskSet>> future = QtConcurrent::run([project] { return listMaskSets(project); });
    co_return co_await future;
}

std::optional<MaskSet> MaskSets::byId(const QString &project, const QString &id)
{
    if (!isSetId(id))
        return std::nullopt;
    const QFileInfo folder(setDir(project, id));
    if (!folder.isDir() || folder.isSymLink())
        return std::nullopt;
    return readMaskSetManifest(folder.absoluteFilePath(), id);
}

std::optional<MaskSet> MaskSets::matchingWorking(const QString &project)
{
    return setWithStamp(project, stampOf(project));
}

QString MaskSets::loadRecordPath(const QString &project)
{
    return TrainingMaskService::maskInputDir(project) + QStringLiteral(".loading-set");
}

void MaskSets::loadIntoWorkingNow(const QString &project, const MaskSet &set)
{
    if (!isSetId(set.id))
        throw std::runtime_error(("not a mask set id: " + set.id).toStdString());
    const QString source = masksDir(project, set.id);
    const QString working = TrainingMaskService::maskInputDir(project);
    const QString fresh = working + QStringLiteral(".loading");
    const QString record = loadRecordPath(project);
    QDir(fresh).removeRecursively();
    // Which set the copy is of, before the copy begins: a copy cut short may have the stamp of
    // another set, so only this record tells an open which set to finish.
    QString error;
    if (!writeFileAtomic(record, set.id.toLatin1(), &error))
        throw std::runtime_error(("cannot record the mask load: " + error).toStdString());
    try {
        copyMaskTree(source, fresh, sortedMaskFiles(source));
    } catch (...) {
        QDir(fresh).removeRecursively();
        QFile::remove(record);
        throw;
    }
    if (!TrainingMaskService::replaceFolder(fresh, working)) {
        QDir(fresh).removeRecursively();
        QFile::remove(record);
        throw std::runtime_error("cannot replace the working masks");
    }

    applySetCompanions(project, set);
    removeOrThrow(record);
}

// A load records the set it installs ("mask_input.loading-set"), copies the set into
// "mask_input.loading", then swaps it in (mask_input -> ".old", ".loading" -> mask_input, ".old"
// deleted), then writes the prompts and the purpose and removes the record; an import does the
// same with ".new" and no record. What each leftover means:
//   ".loading" with the recorded set's stamp
//                                    the copy was whole: swapped in, and its set's rest written
//   ".loading" otherwise             the copy was cut short (or its record is missing): deleted
//   ".new" while ".old" stands alone the import's swap had begun, so its copy was whole: swapped in
//   ".new" otherwise                 deleted (its copy may be cut short)
//   ".old" with no mask_input        the swap's second rename never came: put back
//   ".old" beside mask_input         the swap was done: deleted, and the recorded set (an import:
//                                    the set whose stamp the working masks have) gets its prompts
//                                    and purpose written
//   the record alone                 its set's rest written when the working masks are that set's
MaskLoadSettlement MaskSets::settleInterruptedLoad(const QString &project)
{
    const QString working = TrainingMaskService::maskInputDir(project);
    const QString loading = working + QStringLiteral(".loading");
    const QString imported = working + QStringLiteral(".new");
    const QString old = working + QStringLiteral(".old");
    const QString record = loadRecordPath(project);
    // A load killed while it wrote its record leaves the record's temporary beside it.
    removeStaleTemporaries(record);
    MaskLoadSettlement outcome = MaskLoadSettlement::Nothing;
    const bool recorded = isPresent(record);
    // The set the load was installing; none without a record, or when it names no set.
    std::optional<MaskSet> recordedSet;
    if (recorded && QFileInfo(record).isFile() && !QFileInfo(record).isSymLink()) {
        QFile file(record);
        if (file.open(QIODevice::ReadOnly))
            recordedSet = byId(project, QString::fromLatin1(file.read(64)).trimmed());
    }
    // The recorded set when `folder` holds its masks whole.
    const auto recordedSetIn = [&recordedSet](const QString &folder) -> std::optional<MaskSet> {
        if (recordedSet && !recordedSet->stamp.isEmpty() && isPlainFolder(folder)
            && stampOfFolder(folder) == recordedSet->stamp)
            return recordedSet;
        return std::nullopt;
    };

    if (isPresent(loading)) {
        const std::optional<MaskSet> set = recordedSetIn(loading);
        if (set) {
            const QString error = swapFolderIntoPlace(loading, working, {}, QStringLiteral("working masks"));
            if (!error.isEmpty())
                throw std::runtime_error(error.toStdString());
            applySetCompanions(project, *set);
            outcome = MaskLoadSettlement::RolledForward;
        } else {
            removeOrThrow(loading);
            outcome = MaskLoadSettlement::RolledBack;
        }
    }
    if (isPresent(imported)) {
        if (!isPresent(working) && isPlainFolder(old) && isPlainFolder(imported)) {
            const QString error = swapFolderIntoPlace(imported, working, {}, QStringLiteral("working masks"));
            if (!error.isEmpty())
                throw std::runtime_error(error.toStdString());
            outcome = MaskLoadSettlement::RolledForward;
        } else {
            removeOrThrow(imported);
            if (outcome == MaskLoadSettlement::Nothing)
                outcome = MaskLoadSettlement::RolledBack;
        }
    }
    if (isPresent(old)) {
        if (!isPresent(working)) {
            if (!restoreInterruptedFolderSwap(working))
                throw std::runtime_error(("cannot put back " + old).toStdString());
            outcome = MaskLoadSettlement::RolledBack;
        } else {
            if (outcome == MaskLoadSettlement::Nothing) {
                // A load's record names its set; an import (no record) takes the set, if any,
                // whose stamp its masks have.
                const std::optional<MaskSet> set =
                    recorded ? recordedSetIn(working) : setWithStamp(project, stampOfFolder(working));
                if (set)
                    applySetCompanions(project, *set);
                outcome = MaskLoadSettlement::RolledForward;
            }
            removeOrThrow(old);
        }
    }
    if (recorded) {
        // Killed after the swap, while the prompts and purpose were written: finished here.
        if (outcome == MaskLoadSettlement::Nothing) {
            if (const std::optional<MaskSet> set = recordedSetIn(working)) {
                applySetCompanions(project, *set);
                outcome = MaskLoadSettlement::RolledForward;
            }
        }
        removeOrThrow(record);
    }
    return outcome;
}

QCoro::Task<void> MaskSets::loadIntoWorking(QString project, MaskSet set)
{
    auto work = [project, set]() -> QString {
        try {
            loadIntoWorkingNow(project, set);
            return QString();
        } catch (const std::exception &failure) {
            return QString::fromUtf8(failure.what());
        }
    };
    QFuture<QString> future = QtConcurrent::run(work);
    const QString error = co_await future;
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

int MaskSets::deleteExcept(const QString &project, const QStringList &keep)
{
    int deleted = 0;
    for (const MaskSet &set : listMaskSets(project)) {
        if (keep.contains(set.id))
            continue;
        if (QDir(setDir(project, set.id)).removeRecursively())
            ++deleted;
    }
    return deleted;
}

} // namespace zorv
