#pragma once

#include <QCoroTask>
#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace zorv {

// What an import of masks made elsewhere did.
struct MaskImportResult {
    int matched = 0;     // masks imported
    int total = 0;       // images in the image folder used for matching
    int mismatched = 0;  // matched masks left out because their pixel size differs from the image's
    bool operator==(const MaskImportResult &) const = default;
};

// An import from inside the project's own colmap folder.
struct MaskImportRefused : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The project's mask folders and the working masks in them (one mask per input image, in a tree
// that mirrors the images' relative paths). Stateless: every call reads the folders anew.
class TrainingMaskService
{
public:
    [[nodiscard]] static QString inputDir(const QString &project) { return project + QStringLiteral("/colmap/input"); }
    [[nodiscard]] static QString imagesDir(const QString &project) { return project + QStringLiteral("/colmap/images"); }
    [[nodiscard]] static QString maskInputDir(const QString &project) { return project + QStringLiteral("/colmap/mask_input"); }
    [[nodiscard]] static QString engineMaskDir(const QString &project) { return project + QStringLiteral("/colmap/masks"); }
    [[nodiscard]] static QString workDir(const QString &project) { return project + QStringLiteral("/colmap/mask_work"); }
    // The input folder when it holds an image, else the undistorted images folder.
    [[nodiscard]] static QString referenceImageDir(const QString &project);

    // ".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff" (candidate order of matching).
    [[nodiscard]] static const QStringList &maskExtensions();
    // ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp".
    [[nodiscard]] static const QStringList &imageExtensions();

    // Every file under the working-masks folder; without that folder, the mask images under the
    // engine's mask folder; 0 when neither exists.
    [[nodiscard]] static int countImported(const QString &project);
    // Deletes the working masks, the engine masks and the build's scratch folder. False on the
    // first folder that cannot be deleted.
    static bool clear(const QString &project);
    // Deletes the engine's mask folder when the working masks hold mask images, so the engine
    // cannot pick up masks of an earlier build. True when nothing is left to delete.
    static bool removeEngineMasks(const QString &project);

    // (width, height) from the first bytes of a PNG, BMP or JPEG; none for anything else.
    [[nodiscard]] static std::optional<QSize> readImageSize(const QString &path);
    // Relative paths ("/" separators) of the files under `folder`, any depth, whose lower-cased
    // extension is in `extensions`; empty when the folder is missing.
    [[nodiscard]] static QStringList listRelative(const QString &folder, const QStringList &extensions);
    // Image relative path -> mask relative path: by path (name + mask extension, then name without
    // its extension + mask extension), else by a base name that only one mask and one image have.
    [[nodiscard]] static QHash<QString, QString> matchMasks(const QStringList &images, const QStringList &masks);

    // Imports the masks of `folder` as the working masks, matched to the project's images by name;
    // a mask whose pixel size differs from its image's is left out. The old working masks are
    // replaced only when something was accepted, and only once every copy has succeeded. Runs in
    // a background worker. Throws MaskImportRefused for a folder inside the project's colmap
    // folder, std::runtime_error when copying fails.
    static QCoro::Task<MaskImportResult> importFromFolder(QString project, QString folder);
    // Why masks cannot be imported from `folder`: it is the project's colmap folder or inside it
    // (the project's own mask folders). None when the import may go ahead.
    [[nodiscard]] static std::optional<QString> importRefusal(const QString &project, const QString &folder);
    // The worker's part of importFromFolder.
    static MaskImportResult importSync(const QString &project, const QString &folder);
};

} // namespace zorv
