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
    // The header text before "end_header". None without an "element vertex N" line, or when any
    // "element" line's count does not read (elementCount).
    [[nodiscard]] static std::optional<PlyHeaderInfo> parse(const QString &header);

    // The count word of an "element <name> <count>" line, as every PLY header reader here takes
    // it: ASCII digits only (no sign, no base prefix, no fraction), at most what a qint64 holds.
    // None for anything else: such a header is damaged or hostile, never one a writer made.
    [[nodiscard]] static std::optional<qint64> elementCount(QStringView word);
};

} // namespace zorv
