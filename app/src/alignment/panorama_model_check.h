#pragma once

// Whether a model of views cut from panoramas is one a person can trust: the views of one panorama
// were taken from one point, so a model that puts them apart is wrong there, however many views it
// registered. COLMAP 3.8 cannot tie a panorama's views together while it maps, so this is checked
// afterwards, and what fails the check is taken out of the model.

#include "alignment/scene_reason.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace zorv {

// A COLMAP binary model as far as a filter needs it: images and points are kept with their raw
// records so that a written model holds exactly what COLMAP wrote, less what was removed.
struct SparseModel {
    struct Image {
        quint32 id = 0;
        std::array<double, 4> rotation{};     // world-to-camera quaternion w, x, y, z
        std::array<double, 3> translation{};  // world-to-camera
        quint32 cameraId = 0;
        QString name;
        QByteArray points2D;  // count × (x, y: double, point id: int64), as stored
        [[nodiscard]] std::array<double, 3> centre() const;
    };
    struct Point {
        quint64 id = 0;
        std::array<double, 3> position{};
        QByteArray colourAndError;  // r, g, b: uint8; error: double, as stored
        std::vector<std::pair<quint32, quint32>> track;  // image id, point2D index
    };

    QByteArray cameras;  // cameras.bin as it was
    std::vector<Image> images;
    std::vector<Point> points;

    // Throws ColmapModelError on a missing, short or damaged file.
    [[nodiscard]] static SparseModel read(const QString &folder);
    // The images' names alone, in file order, from images.bin (each image's 2D points skipped
    // over, never read) or, without it, images.txt; cameras and points are not opened, so a
    // model of any size costs about its image count. Throws ColmapModelError on a missing, short
    // or damaged file.
    [[nodiscard]] static QStringList readImageNames(const QString &folder);
    // cameras.bin, images.bin and points3D.bin into `folder` (made when missing); false on a
    // write error.
    [[nodiscard]] bool write(const QString &folder) const;
    // The model turned about the origin by `rotation` (rows): centres and points turn with it,
    // the cameras keep what they see.
    [[nodiscard]] SparseModel rotated(const std::array<std::array<double, 3>, 3> &rotation) const;
    // The model without the images that `remove` names: their observations leave the points'
    // tracks, points seen by fewer than two remaining images go, and the remaining images' 2D
    // points that referred to them refer to no point.
    [[nodiscard]] SparseModel without(const std::function<bool(const Image &)> &remove) const;
};

// Where "up" is in a model of cut views, from the views themselves: a panorama's horizon is level,
// each view's pitch is known and its roll is none, so every view says where up is. Nothing when
// fewer than two panoramas have views in the model, or when the panoramas disagree by more than
// `maxSpreadDegrees` (panoramas that were not levelled). `spreadDegrees` gets the largest angle
// between one panorama's up and the common one.
struct PanoramaLevel {
    std::array<double, 3> up{};  // unit, model coordinates
    double spreadDegrees = 0;
    bool found = false;

    [[nodiscard]] static PanoramaLevel of(const SparseModel &model, double maxSpreadDegrees);
    // The smallest rotation (rows) that turns `up` onto the model's up, -y (COLMAP's y points down).
    [[nodiscard]] std::array<std::array<double, 3>, 3> levelling() const;
    // The angle between `up` and -y.
    [[nodiscard]] double tiltDegrees() const;
};

struct PanoramaModelCheck {
    // A panorama's views may lie this far apart, as a share of the scene's extent: a right model
    // puts them a fraction of a millimetre apart in a room, the wrong ones seen put them tenths
    // of the room apart.
    static constexpr double kCentreTolerance = 0.01;

    int panoramas = 0;        // input panoramas, whether or not any of their views was cut
    int views = 0;            // views that were cut
    int registeredViews = 0;  // views of those in the model
    double extent = 0;        // in model units
    double tolerance = 0;     // in model units
    QStringList aligned;      // input names of the panoramas kept, in input order
    QStringList disagreeing;  // "<panorama> (<n> views up to <d> apart)"
    QStringList unregistered; // panoramas none or only one of whose views registered
    QStringList leftOut;      // input names of the panoramas not kept, in input order

    // `panoramas`: the input panoramas; `viewsByPanorama`: the views cut from each, in the same
    // order (names as in the model).
    [[nodiscard]] static PanoramaModelCheck run(const SparseModel &model, const QStringList &panoramas,
                                                const QList<QStringList> &viewsByPanorama);
    // How many panoramas must align for a model worth training: half of them, and two at least
    // (one panorama has no depth) unless only one was given.
    [[nodiscard]] static int needed(int panoramas);
    [[nodiscard]] bool enough() const { return aligned.size() >= needed(panoramas); }
    // "N of M panoramas aligned; at least K must align ..." for a run that has too few.
    [[nodiscard]] SceneReason reason() const;
    // "N of M panoramas aligned; left out: a, b and 3 more" for a run that has enough but not all.
    [[nodiscard]] SceneReason leftOutNote() const;

    // What a kept model of cut views (the one training reads, in `modelFolder`) tells of the input
    // `panoramas`: those with a view in it aligned, the others left out, in input order; views
    // and figures are not counted. The alignment took the views of the panoramas it left out from
    // that model, so a kept alignment names them as its own run did. None when the model holds
    // anything but cut views or does not read. Reads the images' names alone.
    [[nodiscard]] static std::optional<PanoramaModelCheck> ofKeptModel(const QString &modelFolder,
                                                                       const QStringList &panoramas);
};

} // namespace zorv
