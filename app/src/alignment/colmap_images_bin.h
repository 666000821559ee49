#pragma once

#include <QString>

#include <array>
#include <vector>

class QIODevice;

namespace zorv {

// One image of a COLMAP "images.bin": its world-to-camera pose as stored (quaternion w, x, y, z
// and translation), the camera that took it and its name. Its 2D points are left in the file.
struct ColmapImageRecord {
    quint32 imageId = 0;
    std::array<double, 4> qvec{};
    std::array<double, 3> tvec{};
    quint32 cameraId = 0;
    QString name;
};

// The images of an open "images.bin", in file order. Read as it goes, seeking over the 2D points
// that are most of the file, so a model of any size costs about its image count. Throws
// ColmapModelError on a short or damaged file or a name that is not UTF-8.
[[nodiscard]] std::vector<ColmapImageRecord> readColmapImagesBin(QIODevice &file);

} // namespace zorv
