#pragma once

// A small textured scene rendered from known cameras by ray casting: a ground plane and a few
// boxes covered with a random pattern of coloured discs, seen from an arc of cameras looking at
// the middle. Enough texture and depth for structure from motion, a few hundred KB of JPEGs.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QVector3D>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zorv::test {

class SyntheticScene
{
public:
    struct Camera {
        QVector3D centre;
        QVector3D target;
    };

    // `room`: four walls and a ceiling close the ground in, so every direction of a panorama
    // sees texture (the open scene's sky has no features). `plainFloorAndCeiling`: in the room,
    // the floor and the ceiling are one flat colour each, as painted ones are: views that look
    // up or down see large parts without a feature.
    explicit SyntheticScene(bool room = false, bool plainFloorAndCeiling = false)
        : _texture(pattern(20261214))
    {
        // Ground, then boxes of different heights around the middle.
        _boxes = {
            {{-4, -0.2f, -4}, {4, 0, 4}},
            {{-1.0f, 0, -1.0f}, {0.2f, 1.4f, 0.3f}},
            {{0.6f, 0, -0.4f}, {1.6f, 0.8f, 0.8f}},
            {{-1.8f, 0, 0.8f}, {-0.9f, 0.6f, 1.7f}},
            {{-0.3f, 0, -2.6f}, {1.9f, 2.2f, -1.8f}},
        };
        if (room) {
            _boxes.push_back({{-4.2f, 0, -4}, {-4, 3, 4}});
            _boxes.push_back({{4, 0, -4}, {4.2f, 3, 4}});
            _boxes.push_back({{-4, 0, -4.2f}, {4, 3, -4}});
            _boxes.push_back({{-4, 0, 4}, {4, 3, 4.2f}});
            _boxes.push_back({{-4, 3, -4}, {4, 3.2f, 4}});
            // Panoramas see every surface at once: one shared pattern would show shifted copies
            // of itself on surfaces that face the same way, so each box gets a pattern of its own.
            for (size_t i = 0; i < _boxes.size(); ++i)
                _ownTextures.push_back(pattern(quint32(7919 * (i + 1))));
            if (plainFloorAndCeiling) {
                _plain.assign(_boxes.size(), false);
                _plain.front() = true;
                _plain.back() = true;
            }
        }
    }

    // Cameras on an arc of `spanDegrees` at `radius` and `height`, all looking at the middle.
    static std::vector<Camera> arc(int count, double radius, double height, double spanDegrees)
    {
        std::vector<Camera> cameras;
        for (int i = 0; i < count; ++i) {
            const double angle = (-spanDegrees / 2 + spanDegrees * i / (count - 1)) * M_PI / 180.0;
            cameras.push_back({QVector3D(float(radius * std::sin(angle)), float(height), float(radius * std::cos(angle))),
                               QVector3D(0, 0.6f, 0)});
        }
        return cameras;
    }

    // A pinhole view with focal length `focal` pixels, principal point in the middle, 2x2 samples.
    [[nodiscard]] QImage render(const Camera &camera, int width, int height, double focal) const
    {
        const QVector3D forward = (camera.target - camera.centre).normalized();
        const QVector3D right = QVector3D::crossProduct(forward, QVector3D(0, 1, 0)).normalized();
        const QVector3D up = QVector3D::crossProduct(right, forward);
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                int r = 0, g = 0, b = 0;
                for (int s = 0; s < 4; ++s) {
                    const double px = x + 0.25 + 0.5 * (s % 2) - width / 2.0;
                    const double py = y + 0.25 + 0.5 * (s / 2) - height / 2.0;
                    const QVector3D dir = (forward * float(focal) + right * float(px) - up * float(py)).normalized();
                    const QRgb c = trace(camera.centre, dir);
                    r += qRed(c);
                    g += qGreen(c);
                    b += qBlue(c);
                }
                line[x] = qRgb(r / 4, g / 4, b / 4);
            }
        }
        return image;
    }

    // An equirectangular panorama taken at `centre`, 2x2 samples: pixel (u, v) looks along
    // longitude (u / W - 0.5) * 360° (positive to the right) and latitude (v / H - 0.5) * 180°
    // (positive downwards); the middle column looks along -z with +y up.
    [[nodiscard]] QImage renderPanorama(const QVector3D &centre, int width, int height) const
    {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                int r = 0, g = 0, b = 0;
                for (int s = 0; s < 4; ++s) {
                    const double lon = ((x + 0.25 + 0.5 * (s % 2)) / width - 0.5) * 2 * M_PI;
                    const double lat = ((y + 0.25 + 0.5 * (s / 2)) / height - 0.5) * M_PI;
                    const QVector3D dir(float(std::cos(lat) * std::sin(lon)), float(-std::sin(lat)),
                                        float(-std::cos(lat) * std::cos(lon)));
                    const QRgb c = trace(centre, dir);
                    r += qRed(c);
                    g += qGreen(c);
                    b += qBlue(c);
                }
                line[x] = qRgb(r / 4, g / 4, b / 4);
            }
        }
        return image;
    }

    // The object mask of box `box` in the panorama renderPanorama makes at `centre`, one sample at
    // each pixel's middle: Grayscale8, 0 where that box is the nearest surface, 255 elsewhere.
    [[nodiscard]] QImage renderPanoramaMask(const QVector3D &centre, int width, int height, int box) const
    {
        QImage image(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            uchar *line = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const double lon = ((x + 0.5) / width - 0.5) * 2 * M_PI;
                const double lat = ((y + 0.5) / height - 0.5) * M_PI;
                const QVector3D dir(float(std::cos(lat) * std::sin(lon)), float(-std::sin(lat)),
                                    float(-std::cos(lat) * std::cos(lon)));
                int hit = -1;
                (void)trace(centre, dir, &hit);  // only which box the ray meets
                line[x] = hit == box ? 0 : 255;
            }
        }
        return image;
    }

    // The corners of box `box` (0 is the ground), scene units.
    [[nodiscard]] std::pair<QVector3D, QVector3D> boxBounds(int box) const
    {
        return {_boxes[size_t(box)].min, _boxes[size_t(box)].max};
    }

private:
    struct Box {
        QVector3D min;
        QVector3D max;
    };

    // `hitBox`, when given, gets the index of the box seen, or -1 for the sky.
    [[nodiscard]] QRgb trace(const QVector3D &origin, const QVector3D &dir, int *hitBox = nullptr) const
    {
        float best = std::numeric_limits<float>::max();
        QRgb colour = qRgb(150 + int(60 * std::max(0.0f, dir.y())), 170, 200);  // plain sky: no features
        for (size_t i = 0; i < _boxes.size(); ++i) {
            const Box &box = _boxes[i];
            float tNear = -std::numeric_limits<float>::max(), tFar = std::numeric_limits<float>::max();
            int axis = -1;
            bool miss = false;
            for (int a = 0; a < 3 && !miss; ++a) {
                if (std::fabs(dir[a]) < 1e-9f) {
                    miss = origin[a] < box.min[a] || origin[a] > box.max[a];
                    continue;
                }
                float t1 = (box.min[a] - origin[a]) / dir[a];
                float t2 = (box.max[a] - origin[a]) / dir[a];
                if (t1 > t2)
                    std::swap(t1, t2);
                if (t1 > tNear) {
                    tNear = t1;
                    axis = a;
                }
                tFar = std::min(tFar, t2);
                miss = tNear > tFar || tFar < 0;
            }
            if (miss || axis < 0 || tNear <= 0 || tNear >= best)
                continue;
            best = tNear;
            if (hitBox)
                *hitBox = int(i);
            const QVector3D hit = origin + dir * tNear;
            // Texture coordinates from the two axes of the face, 120 texels per unit, each box
            // and face at its own place in the pattern so no two surfaces look alike.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const int tu = int(std::floor(hit[u] * 120 + 311 * i + 97 * axis));
            const int tv = int(std::floor(hit[v] * 120 + 173 * i + 59 * axis));
            const QImage &texture = _ownTextures.empty() ? _texture : _ownTextures[i];
            const QRgb texel = !_plain.empty() && _plain[i]
                                   ? qRgb(196, 190, 178)
                                   : texture.pixel(((tu % 1024) + 1024) % 1024, ((tv % 1024) + 1024) % 1024);
            const float shade = 0.65f + 0.35f * (axis == 1 ? 1.0f : axis == 0 ? 0.8f : 0.6f);
            colour = qRgb(int(qRed(texel) * shade), int(qGreen(texel) * shade), int(qBlue(texel) * shade));
        }
        return colour;
    }

    static QImage pattern(quint32 seed)
    {
        QImage texture(1024, 1024, QImage::Format_RGB32);
        QRandomGenerator random(seed);
        texture.fill(QColor(128, 128, 128));
        QPainter painter(&texture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 5000; ++i) {
            painter.setBrush(QColor::fromHsv(random.bounded(360), 80 + random.bounded(176), 40 + random.bounded(216)));
            const double radius = 3 + random.bounded(14);
            painter.drawEllipse(QPointF(random.bounded(1024.0), random.bounded(1024.0)), radius, radius);
        }
        painter.end();
        return texture;
    }

    QImage _texture;
    std::vector<QImage> _ownTextures;  // one per box in a room; empty: every box uses _texture
    std::vector<bool> _plain;          // per box: one flat colour; empty: every box is textured
    std::vector<Box> _boxes;
};

} // namespace zorv::test
