#pragma once

// A trained-looking splat of a 14 m room captured from inside, in COLMAP's frame (y down, the
// floor at y = 0), and the 36 photos that registered it: the walls, floor and ceiling in muted,
// patterned colours, and a group of brightly coloured objects in the middle that the photos look
// at. Seen from outside its walls it is a grey box; from any of the photos, the objects.

#include "colmap_cameras_fixture.h"

#include <QByteArray>
#include <QColor>
#include <QtEndian>

#include <cmath>
#include <vector>

namespace zorv::test {

struct RoomScene {
    static constexpr float kHalfWidth = 7.0f;  // the room is 14 m square
    static constexpr float kHeight = 3.0f;

    // Whether a colour is one of the objects' (saturated), not the room's (muted).
    static bool isObjectColour(const QColor &c) { return c.hsvSaturationF() > 0.5 && c.valueF() > 0.3; }

    static QByteArray ply()
    {
        std::vector<std::array<float, 6>> splats;  // x y z (COLMAP: y down) and r g b in 0..1
        const auto surface = [&](int axisU, int axisV, int axisN, float n, float u0, float u1, float v0, float v1,
                                 const std::array<float, 3> &colour, float step) {
            int iu = 0;
            for (float u = u0; u <= u1; u += step, ++iu) {
                int iv = 0;
                for (float v = v0; v <= v1; v += step, ++iv) {
                    std::array<float, 3> p{};
                    p[axisU] = u;
                    p[axisV] = v;
                    p[axisN] = n;
                    // Tiles: the room's surfaces show structure as the camera moves.
                    const float shade = ((iu / 5 + iv / 5) % 2) ? 1.0f : 0.8f;
                    splats.push_back({p[0], -p[1], p[2], colour[0] * shade, colour[1] * shade, colour[2] * shade});
                }
            }
        };
        const float w = kHalfWidth;
        const float h = kHeight;
        // Room (y up here, turned into COLMAP's y down as it is stored).
        surface(0, 2, 1, 0.0f, -w, w, -w, w, {0.55f, 0.52f, 0.48f}, 0.1f);   // floor
        surface(0, 2, 1, h, -w, w, -w, w, {0.70f, 0.70f, 0.72f}, 0.1f);      // ceiling
        surface(0, 1, 2, -w, -w, w, 0, h, {0.62f, 0.64f, 0.68f}, 0.1f);      // walls
        surface(0, 1, 2, w, -w, w, 0, h, {0.66f, 0.62f, 0.58f}, 0.1f);
        surface(2, 1, 0, -w, -w, w, 0, h, {0.60f, 0.62f, 0.60f}, 0.1f);
        surface(2, 1, 0, w, -w, w, 0, h, {0.64f, 0.60f, 0.64f}, 0.1f);
        // Objects: boxes in the middle of the room.
        const auto box = [&](float x0, float x1, float z0, float z1, float top, const std::array<float, 3> &colour) {
            const float s = 0.04f;
            surface(0, 2, 1, top, x0, x1, z0, z1, colour, s);
            surface(0, 1, 2, z0, x0, x1, 0, top, colour, s);
            surface(0, 1, 2, z1, x0, x1, 0, top, colour, s);
            surface(2, 1, 0, x0, z0, z1, 0, top, colour, s);
            surface(2, 1, 0, x1, z0, z1, 0, top, colour, s);
        };
        box(-0.9f, -0.1f, -0.6f, 0.2f, 1.3f, {0.90f, 0.12f, 0.10f});
        box(0.2f, 1.0f, -0.4f, 0.4f, 0.8f, {0.95f, 0.80f, 0.08f});
        box(-0.4f, 0.4f, 0.5f, 1.1f, 0.6f, {0.10f, 0.35f, 0.95f});

        constexpr double shC0 = 0.28209479177387814;
        QByteArray bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(qsizetype(splats.size())) + "\n";
        for (const char *name : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1",
                                 "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
            bytes += QByteArray("property float ") + name + "\n";
        bytes += "end_header\n";
        const qsizetype start = bytes.size();
        bytes.resize(start + qsizetype(splats.size()) * 17 * 4);
        char *out = bytes.data() + start;
        for (const auto &s : splats) {
            const bool small = std::abs(s[0]) < 1.5f && std::abs(s[2]) < 1.5f && -s[1] < 1.5f && -s[1] > 0.01f;
            const float logScale = std::log(small ? 0.03f : 0.07f);
            const float values[17] = {s[0], s[1], s[2], 0, 0, 0, float((s[3] - 0.5) / shC0), float((s[4] - 0.5) / shC0),
                                      float((s[5] - 0.5) / shC0), 4.0f, logScale, logScale, logScale, 1, 0, 0, 0};
            for (float value : values) {
                qToLittleEndian(value, out);
                out += 4;
            }
        }
        return bytes;
    }

    // The photos: a ring at 5 m around the objects, at eye height, looking at them.
    static std::vector<LookAtPhoto> photos() { return roomRing(5.0f, 1.6f, {0, -0.6f, 0}); }
};

} // namespace zorv::test
