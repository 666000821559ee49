#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// What a project's masks mark: the subject to keep, or objects to remove. Stored by name.
enum class MaskPurpose { Keep, Remove };
[[nodiscard]] QString maskPurposeName(MaskPurpose purpose);
// "keep" and "remove"; none for anything else.
[[nodiscard]] std::optional<MaskPurpose> maskPurposeFromName(const QString &name);
// "MaskPurpose." and the name: the purpose's text form.
[[nodiscard]] QString maskPurposeText(MaskPurpose purpose);

// One project's mask settings, in "colmap/mask_settings.json": what the masks mark, whether they
// take part in alignment ("preprocessing") and in training ("modeling"), and the purpose the current
// working masks were generated for.
struct MaskSettings {
    MaskPurpose purpose = MaskPurpose::Remove;
    bool preprocessing = true;
    bool modeling = true;
    std::optional<MaskPurpose> madeFor;

    bool operator==(const MaskSettings &) const = default;

    // <project>/colmap/mask_settings.json.
    [[nodiscard]] static QString path(const QString &projectFolder);
    // keep: (keep, no alignment, training); remove: (remove, alignment, training).
    [[nodiscard]] static MaskSettings defaultsFor(MaskPurpose purpose);

    // A copy with the given values; madeFor can only be removed through `clearMadeFor`.
    [[nodiscard]] MaskSettings copyWith(std::optional<MaskPurpose> purpose = std::nullopt,
                                        std::optional<bool> preprocessing = std::nullopt,
                                        std::optional<bool> modeling = std::nullopt,
                                        std::optional<MaskPurpose> madeFor = std::nullopt,
                                        bool clearMadeFor = false) const;

    // Writes the file (one-space indent; "madeFor" only when set), creating the colmap folder.
    // False when the folder or the file cannot be written; the old file then stays.
    bool save(const QString &projectFolder, QString *error = nullptr) const;

    // Never fails: a missing, unreadable or malformed file gives the legacy settings, keep when
    // `legacyMaskMode` is "segment" (the training settings' old "--mask-mode"), else remove, with
    // no alignment use and training on.
    [[nodiscard]] static MaskSettings load(const QString &projectFolder,
                                           const std::optional<QString> &legacyMaskMode = std::nullopt);

    // The working-masks folder when the file says preprocessing and the folder holds a ".png";
    // else none.
    [[nodiscard]] static std::optional<QString> alignMaskPath(const QString &projectFolder);

    // Writes the file from the legacy mode when it is missing and working masks exist. True when
    // it wrote.
    static bool migrateLegacy(const QString &projectFolder, const std::optional<QString> &legacyMaskMode);

    // Before an alignment with masks: an all-white 8-bit grey PNG "<image>.png" in `maskFolder`
    // for every image under colmap/input (only those in `include` when given) that has no mask,
    // sized from the image's header alone, so COLMAP uses such images in full. Runs on a worker;
    // answers how many were written. Throws std::runtime_error when a mask cannot be written.
    static QCoro::Task<int> fillMissingForAlignment(QString projectFolder, std::optional<QStringList> include,
                                                    QString maskFolder);
    static int fillMissingNow(const QString &projectFolder, const std::optional<QStringList> &include,
                              const QString &maskFolder);

    // "Keep subject only" or "Remove objects", " · ", then the uses ("Preprocessing, Modeling")
    // or "not used".
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QString toString() const { return summary(); }
};

} // namespace zorv
