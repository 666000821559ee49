/*
 * Builds a Gaussian-splat PLY in memory, optionally saves it, and reads such bytes back far enough
 * to confirm their vertex count. The writer puts a text header before fixed records of 17 floats,
 * and the reader holds the body's length against what the header declares. The same count and seed
 * give the same bytes.
 */
#include "splat_ply_fixture.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QtEndian>
#include <cmath>

namespace zorv::test {

namespace {

// The order is the record layout: `values` in makeSplatPly must follow it, and its 17 entries must
// match the size computed there.
const char *const kProperties[] = {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2", "opacity",
                                   "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"};
constexpr double kShC0 = 0.28209479177387814;

} // namespace

QByteArray makeSplatPly(int count, quint32 seed)
{
    QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(count) + "\n";
    for (const char *name : kProperties)
        header += QByteArray("property float ") + name + "\n";
    header += "end_header\n";

    QByteArray bytes = header;
    const qsizetype bodyStart = bytes.size();
    bytes.resize(bodyStart + qsizetype(count) * 17 * 4);
    // Taken after the resize, which may move the buffer.
    char *out = bytes.data() + bodyStart;
    QRandomGenerator random(seed);
    // Scales are stored as natural logarithms: 1000 Gaussians give 1.5 / 10 = 0.15, stored as
    // about -1.9. The max keeps a count of 0 from dividing by zero.
    const float logScale = float(std::log(1.5 / std::cbrt(double(std::max(count, 1)))));
    for (int i = 0; i < count; ++i) {
        // A point in the unit ball, uniform by volume.
        double x, y, z;
        // Points of the cube outside the ball are drawn again; scaling them inwards instead would
        // crowd the surface.
        do {
            x = random.generateDouble() * 2 - 1;
            y = random.generateDouble() * 2 - 1;
            z = random.generateDouble() * 2 - 1;
        } while (x * x + y * y + z * z > 1.0);
        const double length = std::max(std::sqrt(x * x + y * y + z * z), 1e-6);
        // Inverts colour = 0.5 + kShC0 * f_dc: a point straight along +x has red 1.0, stored as
        // 0.5 / 0.282, about 1.77.
        const float colour[3] = {float((0.5 + 0.5 * x / length - 0.5) / kShC0), float((0.5 + 0.5 * y / length - 0.5) / kShC0),
                                 float((0.5 + 0.5 * z / length - 0.5) / kShC0)};
        const float values[17] = {float(x), float(y), float(z), 0, 0, 0, colour[0], colour[1], colour[2],
                                  4.0f /* logit of 0.98 */, logScale, logScale, logScale, 1, 0, 0, 0};
        for (float value : values) {
            qToLittleEndian(value, out);
            out += 4;
        }
    }
    return bytes;
}

bool writeSplatPly(const QString &path, int count, quint32 seed)
{
    QFile file(path);
    // The flush brings out write errors that buffering would otherwise hide from the result.
    return file.open(QIODevice::WriteOnly) && file.write(makeSplatPly(count, seed)) >= 0 && file.flush();
}

std::optional<qint64> splatPlyVertexCount(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("end_header\n");
    if (!bytes.startsWith("ply\n") || end < 0)
        return std::nullopt;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    if (!lines.contains("format binary_little_endian 1.0"))
        return std::nullopt;
    std::optional<qint64> vertices;
    qint64 properties = 0;
    for (const QByteArray &line : lines) {
        if (line.startsWith("element vertex "))
            vertices = line.mid(15).toLongLong();
        else if (line.startsWith("element "))
            return std::nullopt;
        else if (line.startsWith("property float "))
            ++properties;
        else if (line.startsWith("property "))
            return std::nullopt;
    }
    if (!vertices || properties == 0)
        return std::nullopt;
    // 11 is the length of "end_header\n". Two vertices of 17 properties need exactly 2 * 17 * 4 =
    // 136 bytes after it; a cut or padded body is refused.
    const qint64 body = bytes.size() - (end + 11);
    if (body != *vertices * properties * 4)
        return std::nullopt;
    return vertices;
}

} // namespace zorv::test
