#pragma once

#include "alignment/alignment_entry.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zorv {

class AlignmentHistory;

// What the alignment side asks of a project's masks; the masks feature answers. This base answers
// "no masks" / "no such set". Asked from worker threads too: answers read files only.
class AlignmentMaskLookup
{
public:
    virtual ~AlignmentMaskLookup() = default;
    // True when the project's masks are set to be used for alignment and a working mask exists.
    [[nodiscard]] virtual bool alignMasksInUse(const QString &) const { return false; }
    // The number of a kept mask set, none when the set is gone.
    [[nodiscard]] virtual std::optional<int> setNumber(const QString &, const QString &) const { return std::nullopt; }
    // The number of the kept mask set that holds the working masks, none when no set does.
    [[nodiscard]] virtual std::optional<int> workingSetNumber(const QString &) const { return std::nullopt; }
};

// The stamp that identifies one version of a frame file: "<size in bytes>:<mtime in ms>" (the
// modification time cut to whole milliseconds); none when the file does not exist.
[[nodiscard]] std::optional<QString> frameStamp(const QString &filePath);

// A relative frame path read from a file (a manifest, a selection file, a job) is used only when it
// cannot leave the folder it is joined to: not empty, not absolute, no "." or ".." segment and no
// control character.
[[nodiscard]] bool isSafeRelativeFramePath(const QString &relativePath);

// What an alignment of a standard project would be made from now: the stamped frames and the
// settings that change the result, with the fingerprint of both.
struct AlignmentInputs {
    Json files = Json::object();     // input-relative frame path -> stamp, in frame-list order
    Json settings = Json::object();  // see settingsOf
    QString fingerprint;

    // Stamps the frames (the included frames of the project when `frames` is none) under
    // "<P>/colmap/input"; missing frames are left out. `alignMasks` none asks the mask lookup.
    // Reads file status only. Runs on the calling thread.
    [[nodiscard]] static AlignmentInputs scanNow(const QString &projectPath, const QStringList &alignmentArgs,
                                                 const std::optional<QStringList> &frames = std::nullopt,
                                                 std::optional<bool> alignMasks = std::nullopt,
                                                 const std::optional<QString> &maskStamp = std::nullopt,
                                                 const AlignmentMaskLookup *masks = nullptr);
    // The same on a worker thread.
    static QCoro::Task<AlignmentInputs> scan(QString projectPath, QStringList alignmentArgs,
                                             std::optional<QStringList> frames = std::nullopt,
                                             std::optional<bool> alignMasks = std::nullopt,
                                             std::optional<QString> maskStamp = std::nullopt,
                                             std::shared_ptr<const AlignmentMaskLookup> masks = {});

    // The alignment settings of an argument list, keys in the stored order: "cameraModel",
    // "cameraModels", "matcher", "aligner", "globalMapper", "resize", "advanced", "alignMasks" and
    // "maskStamp" (only with masks and a non-empty stamp). The GPU switch, the skip-matching
    // switch and the COLMAP folder are left out, so they never change a fingerprint.
    [[nodiscard]] static Json settingsOf(const QStringList &alignmentArgs, bool alignMasks,
                                         const std::optional<QString> &maskStamp);
    // Lowercase hex SHA-1 of the canonical compact JSON of {"files", "settings"}.
    [[nodiscard]] static QString fingerprintOf(const Json &files, const Json &settings);
    // Keys sorted by UTF-16 code units at every depth; arrays keep their order.
    [[nodiscard]] static Json canonical(const Json &value);

    // The fingerprint without "maskStamp", for entries kept before mask stamps were recorded.
    [[nodiscard]] QString legacyFingerprint() const;
    [[nodiscard]] bool matches(const AlignmentEntry &entry) const;
    [[nodiscard]] std::optional<QString> stampOf(const QString &relativePath) const;
};

// How a job gets its alignment.
enum class AlignMode { Realign, Reuse, Restore, Auto };
[[nodiscard]] QString alignModeName(AlignMode mode);
// Unknown names read as Realign: aligning anew is always sound.
[[nodiscard]] AlignMode alignModeFromName(const QString &name);

// The answer of the alignment dialogs; `restoreId` is set only with Restore.
struct AlignmentChoice {
    AlignMode mode = AlignMode::Realign;
    std::optional<QString> restoreId;
    bool operator==(const AlignmentChoice &) const = default;
};

enum class AlignmentPromptKind { None, SameAsCurrent, KeptMatch, Changed, Unknown };
// "AlignmentPromptKind.sameAsCurrent", …
[[nodiscard]] QString alignmentPromptKindText(AlignmentPromptKind kind);

// What the alignment dialog asks when a job of a standard project starts.
struct AlignmentPrompt {
    AlignmentPromptKind kind = AlignmentPromptKind::None;
    std::optional<AlignmentEntry> current;  // the entry whose data is in "<P>/colmap" now
    std::optional<AlignmentEntry> match;    // the newest kept entry the inputs match (never current)

    // `hasAlignedData`: some folder directly inside "<P>/colmap/sparse" holds a "cameras.bin".
    [[nodiscard]] static AlignmentPrompt decide(bool hasAlignedData, const AlignmentHistory &history,
                                                const AlignmentInputs &inputs);
};

} // namespace zorv
