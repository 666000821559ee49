#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zorv {

// What a PLY header says about its file.
struct PlyLayout {
    qint64 vertexCount = 0;             // count of the element named "vertex"
    std::optional<qint64> expectedSize; // bytes of a complete file; none when the header does not fix it
    bool operator==(const PlyLayout &) const = default;
};

// Reads PLY headers and tells whether a file holds all the bytes its header promises. Shared by
// the live-preview watcher (is this snapshot finished?) and the stopped-result handling (was the
// engine killed while saving?). Reads at most the first 64 KiB of a file; the body is never read.
class PlyIntegrity
{
public:
    // None when the file cannot be opened or read, or its header does not parse.
    [[nodiscard]] static std::optional<PlyLayout> readHeader(const QString &file);
    // The layout PlyHeaderInfo::parse reads from the same bytes: both refuse the same headers.
    [[nodiscard]] static std::optional<PlyLayout> parseHeader(const QByteArray &bytes);
    // False when the header does not read or the file is shorter than its expected size; a file
    // without an expected size (ASCII, list properties) counts as complete once its header reads.
    [[nodiscard]] static bool isComplete(const QString &file);
};

} // namespace zorv
