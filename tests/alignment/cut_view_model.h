#pragma once

// Models of views cut from panoramas, built by hand: every view of panorama p stands at the
// panorama's centre plus its own offset, with a few points seen by views of neighbouring panoramas.

#include "alignment/panorama_model_check.h"
#include "alignment/panorama_view_alignment.h"

#include <QList>
#include <QString>
#include <QVector3D>

#include <cstring>
#include <map>
#include <vector>

namespace zorv::test {

struct CutPanorama {
    QString name;               // the input's name: "set/pano_00001.jpg"
    QVector3D centre;
    std::map<int, QVector3D> offsets;  // view index -> offset from the centre
    QList<int> registered{0, 1, 2, 3, 4, 5, 6, 7};
};

inline SparseModel cutViewModel(const std::vector<CutPanorama> &panoramas)
{
    SparseModel model;
    // One PINHOLE camera of 32 px, as cameras.bin stores it.
    model.cameras = QByteArray(8 + 24 + 32, '\0');
    const quint64 count = 1;
    const qint32 id = 1, pinhole = 1;
    const quint64 size = 32;
    const double params[4] = {16, 16, 16, 16};
    char *data = model.cameras.data();
    std::memcpy(data, &count, 8);
    std::memcpy(data + 8, &id, 4);
    std::memcpy(data + 12, &pinhole, 4);
    std::memcpy(data + 16, &size, 8);
    std::memcpy(data + 24, &size, 8);
    std::memcpy(data + 32, params, 32);
    quint32 imageId = 0;
    for (const CutPanorama &panorama : panoramas) {
        for (const int view : panorama.registered) {
            SparseModel::Image image;
            image.id = ++imageId;
            image.rotation = {1, 0, 0, 0};
            const auto offset = panorama.offsets.find(view);
            const QVector3D centre = panorama.centre + (offset == panorama.offsets.end() ? QVector3D() : offset->second);
            image.translation = {-centre.x(), -centre.y(), -centre.z()};
            image.cameraId = 1;
            image.name = PanoramaViewAlignment::cutViewName(panorama.name, view);
            model.images.push_back(image);
        }
    }
    // 30 points, point i seen by images i and i + 1 (counted round the images), spread over a box
    // of 10 units.
    for (quint32 i = 1; imageId >= 2 && i <= 30; ++i) {
        SparseModel::Point point;
        point.id = i;
        point.position = {double(i % 10), double((i * 3) % 10), double((i * 7) % 10)};
        point.colourAndError = QByteArray(3 + 8, '\0');
        const quint32 first = (i - 1) % (imageId - 1) + 1;
        point.track = {{first, 0}, {first + 1, 0}};
        model.points.push_back(point);
    }
    return model;
}

// The cut views of the panoramas, grouped as the pipeline groups them.
inline QList<QStringList> cutViewsOf(const std::vector<CutPanorama> &panoramas)
{
    QList<QStringList> grouped;
    for (const CutPanorama &panorama : panoramas) {
        QStringList views;
        for (int view = 0; view < 8; ++view)
            views << PanoramaViewAlignment::cutViewName(panorama.name, view);
        grouped << views;
    }
    return grouped;
}

inline QStringList inputNamesOf(const std::vector<CutPanorama> &panoramas)
{
    QStringList names;
    for (const CutPanorama &panorama : panoramas)
        names << panorama.name;
    return names;
}

} // namespace zorv::test
