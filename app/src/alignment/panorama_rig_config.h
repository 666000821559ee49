#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zorv {

// The eight-view camera rig of the first 360 pipeline: views cut from each panorama at yaw 0, 90,
// 180, -90 (pitch -35) and 45, 135, -135, -45 (pitch 35), camera k's views in "pano_camera<k>" named
// "cam<k>_…". The rotations are COLMAP's cam_from_rig quaternions (w, x, y, z) relative to camera 0.
class PanoramaRigConfig
{
public:
    // "pano_camera0/cam0_" … "pano_camera7/cam7_", in camera order.
    [[nodiscard]] static QStringList imagePrefixes();
    [[nodiscard]] static int cameraCount() { return 8; }
    // The rig file "rig.json": compact JSON, one rig holding the eight cameras.
    [[nodiscard]] static QByteArray json();
};

} // namespace zorv
