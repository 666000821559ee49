#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zorv {

using AlignmentLogSink = std::function<void(const QString &)>;

// One aligned camera in model coordinates: centre -Rᵀt and camera-to-world rotation Rᵀ (rows).
struct CameraPose {
    QString name;
    std::array<double, 3> position{};
    std::array<std::array<double, 3>, 3> rotation{};
};

class ColmapModelError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads the poses of an aligned COLMAP model from its binary "images.bin" and writes them to
// "camera_poses.json" in the "output" folder beside the workspace.
class CameraPosesConverter
{
public:
    // True when the file was written. Never throws; every failure is one "❌" line in `log`.
    bool convert(const QString &workspaceFolder, const AlignmentLogSink &log) const;

    // The numbered sub-folder (digits only) with the highest number, or empty.
    [[nodiscard]] static QString findMaxNumberedFolder(const QString &folder);
    // Poses in file order; a repeated name keeps its first place and takes its last value.
    // Throws ColmapModelError on a short or damaged file or a name that is not UTF-8.
    [[nodiscard]] static std::vector<CameraPose> parseImagesBin(const QByteArray &bytes);
    // The rotation matrix (rows) of a quaternion taken as stored, without normalising.
    [[nodiscard]] static std::array<std::array<double, 3>, 3> qvec2rotmat(double qw, double qx, double qy,
                                                                          double qz);
    // The file's text: an object keyed by image name, two-space indent.
    [[nodiscard]] static QByteArray toJson(const std::vector<CameraPose> &poses);
    // A double in its shortest round-trip text, integral values with ".0", exponent form below
    // 1e-6 and from 1e21 up ("1e-7", "1e+21").
    [[nodiscard]] static QString formatDouble(double value);
};

} // namespace zorv
