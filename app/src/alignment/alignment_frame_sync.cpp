/*
 * Relates the frames on disk to kept alignments, by relative path and stamp. plan() only sorts
 * frames into those to bring back, to set aside and beyond restoring; apply() then carries out the
 * first two lists and does not look at the missing ones, so callers have to check isUsable()
 * themselves. Projects with an active frame selection are changed by one update of that selection,
 * others by a restore or exclude call per frame. Panorama projects are compared by name alone,
 * against the images table of their COLMAP database.
 */
#include "alignment/alignment_frame_sync.h"

#include "core/json_index.h"
#include "alignment/alignment_diff.h"
#include "alignment/alignment_history.h"
#include "alignment/alignment_inputs.h"
#include "inputs/frame_selection.h"
#include "inputs/image_listing.h"
#include "core/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// The part of `filePath` below `folder` with "/" separators; empty when it is not strictly inside.
QString relativeInside(const QString &folder, const QString &filePath)
{
    // The added slash keeps a sibling out: "/p/inputs/a.jpg" does not start with "/p/input/".
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(folder)) + u'/';
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(filePath));
    if (path.size() <= base.size() || !path.startsWith(base))
        return {};
    return path.mid(base.size());
}

// Needed although plan() checks kept paths, because it fills `exclude` from the inputs without
// that check. Refused paths are logged and dropped, and apply() counts them as failures.
QStringList safePaths(const QStringList &paths)
{
    QStringList out;
    for (const QString &path : paths) {
        if (isSafeRelativeFramePath(path))
            out.append(path);
        else
            qCWarning(lcAlignment) << "frame path refused:" << path;
    }
    return out;
}

} // namespace

// A linear search over a vector rather than a map, to keep the order of first appearance: "b/1",
// "a/1", "b/2" give b 2, then a 1.
std::vector<std::pair<QString, int>> FrameSyncPlan::bySource(const QStringList &relativePaths)
{
    std::vector<std::pair<QString, int>> counts;
    for (const QString &path : relativePaths) {
        const QString source = AlignmentDiff::sourceOf(path);
        const auto it = std::find_if(counts.begin(), counts.end(), [&source](const auto &c) { return c.first == source; });
        if (it == counts.end())
            counts.emplace_back(source, 1);
        else
            ++it->second;
    }
    return counts;
}

QString AlignmentFrameSync::inputDir(const QString &projectPath)
{
    return projectPath + u"/colmap/input"_s;
}

QString AlignmentFrameSync::excludedDir(const QString &projectPath)
{
    return projectPath + u"/excluded/input"_s;
}

QList<int> AlignmentFrameSync::alignmentsUsing(const QString &projectPath, const AlignmentHistory &history,
                                               const QStringList &files)
{
    Json stamps = Json::object();  // relative path -> stamp of now; a later file of the same path wins
    JsonObjectWriter stampsWriter(stamps);
    for (const QString &file : files) {
        QString rel = relativeInside(excludedDir(projectPath), file);
        if (rel.isEmpty())
            rel = relativeInside(inputDir(projectPath), file);
        if (rel.isEmpty())
            continue;
        // A file without a stamp is skipped, so it can match no alignment.
        if (const auto stamp = frameStamp(file))
            stampsWriter.set(toStd(rel), toStd(*stamp));
    }
    QList<int> numbers;
    if (stamps.empty())
        return numbers;
    for (const AlignmentEntry &entry : history.entries) {
        bool uses = false;
        const JsonKeyIndex keptFiles(entry.files);
        for (const auto &[path, stamp] : stamps.items()) {
            const Json *kept = keptFiles.find(path);
            if (kept && *kept == stamp) {
                uses = true;
                break;
            }
        }
        // Entries can share a number, for example 0 when their manifests state none; it is listed
        // once.
        if (uses && !numbers.contains(entry.number))
            numbers.append(entry.number);
    }
    return numbers;
}

// Example: kept a, b and c, in use a and d, with b set aside unchanged. Then b goes to `include`,
// c to `missing` and d to `exclude`, while a needs nothing.
FrameSyncPlan AlignmentFrameSync::plan(const QString &projectPath, const AlignmentEntry &entry,
                                       const AlignmentInputs &inputs)
{
    // With an active frame selection, set-aside frames are looked for in the input folder itself,
    // otherwise in the excluded folder.
    const QString setAside = FrameInclusion::isActive(projectPath) ? inputDir(projectPath) : excludedDir(projectPath);
    FrameSyncPlan plan;
    const JsonKeyIndex filesNow(inputs.files);
    const JsonKeyIndex keptFiles(entry.files);
    for (const auto &[path, stamp] : entry.files.items()) {
        const QString rel = toQt(path);
        if (const Json *now = filesNow.find(path)) {
            // The path is in use but with other content than was aligned, and no move brings the
            // old content back.
            if (*now != stamp)
                plan.missing.append(rel);
            continue;
        }
        if (!isSafeRelativeFramePath(rel)) {
            plan.missing.append(rel);
            continue;
        }
        // Being there is not enough: a set-aside file with another stamp is not the frame that was
        // aligned, so it counts as missing.
        const std::optional<QString> there = frameStamp(setAside + u'/' + rel);
        if (there && stamp.is_string() && toStd(*there) == stamp.get<std::string>())
            plan.include.append(rel);
        else
            plan.missing.append(rel);
    }
    for (const auto &[path, stamp] : inputs.files.items()) {
        if (!keptFiles.contains(path))
            plan.exclude.append(toQt(path));
    }
    return plan;
}

QCoro::Task<int> AlignmentFrameSync::apply(QString projectPath, FrameSyncPlan plan)
{
    const QStringList include = safePaths(plan.include);
    const QStringList exclude = safePaths(plan.exclude);
    // Starts with the refused paths: 3 to include with 1 refused and 2 sound ones to exclude give
    // 1.
    int failures = int(plan.include.size() - include.size() + plan.exclude.size() - exclude.size());
    if (FrameInclusion::isActive(projectPath)) {
        auto updating = FrameInclusion::update(projectPath, exclude, include);
        const bool written = co_await std::move(updating);
        // A single write covers all frames, so when it fails every one of them failed, on top of
        // the refused paths.
        co_return written ? failures : failures + int(include.size() + exclude.size());
    }
    // Frames are handled one at a time, and an empty result counts as a failure without stopping
    // the rest, so a plan can end up partly carried out.
    for (const QString &rel : include) {
        const QString file = excludedDir(projectPath) + u'/' + rel;
        auto restoring = FrameExclusion::restore(projectPath, file);
        if ((co_await std::move(restoring)).isEmpty())
            ++failures;
    }
    for (const QString &rel : exclude) {
        const QString file = inputDir(projectPath) + u'/' + rel;
        auto excluding = FrameExclusion::exclude(projectPath, file);
        if ((co_await std::move(excluding)).isEmpty())
            ++failures;
    }
    co_return failures;
}

std::optional<QSet<QString>> PanoramaFrames::alignedNames(const QString &databasePath)
{
    if (!QFileInfo(databasePath).isFile())
        return std::nullopt;
    // A unique name per call, because addDatabase() replaces an existing connection of the same
    // name.
    const QString connection = u"panorama-frames-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<QSet<QString>> names;
    {
        // This inner scope destroys the query and the database handle before removeDatabase()
        // below, which must not run while either still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(databasePath);
        // Must be set before open() to take effect; SQLite then neither creates nor changes the
        // file.
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        if (db.open()) {
            QSqlQuery query(db);
            // An images table without rows gives an empty set, not none; none is kept for a failed
            // open or query.
            if (query.exec(u"SELECT name FROM images"_s)) {
                QSet<QString> set;
                while (query.next())
                    set.insert(query.value(0).toString());
                names = std::move(set);
            } else {
                qCWarning(lcAlignment) << "cannot read the aligned frame names:" << query.lastError().text();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return names;
}

std::optional<PanoramaFrameDiff> PanoramaFrames::sinceAlignment(const QString &projectPath, bool equirectangular)
{
    const std::optional<QSet<QString>> aligned = alignedNames(projectPath + u"/colmap/database.db"_s);
    if (!aligned)
        return std::nullopt;
    const QString folder = projectPath + (equirectangular ? u"/colmap/input"_s : u"/colmap/images"_s);
    const QStringList listed = ImageListing::listImages(folder);
    const QSet<QString> onDisk(listed.begin(), listed.end());
    // Without one common name the two sets cannot be matched, and counting would report every
    // frame as both removed and added. An empty set on either side ends here too.
    if (!aligned->intersects(onDisk))
        return std::nullopt;
    PanoramaFrameDiff diff;
    // Aligned a, b, c against b, c, d, e on disk gives 1 removed and 2 added.
    for (const QString &name : *aligned)
        diff.removed += onDisk.contains(name) ? 0 : 1;
    for (const QString &name : onDisk)
        diff.added += aligned->contains(name) ? 0 : 1;
    return diff;
}

} // namespace zorv
