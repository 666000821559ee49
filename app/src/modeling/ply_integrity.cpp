/*
 * Cuts what PlyHeaderInfo learns from raw bytes or a file down to a PlyLayout, and judges
 * completeness by comparing that layout's expected size with the size on disk.
 */
#include "modeling/ply_integrity.h"

#include "results/ply_header_info.h"

#include <QFile>
#include <QFileInfo>

namespace zorv {

namespace {

std::optional<PlyLayout> layoutOf(const std::optional<PlyHeaderInfo> &info)
{
    if (!info)
        return std::nullopt;
    return PlyLayout{info->vertexCount, info->expectedSize};
}

} // namespace

std::optional<PlyLayout> PlyIntegrity::parseHeader(const QByteArray &bytes)
{
    return layoutOf(PlyHeaderInfo::parse(bytes));
}

std::optional<PlyLayout> PlyIntegrity::readHeader(const QString &file)
{
    return layoutOf(PlyHeaderInfo::read(file));
}

bool PlyIntegrity::isComplete(const QString &file)
{
    const std::optional<PlyLayout> layout = readHeader(file);
    if (!layout)
        return false;
    if (!layout->expectedSize)
        return true;
    const QFileInfo info(file);
    if (!info.exists())
        return false;
    // Extra trailing bytes are accepted: with 1000 expected, 1200 on disk pass and 999 do not.
    return info.size() >= *layout->expectedSize;
}

} // namespace zorv
