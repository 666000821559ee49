/*
 * Draws synthetic pictures together with exact masks of the objects in them, and scores other
 * masks against such truths. The flat scene paints a background and an ellipse with QPainter. The
 * multi-view scene casts one ray per pixel; its pictures and its masks both come from that same
 * ray casting, so they agree to the pixel, and the point and box helpers read the masks. Noise
 * seeds are fixed, so repeating a call repeats the image.
 */
#include "segmentation_scene.h"

#include <QDir>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace zorv::test {

QRectF SegmentationScene::objectBox(int index) const
{
    const QPointF c = centre(index);
    // On frame 0 the centre (95, 110) and radii 42 x 32 give a box from (53, 78), 84 wide and 64
    // high.
    return {c.x() - radii.width(), c.y() - radii.height(), 2 * radii.width(), 2 * radii.height()};
}

QImage SegmentationScene::frame(int index) const
{
    QImage image(size, QImage::Format_RGB32);
    // Seeded anew on each call, so the grain is identical in every frame and only the ellipse
    // differs between them.
    QRandomGenerator noise(20261215);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const bool tile = ((x / 20) + (y / 20)) % 2 == 0;
            const int base = tile ? 120 : 160;
            // One draw per pixel, from -25 to 24, is shared by the three channels, so the noise
            // changes brightness and hardly the tint.
            const int n = int(noise.bounded(50)) - 25;
            const int g = qBound(0, base + n, 255);
            line[x] = qRgb(qBound(0, g - 10, 255), g, qBound(0, g + 8, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(70, 90, 60), 3));
    // Starts a full height left of the image because the stripes run at 45 degrees: the one from x
    // = -240 ends at (0, 240), which keeps the lower left corner striped.
    for (int x = -size.height(); x < size.width(); x += 28)
        painter.drawLine(x, 0, x + size.height(), size.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 70, 200));
    painter.drawRect(QRectF(230, 150, 60, 55));
    painter.setBrush(QColor(235, 130, 30));
    // Drawn last so that neither stripes nor square cover the object. truth() repeats this call,
    // also without antialiasing; the two must stay alike or the mask no longer fits the picture.
    painter.drawEllipse(centre(index), radii.width(), radii.height());
    return image;
}

QImage SegmentationScene::truth(int index) const
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre(index), radii.width(), radii.height());
    return mask;
}

QStringList SegmentationScene::writeFrames(const QString &folder, int count) const
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("frame_%1.png").arg(i + 1, 5, 10, QLatin1Char('0')));
        // One failed save empties the whole answer, though files written before it stay in the
        // folder.
        if (!frame(i).save(path))
            return {};
        paths << path;
    }
    return paths;
}

namespace {

using Vec = std::array<double, 3>;

Vec operator+(Vec a, Vec b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec operator-(Vec a, Vec b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec operator*(double k, Vec a) { return {k * a[0], k * a[1], k * a[2]}; }
double dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(Vec a, Vec b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// Divides by the length, so the vector must not be zero.
Vec unit(Vec a) { return (1.0 / std::sqrt(dot(a, a))) * a; }

// Scene units: y up, the floor at y = 0.
constexpr Vec kBallCentre{-0.9, 0.5, 0.2};
constexpr double kBallRadius = 0.5;
constexpr Vec kConeBase{0.9, 0.0, -0.1};
constexpr double kConeRadius = 0.45;
constexpr double kConeHeight = 1.2;
// In pixels: a 320-pixel-wide image sees about 28 degrees to either side (160 / 300). It does not
// follow the image size, so a larger image shows more of the scene, not larger objects.
constexpr double kFocal = 300.0;

struct Hit {
    int object = 0;  // 0: sky
    // Infinity lets the first surface met win the distance comparison.
    double t = std::numeric_limits<double>::infinity();
    Vec point{};
};

// Tries floor, ball and cone in turn and keeps the smallest positive t. `d` must have unit length:
// the ball's equation leaves out the factor dot(d, d).
Hit castRay(Vec eye, Vec d)
{
    Hit hit;
    if (std::abs(d[1]) > 1e-9) {
        // The floor is the plane y = 0 cut to a 6 x 6 square; rays that pass its edge see the sky.
        // It is tested first, so it needs no comparison with an earlier hit.
        const double t = -eye[1] / d[1];
        const Vec p = eye + t * d;
        if (t > 0 && std::abs(p[0]) < 3 && std::abs(p[2]) < 3)
            hit = {MultiViewScene::Floor, t, p};
    }
    const Vec oc = eye - kBallCentre;
    const double b = dot(d, oc);
    const double disc = b * b - (dot(oc, oc) - kBallRadius * kBallRadius);
    if (disc > 0) {
        // Only the nearer crossing is taken, which is the visible one as long as the eye is
        // outside the ball.
        const double t = -b - std::sqrt(disc);
        if (t > 0 && t < hit.t)
            hit = {MultiViewScene::Ball, t, eye + t * d};
    }
    // The cone's side: (x - ax)^2 + (z - az)^2 = k (y - ay)^2 below the apex a.
    const double k = (kConeRadius / kConeHeight) * (kConeRadius / kConeHeight);
    const Vec apex = kConeBase + Vec{0, kConeHeight, 0};
    const Vec o = eye - apex;
    const double qa = d[0] * d[0] + d[2] * d[2] - k * d[1] * d[1];
    const double qb = 2 * (o[0] * d[0] + o[2] * d[2] - k * o[1] * d[1]);
    const double qc = o[0] * o[0] + o[2] * o[2] - k * o[1] * o[1];
    const double cdisc = qb * qb - 4 * qa * qc;
    if (cdisc > 0 && std::abs(qa) > 1e-12) {
        // The equation also describes a mirrored cone above the apex, so both roots are tried and
        // the height range drops the false one. Their order flips when qa is negative; comparing t
        // settles which is nearer.
        for (const double sign : {-1.0, 1.0}) {
            const double t = (-qb + sign * std::sqrt(cdisc)) / (2 * qa);
            const double y = eye[1] + t * d[1];
            if (t > 0 && y >= 0 && y <= kConeHeight && t < hit.t)
                hit = {MultiViewScene::Cone, t, eye + t * d};
        }
    }
    return hit;
}

struct Camera {
    Vec eye, forward, right, up;
};

Camera cameraOf(const MultiViewScene &scene, int view)
{
    const double elevation = 22.0 * M_PI / 180.0;
    const Vec target{0, 0.45, 0};
    const Vec back{0, 4.2 * std::sin(elevation), 4.2 * std::cos(elevation)};
    Camera camera;
    // Spreads the views evenly about the middle: five views with a pan of 0.6 stand at x = -1.2,
    // -0.6, 0, 0.6 and 1.2.
    camera.eye = target + back + Vec{scene.pan * (view - (scene.views - 1) / 2.0), 0, 0};
    // Taken from `back` rather than from the target and the shifted eye, so the camera slides
    // without turning.
    camera.forward = unit(-1.0 * back);
    camera.right = unit(cross(camera.forward, {0, 1, 0}));
    camera.up = cross(camera.right, camera.forward);
    return camera;
}

// The nearest object behind each pixel's centre, row by row.
std::vector<Hit> castView(const MultiViewScene &scene, int view)
{
    const Camera c = cameraOf(scene, view);
    const int w = scene.size.width();
    const int h = scene.size.height();
    std::vector<Hit> hits(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The 0.5 aims at the pixel's centre. The vertical term is negated because image rows
            // count downwards while `up` points upwards.
            const Vec d = unit(c.forward + ((x + 0.5 - w / 2.0) / kFocal) * c.right
                               + (-(y + 0.5 - h / 2.0) / kFocal) * c.up);
            hits[size_t(y) * size_t(w) + size_t(x)] = castRay(c.eye, d);
        }
    return hits;
}

} // namespace

QImage MultiViewScene::frame(int view) const
{
    const std::vector<Hit> hits = castView(*this, view);
    const Vec light = unit({0.4, 0.8, 0.45});
    const Vec apex = kConeBase + Vec{0, kConeHeight, 0};
    const double k = (kConeRadius / kConeHeight) * (kConeRadius / kConeHeight);
    // Each view gets its own grain, so matching noise cannot link the views, yet a view looks the
    // same on every call.
    QRandomGenerator noise(quint32(20261215 + view));
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const Hit &hit = hits[size_t(y) * size_t(size.width()) + size_t(x)];
            Vec rgb;
            if (hit.object == Floor) {
                // Tiles are half a unit wide. At x = 0.3, z = -0.2 the floors are 0 and -1; the
                // sum -1 leaves remainder -1, not 0, so the tile is dark and the pattern continues
                // across the origin.
                const bool lightTile = int(std::floor(hit.point[0] * 2) + std::floor(hit.point[2] * 2)) % 2 == 0;
                rgb = lightTile ? Vec{150, 140, 120} : Vec{110, 100, 85};
            } else if (hit.object == Ball) {
                const Vec n = (1.0 / kBallRadius) * (hit.point - kBallCentre);
                // A quarter of the colour remains where the surface faces away from the light.
                rgb = (std::clamp(dot(n, light), 0.0, 1.0) * 0.75 + 0.25) * Vec{210, 45, 40};
            } else if (hit.object == Cone) {
                const Vec rel = hit.point - apex;
                // The gradient of the cone's equation. Below the apex rel[1] is negative, so the
                // normal leans upwards and outwards.
                const Vec n = unit({rel[0], -k * rel[1], rel[2]});
                rgb = (std::clamp(dot(n, light), 0.0, 1.0) * 0.7 + 0.3) * Vec{235, 150, 35};
            } else {
                rgb = (0.9 + 0.1 * (y + 0.5) / size.height()) * Vec{200, 215, 235};
            }
            const auto channel = [&noise](double v) { return qBound(0, int(std::lround(v)) + int(noise.bounded(7)) - 3, 255); };
            line[x] = qRgb(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
        }
    }
    return image;
}

QImage MultiViewScene::truth(int view, Object object) const
{
    const std::vector<Hit> hits = castView(*this, view);
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = mask.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            line[x] = hits[size_t(y) * size_t(size.width()) + size_t(x)].object == object ? 255 : 0;
    }
    return mask;
}

QPointF MultiViewScene::pointOn(int view, Object object) const
{
    const QImage mask = truth(view, object);
    std::vector<int> xs, ys;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (mask.constScanLine(y)[x] > 127) {
                xs.push_back(x);
                ys.push_back(y);
            }
    // An object out of view gives a point outside the image, which callers can test for.
    if (xs.empty())
        return {-1, -1};
    // The medians of x and y are taken separately, which lands inside a compact shape such as the
    // ball. nth_element puts just the middle value in place, without a full sort.
    std::nth_element(xs.begin(), xs.begin() + long(xs.size() / 2), xs.end());
    std::nth_element(ys.begin(), ys.begin() + long(ys.size() / 2), ys.end());
    return {xs[xs.size() / 2] + 0.5, ys[ys.size() / 2] + 0.5};
}

QRect MultiViewScene::boxOf(int view, Object object) const
{
    const QImage mask = truth(view, object);
    // Uniting a null rectangle with a pixel gives that pixel's rectangle, so the first hit starts
    // the box.
    QRect box;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (mask.constScanLine(y)[x] > 127)
                box |= QRect(x, y, 1, 1);
    return box;
}

QStringList MultiViewScene::writeFrames(const QString &folder) const
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < views; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("view_%1.png").arg(i + 1, 5, 10, QLatin1Char('0')));
        if (!frame(i).save(path))
            return {};
        paths << path;
    }
    return paths;
}

namespace {
struct Counts {
    qint64 both = 0;
    qint64 maskOnly = 0;
    qint64 truthOnly = 0;
};

Counts countOverlap(const QImage &mask, const QImage &truth, bool whiteIsObject)
{
    Counts counts;
    const QImage m = mask.convertToFormat(QImage::Format_Grayscale8);
    const QImage t = truth.convertToFormat(QImage::Format_Grayscale8);
    // Images of different sizes are not compared: the counts stay zero and both scores come out as
    // 0.0.
    if (m.size() != t.size())
        return counts;
    for (int y = 0; y < m.height(); ++y) {
        const uchar *ml = m.constScanLine(y);
        const uchar *tl = t.constScanLine(y);
        for (int x = 0; x < m.width(); ++x) {
            const bool inMask = whiteIsObject ? ml[x] > 127 : ml[x] <= 127;
            const bool inTruth = tl[x] > 127;
            if (inMask && inTruth)
                ++counts.both;
            else if (inMask)
                ++counts.maskOnly;
            else if (inTruth)
                ++counts.truthOnly;
        }
    }
    return counts;
}
} // namespace

double maskIoU(const QImage &mask, const QImage &truth, bool whiteIsObject)
{
    const Counts c = countOverlap(mask, truth, whiteIsObject);
    const qint64 unionCount = c.both + c.maskOnly + c.truthOnly;
    // With 80 pixels in both, 20 only in the mask and 60 only in the truth, this is 80 / 160 =
    // 0.5. Two empty masks score 0, not 1.
    return unionCount == 0 ? 0.0 : double(c.both) / double(unionCount);
}

double maskOutsideShare(const QImage &mask, const QImage &truth, bool whiteIsObject)
{
    const Counts c = countOverlap(mask, truth, whiteIsObject);
    const qint64 marked = c.both + c.maskOnly;
    // The same counts give 20 / 100 = 0.2; truth pixels the mask misses do not matter here.
    return marked == 0 ? 0.0 : double(c.maskOnly) / double(marked);
}

} // namespace zorv::test
