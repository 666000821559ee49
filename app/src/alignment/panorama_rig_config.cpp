/*
 * Builds the rig description as JSON from a table of fixed rotations and from the name prefixes of
 * the views. Row k of the table, prefix k and the k-th camera entry describe one camera, so their
 * order must change together. cameraCount() bounds both loops and must not exceed the eight rows
 * of the table.
 */
#include "alignment/panorama_rig_config.h"

#include "core/json.h"

#include <array>

namespace zorv {

namespace {

// Quaternions (w, x, y, z) of camera k relative to camera 0; camera 0 is the reference sensor.
constexpr std::array<std::array<double, 4>, 8> kCamFromRig{{
    {1.0, 0.0, 0.0, 0.0},
    {0.7071067811865475, 0.0, -0.5792279653395692, -0.4055797876726388},
    {-1e-16, 0.0, 0.8191520442889919, 0.5735764363510462},
    {0.7071067811865475, 1e-16, 0.5792279653395692, 0.4055797876726388},
    {0.7567978077333786, -0.5299155298754942, -0.3826834323650896, 0.0},
    {-0.3134759159373915, 0.2194981993865548, 0.9238795325112868, -1e-16},
    {0.3134759159373914, -0.2194981993865548, 0.9238795325112868, -1e-16},
    {0.7567978077333786, -0.5299155298754942, 0.3826834323650898, 0.0},
}};

} // namespace

QStringList PanoramaRigConfig::imagePrefixes()
{
    QStringList prefixes;
    for (int k = 0; k < cameraCount(); ++k)
        prefixes << QStringLiteral("pano_camera%1/cam%1_").arg(k);
    return prefixes;
}

QByteArray PanoramaRigConfig::json()
{
    const QStringList prefixes = imagePrefixes();
    Json cameras = Json::array();
    for (int k = 0; k < cameraCount(); ++k) {
        Json camera = Json::object();
        camera["image_prefix"] = prefixes[k].toStdString();
        if (k == 0) {
            camera["ref_sensor"] = true;
        } else {
            // A zero translation puts the eight views at one optical centre: they are cut from one
            // panorama and differ only by rotation. The reference camera defines the rig's frame,
            // so it carries no pose of its own.
            camera["cam_from_rig_rotation"] = Json::array(
                {kCamFromRig[k][0], kCamFromRig[k][1], kCamFromRig[k][2], kCamFromRig[k][3]});
            camera["cam_from_rig_translation"] = Json::array({0.0, 0.0, 0.0});
        }
        cameras.push_back(std::move(camera));
    }
    Json rig = Json::object();
    rig["cameras"] = std::move(cameras);
    return dumpJson(Json::array({std::move(rig)}), /*indent=*/-1);
}

} // namespace zorv
