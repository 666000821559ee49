#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zorv {

class AlignmentHistory;
struct AlignmentEntry;
struct AlignmentInputs;

// The frame moves that make a project's frames those of a kept alignment again.
struct FrameSyncPlan {
    QStringList include;  // kept frames set aside now, unchanged: brought back (entry order)
    QStringList exclude;  // frames used now that the kept alignment lacks: set aside (inputs order)
    QStringList missing;  // kept frames that are gone or changed: the plan cannot restore them

    [[nodiscard]] bool changesFrames() const { return !include.isEmpty() || !exclude.isEmpty(); }
    [[nodiscard]] bool isUsable() const { return missing.isEmpty(); }

    // Frame counts per source, sources in order of first appearance.
    [[nodiscard]] static std::vector<std::pair<QString, int>> bySource(const QStringList &relativePaths);
};

// Matches a project's frames to its kept alignments.
class AlignmentFrameSync
{
public:
    // "<P>/colmap/input": the frames in use.
    [[nodiscard]] static QString inputDir(const QString &projectPath);
    // "<P>/excluded/input": where projects without a frame-selection file set frames aside.
    [[nodiscard]] static QString excludedDir(const QString &projectPath);

    // The numbers of the kept alignments (newest first, each once) whose file maps hold any of the
    // given files with exactly its stamp of now. Files outside both frame folders and missing
    // files count for nothing. Reads file status on the calling thread.
    [[nodiscard]] static QList<int> alignmentsUsing(const QString &projectPath, const AlignmentHistory &history,
                                                    const QStringList &files);

    // Kept frame paths that are absolute or hold ".." are never joined: they land in `missing`.
    [[nodiscard]] static FrameSyncPlan plan(const QString &projectPath, const AlignmentEntry &entry,
                                            const AlignmentInputs &inputs);
    // Carries the plan out; answers how many moves failed (every move of the plan when the
    // frame-selection file could not be written).
    static QCoro::Task<int> apply(QString projectPath, FrameSyncPlan plan);
};

// Frames of a 360 project added or removed since its COLMAP database was made.
struct PanoramaFrameDiff {
    int removed = 0;  // aligned names no longer on disk
    int added = 0;    // frames on disk the database does not name
    bool operator==(const PanoramaFrameDiff &) const = default;
};

class PanoramaFrames
{
public:
    // None when the database is missing or unreadable, or shares no name with the frames on disk.
    // `equirectangular` looks at "<P>/colmap/input", otherwise (rig) at "<P>/colmap/images".
    [[nodiscard]] static std::optional<PanoramaFrameDiff> sinceAlignment(const QString &projectPath,
                                                                         bool equirectangular);
    // The "name" column of the database's "images" table, read-only; none when the file is
    // missing or SQLite fails.
    [[nodiscard]] static std::optional<QSet<QString>> alignedNames(const QString &databasePath);
};

} // namespace zorv
