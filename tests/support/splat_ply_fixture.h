#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zorv::test {

// A 3D Gaussian-splat PLY (binary little-endian, spherical-harmonics degree 0, 17 floats a
// Gaussian) of `count` Gaussians: a ball of radius 1 around the origin, coloured by direction,
// nearly opaque, each Gaussian about `1.5 / cbrt(count)` wide, so the ball looks solid at any count.
[[nodiscard]] QByteArray makeSplatPly(int count, quint32 seed = 1);
bool writeSplatPly(const QString &path, int count, quint32 seed = 1);

// The vertex count of a binary little-endian PLY whose body is exactly as long as its header
// says (float properties only); nothing for anything else.
[[nodiscard]] std::optional<qint64> splatPlyVertexCount(const QByteArray &bytes);

} // namespace zorv::test
