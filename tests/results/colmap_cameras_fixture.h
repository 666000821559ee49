#pragma once

// Registered photos of a COLMAP model, written as COLMAP writes them ("images.bin" or
// "images.txt"), from cameras given by where they stand and what they look at.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QVector3D>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace zorv::test {

struct LookAtPhoto {
    QString name;
    QVector3D centre;
    QVector3D at;
    QVector3D worldDown{0, 1, 0};  // COLMAP's frame: y points down for photos held upright
    int points = 3;                // 2D points written (and to be skipped) for this photo
};

struct ColmapPose {
    std::array<double, 4> qvec;  // w, x, y, z
    std::array<double, 3> tvec;
};

// The world-to-camera rotation (rows: the photo's right, down and forward in world coordinates)
// and translation -R·centre, as COLMAP stores them.
inline ColmapPose colmapPose(const LookAtPhoto &photo)
{
    const QVector3D f = (photo.at - photo.centre).normalized();
    const QVector3D r = QVector3D::crossProduct(photo.worldDown, f).normalized();
    const QVector3D d = QVector3D::crossProduct(f, r);
    const double m[3][3] = {{r.x(), r.y(), r.z()}, {d.x(), d.y(), d.z()}, {f.x(), f.y(), f.z()}};
    // The quaternion of a rotation matrix (Shepperd's method).
    double w, x, y, z;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        w = 0.25 * s;
        x = (m[2][1] - m[1][2]) / s;
        y = (m[0][2] - m[2][0]) / s;
        z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
        w = (m[2][1] - m[1][2]) / s;
        x = 0.25 * s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
        w = (m[0][2] - m[2][0]) / s;
        x = (m[0][1] + m[1][0]) / s;
        y = 0.25 * s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
        w = (m[1][0] - m[0][1]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
        z = 0.25 * s;
    }
    const double c[3] = {photo.centre.x(), photo.centre.y(), photo.centre.z()};
    ColmapPose pose{{w, x, y, z}, {}};
    for (int i = 0; i < 3; ++i)
        pose.tvec[i] = -(m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2]);
    return pose;
}

inline QByteArray imagesBin(const std::vector<LookAtPhoto> &photos)
{
    QByteArray bytes;
    const auto put = [&bytes](const auto value) { bytes.append(reinterpret_cast<const char *>(&value), sizeof value); };
    put(quint64(photos.size()));
    quint32 id = 1;
    for (const LookAtPhoto &photo : photos) {
        const ColmapPose pose = colmapPose(photo);
        put(id++);
        for (double v : pose.qvec)
            put(v);
        for (double v : pose.tvec)
            put(v);
        put(quint32(1));
        bytes.append(photo.name.toUtf8());
        bytes.append('\0');
        put(quint64(photo.points));
        for (int p = 0; p < photo.points; ++p) {
            put(double(p));
            put(double(p + 0.5));
            put(qint64(p % 2 ? -1 : p));
        }
    }
    return bytes;
}

inline QByteArray imagesTxt(const std::vector<LookAtPhoto> &photos)
{
    QByteArray text = "# Image list with two lines of data per image:\n"
                      "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
                      "#   POINTS2D[] as (X, Y, POINT3D_ID)\n";
    int id = 1;
    for (const LookAtPhoto &photo : photos) {
        const ColmapPose pose = colmapPose(photo);
        text += QByteArray::number(id++);
        for (double v : pose.qvec)
            text += ' ' + QByteArray::number(v, 'g', 17);
        for (double v : pose.tvec)
            text += ' ' + QByteArray::number(v, 'g', 17);
        text += " 1 " + photo.name.toUtf8() + '\n';
        for (int p = 0; p < photo.points; ++p)
            text += (p ? " " : "") + QByteArray::number(p) + " 1.5 " + QByteArray::number(p % 2 ? -1 : p);
        text += '\n';  // an empty line for a photo without points
    }
    return text;
}

// One camera of a COLMAP model: its model by id (cameras.bin) and by name (cameras.txt).
struct ColmapCamera {
    quint32 id = 1;
    qint32 modelId = 1;
    QByteArray modelName = "PINHOLE";
    quint64 width = 800;
    quint64 height = 600;
    std::vector<double> params{960, 960, 400, 300};
};

inline QByteArray camerasBin(const std::vector<ColmapCamera> &cameras)
{
    QByteArray bytes;
    const auto put = [&bytes](const auto value) { bytes.append(reinterpret_cast<const char *>(&value), sizeof value); };
    put(quint64(cameras.size()));
    for (const ColmapCamera &camera : cameras) {
        put(camera.id);
        put(camera.modelId);
        put(camera.width);
        put(camera.height);
        for (double v : camera.params)
            put(v);
    }
    return bytes;
}

inline QByteArray camerasTxt(const std::vector<ColmapCamera> &cameras)
{
    QByteArray text = "# Camera list with one line of data per camera:\n"
                      "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n";
    for (const ColmapCamera &camera : cameras) {
        text += QByteArray::number(camera.id) + ' ' + camera.modelName + ' ' + QByteArray::number(camera.width) + ' '
                + QByteArray::number(camera.height);
        for (double v : camera.params)
            text += ' ' + QByteArray::number(v, 'g', 17);
        text += '\n';
    }
    return text;
}

inline bool writeModelFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// 36 photos standing in a room around a group of objects: a ring of `radius` at eye height
// `eye` above the floor, each looking at the objects' middle (`at`, in world coordinates of
// COLMAP's frame, y down); every photo aims a little off the middle but the ninth, which aims
// straight at it. Named "room_01.jpg"...
inline std::vector<LookAtPhoto> roomRing(float radius = 5.0f, float eye = 1.6f, QVector3D at = {0, -0.6f, 0})
{
    std::vector<LookAtPhoto> photos;
    for (int i = 0; i < 36; ++i) {
        const double angle = 2 * M_PI * i / 36;
        const QVector3D centre(float(radius * std::sin(angle)), -eye, float(radius * std::cos(angle)));
        const float off = i == 8 ? 0.0f : 0.15f + 0.02f * float(i % 5);
        const QVector3D aim = at + QVector3D(float(off * std::cos(angle)), (i % 2 ? 0.5f : -0.5f) * off, float(-off * std::sin(angle)));
        photos.push_back({QStringLiteral("room_%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0')), centre, aim});
    }
    return photos;
}

} // namespace zorv::test
