#pragma once

// A walk of equirectangular panoramas through a room whose floor and ceiling are plain, taken at
// known centres, and the measure of an aligned model of their cut views against those centres.

#include "synthetic_scene.h"

#include "alignment/camera_poses_converter.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_view_alignment.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace zorv::test {

class PanoramaWalk
{
public:
    PanoramaWalk()
        : _scene(/*room=*/true, /*plainFloorAndCeiling=*/true)
    {
        // Around the boxes at different heights, 1.4 to 2.2 apart: no three in one line, so a
        // similarity between the model and the truth is fixed by them.
        _centres = {{-2.2f, 1.5f, 2.2f}, {-0.6f, 1.7f, 2.9f}, {1.0f, 1.4f, 2.5f}, {2.6f, 1.6f, 1.4f}, {2.8f, 1.5f, -0.4f}};
    }

    [[nodiscard]] const std::vector<QVector3D> &centres() const { return _centres; }
    // The diagonal of the room, the scene's extent.
    [[nodiscard]] static double extent() { return std::sqrt(8.0 * 8.0 + 3.0 * 3.0 + 8.0 * 8.0); }
    // "pano/pano_<i>.jpg" under `inputFolder`, `width` x width/2 pixels.
    [[nodiscard]] bool render(const QString &inputFolder, int width) const
    {
        if (!QDir().mkpath(inputFolder + QStringLiteral("/pano")))
            return false;
        for (size_t i = 0; i < _centres.size(); ++i) {
            const QImage panorama = _scene.renderPanorama(_centres[i], width, width / 2);
            if (!panorama.save(inputFolder + QStringLiteral("/pano/") + panoramaName(int(i)) + QStringLiteral(".jpg"),
                               "JPG", 95))
                return false;
        }
        return true;
    }
    [[nodiscard]] static QString panoramaName(int index)
    {
        return QStringLiteral("pano_%1").arg(index, 2, 10, QLatin1Char('0'));
    }

private:
    SyntheticScene _scene;
    std::vector<QVector3D> _centres;
};

// Whether a 360 run's log names `panorama` ("pano/pano_00.jpg") in a warning, as it does every
// panorama it leaves out of its model: one whose views do not meet at one centre, or one the
// mapper did not place.
inline bool namedAsLeftOut(const QStringList &log, const QString &panorama)
{
    const QRegularExpression name(QStringLiteral("(^|[ ,:])") + QRegularExpression::escape(panorama)
                                  + QStringLiteral("($|[ ,:(])"));
    return std::any_of(log.begin(), log.end(), [&name](const QString &line) {
        return line.startsWith(QStringLiteral("⚠️")) && name.match(line).hasMatch();
    });
}

struct PanoramaAlignmentError {
    int kept = 0;         // panoramas with views in the model
    std::vector<int> inModel;  // their indices, ascending
    double worst = -1;    // largest distance of a kept panorama's centre from its truth, scene units
    double upright = -1;  // degrees between the model's up (-y) and the scene's up (+y)
    QString problem;      // why nothing could be measured
};

// Each panorama's centre is the mean of its views' centres; the model is brought onto the truth
// by the similarity that fits those centres best (Horn's closed form).
inline PanoramaAlignmentError measurePanoramaAlignment(const QString &modelFolder,
                                                      const std::vector<QVector3D> &truth)
{
    PanoramaAlignmentError result;
    SparseModel model;
    try {
        model = SparseModel::read(modelFolder);
    } catch (const std::exception &e) {
        result.problem = QString::fromUtf8(e.what());
        return result;
    }
    std::map<int, std::pair<std::array<double, 3>, int>> sums;
    for (const SparseModel::Image &image : model.images) {
        // "<dir>/<name>_<i>.<ext>_view<k>.jpg": the panorama's number ends its stem.
        const QString panorama = QFileInfo(PanoramaViewAlignment::cutViewBase(image.name)).completeBaseName();
        bool numbered = false;
        const int index = panorama.section(QLatin1Char('_'), -1).toInt(&numbered);
        if (!numbered)
            continue;
        auto &[sum, count] = sums[index];
        const auto c = image.centre();
        for (int k = 0; k < 3; ++k)
            sum[size_t(k)] += c[size_t(k)];
        ++count;
    }
    std::vector<std::array<double, 3>> m, p;
    for (const auto &[index, entry] : sums) {
        if (index < 0 || size_t(index) >= truth.size())
            continue;
        m.push_back({entry.first[0] / entry.second, entry.first[1] / entry.second, entry.first[2] / entry.second});
        p.push_back({truth[size_t(index)].x(), truth[size_t(index)].y(), truth[size_t(index)].z()});
    }
    result.kept = int(m.size());
    for (const auto &[index, entry] : sums) {
        if (index >= 0 && size_t(index) < truth.size())
            result.inModel.push_back(index);
    }
    if (m.size() < 3) {
        result.problem = QStringLiteral("%1 panoramas in the model: too few to fit").arg(m.size());
        return result;
    }
    std::array<double, 3> mc{}, pc{};
    for (size_t i = 0; i < m.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            mc[size_t(k)] += m[i][size_t(k)] / double(m.size());
            pc[size_t(k)] += p[i][size_t(k)] / double(m.size());
        }
    }
    double s[3][3] = {};
    double modelSpread = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        for (int a = 0; a < 3; ++a) {
            modelSpread += (m[i][size_t(a)] - mc[size_t(a)]) * (m[i][size_t(a)] - mc[size_t(a)]);
            for (int b = 0; b < 3; ++b)
                s[a][b] += (m[i][size_t(a)] - mc[size_t(a)]) * (p[i][size_t(b)] - pc[size_t(b)]);
        }
    }
    const double n[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]},
    };
    // The eigenvector of the largest eigenvalue, by power iteration on a shift that makes every
    // eigenvalue positive.
    double shift = 0;
    for (const auto &row : n)
        for (const double v : row)
            shift += std::fabs(v);
    std::array<double, 4> q{1, 0.1, 0.2, 0.3};
    for (int iteration = 0; iteration < 5000; ++iteration) {
        std::array<double, 4> next{};
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                next[size_t(a)] += (n[a][b] + (a == b ? shift : 0)) * q[size_t(b)];
        const double norm = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
        for (int a = 0; a < 4; ++a)
            q[size_t(a)] = next[size_t(a)] / norm;
    }
    const auto r = CameraPosesConverter::qvec2rotmat(q[0], q[1], q[2], q[3]);
    const auto rotate = [&r](const std::array<double, 3> &v) {
        return std::array<double, 3>{r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2],
                                     r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
                                     r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
    };
    double dot = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        const auto turned = rotate({m[i][0] - mc[0], m[i][1] - mc[1], m[i][2] - mc[2]});
        for (int k = 0; k < 3; ++k)
            dot += turned[size_t(k)] * (p[i][size_t(k)] - pc[size_t(k)]);
    }
    const double scale = dot / modelSpread;
    result.worst = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        const auto turned = rotate({m[i][0] - mc[0], m[i][1] - mc[1], m[i][2] - mc[2]});
        double squared = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = scale * turned[size_t(k)] - (p[i][size_t(k)] - pc[size_t(k)]);
            squared += d * d;
        }
        result.worst = std::max(result.worst, std::sqrt(squared));
    }
    const auto up = rotate({0, -1, 0});
    result.upright = std::acos(std::clamp(up[1], -1.0, 1.0)) * 180.0 / M_PI;
    return result;
}

} // namespace zorv::test
