#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// The identity of one result file: its length, its modification time and a SHA-1 over its first
// and last 64 KiB, so that a renamed file is recognised and a multi-gigabyte file is identified
// from 128 KiB of reading.
struct ResultFingerprint {
    qint64 size = 0;
    qint64 modifiedMs = 0;  // milliseconds since the Unix epoch, rounded down
    QString hash;           // 40 lower-case hexadecimal digits

    // Reads the file's facts and its two sampled blocks. None when the file cannot be read
    // (`error` says why).
    [[nodiscard]] static std::optional<ResultFingerprint> of(const QString &filePath, QString *error = nullptr);
    // Same size and hash, modification times less than one second apart.
    [[nodiscard]] bool matches(const ResultFingerprint &other) const;

    [[nodiscard]] Json toJson() const;
    // None when a key is missing or of the wrong kind.
    [[nodiscard]] static std::optional<ResultFingerprint> fromJson(const Json &object);
    bool operator==(const ResultFingerprint &) const = default;
};

// The measured quality of one result.
struct ResultMetrics {
    double psnr = 0.0;  // dB
    double ssim = 0.0;
    std::optional<double> lpips;  // absent when the evaluation could not measure it
    qint64 gaussians = 0;
    QDateTime evaluatedAt;         // local
    std::optional<int> evaluatedImages;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<ResultMetrics> fromJson(const Json &object);
};

// The facts of one result file. Changed records are made by copyWith only.
struct ResultRecord {
    QString fileName;
    ResultFingerprint fingerprint;
    QDateTime createdAt;
    std::optional<QString> jobId;
    std::optional<QString> preset;
    std::optional<QString> model;
    std::optional<qint64> steps;
    std::optional<qint64> plannedSteps;
    std::optional<QString> elapsed;
    Json align = Json::object();            // text to any
    Json changedModeling = Json::object();  // text to text
    bool alignMasks = false;
    std::optional<QString> maskPurpose;
    qint64 maskCount = 0;
    std::optional<qint64> inputImages;
    std::optional<qint64> registeredImages;
    std::optional<QString> platform;
    std::optional<QString> appVersion;
    std::optional<QString> editedFrom;
    std::optional<QDateTime> editedAt;
    std::optional<QString> alignmentId;
    std::optional<ResultMetrics> metrics;
    std::optional<qint64> evalSplitEvery;
    std::optional<QString> alignment;
    std::optional<QString> alignMode;
    std::optional<qint64> alignmentSeconds;
    std::optional<qint64> modelingSeconds;
    std::optional<QString> maskSetId;

    // A record of a file that has none yet: name, fingerprint and time, nothing else.
    [[nodiscard]] static ResultRecord bare(const QString &fileName, const ResultFingerprint &fingerprint,
                                           const QDateTime &createdAt);

    struct Changes {
        std::optional<QString> fileName{};
        std::optional<ResultFingerprint> fingerprint{};
        std::optional<QDateTime> createdAt{};
        std::optional<QString> editedFrom{};
        std::optional<QDateTime> editedAt{};
        std::optional<ResultMetrics> metrics{};
        bool clearMetrics = false;  // wins over `metrics`
    };
    [[nodiscard]] ResultRecord copyWith(const Changes &changes) const;

    [[nodiscard]] Json toJson() const;
    // None when the element is bad: not an object, a required key missing or null, a present key
    // of the wrong kind, a date that does not parse or a bad metrics object.
    [[nodiscard]] static std::optional<ResultRecord> fromJson(const Json &object);
};

// Local date and time without a zone: "2026-12-14T09:05:03.120".
[[nodiscard]] QString resultDateText(const QDateTime &moment);

// Says when the records of an output folder changed on disk. One per process: every registry
// object announces its saves here, whichever thread it runs on (listeners on another thread get
// the signal queued). Emitted after the save, outside the folder's lock, so a listener may read
// the registry straight away.
class ResultRegistryEvents : public QObject
{
    Q_OBJECT

public:
    // `outputFolder` as ResultRegistry::folderKey gives it.
    void announce(const QString &outputFolder) { emit resultsChanged(outputFolder); }

signals:
    // A record was stored, removed, renamed or given metrics in `outputFolder`.
    void resultsChanged(const QString &outputFolder);
};

// The records of one output folder, kept in ".zorv_results.json" inside it.
//
// A registry object is a snapshot. Every operation that changes the file reloads it, applies the
// change to what is on disk and saves, holding a lock of its folder (one per folder and process)
// for the whole cycle; so two owners of the same folder (a finishing run storing its record, a
// metrics dialog storing its figures) never drop each other's records. A file that read as damaged
// (at its top or in single records) is copied aside before the first save replaces it.
// Blocking file work of at most a few hundred kilobytes; callable from any thread. Every save
// that reached the disk is announced through events().
class ResultRegistry
{
public:
    static constexpr const char *kFileName = ".zorv_results.json";

    // Where the saves of every registry object of the process are announced.
    [[nodiscard]] static ResultRegistryEvents &events();
    // The form of a folder that the announcements carry: absolute, cleaned, links resolved where
    // the folder exists; compare folders in this form.
    [[nodiscard]] static QString folderKey(const QString &folder);

    // Never fails: a missing or damaged file gives an empty registry (or the records that read).
    [[nodiscard]] static ResultRegistry load(const QString &outputFolder);

    [[nodiscard]] const QString &folder() const { return _folder; }
    [[nodiscard]] QString filePath() const;
    [[nodiscard]] QList<ResultRecord> records() const { return _records; }

    // Each answers false (with `error`) when the file could not be saved; the snapshot then holds
    // the change, the file does not.
    bool put(const ResultRecord &record, QString *error = nullptr);
    // Stores metrics for a result file: into its record (found as `find` does) or into a bare
    // record whose createdAt is the file's modification time. None when the file cannot be
    // fingerprinted or the save failed.
    std::optional<ResultRecord> putMetrics(const QString &resultFile, const ResultMetrics &metrics,
                                           QString *error = nullptr);
    // The record of a result file, re-identifying a file renamed outside the studio (then saved
    // under its new name). None when the file cannot be fingerprinted or has no record.
    std::optional<ResultRecord> find(const QString &resultFile, QString *error = nullptr);
    // Nothing happens when no record has the old name.
    bool rename(const QString &oldName, const QString &newName, QString *error = nullptr);
    bool remove(const QString &fileName, QString *error = nullptr);
    // Records a file saved from the viewer's editor, carrying the source's training facts.
    std::optional<ResultRecord> recordEdited(const QString &sourceFile, const QString &editedFile,
                                             QString *error = nullptr);
    // Writes the snapshot as it stands (replacing the file whole).
    bool save(QString *error = nullptr);

    // Parses registry bytes; `damaged` is set when the top level or any element was bad.
    [[nodiscard]] static QList<ResultRecord> parse(const QByteArray &bytes, bool *damaged = nullptr);
    [[nodiscard]] static QByteArray encode(const QList<ResultRecord> &records);

private:
    explicit ResultRegistry(QString folder) : _folder(std::move(folder)) {}

    class Announcement;

    struct Disk {
        QList<ResultRecord> records;
        bool damaged = false;
    };
    [[nodiscard]] Disk readDisk() const;
    // Writes `records` (after copying a damaged file aside) and makes them the snapshot.
    bool writeDisk(const QList<ResultRecord> &records, bool damaged, QString *error);
    // The find rules over `records`; may change them (adoption). `changed` is set then.
    static std::optional<ResultRecord> findIn(QList<ResultRecord> &records, const QString &folder,
                                              const QString &name, const ResultFingerprint &fingerprint,
                                              bool *changed);

    QString _folder;
    QList<ResultRecord> _records;
    bool _saved = false;  // set by writeDisk; read by the running cycle's Announcement
};

// The identity of the COLMAP model a project was aligned with.
class AlignmentFingerprint
{
public:
    // SHA-1 over "cameras.bin" then "images.bin" of "colmap/sparse/0", else of "colmap/sparse".
    // None when neither folder has both files, or (with `error`) when they cannot be read.
    [[nodiscard]] static std::optional<QString> of(const QString &projectPath, QString *error = nullptr);
};

// The mask sets that the result records of a project's "output" folder name. Throws
// std::runtime_error when the registry is damaged, so that no set it may name looks unused.
[[nodiscard]] QStringList maskSetsNamedByResults(const QString &projectPath);

} // namespace zorv
