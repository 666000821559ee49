/*
 * Loads a COLMAP sparse model from its binary files into memory, edits copies of it, writes it
 * back, and judges from it which panoramas aligned. The cameras stay an opaque block of bytes,
 * while images and points are parsed so that a filter can drop images and a rotation can turn the
 * scene without breaking the references between the two. The up direction shared by the panoramas
 * is found from their cut views, and the matrix that levels it has the form the model's rotation
 * takes. The alignment check rests on geometry: views cut from one panorama must have nearly the
 * same camera centre. Malformed model files raise ColmapModelError, whereas a failed write is
 * reported by returning false.
 */
#include "alignment/panorama_model_check.h"

#include "alignment/camera_poses_converter.h"
#include "alignment/colmap_images_bin.h"
#include "core/staged_file.h"
#include "alignment/panorama_view_alignment.h"
#include "inputs/panorama_rig_views.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_set>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// The images' and points' records a model folder holds, read field by field.
class ModelBytes
{
public:
    ModelBytes(QByteArray bytes, const char *file)
        : _bytes(std::move(bytes))
        , _file(file)
    {
    }

    // Reads the next sizeof(T) bytes as a T, so T must have exactly the width of the field in the
    // file.
    template<typename T>
    T read()
    {
        T value;
        // Copied rather than cast, because image names vary in length and leave the fields after
        // them at unaligned offsets.
        std::memcpy(&value, take(sizeof(T)), sizeof(T));
        return value;  // every platform this builds for is little-endian
    }

    // Returns a deep copy, so the result stays valid after this reader and its buffer are gone.
    QByteArray raw(quint64 count) { return QByteArray(take(count), qsizetype(count)); }

    QByteArray zeroTerminated()
    {
        // The offset ends up one past the terminator, so it can reach the buffer's size but not
        // pass it; take() relies on that when it subtracts.
        const qsizetype end = _bytes.indexOf('\0', _offset);
        if (end < 0)
            throw ColmapModelError(std::string(_file) + " ends inside an image name");
        QByteArray text = _bytes.mid(_offset, end - _offset);
        _offset = end + 1;
        return text;
    }

    // A record count that the rest of the file can hold at `recordSize` bytes each.
    quint64 count(quint64 recordSize)
    {
        const auto n = read<quint64>();
        // Dividing the bytes left avoids the overflow that multiplying a corrupt count could
        // cause. With 100 bytes left and 24-byte records, 4 passes and 5 throws. Callers may then
        // reserve memory or multiply by the record size without checking again.
        if (n > quint64(_bytes.size() - _offset) / recordSize)
            throw ColmapModelError(std::string(_file) + " is shorter than its records say");
        return n;
    }

private:
    // Checks the bounds before moving on, and returns a pointer into _bytes that is good only
    // while this object lives; read() and raw() copy from it at once.
    const char *take(quint64 count)
    {
        if (count > quint64(_bytes.size() - _offset))
            throw ColmapModelError(std::string(_file) + " is shorter than its records say");
        const char *at = _bytes.constData() + _offset;
        _offset += qsizetype(count);
        return at;
    }

    QByteArray _bytes;
    // Borrowed, not copied: it has to outlive the reader, which the string literals passed here
    // do. Used only in error messages.
    const char *_file;
    qsizetype _offset = 0;
};

QByteArray readModelFile(const QString &folder, const char *name)
{
    QFile file(folder + u"/"_s + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        throw ColmapModelError(std::string("cannot read ") + name + " in " + folder.toStdString());
    return file.readAll();
}

// Appends the value's bytes as they lie in memory, the counterpart of ModelBytes::read(). The type
// of the argument sets the field's width, which is why counts are cast to quint64 at the calls: an
// int would shift everything after it.
template<typename T>
void putRaw(QByteArray &out, const T &value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

// The id, all bits set, that a 2D point carries when it belongs to no 3D point.
constexpr quint64 kNoPoint = std::numeric_limits<quint64>::max();
// One 2D point: x and y as doubles, then the 64-bit id of its 3D point, 8 + 8 + 8 bytes.
constexpr qsizetype kPoint2DSize = 24;

// Takes a copy because it sorts. The list must not be empty; an even count gives the mean of the
// two middle values, so 1, 2, 10, 20 gives 6.
double centreMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double centreDistance(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The diagonal of the box that holds the middle 90 % of the positions along each axis: a few
// stray points far out (a distant landmark, a bad triangulation) do not widen it.
double robustExtent(const std::vector<std::array<double, 3>> &positions)
{
    if (positions.size() < 2)
        return 0;
    double squared = 0;
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<double> values;
        values.reserve(positions.size());
        for (const auto &p : positions)
            values.push_back(p[size_t(axis)]);
        std::sort(values.begin(), values.end());
        // A twentieth is cut off at each end: of 100 sorted values, indices 5 to 94 remain. Below
        // 20 values the division gives 0 and the full range counts.
        const size_t low = values.size() / 20;
        const size_t high = values.size() - 1 - low;
        squared += (values[high] - values[low]) * (values[high] - values[low]);
    }
    return std::sqrt(squared);
}

QString shortModelNumber(double value)
{
    return QString::number(value, 'g', 3);
}

} // namespace

// The camera's position in the world, -Rᵀt, since the model stores the world-to-camera transform.
// The sum runs down the columns of R, which applies the transpose.
std::array<double, 3> SparseModel::Image::centre() const
{
    const auto r = CameraPosesConverter::qvec2rotmat(rotation[0], rotation[1], rotation[2], rotation[3]);
    const auto &t = translation;
    std::array<double, 3> c{};
    for (int k = 0; k < 3; ++k)
        c[size_t(k)] = -(r[0][k] * t[0] + r[1][k] * t[1] + r[2][k] * t[2]);
    return c;
}

// Reads the three binary files in the order their fields are stored, so no read here can be moved
// or left out. Throws ColmapModelError when a file cannot be opened, is shorter than its counts
// say, or holds a name that is not UTF-8.
SparseModel SparseModel::read(const QString &folder)
{
    SparseModel model;
    model.cameras = readModelFile(folder, "cameras.bin");
    {
        ModelBytes bytes(readModelFile(folder, "images.bin"), "images.bin");
        // The fixed fields before the name: 4 for the id, 32 for the rotation, 24 for the
        // translation and 4 for the camera id. A real record is longer, so this is a lower bound
        // that merely stops an absurd count early; the reads inside still check themselves.
        const quint64 count = bytes.count(64);
        for (quint64 i = 0; i < count; ++i) {
            Image image;
            image.id = bytes.read<quint32>();
            for (double &q : image.rotation)
                q = bytes.read<double>();
            for (double &t : image.translation)
                t = bytes.read<double>();
            image.cameraId = bytes.read<quint32>();
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            image.name = decoder.decode(bytes.zeroTerminated());
            // Without this check, bad bytes would turn into replacement characters and the name
            // would no longer match its image file.
            if (decoder.hasError())
                throw ColmapModelError("an image name in images.bin is not UTF-8");
            const quint64 points = bytes.count(kPoint2DSize);
            // Kept as raw bytes; without() later patches the point ids inside them in place.
            image.points2D = bytes.raw(points * kPoint2DSize);
            model.images.push_back(std::move(image));
        }
    }
    ModelBytes bytes(readModelFile(folder, "points3D.bin"), "points3D.bin");
    // The smallest point record, one with an empty track: id 8, position 24, colour 3, error 8 and
    // track length 8.
    const quint64 count = bytes.count(51);
    for (quint64 i = 0; i < count; ++i) {
        Point point;
        point.id = bytes.read<quint64>();
        for (double &x : point.position)
            x = bytes.read<double>();
        // Three colour bytes and the error are carried along unparsed, since nothing here changes
        // them.
        point.colourAndError = bytes.raw(3 + sizeof(double));
        const quint64 track = bytes.count(8);
        point.track.reserve(track);
        for (quint64 k = 0; k < track; ++k) {
            // A track entry names an image by id and then one of that image's 2D points by index,
            // so the order of an image's 2D points must not change.
            const auto image = bytes.read<quint32>();
            const auto index = bytes.read<quint32>();
            point.track.emplace_back(image, index);
        }
        model.points.push_back(std::move(point));
    }
    return model;
}

namespace {

QString utf8Name(const QByteArray &raw, const char *file)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = decoder.decode(raw);
    if (decoder.hasError())
        throw ColmapModelError(std::string("an image name in ") + file + " is not UTF-8");
    return name;
}

QStringList imageNamesOfBinary(QFile &file)
{
    QStringList names;
    for (ColmapImageRecord &image : readColmapImagesBin(file))
        names << std::move(image.name);
    return names;
}

// IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME, then one line of 2D points, empty when it has
// none; "#" begins a comment. The name is the rest of the line after the ninth field.
QStringList imageNamesOfText(QFile &file)
{
    QStringList names;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        qsizetype at = 0;
        for (int field = 0; field < 9; ++field) {
            // Skips any run of blanks before a field, then takes everything up to the next blank.
            // At the end of the line the field comes out empty, fails to parse as a number and
            // throws.
            while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
                ++at;
            const qsizetype start = at;
            while (at < line.size() && line.at(at) != ' ' && line.at(at) != '\t')
                ++at;
            bool number = false;
            const QByteArray text = line.mid(start, at - start);
            // The image id and the camera id must be whole numbers; the seven pose values between
            // them may be any floating-point number.
            if (field == 0 || field == 8)
                text.toULongLong(&number);
            else
                text.toDouble(&number);
            if (!number)
                throw ColmapModelError("images.txt has a line that is no image");
        }
        // Everything left is the name, so "a b.jpg" keeps its inner space; only blanks around it
        // are lost.
        const QByteArray raw = line.mid(at).trimmed();
        if (raw.isEmpty())
            throw ColmapModelError("images.txt has a line that is no image");
        names << utf8Name(raw, "images.txt");
        // Must be consumed even though it is not used: otherwise a line of 2D points would be
        // parsed as the next image.
        file.readLine();  // its 2D points
    }
    return names;
}

} // namespace

// Gets the names without building the whole model. The binary file wins when both exist, and one
// that exists but cannot be opened or parsed throws instead of falling back to the text file.
QStringList SparseModel::readImageNames(const QString &folder)
{
    for (const bool binary : {true, false}) {
        QFile file(folder + (binary ? u"/images.bin"_s : u"/images.txt"_s));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            throw ColmapModelError("cannot read " + file.fileName().toStdString());
        return binary ? imageNamesOfBinary(file) : imageNamesOfText(file);
    }
    throw ColmapModelError("no images.bin or images.txt in " + folder.toStdString());
}

// Serialises in exactly the field order read() expects. Both buffers are complete before the
// folder is created, and returns false as soon as the folder or one of the files fails.
bool SparseModel::write(const QString &folder) const
{
    QByteArray images;
    putRaw(images, quint64(this->images.size()));
    for (const Image &image : this->images) {
        putRaw(images, image.id);
        for (const double q : image.rotation)
            putRaw(images, q);
        for (const double t : image.translation)
            putRaw(images, t);
        putRaw(images, image.cameraId);
        images += image.name.toUtf8();
        images += '\0';
        // The count is derived from the stored bytes, so the two cannot disagree: 48 bytes are
        // written as 2 points.
        putRaw(images, quint64(image.points2D.size() / kPoint2DSize));
        images += image.points2D;
    }
    QByteArray points;
    putRaw(points, quint64(this->points.size()));
    for (const Point &point : this->points) {
        putRaw(points, point.id);
        for (const double x : point.position)
            putRaw(points, x);
        points += point.colourAndError;
        putRaw(points, quint64(point.track.size()));
        for (const auto &[image, index] : point.track) {
            putRaw(points, image);
            putRaw(points, index);
        }
    }
    if (!QDir().mkpath(folder))
        return false;
    const auto save = [&folder](const char *name, const QByteArray &bytes) {
        StagedFile file(folder + u"/"_s + QLatin1String(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    };
    // The && stops at the first failure, leaving the files after it unwritten.
    return save("cameras.bin", cameras) && save("images.bin", images) && save("points3D.bin", points);
}

// Returns a copy without the images `remove` picks, and mends both directions of reference: tracks
// lose the removed images, and the remaining images lose the points that go with them. The cameras
// are copied whole, even those no image uses any more.
SparseModel SparseModel::without(const std::function<bool(const Image &)> &remove) const
{
    SparseModel kept;
    kept.cameras = cameras;
    std::unordered_set<quint32> removed;
    for (const Image &image : images) {
        if (remove(image))
            removed.insert(image.id);
        else
            kept.images.push_back(image);
    }
    std::unordered_set<quint64> gone;
    for (const Point &point : points) {
        Point copy = point;
        std::erase_if(copy.track, [&removed](const auto &entry) { return removed.contains(entry.first); });
        // A 3D point needs two observations to stay. If a track names images 3, 4 and 5 and the
        // last two are removed, one entry is left, so the point goes and image 3's reference to it
        // has to be cleared below.
        if (copy.track.size() >= 2)
            kept.points.push_back(std::move(copy));
        else
            gone.insert(point.id);
    }
    if (gone.empty())
        return kept;
    for (Image &image : kept.images) {
        // The non-const data() detaches the bytes first, so the model this was copied from keeps
        // its own ids.
        char *data = image.points2D.data();
        for (qsizetype at = 0; at + kPoint2DSize <= image.points2D.size(); at += kPoint2DSize) {
            quint64 id;
            std::memcpy(&id, data + at + 16, sizeof id);
            // The 2D point is marked as having no 3D point rather than erased: erasing it would
            // shift the indices that other tracks use. The id sits after x and y, hence offset 16.
            if (gone.contains(id))
                std::memcpy(data + at + 16, &kNoPoint, sizeof kNoPoint);
        }
    }
    return kept;
}

// Returns a copy with the world turned by `q`, which must be a pure rotation because its transpose
// is used as its inverse. Poses and points turn together, so every projection stays the same.
SparseModel SparseModel::rotated(const std::array<std::array<double, 3>, 3> &q) const
{
    const auto turn = [&q](const std::array<double, 3> &v) {
        return std::array<double, 3>{q[0][0] * v[0] + q[0][1] * v[1] + q[0][2] * v[2],
                                     q[1][0] * v[0] + q[1][1] * v[1] + q[1][2] * v[2],
                                     q[2][0] * v[0] + q[2][1] * v[1] + q[2][2] * v[2]};
    };
    SparseModel turned = *this;
    for (Image &image : turned.images) {
        // World-to-camera R becomes R Qᵀ; the translation stays, as -R' (Q c) = -R c.
        const auto r = CameraPosesConverter::qvec2rotmat(image.rotation[0], image.rotation[1], image.rotation[2],
                                                         image.rotation[3]);
        std::array<std::array<double, 3>, 3> m{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = r[i][0] * q[j][0] + r[i][1] * q[j][1] + r[i][2] * q[j][2];
        const double trace = m[0][0] + m[1][1] + m[2][2];
        std::array<double, 4> w{};
        // Turns the matrix into a quaternion (w, x, y, z) by way of its largest component, so that
        // s is not close to zero when divided by. The identity has trace 3, giving s = 4 and w =
        // 1. Half a turn about x has trace -1 and takes the second branch, where s = 4 and x = 1.
        if (trace > 0) {
            const double s = std::sqrt(trace + 1.0) * 2;
            w = {0.25 * s, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
        } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
            const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
            w = {(m[2][1] - m[1][2]) / s, 0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
        } else if (m[1][1] > m[2][2]) {
            const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
            w = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s};
        } else {
            const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
            w = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s};
        }
        // A quaternion and its negative are the same rotation; this settles on the one whose w is
        // not negative.
        if (w[0] < 0)
            for (double &x : w)
                x = -x;
        image.rotation = w;
    }
    for (Point &point : turned.points)
        point.position = turn(point.position);
    return turned;
}

// Finds the scene's up direction from cut views, whose pitch within their panorama is known. Each
// view votes for an up vector, votes are summed per panorama, and the unit vectors of the
// panoramas are averaged. `up` is set even if the panoramas spread too far for `found` to be true.
PanoramaLevel PanoramaLevel::of(const SparseModel &model, double maxSpreadDegrees)
{
    static const QRegularExpression viewIndex(u"_view([0-9])\\.jpg$"_s);
    std::map<QString, std::array<double, 3>> sums;
    for (const SparseModel::Image &image : model.images) {
        const auto match = viewIndex.match(image.name);
        const int index = match.hasMatch() ? match.captured(1).toInt() : -1;
        // Images without a view number, or with one beyond the layout, have no known pitch and
        // cast no vote.
        if (index < 0 || index >= int(PanoramaRigViews::kViews.size()))
            continue;
        // Looking down by `a`, a camera with no roll has up = -cos(a) y - sin(a) z, y and z its
        // axes in the world (the rows of its world-to-camera rotation); a positive pitch looks up.
        const double a = -PanoramaRigViews::kViews[size_t(index)].pitch * M_PI / 180.0;
        const auto r = CameraPosesConverter::qvec2rotmat(image.rotation[0], image.rotation[1], image.rotation[2],
                                                         image.rotation[3]);
        auto &sum = sums[PanoramaViewAlignment::cutViewBase(image.name)];
        for (int k = 0; k < 3; ++k)
            sum[size_t(k)] += -std::cos(a) * r[1][k] - std::sin(a) * r[2][k];
    }
    PanoramaLevel level;
    // A single panorama has nothing to agree with, so its direction is not reported.
    if (sums.size() < 2)
        return level;
    const auto unit = [](std::array<double, 3> v) {
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Votes that cancel out give a zero vector instead of a division by zero. Its cosine below
        // is then 0, which counts as 90 degrees of spread.
        for (double &x : v)
            x = n > 0 ? x / n : 0;
        return v;
    };
    std::array<double, 3> all{};
    for (const auto &[name, sum] : sums) {
        // Scaled to length one first, so a panorama with many registered views weighs no more than
        // one with few.
        const auto u = unit(sum);
        for (int k = 0; k < 3; ++k)
            all[size_t(k)] += u[size_t(k)];
    }
    level.up = unit(all);
    for (const auto &[name, sum] : sums) {
        const auto u = unit(sum);
        // Rounding can push the product of two unit vectors just past 1, where acos gives NaN.
        const double cosine = std::clamp(u[0] * level.up[0] + u[1] * level.up[1] + u[2] * level.up[2], -1.0, 1.0);
        // The largest deviation counts, not the average, so one panorama that leans away is enough
        // to exceed the limit.
        level.spreadDegrees = std::max(level.spreadDegrees, std::acos(cosine) * 180.0 / M_PI);
    }
    level.found = level.spreadDegrees <= maxSpreadDegrees;
    return level;
}

// The angle between `up` and -y, the direction levelling() aims for: (0, -1, 0) gives 0 and (1, 0,
// 0) gives 90.
double PanoramaLevel::tiltDegrees() const
{
    return std::acos(std::clamp(-up[1], -1.0, 1.0)) * 180.0 / M_PI;
}

// The rotation that takes `up` to (0, -1, 0), in the form SparseModel::rotated() accepts. `up`
// must have length one, since sine and cosine are read straight from its products. For up = (1, 0,
// 0) the axis is (0, 0, -1), with sine 1 and cosine 0: a quarter turn.
std::array<std::array<double, 3>, 3> PanoramaLevel::levelling() const
{
    // Rodrigues' rotation about up × (-y) by the angle between them.
    const std::array<double, 3> to{0, -1, 0};
    const std::array<double, 3> axis{up[1] * to[2] - up[2] * to[1], up[2] * to[0] - up[0] * to[2],
                                     up[0] * to[1] - up[1] * to[0]};
    const double sine = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double cosine = up[0] * to[0] + up[1] * to[1] + up[2] * to[2];
    std::array<std::array<double, 3>, 3> r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // With no usable axis the vectors are parallel or opposite. Dividing by this sine would blow
    // up, so the answer is the identity or a half turn.
    if (sine < 1e-12) {
        if (cosine < 0) {  // upside down: half a turn about x
            r[1][1] = -1;
            r[2][2] = -1;
        }
        return r;
    }
    const std::array<double, 3> k{axis[0] / sine, axis[1] / sine, axis[2] / sine};
    const double kx[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double square = 0;
            for (int m = 0; m < 3; ++m)
                square += kx[i][m] * kx[m][j];
            // `r` starts as the identity, so this adds the other two terms of I + sin K + (1 -
            // cos) K².
            r[i][j] += sine * kx[i][j] + (1 - cosine) * square;
        }
    }
    return r;
}

// Sorts every panorama into `aligned` or `leftOut`, and notes for the latter whether too few views
// registered or their centres disagreed. Entry p of `viewsByPanorama` must hold the view names of
// panorama p, spelled as in the model.
PanoramaModelCheck PanoramaModelCheck::run(const SparseModel &model, const QStringList &panoramas,
                                           const QList<QStringList> &viewsByPanorama)
{
    PanoramaModelCheck check;
    std::map<QString, const SparseModel::Image *> byName;
    // Points into `model.images`, which stays unchanged throughout. If a name occurs twice, the
    // later image wins.
    for (const SparseModel::Image &image : model.images)
        byName[image.name] = &image;

    std::vector<std::array<double, 3>> positions;
    for (const SparseModel::Point &point : model.points)
        positions.push_back(point.position);
    // Too few points say little about the scene's size, so the camera centres stand in for them.
    if (positions.size() < 20) {
        positions.clear();
        for (const SparseModel::Image &image : model.images)
            positions.push_back(image.centre());
    }
    check.extent = robustExtent(positions);
    // A reconstruction has no fixed scale, so the permitted distance is a share of the scene's own
    // extent. An extent of 0 lets only coinciding centres pass.
    check.tolerance = kCentreTolerance * check.extent;

    for (qsizetype p = 0; p < panoramas.size(); ++p) {
        const QString &name = panoramas[p];
        // value() gives an empty list when there is no entry for p, and the panorama then counts
        // as unregistered.
        const QStringList views = viewsByPanorama.value(p);
        ++check.panoramas;
        check.views += int(views.size());
        std::vector<std::array<double, 3>> centres;
        for (const QString &view : views) {
            if (const auto found = byName.find(view); found != byName.end())
                centres.push_back(found->second->centre());
        }
        check.registeredViews += int(centres.size());
        // One view alone says nothing about where its panorama stood.
        if (centres.size() < 2) {
            check.unregistered << name;
            check.leftOut << name;
            continue;
        }
        std::array<double, 3> middle{};
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<double> values;
            for (const auto &c : centres)
                values.push_back(c[size_t(axis)]);
            // The median per axis keeps one stray view from dragging the middle along: 0, 0, 0, 9
            // has its middle at 0, where the mean would be 2.25. With just two views it is the
            // midpoint, so centres 1 apart are each 0.5 away.
            middle[size_t(axis)] = centreMedian(values);
        }
        double farthest = 0;
        for (const auto &c : centres)
            farthest = std::max(farthest, centreDistance(c, middle));
        // An infinite distance would pass against an infinite tolerance, hence the second test.
        if (farthest <= check.tolerance && std::isfinite(farthest)) {
            check.aligned << name;
        } else {
            check.leftOut << name;
            check.disagreeing << name + u" ("_s + QString::number(centres.size()) + u" views up to "_s
                                     + shortModelNumber(farthest) + u" from their middle)"_s;
        }
    }
    return check;
}

// Half of the panoramas rounded up, but no fewer than two unless there is only one: 1 needs 1, 2
// needs 2, 3 needs 2 and 5 needs 3.
int PanoramaModelCheck::needed(int panoramas)
{
    return std::max(std::min(panoramas, 2), (panoramas + 1) / 2);
}

// Each name in braces in the English text has an argument of the same name below it; change them
// together.
SceneReason PanoramaModelCheck::reason() const
{
    return {u"queue_reason_panoramas_not_aligned"_s,
            u"{aligned} of {total} panoramas aligned; at least {needed} must align for a model to train on. Panoramas "
            "taken closer together, with more texture in view, align better."_s,
            {{u"aligned"_s, QString::number(aligned.size())},
             {u"total"_s, QString::number(panoramas)},
             {u"needed"_s, QString::number(needed(panoramas))}}};
}

SceneReason PanoramaModelCheck::leftOutNote() const
{
    const NameSample sample = NameSample::of(leftOut, u", "_s);
    SceneReason note{u"queue_note_panoramas_left_out"_s, u"{aligned} of {total} panoramas aligned; left out: {names}"_s,
                     {{u"aligned"_s, QString::number(aligned.size())},
                      {u"total"_s, QString::number(panoramas)},
                      {u"names"_s, sample.names}}};
    // The key, the text and the arguments change as one: only the longer text has a {more} to fill
    // in.
    if (sample.more > 0) {
        note.key = u"queue_note_panoramas_left_out_more"_s;
        note.english += u" and {more} more"_s;
        note.args.append({u"more"_s, QString::number(sample.more)});
    }
    return note;
}

// Rebuilds a reduced check from the image names of a model on disk, with no geometry: one view
// present is enough to count as aligned, where run() asks for two that agree. View counts, extent
// and tolerance are not filled in. None when the names cannot be read or the model is not made of
// cut views.
std::optional<PanoramaModelCheck> PanoramaModelCheck::ofKeptModel(const QString &modelFolder,
                                                                  const QStringList &panoramas)
{
    QStringList views;
    try {
        views = SparseModel::readImageNames(modelFolder);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // all_of is true for an empty list, so a model without images has to be ruled out separately.
    // A single name that is no cut view disqualifies the model.
    const bool cut = !views.isEmpty() && std::all_of(views.cbegin(), views.cend(), [](const QString &view) {
        return !PanoramaViewAlignment::cutViewBase(view).isEmpty();
    });
    if (!cut)
        return std::nullopt;
    const CutViewIndex index(panoramas);
    QSet<QString> withViews;
    for (const QString &view : std::as_const(views))
        withViews.insert(index.panoramaOf(view));
    PanoramaModelCheck check;
    check.panoramas = int(panoramas.size());
    for (const QString &panorama : panoramas)
        (withViews.contains(panorama) ? check.aligned : check.leftOut) << panorama;
    return check;
}

} // namespace zorv
