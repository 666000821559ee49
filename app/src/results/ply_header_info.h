#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zorv {

// What the text header of a PLY file says about the file: the vertex count (one vertex per
// Gaussian of a trained result), the spherical-harmonics degree and, where the header fixes it,
// the size of the complete file. Every reader of PLY headers here goes through `parse`, so no two
// of them give different answers for one header.
struct PlyHeaderInfo {
    static constexpr qint64 kMaxHeaderBytes = 65536;

    qint64 vertexCount = 0;
    std::optional<int> shDegree;  // absent when the "f_rest_" properties make no complete set
    // Bytes of a complete file; none unless the format is binary and every property is a
    // fixed-size scalar of the type table (ASCII and list properties leave the size open).
    std::optional<qint64> expectedSize;

    // Reads at most the first 64 KiB of the file, whatever its size. None when the file cannot be
    // read or `parse` refuses its first bytes.
    [[nodiscard]] static std::optional<PlyHeaderInfo> read(const QString &path);
    // The first bytes of a file. None unless they begin with "ply" (case-sensitive) and hold an
    // "end_header" line ended by "\n" or "\r\n"; unless there is an "element vertex N" line (a
    // word on a comment line is no element); when any "element" line has fewer than three words
    // or a count that does not read (elementCount); when an element with items has no
    // properties; or when the bytes its elements take at the least pass 64 bits. Such headers are
    // damaged or hostile, never ones a writer made.
    [[nodiscard]] static std::optional<PlyHeaderInfo> parse(const QByteArray &bytes);

    // The count word of an "element <name> <count>" line: ASCII digits only (no sign, no base
    // prefix, no fraction), at most what a qint64 holds. None for anything else.
    [[nodiscard]] static std::optional<qint64> elementCount(QStringView word);
    // Bytes of one value of a PLY scalar type; none for a type outside the table (e.g. "half").
    [[nodiscard]] static std::optional<int> typeSize(QStringView type);
};

} // namespace zorv
