#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QHash>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace zorv {

class CommandService;

// What a build of the engine's mask folder came to.
struct MaskBuildResult {
    int count = 0;             // engine masks in colmap/masks
    bool undistorted = false;  // the masks went through undistortion or cubemap rendering
    bool normalized = false;   // every mask became a pure black-and-white grey PNG
    bool reused = false;       // the masks of the previous build still held
    QStringList skipped;       // panoramas the alignment left out, whose masks were not used
    QStringList unmatched;     // masks that match no panorama of the project, not used
    bool operator==(const MaskBuildResult &) const = default;
};

// A build that cannot be done; `what()` is the translated sentence for the job's failure reason,
// `key` and `args` the sentence's translation key and arguments (empty key: `what()` alone), so a
// reason kept for later can be put into the language of the moment it is shown.
struct MaskBuildFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
    MaskBuildFailure(const std::string &words, QString textKey, QVariantMap textArgs)
        : std::runtime_error(words)
        , key(std::move(textKey))
        , args(std::move(textArgs))
    {
    }
    QString key;
    QVariantMap args;
};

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

    // Copies a file, creating the target's folders and keeping the source's modification time
    // (the mask-set stamp is made of them). Fails when the target exists.
    static bool copyKeepingTime(const QString &from, const QString &to);
    // Puts the folder `fresh` in the place of `target`: the old one is renamed aside first and
    // deleted only once the new one is in place; on failure the old one is put back. True on
    // success; `fresh` is left for the caller to remove when it failed.
    static bool replaceFolder(const QString &fresh, const QString &target);

    // Training masks: fills colmap/masks with one grey PNG per training image ("<image>.png")
    // from the masks under `maskRoot` (a mask set's "masks" folder, or colmap/mask_input), by
    // copying when they line up with colmap/images, by COLMAP's undistortion otherwise, or, for a
    // 360 project, by cutting them as its panoramas were cut: into the views of the cut-view
    // alignment (those of the model training reads), or into cubemap views of a spherical model;
    // then makes every mask pure black and white with ffmpeg. The mask of a panorama the
    // alignment left out is skipped, and a mask that matches no panorama is not used: the job log
    // names both. Reused without work when nothing changed since the last build
    // (".mask_build.json", which keeps what was skipped, so a reused build names it again; a
    // record without that is built anew). `log` takes job-log lines; `undistorterOptions` are COLMAP
    // image_undistorter options or none. Throws MaskBuildFailure. `commands` runs COLMAP and
    // ffmpeg and must outlive the build.
    static QCoro::Task<MaskBuildResult> buildEngineMasks(QString project, std::function<void(const QString &)> log,
                                                         QString maskRoot, std::optional<Json> undistorterOptions,
                                                         CommandService &commands);
    // The names of the images of the model in `sparseFolder` when it holds views the alignment
    // cut from panoramas (every image named as a cut view) rather than the panoramas themselves;
    // empty when it does not, or does not read. Reads the images' names alone.
    [[nodiscard]] static QStringList cutViewNames(const QString &sparseFolder);
    // cutViewNames in a worker thread: a model's files are not read on the caller's.
    static QCoro::Task<QStringList> readCutViewNames(QString sparseFolder);
    // Input panorama (relative to colmap/input) -> its mask among `masks`, matched by name.
    [[nodiscard]] static QHash<QString, QString> panoramaMasks(const QString &project, const QStringList &masks);
    // The highest all-digit sub-folder of colmap/panorama/sparse; none when there is none.
    [[nodiscard]] static std::optional<QString> sphericalSparseDir(const QString &project);
    // "<count>:<newest mtime ms>" of the mask-extension files under `folder`; "0:0" without it.
    [[nodiscard]] static QString folderStamp(const QString &folder);
    // The compact JSON that decides whether a build can be reused.
    [[nodiscard]] static QString buildSignature(const QString &project, const QString &maskRoot,
                                                const std::optional<Json> &undistorterOptions);
    // colmap/masks/.mask_build.json.
    [[nodiscard]] static QString buildRecordPath(const QString &project);
    // Writes the engine masks `engineNames` ("<name>.png" in colmap/masks) from `sourceFolder`,
    // each from the file `sources` maps it to, else from its own name, made black and white by
    // ffmpeg; when ffmpeg fails on any of them all are plain copies and the answer is false.
    static QCoro::Task<bool> writeEngineMasks(QString project, QString sourceFolder, QStringList engineNames,
                                              QHash<QString, QString> sources,
                                              std::function<void(const QString &)> log, CommandService &commands);

private:
    static QCoro::Task<MaskBuildResult> buildFresh(QString project, std::function<void(const QString &)> log,
                                                   QString maskRoot, std::optional<Json> undistorterOptions,
                                                   CommandService *commands);
    static QCoro::Task<MaskBuildResult> buildByCopy(QString project, QString sourceFolder, QStringList masks,
                                                    std::function<void(const QString &)> log, CommandService *commands);
    static QCoro::Task<MaskBuildResult> buildByConversion(QString project, QString maskRoot, QStringList masks,
                                                          std::optional<QString> spherical,
                                                          std::optional<Json> undistorterOptions,
                                                          std::function<void(const QString &)> log,
                                                          CommandService *commands);
    // A 360 project aligned through cut views: every panorama's mask is cut into the same views
    // as the panorama, by the alignment's own cutting step, and written under the name each view
    // has in the model (`views`), older view names included.
    static QCoro::Task<MaskBuildResult> buildByViewCutting(QString project, QString maskRoot, QStringList masks,
                                                           QStringList views,
                                                           std::function<void(const QString &)> log,
                                                           CommandService *commands);
    static QCoro::Task<std::optional<QString>> normalize(QList<std::pair<QString, QString>> pairs,
                                                         std::function<void(const QString &)> log,
                                                         CommandService *commands);
    // Whether the masks may be copied: the first pair whose two sizes can be read decides, and
    // five agreeing pairs settle it.
    [[nodiscard]] static bool masksLineUp(const QString &project, const QString &maskRoot, const QStringList &masks);
};

} // namespace zorv
