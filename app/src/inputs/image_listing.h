#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zorv {

// One feature-extraction group: frames of one camera model and, for a size group, one pixel size.
struct ExtractionGroup {
    QStringList images;          // relative image paths, "/" separators
    QString model;               // COLMAP camera model name
    std::optional<QString> size; // "4000x3000"; none for the model's main group

    bool operator==(const ExtractionGroup &) const = default;
};

// Camera models by model name, in the order of their first frame.
using CameraModelGroups = std::vector<std::pair<QString, QStringList>>;

// Reads the stored pixel size of an image from its header (no EXIF rotation); none when unknown.
using ImageSizeReader = std::function<std::optional<QSize>(const QString &path)>;

// The one image lister of the system and the small operations built on it, so that every part
// that needs "the images under a folder" agrees on what an image is and on the path form.
class ImageListing
{
public:
    [[nodiscard]] static bool isImageFile(const QString &fileName);

    // Sorted ("/"-separated, code-unit order) relative paths of every image file under `folder`,
    // at any depth; empty when the folder does not exist. Links are not followed out of the folder:
    // a linked folder is never walked, and a linked file counts only when it resolves inside.
    [[nodiscard]] static QStringList listImages(const QString &folder);

    // Source folder of a relative path: the part before the first "/", empty for a top-level frame.
    [[nodiscard]] static QString sourceOf(const QString &relativePath);
    // Frame folder: the whole parent path, "." for a top-level frame.
    [[nodiscard]] static QString frameFolderOf(const QString &relativePath);

    // `restrictTo` empty means every frame. Models whose list stays empty are dropped.
    [[nodiscard]] static CameraModelGroups groupImagesByCameraModel(
        const QString &defaultModel, const std::optional<QStringList> &restrictTo,
        const QString &inputDir, const QMap<QString, QString> &cameraModelsBySource);

    [[nodiscard]] static std::vector<ExtractionGroup> extractionGroups(
        const QString &defaultModel, const std::optional<QStringList> &restrictTo,
        const QString &inputDir, const QMap<QString, QString> &cameraModelsBySource,
        const ImageSizeReader &readSize = {});

    // Header-only size of a PNG, BMP or JPEG file; none for other files and unreadable headers.
    [[nodiscard]] static std::optional<QSize> readImageSize(const QString &path);

    // Extent in metres of GPS positions (latitude, longitude in degrees): the larger of the
    // latitude extent and the longitude extent scaled by the cosine of the mean latitude.
    [[nodiscard]] static double gpsSpread(const std::vector<std::pair<double, double>> &positions);

    // Removes the folder with everything in it; a missing folder is no error. Runs on a worker.
    // False when the removal failed.
    static QCoro::Task<bool> deleteDir(QString folder);
};

} // namespace zorv
