#pragma once

#include "alignment/alignment_entry.h"
#include "core/json.h"
#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace zorv {

struct AlignmentInputs;

// The kept alignments of one standard project: "<P>/alignment_history/<id>/" holds
// "manifest.json", "distorted" (the model before undistortion), "sparse/0" (the final model) and
// "database.db"; "index.json" beside them names the entry whose data is in "<P>/colmap" now.
//
// Nothing is cached: every call reads the folder afresh. An entry's id is its folder's own name
// and has the form "yyyyMMdd_HHmmss_<n>frames" (with "_<k>" after a clash); a manifest that says
// otherwise is not an entry, and every path built from an id is checked to stay inside the
// history folder before anything is read, copied or deleted.
class AlignmentHistory
{
public:
    static constexpr const char *folderName = "alignment_history";
    static constexpr const char *indexName = "index.json";
    static constexpr const char *manifestName = "manifest.json";

    std::vector<AlignmentEntry> entries;  // newest createdAt first
    std::optional<QString> currentId;     // always the id of one of `entries`

    [[nodiscard]] std::optional<AlignmentEntry> current() const;
    [[nodiscard]] std::optional<AlignmentEntry> byId(const QString &id) const;
    // The newest entry the inputs match.
    [[nodiscard]] std::optional<AlignmentEntry> matchFor(const AlignmentInputs &inputs) const;

    // --- reading -------------------------------------------------------------------------------
    [[nodiscard]] static QString dir(const QString &projectPath);
    // Empty when the id is not of the entry form (so it can never name a folder elsewhere).
    [[nodiscard]] static QString entryDir(const QString &projectPath, const QString &id);
    [[nodiscard]] static bool isEntryId(const QString &id);

    // Bad manifests and a bad index are skipped without a word; fails (with the reason) only when
    // the history folder exists and cannot be listed. Runs on the calling thread.
    [[nodiscard]] static Result<AlignmentHistory> read(const QString &projectPath);
    // The same on a worker thread.
    static QCoro::Task<Result<AlignmentHistory>> load(QString projectPath);

    // --- writing -------------------------------------------------------------------------------
    // Keeps the alignment now in "<P>/colmap" as a new numbered entry and marks it current.
    // Errors: "no reconstruction to keep" (nothing written), or the copy or write that failed (a
    // partly copied folder without manifest may stay; it is no entry but its id stays taken).
    [[nodiscard]] static Result<AlignmentEntry> snapshotNow(const QString &projectPath,
                                                            const AlignmentInputs &inputs,
                                                            const std::optional<QString> &jobId,
                                                            const std::optional<QString> &maskSetId,
                                                            std::optional<qint64> registeredImages);
    static QCoro::Task<Result<AlignmentEntry>> snapshot(QString projectPath, AlignmentInputs inputs,
                                                        std::optional<QString> jobId,
                                                        std::optional<QString> maskSetId,
                                                        std::optional<qint64> registeredImages);

    // Puts the entry's distorted model (and database) back into "<P>/colmap/distorted" and answers
    // the entry's final model folder. The caller has cleared the project's COLMAP data first.
    [[nodiscard]] static Result<QString> placeForRestoreNow(const QString &projectPath,
                                                            const AlignmentEntry &entry);
    static QCoro::Task<Result<QString>> placeForRestore(QString projectPath, AlignmentEntry entry);

    // Records which entry is current; with none and no index file, writes nothing.
    static bool setCurrent(const QString &projectPath, const std::optional<QString> &id, QString *error = nullptr);

    // Removes a kept alignment (not the current one: "the alignment in use cannot be deleted").
    // Answers the error, empty on success. The index keeps its "lastNumber".
    [[nodiscard]] static QString removeNow(const QString &projectPath, const QString &id);
    static QCoro::Task<QString> remove(QString projectPath, QString id);

    // How many of the entry's frames do not have the same stamp in the inputs.
    [[nodiscard]] static int missingInputs(const AlignmentEntry &entry, const AlignmentInputs &inputs);

    // The index object; empty when missing or unreadable.
    [[nodiscard]] static Json readIndex(const QString &projectPath);
    // Sets "current" (null included) and, when given, "lastNumber"; other keys stay in place.
    static bool writeIndex(const QString &projectPath, const std::optional<QString> &currentId,
                           std::optional<qint64> lastNumber = std::nullopt, QString *error = nullptr);
    // Copies the folder's files and sub-folders into `target` (created), replacing files there.
    // Links and other kinds of items are skipped. False (with the reason) on the first error.
    static bool copyDir(const QString &source, const QString &target, QString *error = nullptr);

    // The id a keep at `localTime` of `frameCount` frames gets, given the folders already there.
    [[nodiscard]] static QString freeId(const QString &projectPath, const QDateTime &localTime, int frameCount);
};

} // namespace zorv
