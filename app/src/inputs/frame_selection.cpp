/*
 * Keeps track of which frames of a project are excluded from use. In list mode, which is on as
 * soon as a project's list file exists, frames stay in "colmap/input" and FrameInclusion stores
 * the excluded ones by relative path; without that file, FrameExclusion moves frames into an
 * "excluded" folder instead. A process-wide store behind one mutex caches each project's set and
 * queues its writes, so a reader sees a change as soon as it is queued. migrate() takes a project
 * from the folder layout to the list: it writes the list first, then moves the frames back, then
 * corrects the list.
 */
#include "inputs/frame_selection.h"

#include "inputs/image_listing.h"
#include "core/file_util.h"
#include "core/json.h"
#include "core/logging.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <memory>

namespace zorv {

namespace {

// What the process knows of one project's list file.
struct SelectionState {
    qint64 mtimeMs = -1;       // modification time the cached set was read or written at; -1 none
    // Paths below the input folder with forward slashes, in the form relOf() returns.
    QSet<QString> set;
    bool damaged = false;      // the file at mtimeMs could not be read as a selection
    int pendingWrites = 0;     // writes queued and not yet landed
    QSet<QString> pendingSet;  // what the last queued write stores
};

// The mutex guards both containers. States are keyed by project path, chains by list file path. A
// chain is held by pointer and is not removed, so its address stays valid after the lock is
// released; a reference into `states` does not, because an insertion may move the entries.
struct SelectionStore {
    QMutex mutex;
    QHash<QString, SelectionState> states;
    std::map<QString, std::unique_ptr<FileWriteChain>> chains;  // one per list file, for good

    // The caller must hold the mutex, since the look-up may insert.
    FileWriteChain &chainFor(const QString &filePath)
    {
        auto &chain = chains[filePath];
        if (!chain)
            chain = std::make_unique<FileWriteChain>(filePath, FolderSync::AfterRename);
        return *chain;
    }
};

SelectionStore &store()
{
    static SelectionStore instance;
    return instance;
}

qint64 mtimeMsOf(const QString &filePath)
{
    // The -1 for a missing file is also the initial mtimeMs, so it must not be taken for a real
    // time.
    const QFileInfo info(filePath);
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

// The reading rules: anything that is not an object with an "excluded" array (or no "excluded")
// is damaged and reads as the empty set.
QSet<QString> parseSelection(const QByteArray &bytes, bool *damaged)
{
    *damaged = true;
    // `damaged` is already true here, so the early returns report damage and only a complete
    // reading clears it.
    const std::optional<Json> json = parseJson(bytes);
    if (!json || !json->is_object())
        return {};
    const auto it = json->find("excluded");
    // A missing or null "excluded" is a valid file that excludes nothing.
    if (it == json->end() || it->is_null()) {
        *damaged = false;
        return {};
    }
    if (!it->is_array())
        return {};
    QSet<QString> result;
    // An element that is not a string is kept as its JSON text, so the number 12 becomes "12" and
    // does not make the file damaged.
    for (const Json &element : *it)
        result.insert(element.is_string() ? toQt(element.get<std::string>()) : toQt(element.dump()));
    *damaged = false;
    return result;
}

// Folds "\" into "/" and ASCII letters into lower case: the containment tests follow Windows rules.
QString windowsKey(const QString &path)
{
    // Each character is replaced by exactly one other, so positions in the key match those in the
    // original; relativeInside() depends on this. "C:\Proj\" becomes "c:/proj".
    QString key = path;
    for (QChar &c : key) {
        if (c == QLatin1Char('\\'))
            c = QLatin1Char('/');
        else if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

// The part of `filePath` below `folder` in its own spelling, or empty when it is not strictly inside.
QString relativeInside(const QString &folder, const QString &filePath)
{
    // The added slash keeps a sibling such as "input2/a.jpg" from counting as inside "input". The
    // comparison is on text alone: ".." parts and links are not resolved.
    const QString base = windowsKey(folder) + QLatin1Char('/');
    const QString key = windowsKey(filePath);
    if (key.size() <= base.size() || !key.startsWith(base))
        return {};
    // Cut from the original and not from the key, so letter case survives: folder "C:\P\input" and
    // file "c:/p/input/Cam1\A.jpg" give "Cam1/A.jpg".
    QString rel = filePath.mid(base.size());
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return rel;
}

// The caller must hold the store's mutex. Sources are tried in order: the queued set, then a
// missing file as the empty set, then the cache, and the disk only when the file's time differs.
QSet<QString> excludedLocked(SelectionStore &s, const QString &projectPath, bool *damaged = nullptr)
{
    SelectionState &state = s.states[projectPath];
    if (damaged)
        *damaged = false;
    // Until the queued writes land, the disk is behind; answering from it would make a change just
    // made seem lost.
    if (state.pendingWrites > 0)
        return state.pendingSet;
    const QString filePath = FrameInclusion::path(projectPath);
    const qint64 mtime = mtimeMsOf(filePath);
    if (mtime < 0)
        return {};
    // Any difference counts, not just a newer time, so an older file put back in place is read
    // again as well.
    if (state.mtimeMs != mtime) {
        QFile file(filePath);
        // Starts true so that a file that cannot be opened counts as damaged.
        bool bad = true;
        QSet<QString> set;
        if (file.open(QIODevice::ReadOnly))
            set = parseSelection(file.readAll(), &bad);
        // A damaged reading is cached too, so the warning appears once per state of the file and
        // not at every query.
        state.mtimeMs = mtime;
        state.set = set;
        state.damaged = bad;
        if (bad)
            qCWarning(lcAlignment) << "unreadable frame selection, every frame counts as included:" << filePath;
    }
    if (damaged)
        *damaged = state.damaged;
    return state.set;
}

} // namespace

QString FrameInclusion::path(const QString &projectPath)
{
    // This exact string is also the key of the write chain, so code that needs the chain has to
    // build it here.
    return projectPath + QDir::separator() + QLatin1String(fileName);
}

QString FrameInclusion::inputDir(const QString &projectPath)
{
    return projectPath + QStringLiteral("/colmap/input");
}

bool FrameInclusion::isActive(const QString &projectPath)
{
    // The existence of the file is the switch between the two modes, even when its list is empty.
    return !projectPath.isEmpty() && QFileInfo::exists(path(projectPath));
}

QSet<QString> FrameInclusion::excluded(const QString &projectPath)
{
    if (projectPath.isEmpty())
        return {};
    SelectionStore &s = store();
    QMutexLocker lock(&s.mutex);
    // Returns a copy made under the lock, which the caller can use freely while later writes
    // change the store.
    return excludedLocked(s, projectPath);
}

QString FrameInclusion::relOf(const QString &projectPath, const QString &filePath)
{
    return relativeInside(inputDir(projectPath), filePath);
}

bool FrameInclusion::isExcludedFile(const QString &projectPath, const QString &filePath)
{
    const QString rel = relOf(projectPath, filePath);
    // A file outside the input folder has no relative path and is reported as not excluded.
    return !rel.isEmpty() && excluded(projectPath).contains(rel);
}

QByteArray FrameInclusion::format(const QSet<QString> &excludedSet)
{
    QStringList sorted(excludedSet.begin(), excludedSet.end());
    // A set has no fixed order; sorting makes equal sets produce equal bytes.
    std::sort(sorted.begin(), sorted.end());  // QString's order is by UTF-16 code units
    QByteArray out = "{\n \"version\": 1,\n \"excluded\": ";
    if (sorted.isEmpty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            // Each name goes through the JSON writer, so quotes and backslashes in it are escaped;
            // only the layout around it is built by hand.
            out += "  " + dumpJson(Json(toStd(sorted[i])), -1);
            out += i + 1 < sorted.size() ? ",\n" : "\n";
        }
        out += " ]";
    }
    out += "\n}";
    return out;
}

QCoro::Task<bool> FrameInclusion::update(QString projectPath, QStringList exclude, QStringList include)
{
    // Starts from the queued set if there is one, so quick successive updates build on each other.
    // The mutex is released between this read and the queueing in replace(), so updates of one
    // project should come from one thread.
    QSet<QString> next = excluded(projectPath);
    for (const QString &rel : exclude)
        next.insert(rel);
    // Runs second, so a path named in both lists ends up included.
    for (const QString &rel : include)
        next.remove(rel);
    auto written = replace(projectPath, next);
    co_return co_await std::move(written);
}

QCoro::Task<bool> FrameInclusion::replace(QString projectPath, QSet<QString> excludedSet)
{
    SelectionStore &s = store();
    const QString filePath = path(projectPath);
    QFuture<bool> written;
    {
        QMutexLocker lock(&s.mutex);
        bool damaged = false;
        // Called for its damage flag: the returned set is ignored, but the call makes sure that
        // the flag describes the file now on disk.
        excludedLocked(s, projectPath, &damaged);
        // Only the file as it lies on disk can be damaged; once a write of ours is queued the next
        // one replaces our own text.
        if (damaged && s.states[projectPath].pendingWrites == 0) {
            const QString aside = copyAside(filePath);
            qCWarning(lcAlignment) << "damaged frame selection kept as" << aside;
        }
        SelectionState &state = s.states[projectPath];
        // The count, the pending set and the queueing change under one lock, so pendingSet matches
        // the last write in the chain even when several threads call in.
        ++state.pendingWrites;
        state.pendingSet = excludedSet;
        written = s.chainFor(filePath).write(format(excludedSet));
    }
    // The lock's scope has ended before this wait. Holding it here would block every reader until
    // the disk was done.
    const bool ok = co_await written;
    QMutexLocker lock(&s.mutex);
    // Looked up afresh, because other projects may have been added to the hash during the wait and
    // moved the entry.
    SelectionState &state = s.states[projectPath];
    // With writes A and B queued, the landing of A leaves the count at 1 and readers still get B
    // from pendingSet; when B lands, the count is 0 and `set` holds B.
    --state.pendingWrites;
    if (ok) {
        // Recording the new time stops the next reader from taking our own write for an outside
        // change. After a failure the cache keeps its old time and set.
        state.mtimeMs = mtimeMsOf(filePath);
        state.set = excludedSet;
        state.damaged = false;
    } else {
        qCWarning(lcAlignment) << "could not write the frame selection" << filePath;
    }
    if (state.pendingWrites == 0)
        state.pendingSet.clear();
    co_return ok;
}

QCoro::Task<bool> FrameInclusion::clearSource(QString projectPath, QString source)
{
    // Nothing is listed without a list file, and writing one here would switch the project to list
    // mode.
    if (!isActive(projectPath))
        co_return true;
    // The slash keeps source "cam1" from matching the frames of "cam10".
    const QString prefix = source + QLatin1Char('/');
    QSet<QString> next = excluded(projectPath);
    const auto removed = next.removeIf([&prefix](const QString &rel) { return rel.startsWith(prefix); });
    // Nothing of this source was listed, so the file is left unwritten.
    if (removed == 0)
        co_return true;
    auto written = replace(projectPath, next);
    co_return co_await std::move(written);
}

QStringList FrameInclusion::legacyFramesToMove(const QString &projectPath)
{
    // Only looks and moves nothing, so migrate() can store the list before the frames change
    // place.
    const QString legacyInput = FrameExclusion::root(projectPath) + QStringLiteral("/input");
    const QString target = inputDir(projectPath);
    QStringList rels;
    if (!QFileInfo(legacyInput).isDir())
        return rels;
    const QDir legacy(legacyInput);
    QDirIterator it(legacyInput, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Forward slashes give the same form as relOf(), which the later look-ups in the set need.
        const QString rel = QDir::fromNativeSeparators(legacy.relativeFilePath(it.next()));
        // A frame whose place is taken stays where it is and is not listed as excluded.
        if (!QFileInfo::exists(target + QLatin1Char('/') + rel))
            rels.append(rel);
    }
    std::sort(rels.begin(), rels.end());
    return rels;
}

QStringList FrameInclusion::moveLegacyBack(const QString &projectPath, const QStringList &rels)
{
    const QString legacyInput = FrameExclusion::root(projectPath) + QStringLiteral("/input");
    const QString target = inputDir(projectPath);
    QStringList moved;
    for (const QString &rel : rels) {
        const QString to = target + QLatin1Char('/') + rel;
        // Tested again although the listing did so, because the place may have been taken since. A
        // skipped frame is missing from the result, which is how migrate() notices it.
        if (QFileInfo::exists(to) || !QDir().mkpath(QFileInfo(to).absolutePath()))
            continue;
        if (QFile::rename(legacyInput + QLatin1Char('/') + rel, to))
            moved.append(rel);
    }
    if (QFileInfo(legacyInput).isDir()) {
        // Deepest folders first, so that a parent is empty by the time its turn comes.
        QStringList folders;
        QDirIterator dirs(legacyInput, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (dirs.hasNext())
            folders.append(dirs.next());
        // A child's path is longer than its parent's, so ordering by length is enough.
        std::sort(folders.begin(), folders.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        // rmdir() removes only empty folders, so one that still holds a frame stays, along with
        // its parents.
        for (const QString &folder : folders)
            QDir().rmdir(folder);
        QDir().rmdir(legacyInput);
        QDir().rmdir(FrameExclusion::root(projectPath));
    }
    return moved;
}

QCoro::Task<int> FrameInclusion::migrate(QString projectPath)
{
    // A project that already has its list is done. The list is written even when there was nothing
    // to move, so the next call ends here.
    if (projectPath.isEmpty() || isActive(projectPath))
        co_return 0;
    // The static function runs on a worker with its own copy of the path, which keeps the folder
    // walk off the calling thread.
    QFuture<QStringList> listing = QtConcurrent::run(&FrameInclusion::legacyFramesToMove, projectPath);
    const QStringList toMove = co_await listing;
    // The list is written before any frame moves: a frame moved back without its entry in the
    // list would silently count as included, with nothing left to migrate the next time.
    auto writing = replace(projectPath, QSet<QString>(toMove.begin(), toMove.end()));
    if (!co_await std::move(writing)) {
        qCWarning(lcAlignment) << "frame selection migration could not write its list; nothing moved" << projectPath;
        co_return 0;
    }
    QFuture<QStringList> moving = QtConcurrent::run(&FrameInclusion::moveLegacyBack, projectPath, toMove);
    const QStringList moved = co_await moving;
    // With 10 frames listed and 8 moved, the list is rewritten with those 8 and the call returns
    // 8.
    if (moved.size() != toMove.size()) {
        // Frames that could not move stay set aside in the legacy folder: they leave the list.
        auto correcting = replace(projectPath, QSet<QString>(moved.begin(), moved.end()));
        if (!co_await std::move(correcting))
            qCWarning(lcAlignment) << "frame selection migration could not correct its list" << projectPath;
    }
    co_return int(moved.size());
}

QStringList FrameInclusion::included(const QString &projectPath)
{
    QStringList images = ImageListing::listImages(inputDir(projectPath));
    if (!isActive(projectPath))
        return images;
    // The set is fetched once for the whole list, which avoids taking the lock and checking the
    // file's time for each image.
    const QSet<QString> out = excluded(projectPath);
    images.removeIf([&out](const QString &rel) { return out.contains(rel); });
    return images;
}

void FrameInclusion::waitForWrites(const QString &projectPath)
{
    FileWriteChain *chain = nullptr;
    {
        SelectionStore &s = store();
        QMutexLocker lock(&s.mutex);
        // A plain find, so that waiting on a project that has written nothing does not create a
        // chain.
        const auto it = s.chains.find(path(projectPath));
        if (it != s.chains.end())
            chain = it->second.get();
    }
    // Waits outside the lock, which would otherwise hold up everyone using the store. This covers
    // the file writes only: replace() may still have to update its counters once it resumes.
    if (chain)
        chain->waitForIdle();
}

// ---------------------------------------------------------------------------------------------

QString FrameExclusion::root(const QString &projectPath)
{
    return projectPath + QStringLiteral("/excluded");
}

QString FrameExclusion::sourceDir(const QString &projectPath, const QString &imageFolder, const QString &source)
{
    const QString folder = joinSingleComponent(root(projectPath), imageFolder);
    // Empty when joinSingleComponent() yields nothing for either part. Callers must test for that,
    // because QDir takes an empty path as the current folder.
    return folder.isEmpty() ? QString() : joinSingleComponent(folder, source);
}

bool FrameExclusion::isExcluded(const QString &projectPath, const QString &filePath)
{
    if (FrameInclusion::isActive(projectPath))
        return FrameInclusion::isExcludedFile(projectPath, filePath);
    // Without a list, the frame's location alone decides: whatever lies below the "excluded"
    // folder is excluded.
    return !relativeInside(root(projectPath), filePath).isEmpty();
}

std::vector<bool> FrameExclusion::excludedFlags(const QString &projectPath, const QStringList &filePaths)
{
    // One flag per path, in the order given; paths outside the input folder stay false in list
    // mode.
    std::vector<bool> flags(size_t(filePaths.size()), false);
    if (projectPath.isEmpty())
        return flags;
    if (FrameInclusion::isActive(projectPath)) {
        // One copy of the set serves all paths, where isExcluded() would fetch it again for each.
        const QSet<QString> excludedSet = FrameInclusion::excluded(projectPath);
        if (excludedSet.isEmpty())
            return flags;
        for (qsizetype i = 0; i < filePaths.size(); ++i) {
            const QString rel = FrameInclusion::relOf(projectPath, filePaths[i]);
            flags[size_t(i)] = !rel.isEmpty() && excludedSet.contains(rel);
        }
        return flags;
    }
    const QString excludedRoot = root(projectPath);
    for (qsizetype i = 0; i < filePaths.size(); ++i)
        flags[size_t(i)] = !relativeInside(excludedRoot, filePaths[i]).isEmpty();
    return flags;
}

QStringList FrameExclusion::listSource(const QString &projectPath, const QString &imageFolder, const QString &source)
{
    // In list mode excluded frames remain in the input folder, so there is no separate folder to
    // list.
    if (FrameInclusion::isActive(projectPath))
        return {};
    const QString folder = sourceDir(projectPath, imageFolder, source);
    if (folder.isEmpty())
        return {};
    QStringList files;
    // Looks at this one folder without descending, and returns the files unsorted. Suffixes are
    // compared in lower case, so "A.JPG" is found.
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png"))
            files.append(info.filePath());
    }
    return files;
}

QCoro::Task<bool> FrameExclusion::mark(QString projectPath, QStringList toExclude, QStringList toInclude)
{
    // Files outside the input folder are silently dropped, since they have no relative path to
    // store.
    const auto relsOf = [&projectPath](const QStringList &files) {
        QStringList rels;
        for (const QString &file : files) {
            const QString rel = FrameInclusion::relOf(projectPath, file);
            if (!rel.isEmpty())
                rels.append(rel);
        }
        return rels;
    };
    const QStringList excludeRels = relsOf(toExclude);
    const QStringList includeRels = relsOf(toInclude);
    // Writes the list file even if it did not exist before, which puts the project in list mode.
    auto updating = FrameInclusion::update(projectPath, excludeRels, includeRels);
    co_return co_await std::move(updating);
}

QCoro::Task<QString> FrameExclusion::exclude(QString projectPath, QString filePath)
{
    // The returned path is where the frame lies afterwards, or empty on failure. In list mode the
    // frame does not move, so its own path comes back.
    if (FrameInclusion::isActive(projectPath)) {
        const QString rel = FrameInclusion::relOf(projectPath, filePath);
        if (!rel.isEmpty()) {
            const QStringList excludeList{rel};
            const QStringList none;
            auto updating = FrameInclusion::update(projectPath, excludeList, none);
            if (!co_await std::move(updating))
                co_return QString();
        }
        co_return filePath;
    }
    // Keeps the part below "colmap": "colmap/input/cam1/a.jpg" goes to
    // "excluded/input/cam1/a.jpg", which lets restore() find the way back.
    const QString rest = relativeInside(projectPath + QStringLiteral("/colmap"), filePath);
    if (rest.isEmpty())
        co_return QString();
    const QString target = root(projectPath) + QLatin1Char('/') + rest;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        co_return QString();
    // QFile::rename() does not overwrite, so an earlier copy at the target has to go first.
    if (QFileInfo::exists(target))
        QFile::remove(target);
    if (!QFile::rename(filePath, target))
        co_return QString();
    co_return target;
}

QCoro::Task<QString> FrameExclusion::restore(QString projectPath, QString filePath)
{
    if (FrameInclusion::isActive(projectPath)) {
        const QString rel = FrameInclusion::relOf(projectPath, filePath);
        // Unlike exclude(), a file outside the input folder is a failure here.
        if (rel.isEmpty())
            co_return QString();
        const QStringList includeList{rel};
        const QStringList none;
        auto updating = FrameInclusion::update(projectPath, none, includeList);
        if (!co_await std::move(updating))
            co_return QString();
        co_return filePath;
    }
    const QString rest = relativeInside(root(projectPath), filePath);
    if (rest.isEmpty())
        co_return QString();
    const QString target = projectPath + QStringLiteral("/colmap/") + rest;
    // A frame already at the target is kept: the restore fails and the excluded copy stays where
    // it is.
    if (QFileInfo::exists(target) || !QDir().mkpath(QFileInfo(target).absolutePath()))
        co_return QString();
    if (!QFile::rename(filePath, target))
        co_return QString();
    co_return target;
}

QCoro::Task<bool> FrameExclusion::deleteSource(QString projectPath, QString imageFolder, QString source)
{
    const QString folder = sourceDir(projectPath, imageFolder, source);
    if (folder.isEmpty())
        co_return false;
    auto deleting = ImageListing::deleteDir(folder);
    // The folder goes first and the list entries after it, so a failed deletion leaves the list as
    // it was.
    if (!co_await std::move(deleting))
        co_return false;
    auto clearing = FrameInclusion::clearSource(projectPath, source);
    co_return co_await std::move(clearing);
}

} // namespace zorv
