#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zorv {

// What a PLY header says about its file.
struct PlyLayout {
    qint64 vertexCount = 0;             // count of the element named "vertex"; 0 without one
    std::optional<qint64> expectedSize; // bytes of a complete file; none when the header does not fix it
    bool operator==(const PlyLayout &) const = default;
};

// Reads PLY headers and tells whether a file holds all the bytes its header promises. Shared by
// the live-preview watcher (is this snapshot finished?) and the stopped-result handling (was the
// engine killed while saving?). Reads at most the first 64 KiB of a file; the body is never read.
class PlyIntegrity
{
public:
    static constexpr qint64 kHeaderLimit = 65536;

    // None when the file cannot be opened or read, or its header does not parse.
    [[nodiscard]] static std::optional<PlyLayout> readHeader(const QString &file);
    // None unless `bytes` start with "ply" and hold "end_header" followed by "\n" or "\r\n"; an
    // "element" line with fewer than three words rejects the header, and so does one whose count
    // does not read as PlyHeaderInfo::elementCount reads it or whose byte total does not fit in 64
    // bits (no file holds that many bytes: a damaged or hostile header, never a finished one). Only a binary header whose properties are all fixed-size
    // scalars of the size table gives an expected size.
    [[nodiscard]] static std::optional<PlyLayout> parseHeader(const QByteArray &bytes);
    // False when the header does not read or the file is shorter than its expected size; a file
    // without an expected size (ASCII, list properties) counts as complete once its header reads.
    [[nodiscard]] static bool isComplete(const QString &file);

    // Bytes of one value of a PLY scalar type; none for a type outside the table (e.g. "half").
    [[nodiscard]] static std::optional<int> typeSize(const QString &type);
};

} // namespace zorv
