#pragma once

#include <QString>

#include <optional>

namespace zorv {

// The vertex count (one vertex per Gaussian) and spherical-harmonics degree of a trained PLY,
// read from its text header alone.
struct PlyHeaderInfo {
    static constexpr qint64 kMaxHeaderBytes = 65536;

    qint64 vertexCount = 0;
    std::optional<int> shDegree;  // absent when the "f_rest_" properties make no complete set

    // Reads at most the first 64 KiB of the file, whatever its size. None when the file cannot be
    // read, does not begin with "ply" (case-sensitive) or has no "end_header" within that window.
    [[nodiscard]] static std::optional<PlyHeaderInfo> read(const QString &path);
    // The header text before "end_header". None without an "element vertex N" line.
    [[nodiscard]] static std::optional<PlyHeaderInfo> parse(const QString &header);
};

} // namespace zorv
