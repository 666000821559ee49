#pragma once

#include <QString>

#include <array>

namespace zorv {

// The eight overlapping perspective views a 360 frame is cut into: four looking 35° down at the
// quarter turns and four looking 35° up between them. Each 90° view overlaps its neighbours in
// both rows, so the views of one frame share features with each other, which disjoint cube faces
// do not, and between them they cover all but small caps at the zenith and the nadir.
class PanoramaRigViews
{
public:
    struct View {
        int index;
        int yaw;    // degrees, ffmpeg v360's convention
        int pitch;  // degrees, ffmpeg v360's convention
    };

    static constexpr int kFieldOfView = 90;  // degrees, both ways
    static constexpr std::array<View, 8> kViews{{{0, 0, -35},
                                                 {1, 90, -35},
                                                 {2, 180, -35},
                                                 {3, -90, -35},
                                                 {4, 45, 35},
                                                 {5, 135, 35},
                                                 {6, -135, 35},
                                                 {7, -45, 35}}};

    // ffmpeg's filter that renders one view, `size` pixels square, from an equirectangular input.
    [[nodiscard]] static QString v360Filter(const View &view, int size)
    {
        return QStringLiteral("v360=input=e:output=flat:yaw=%1:pitch=%2:h_fov=%3:v_fov=%3:w=%4:h=%4")
            .arg(view.yaw)
            .arg(view.pitch)
            .arg(kFieldOfView)
            .arg(size);
    }
};

} // namespace zorv
