#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// One frozen copy of a project's working masks, with the prompts file and the mask purpose of the
// moment, kept under "<project>/mask_sets/<id>" so that jobs, kept alignments and results can keep
// pointing at the masks they were made with.
struct MaskSet {
    QString id;          // the folder name: "yyyyMMdd_HHmmss", "_2", "_3" … when taken
    int number = 0;      // 1 and up, never handed out twice in a project
    QDateTime createdAt; // local time; the epoch when the manifest had none
    QString stamp;       // MaskSets::stampOf at freezing
    int count = 0;       // mask files
    QString purpose = QStringLiteral("remove");  // "keep" or "remove"
    std::optional<QString> madeFor;

    // "M" and the number ("M3").
    [[nodiscard]] QString label() const { return QStringLiteral("M") + QString::number(number); }
    bool operator==(const MaskSet &) const = default;
};

// What settling an interrupted mask load did (see MaskSets::settleInterruptedLoad).
enum class MaskLoadSettlement {
    Nothing,        // no leftover
    RolledForward,  // the new masks (with their set's prompts and purpose) are the working masks
    RolledBack,     // the working masks are those from before the load
};

// The mask sets of one project. Stateless; every call reads the folders anew. The "Now" forms run
// on the calling thread (any thread); the tasks run them on a worker.
//
// Set folders are found by listing "mask_sets", never by a name read from a file: an id is used
// only when it has the form above and is a plain folder directly inside "mask_sets", so a
// hand-edited manifest or job file cannot point a read or a delete anywhere else.
class MaskSets
{
public:
    [[nodiscard]] static QString dir(const QString &project);
    [[nodiscard]] static QString setDir(const QString &project, const QString &id);
    [[nodiscard]] static QString masksDir(const QString &project, const QString &id);
    // Whether `id` has the form of a set id.
    [[nodiscard]] static bool isSetId(const QString &id);
    // The id of a freeze at `time`: "yyyyMMdd_HHmmss".
    [[nodiscard]] static QString idFor(const QDateTime &time);

    // SHA-1 (40 lower-case hex digits) over "relative path:size:mtime ms" of every mask file of
    // colmap/mask_input, sorted by path and joined by "\n"; empty when there is none. The alignment
    // history stores it, so its form is fixed.
    [[nodiscard]] static QString stampOf(const QString &project);

    // Freezes the working masks (and "colmap/sam_prompts.json" when present, copied unread) into a
    // new set, or returns the set whose stamp equals theirs without writing anything. None when
    // there are no working masks. Throws std::runtime_error when a copy or write fails; the
    // half-made folder is removed then.
    static QCoro::Task<std::optional<MaskSet>> freeze(QString project);
    static std::optional<MaskSet> freezeNow(const QString &project, const QDateTime &now = QDateTime::currentDateTime());

    // Every set with a readable manifest, newest first; empty without "mask_sets".
    static QCoro::Task<QList<MaskSet>> load(QString project);
    [[nodiscard]] static QList<MaskSet> loadNow(const QString &project);
    // The set of that id; none when the id is malformed or its manifest is missing or unreadable.
    [[nodiscard]] static std::optional<MaskSet> byId(const QString &project, const QString &id);
    // The newest set whose stamp equals the working masks'; none without working masks.
    [[nodiscard]] static std::optional<MaskSet> matchingWorking(const QString &project);

    // Replaces the working masks and prompts with the set's and writes its purpose and madeFor into
    // the mask settings. The set's masks are copied beside the working masks first and swapped in
    // whole, so a failure leaves the old working masks as they were. Throws std::runtime_error.
    static QCoro::Task<void> loadIntoWorking(QString project, MaskSet set);
    static void loadIntoWorkingNow(const QString &project, const MaskSet &set);

    // Settles what a mask load killed between its steps left beside the working masks
    // ("colmap/mask_input.loading" and ".old", the load record and the temporaries of records whose
    // writers no longer run; ".new" of a mask import). The
    // load is rolled forward only to the set its record names, when the new masks are that set's
    // whole — a copy with the set's stamp (copies keep the files' times), or masks that were already
    // renamed into place — and the set's prompts and purpose follow; otherwise it is rolled back to
    // the working masks from before. A copy without a record (left by an older version) is rolled
    // back: a copy cut short can have the stamp of another set that holds its first masks. Any
    // thread; not while a load or an import of the same project runs. Throws std::runtime_error
    // when a rename or a removal fails.
    static MaskLoadSettlement settleInterruptedLoad(const QString &project);
    // The load record: the id of the set a load installs, written before its copy begins and
    // removed once the load is done ("colmap/mask_input.loading-set", plain text).
    [[nodiscard]] static QString loadRecordPath(const QString &project);

    // Deletes every listed set whose id is not in `keep`; a folder that cannot be deleted is
    // skipped. Folders without a readable manifest are never touched. Answers how many went.
    static int deleteExcept(const QString &project, const QStringList &keep);
};

} // namespace zorv
