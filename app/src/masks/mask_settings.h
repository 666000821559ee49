#pragma once

#include <QString>

#include <optional>

namespace zorv {

// What a project's masks mark: the subject to keep, or objects to remove. Stored by name.
enum class MaskPurpose { Keep, Remove };
[[nodiscard]] QString maskPurposeName(MaskPurpose purpose);
// "keep" and "remove"; none for anything else.
[[nodiscard]] std::optional<MaskPurpose> maskPurposeFromName(const QString &name);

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
};

} // namespace zorv
